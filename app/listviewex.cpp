/*
 * Draws report-list rows by hand on top of a tree widget. CreateViewWidget routes the list's row
 * painting to DrawItem and installs FocusFilter on the tree and its viewport; the filter records
 * the viewport width into m_cxClient and repaints the selection when focus changes. Each row's
 * image index lives in the item's data under a private role. DrawItem fills the row, then draws
 * that image and every column's text, shortened by AbbreviateText.
 */
#include "app/listviewex.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTreeWidget>

namespace {
// Item data role holding the row's image index; images are drawn kImageSize pixels square.
constexpr int kImageRole = Qt::UserRole + 7;
constexpr int kImageSize = 16;
}  // namespace

// Keeps the client width and repaints the selection when the focus comes
// and goes, unless it goes to or comes from the list's own edit field.
class CListViewEx::FocusFilter : public QObject {
 public:
  explicit FocusFilter(CListViewEx* owner) : QObject(nullptr), owner_(owner) {}
  // Returns false every time, so the tree still gets each event this watches.
  bool eventFilter(QObject* o, QEvent* e) override {
    QTreeWidget* tree = owner_->GetListCtrl().GetTree();
    if (tree && o == tree->viewport() && e->type() == QEvent::Resize) {
      owner_->m_cxClient = tree->viewport()->width();
    } else if (tree && o == tree && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
      QWidget* other = QApplication::focusWidget();
      // Focus moving between the tree and one of its children, such as its edit field, repaints
      // nothing; with no focus widget at all, the repaint happens.
      bool ownChild = other && other != tree && tree->isAncestorOf(other);
      if (!ownChild && owner_->m_bFullRowSel) owner_->RepaintSelectedItems();
    }
    return false;
  }

 private:
  CListViewEx* owner_;
};

CListViewEx::CListViewEx() {
  QPalette palette = QApplication::palette();
  m_clrText = palette.color(QPalette::Text);
  m_clrTextBk = palette.color(QPalette::Base);
  m_clrBkgnd = palette.color(QPalette::Base);
}

// The QPointer is null once the tree, the filter's parent, has deleted it, and deleting null does
// nothing.
CListViewEx::~CListViewEx() { delete m_focusFilter.data(); }

DWORD CListViewEx::GetListStyle() const { return LVS_REPORT | LVS_OWNERDRAWFIXED | ExtraListStyle(); }

QWidget* CListViewEx::CreateViewWidget(QWidget* parent) {
  QWidget* w = CListView::CreateViewWidget(parent);
  m_bFullRowSel = TRUE;
  CListCtrl& list = GetListCtrl();
  list.m_drawRow = [this](QPainter& p, const QRect& r, const CListRowPaint& row) { DrawItem(p, r, row); };
  if (QTreeWidget* tree = list.GetTree()) {
    auto* filter = new FocusFilter(this);
    filter->setParent(tree);
    m_focusFilter = filter;
    tree->installEventFilter(filter);
    tree->viewport()->installEventFilter(filter);
    tree->setIconSize(QSize(kImageSize, kImageSize));
    m_cxClient = tree->viewport()->width();
  }
  return w;
}

void CListViewEx::SetItemImage(int row, int image) {
  QTreeWidget* tree = GetListCtrl().GetTree();
  // Rows out of range are ignored; GetItemImage gives -1 for them and for rows never given an
  // image.
  if (!tree || row < 0 || row >= tree->topLevelItemCount()) return;
  tree->topLevelItem(row)->setData(0, kImageRole, image);
}

int CListViewEx::GetItemImage(int row) {
  QTreeWidget* tree = GetListCtrl().GetTree();
  if (!tree || row < 0 || row >= tree->topLevelItemCount()) return -1;
  QVariant v = tree->topLevelItem(row)->data(0, kImageRole);
  return v.isValid() ? v.toInt() : -1;
}

std::string CListViewEx::AbbreviateText(const QFontMetrics& metrics, const std::string& text, int width,
                                        int offset) {
  if (text.empty()) return text;
  QString s = QString::fromUtf8(text.c_str());
  // Text that fits comes back unchanged, which DrawItem relies on to tell whether a cell was cut.
  if (metrics.horizontalAdvance(s) + offset <= width) return text;
  const int dots = metrics.horizontalAdvance(QStringLiteral("..."));
  while (s.size() > 1 && metrics.horizontalAdvance(s) + dots + offset > width) s.chop(1);
  m_shortened = s.toStdString() + "...";
  return m_shortened;
}

