/*
 * CListCtrl runs a QTreeWidget as a flat list: rows are top-level items and columns are tree
 * columns. Every method fetches the tree through GetTree and returns its failure value (-1, FALSE,
 * 0 or empty) when there is no tree or an index is out of range. Column formats and per-row item
 * data are kept under the same custom role: formats on the header item, item data on column 0 of
 * each row. ReportTree hands whole-row painting to the owner's m_drawRow when one is set.
 * CListView builds the list inside its view widget.
 */
#include "platform/ui/listview.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QTreeWidget>

namespace {

// One role, two stores: the header item keeps each column's LVCFMT_* value under it, and row items
// keep their item data in column 0.
constexpr int kRowDataRole = Qt::UserRole + 1;

class ReportTree : public QTreeWidget {
 public:
  // Set by CreateIn right after construction; while it is null, rows are painted by QTreeWidget.
  CListCtrl* owner = nullptr;
  using QTreeWidget::QTreeWidget;

 protected:
  void drawRow(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
    if (!owner || !owner->m_drawRow) {
      QTreeWidget::drawRow(p, opt, index);
      return;
    }
    const bool focus = hasFocus();
    CListRowPaint info;
    info.row = index.row();
    info.hasFocus = focus;
    // A selected row is reported as selected only while the list has focus, or always when it has
    // LVS_SHOWSELALWAYS, so an unfocused list without that style paints its selection as
    // unselected rows.
    info.selected = selectionModel()->isSelected(index) && (focus || (owner->GetStyle() & LVS_SHOWSELALWAYS));
    info.focused = focus && currentIndex().row() == index.row();
    info.clientWidth = viewport()->width();
    QRect r = opt.rect;
    // Stretched from x 0 to at least the viewport's right edge so the hook fills the whole client
    // width: with columns totalling 300 px in a 500 px viewport, r spans 0 to 499.
    r.setLeft(0);
    r.setRight(std::max(r.right(), viewport()->width() - 1));
    // The clip and anything the hook changes on the painter are undone before the next row.
    p->save();
    p->setClipRect(r);
    owner->m_drawRow(*p, r, info);
    p->restore();
  }
  void focusInEvent(QFocusEvent* e) override {
    QTreeWidget::focusInEvent(e);
    // selected and focused in CListRowPaint depend on focus, so every row is repainted when focus
    // changes.
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QTreeWidget::focusOutEvent(e);
    viewport()->update();
  }
};

}  // namespace

BOOL CListCtrl::CreateIn(QWidget* parent, DWORD style) {
  style_ = style;
  auto* t = new ReportTree(parent);
  t->owner = this;
  // No root decoration and uniform row heights make the tree look and behave as a flat list.
  t->setRootIsDecorated(false);
  t->setUniformRowHeights(true);
  t->setAllColumnsShowFocus(true);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                              : QAbstractItemView::ExtendedSelection);
  // With LVS_EDITLABELS, labels are edited only through the edit key, never on a click.
  t->setEditTriggers((style & LVS_EDITLABELS) ? QAbstractItemView::EditKeyPressed : QAbstractItemView::NoEditTriggers);
  t->header()->setSectionsClickable(!(style & LVS_NOSORTHEADER));
  t->header()->setStretchLastSection(false);
  t->setColumnCount(0);
  return Attach(t, parent == nullptr);
}

QTreeWidget* CListCtrl::GetTree() const { return qobject_cast<QTreeWidget*>(widget_); }

// QTreeWidget cannot insert a column in the middle, so this saves the labels, formats and widths,
// inserts the new entry at col, shifts each row's cell texts one column right, and rebuilds the
// header. An out-of-range col appends (inserting at 5 into 3 columns returns 3), and a negative
// width becomes 100.
int CListCtrl::InsertColumn(int col, LPCSTR heading, int format, int width) {
  QTreeWidget* t = GetTree();
  if (!t) return -1;
  int n = t->columnCount();
  if (col < 0 || col > n) col = n;
  QStringList labels;
  for (int i = 0; i < n; ++i) labels << t->headerItem()->text(i);
  std::vector<int> formats, widths;
  for (int i = 0; i < n; ++i) {
    formats.push_back(t->headerItem()->data(i, kRowDataRole).toInt());
    widths.push_back(t->columnWidth(i));
  }
  labels.insert(col, QString::fromUtf8(heading ? heading : ""));
  formats.insert(formats.begin() + col, format);
  widths.insert(widths.begin() + col, width < 0 ? 100 : width);
  for (int r = 0; r < t->topLevelItemCount(); ++r) {
    QTreeWidgetItem* it = t->topLevelItem(r);
    QStringList cells;
    for (int i = 0; i < n; ++i) cells << it->text(i);
    cells.insert(col, QString());
    // The count grows before the row's last cell is written.
    t->setColumnCount(n + 1);
    for (int i = 0; i <= n; ++i) it->setText(i, cells[i]);
  }
  t->setColumnCount(n + 1);
  t->setHeaderLabels(labels);
  for (int i = 0; i <= n; ++i) {
    t->headerItem()->setData(i, kRowDataRole, formats[i]);
    // Formats other than right and center align left.
    Qt::Alignment a = formats[i] == LVCFMT_RIGHT ? Qt::AlignRight : formats[i] == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
    t->headerItem()->setTextAlignment(i, a | Qt::AlignVCenter);
    t->setColumnWidth(i, widths[i]);
  }
  return col;
}

// Keeps the labels, widths and formats of every column except col, shifts each row's texts one
// column left from col, then drops the last column.
BOOL CListCtrl::DeleteColumn(int col) {
  QTreeWidget* t = GetTree();
  if (!t || col < 0 || col >= t->columnCount()) return FALSE;
  const int n = t->columnCount();
  std::vector<int> widths, formats;
  QStringList labels;
  for (int i = 0; i < n; ++i) {
    if (i == col) continue;
    labels << t->headerItem()->text(i);
    widths.push_back(t->columnWidth(i));
    formats.push_back(t->headerItem()->data(i, kRowDataRole).toInt());
  }
  for (int r = 0; r < t->topLevelItemCount(); ++r) {
    QTreeWidgetItem* it = t->topLevelItem(r);
    for (int i = col; i < n - 1; ++i) it->setText(i, it->text(i + 1));
  }
  t->setColumnCount(n - 1);
  t->setHeaderLabels(labels);
  for (int i = 0; i < n - 1; ++i) {
    t->headerItem()->setData(i, kRowDataRole, formats[i]);
    t->setColumnWidth(i, widths[i]);
  }
  return TRUE;
}

int CListCtrl::GetColumnCount() const { return GetTree() ? GetTree()->columnCount() : 0; }
int CListCtrl::GetColumnWidth(int col) const { return GetTree() ? GetTree()->columnWidth(col) : 0; }
BOOL CListCtrl::SetColumnWidth(int col, int width) {
  if (!GetTree() || col < 0 || col >= GetColumnCount()) return FALSE;
  GetTree()->setColumnWidth(col, width);
  return TRUE;
}
int CListCtrl::GetColumnFormat(int col) const {
  // A missing tree or bad column reads as 0, which is LVCFMT_LEFT.
  return GetTree() && col >= 0 && col < GetColumnCount() ? GetTree()->headerItem()->data(col, kRowDataRole).toInt() : 0;
}

// The image argument is ignored. An out-of-range row appends, and the row actually used is
// returned.
int CListCtrl::InsertItem(int row, LPCSTR text, int) {
  QTreeWidget* t = GetTree();
  if (!t) return -1;
  if (row < 0 || row > t->topLevelItemCount()) row = t->topLevelItemCount();
  auto* it = new QTreeWidgetItem;
  it->setText(0, QString::fromUtf8(text ? text : ""));
  it->setFlags(it->flags() | ((style_ & LVS_EDITLABELS) ? Qt::ItemIsEditable : Qt::NoItemFlags));
  t->insertTopLevelItem(row, it);
  return row;
}

BOOL CListCtrl::DeleteItem(int row) {
  QTreeWidget* t = GetTree();
  if (!t || row < 0 || row >= t->topLevelItemCount()) return FALSE;
  // takeTopLevelItem gives up the tree's ownership, so the item has to be deleted here.
  delete t->takeTopLevelItem(row);
  return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
  if (!GetTree()) return FALSE;
  GetTree()->clear();
  return TRUE;
}

int CListCtrl::GetItemCount() const { return GetTree() ? GetTree()->topLevelItemCount() : 0; }