void CListViewEx::RepaintSelectedItems() {
  QTreeWidget* tree = GetListCtrl().GetTree();
  if (!tree) return;
  auto repaint = [tree](QTreeWidgetItem* it) {
    QRect r = tree->visualItemRect(it);
    r.setLeft(0);
    // The rect spans the whole viewport width because a selected row can be filled up to the
    // client edge, past its last column.
    r.setRight(tree->viewport()->width());
    tree->viewport()->repaint(r);
  };
  if (QTreeWidgetItem* current = tree->currentItem()) repaint(current);
  if (!(GetListCtrl().GetStyle() & LVS_SHOWSELALWAYS))
    for (QTreeWidgetItem* it : tree->selectedItems()) repaint(it);
}

void CListViewEx::DrawItem(QPainter& painter, const QRect& rect, const CListRowPaint& row) {
  QTreeWidget* tree = GetListCtrl().GetTree();
  if (!tree) return;
  CListCtrl& list = GetListCtrl();
  const QPalette palette = tree->palette();
  QRect rowRect = rect;
  // The width the filter tracked; it is zero before the first viewport resize, and then the row's
  // own client width serves.
  int clientWidth = m_cxClient > 0 ? m_cxClient : row.clientWidth;
  if (m_bClientWidthSel && rowRect.right() < clientWidth - 1) rowRect.setRight(clientWidth - 1);

  const bool selected = row.selected;
  const QColor text = selected ? palette.color(QPalette::Active, QPalette::HighlightedText) : m_clrText;
  painter.fillRect(rowRect, selected ? palette.color(QPalette::Active, QPalette::Highlight) : m_clrTextBk);
  painter.setPen(text);
  QFontMetrics metrics(tree->font());
  const int xOffset = -tree->horizontalScrollBar()->value();

  // The first column: the small image, then the label.
  int left = rowRect.left() + xOffset;
  int firstWidth = list.GetColumnCount() > 0 ? list.GetColumnWidth(0) : 0;
  int labelLeft = left;
  int image = GetItemImage(row.row);
  // Labels move past the image slot whenever images were set, even for a row whose index is -1 or
  // out of range, so all labels line up.
  if (!m_smallImages.empty() && rowRect.width() > 1) {
    if (image >= 0 && image < static_cast<int>(m_smallImages.size())) {
      QPixmap pixmap = m_smallImages[image];
      int y = rowRect.top() + (rowRect.height() - kImageSize) / 2;
      painter.drawPixmap(left + 2, y, pixmap);
      if (selected) {
        QColor blend = palette.color(QPalette::Active, QPalette::Highlight);
        blend.setAlpha(128);
        painter.fillRect(QRect(left + 2, y, kImageSize, kImageSize), blend);
      }
    }
    labelLeft = left + 2 + kImageSize + 2;
  }
  const int flags = Qt::TextSingleLine | Qt::AlignVCenter | Qt::TextDontClip;
  if (list.GetColumnCount() > 0) {
    // Example: a 100 wide first column with images and no state offset leaves an 80 wide label.
    QRect label(labelLeft, rowRect.top(), left + firstWidth - labelLeft - m_cxStateImageOffset, rowRect.height());
    std::string cell = AbbreviateText(metrics, list.GetItemText(row.row, 0), label.width(), 4);
    painter.drawText(label.adjusted(2, 0, -2, 0), flags | Qt::AlignLeft, QString::fromUtf8(cell.c_str()));
  }
  // Every further column.
  int x = left;
  for (int col = 1; col < list.GetColumnCount(); ++col) {
    // x sums the earlier columns' widths, and it advances also past empty cells skipped below.
    x += list.GetColumnWidth(col - 1);
    int width = list.GetColumnWidth(col);
    std::string cell = list.GetItemText(row.row, col);
    if (cell.empty()) continue;
    // Offset 12 equals the 6 plus 6 pixel margins drawn below, as offset 4 does the 2 plus 2 of
    // the first column.
    std::string shown = AbbreviateText(metrics, cell, width, 12);
    int align = Qt::AlignLeft;
    // A cut cell stays left-aligned; the column's right or centre format applies only to text that
    // fits.
    if (shown == cell) {
      int format = list.GetColumnFormat(col);
      align = format == LVCFMT_RIGHT ? Qt::AlignRight : format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
    }
    QRect cellRect(x, rowRect.top(), width, rowRect.height());
    painter.drawText(cellRect.adjusted(6, 0, -6, 0), flags | align, QString::fromUtf8(shown.c_str()));
  }
  // Only the row marked focused gets a focus frame, and only while row.hasFocus is set.
  if (row.focused && row.hasFocus) {
    QStyleOptionFocusRect option;
    option.rect = rowRect;
    option.palette = palette;
    option.backgroundColor = selected ? palette.color(QPalette::Highlight) : m_clrTextBk;
    tree->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, tree);
  }
}