BOOL CListCtrl::SetItemText(int row, int col, LPCSTR text) {
  QTreeWidget* t = GetTree();
  if (!t || row < 0 || row >= t->topLevelItemCount() || col < 0 || col >= t->columnCount()) return FALSE;
  QTreeWidgetItem* it = t->topLevelItem(row);
  it->setText(col, QString::fromUtf8(text ? text : ""));
  // The cell takes the column's format at the time it is set: text in an LVCFMT_RIGHT column gets
  // AlignRight | AlignVCenter.
  int f = GetColumnFormat(col);
  it->setTextAlignment(col, (f == LVCFMT_RIGHT ? Qt::AlignRight : f == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  return TRUE;
}

std::string CListCtrl::GetItemText(int row, int col) const {
  QTreeWidget* t = GetTree();
  if (!t || row < 0 || row >= t->topLevelItemCount()) return {};
  return t->topLevelItem(row)->text(col).toStdString();
}

BOOL CListCtrl::SetItemData(int row, uintptr_t data) {
  QTreeWidget* t = GetTree();
  if (!t || row < 0 || row >= t->topLevelItemCount()) return FALSE;
  // Stored as qulonglong so that a pointer-sized value reads back unchanged through GetItemData.
  t->topLevelItem(row)->setData(0, kRowDataRole, QVariant::fromValue<qulonglong>(data));
  return TRUE;
}

uintptr_t CListCtrl::GetItemData(int row) const {
  QTreeWidget* t = GetTree();
  if (!t || row < 0 || row >= t->topLevelItemCount()) return 0;
  return static_cast<uintptr_t>(t->topLevelItem(row)->data(0, kRowDataRole).toULongLong());
}

UINT CListCtrl::GetItemState(int row, UINT mask) const {
  QTreeWidget* t = GetTree();
  if (!t || row < 0 || row >= t->topLevelItemCount()) return 0;
  UINT s = 0;
  if (t->topLevelItem(row)->isSelected()) s |= LVIS_SELECTED;
  // Focused means the tree's current index is on this row; the result keeps only the bits in mask.
  if (t->currentIndex().isValid() && t->currentIndex().row() == row) s |= LVIS_FOCUSED;
  return s & mask;
}

BOOL CListCtrl::SetItemState(int row, UINT state, UINT mask) {
  QTreeWidget* t = GetTree();
  if (!t) return FALSE;
  // Row -1 means every row, 0 through count-1; on an empty list last is -1 and the loop does
  // nothing.
  const int first = row < 0 ? 0 : row, last = row < 0 ? t->topLevelItemCount() - 1 : row;
  if (row >= t->topLevelItemCount()) return FALSE;
  for (int r = first; r <= last; ++r) {
    QTreeWidgetItem* it = t->topLevelItem(r);
    // Focus can be moved onto a row but never cleared here; NoUpdate moves the current index
    // without touching the selection.
    if (mask & LVIS_FOCUSED && state & LVIS_FOCUSED)
      t->selectionModel()->setCurrentIndex(t->indexFromItem(it), QItemSelectionModel::NoUpdate);
    if (mask & LVIS_SELECTED) it->setSelected(state & LVIS_SELECTED);
  }
  return TRUE;
}

// The search starts after start, so -1 starts at row 0; the flags must all hold, and LVNI_ALL
// returns the next row.
int CListCtrl::GetNextItem(int start, UINT flags) const {
  QTreeWidget* t = GetTree();
  if (!t) return -1;
  for (int r = start + 1; r < t->topLevelItemCount(); ++r) {
    if ((flags & LVNI_SELECTED) && !t->topLevelItem(r)->isSelected()) continue;
    if ((flags & LVNI_FOCUSED) && !(GetItemState(r, LVIS_FOCUSED))) continue;
    return r;
  }
  return -1;
}

UINT CListCtrl::GetSelectedCount() const {
  return GetTree() ? static_cast<UINT>(GetTree()->selectedItems().size()) : 0;
}

BOOL CListCtrl::EnsureVisible(int row, BOOL) {
  QTreeWidget* t = GetTree();
  if (!t || row < 0 || row >= t->topLevelItemCount()) return FALSE;
  t->scrollToItem(t->topLevelItem(row));
  return TRUE;
}

BOOL CListCtrl::GetItemRect(int row, LPRECT rect) const {
  QTreeWidget* t = GetTree();
  if (!t || row < 0 || row >= t->topLevelItemCount()) return FALSE;
  QRect r = t->visualItemRect(t->topLevelItem(row));
  *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return TRUE;
}

QWidget* CListView::CreateViewWidget(QWidget* parent) {
  // The list is created as a child of parent with the view's list style, and its tree becomes the
  // view's widget.
  list_.CreateIn(parent, GetListStyle());
  // The view and its list share one widget: the list object only wraps it.
  QWidget* w = list_.Detach();
  list_.CWnd::Attach(w, false);
  return w;
}
