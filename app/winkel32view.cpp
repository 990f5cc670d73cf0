#include "app/winkel32view.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "app/childfrm.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "discinfo/cdinfo.h"
#include "discinfo/dialogs/cdinfodlg.h"
#include "discinfo/dialogs/editcdinfodlg.h"
#include "engine/mapdrive.h"
#include "engine/scsicd.h"
#include "platform/profile/profile.h"
#include "platform/ui/bars.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/copy_ids.h"
#include "resources/resource.h"
#include "resources/shell_ids.h"

namespace {

// The column headers by column type.
const UINT kHeaderIds[kelsettings::kColumnTypeCount] = {
    IDS_COLUMN_TRACK,       IDS_COLUMN_PLAYTIME,    IDS_COLUMN_STARTTIME, IDS_COLUMN_DISKSPACE, IDS_COLUMN_COPYPROTECTION,
    IDS_COLUMN_PREEMPHASIS, IDS_COLUMN_TRACKNUMBER, IDS_COLUMN_ARTIST,    IDS_COLUMN_ISRC};

std::string Text(UINT id) { return AfxLoadString(id); }

std::string Conversions(const std::string& format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    while (j < format.size() && strchr("0123456789.-+ #", format[j])) ++j;
    if (j < format.size()) out += format[j];
    i = j;
  }
  return out;
}

// A format string of the table, used only when its conversions are the
// expected ones (a translated table cannot pass other types); else empty.
std::string FormatText(UINT id, const char* conversions) {
  std::string s = Text(id);
  return Conversions(s) == conversions ? s : std::string();
}

std::string TimeText(long frames) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d.%.2d", int(frames / 270000), int(frames % 270000 / 4500),
           int(frames % 4500 / 75), int(frames % 75));
  return buffer;
}

// The row images: an audio track and a data track, from bitmap 134 of
// the resources with blue as the transparent colour (none without the bitmap).
std::vector<QPixmap> TrackImages() {
  std::vector<QPixmap> images;
  const CResourceSource* source = AfxGetResourceSource();
  const kelres::Image* strip = source ? source->Bitmap(kelres::ResId{IDB_TRACKIMAGES}) : nullptr;
  if (!strip || strip->width < 32 || strip->height < 16) return images;
  QImage all(reinterpret_cast<const uchar*>(strip->pixels.data()), strip->width, strip->height,
             QImage::Format_ARGB32);
  for (int i = 0; i < 2; ++i) {
    QImage one = all.copy(i * 16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if ((one.pixel(x, y) & 0xFFFFFF) == 0x0000FF) one.setPixel(x, y, 0);
    images.push_back(QPixmap::fromImage(one));
  }
  return images;
}

CMainFrame* MainFrame() {
  CWinKel32App* app = GetKelApp();
  return app ? dynamic_cast<CMainFrame*>(app->m_pMainWnd) : nullptr;
}

// A "Drive%dColumn%d" value is stored for this column.
bool HasStoredWidth(int drive, int type) {
  char key[64];
  std::snprintf(key, sizeof key, "Drive%dColumn%d", drive, type);
  constexpr UINT kAbsent = 0x7FFFFFFF;
  return kelprofile::GetProfileInt(kelsettings::kLayoutSection, key, kAbsent) != kAbsent;
}

}  // namespace

// Right button on the list: the track context menu instead of the list's
// own handling.
class CWinKel32View::RightButtonFilter : public QObject {
 public:
  explicit RightButtonFilter(CWinKel32View* view) : view_(view) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ContextMenu) return true;
    if (e->type() != QEvent::MouseButtonPress) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::RightButton) return false;
    QPoint at = me->position().toPoint();
    view_->OnRButtonDown(at.x(), at.y());
    return true;
  }

 private:
  CWinKel32View* view_;
};

CWinKel32View::CWinKel32View() {
  for (int& p : m_nColumnPos) p = -1;
  for (int& t : m_nColumnType) t = -1;
  for (int& w : m_nColumnWidth) w = 100;

  ON_COMMAND(ID_REFRESH, &CWinKel32View::OnRefresh);
  ON_COMMAND(ID_PLAY, &CWinKel32View::OnPlay);
  ON_COMMAND(ID_PLAY_TRACK, &CWinKel32View::OnPlay);
  ON_COMMAND(ID_SELECT_ALL, &CWinKel32View::OnSelectAll);
  ON_COMMAND(ID_INVERT_SELECTION, &CWinKel32View::OnInvertSelection);
  ON_COMMAND(ID_RENAME_TRACK, &CWinKel32View::OnRenameTrack);
  ON_COMMAND(ID_CD_INFO, &CWinKel32View::OnCDInformation);
  ON_COMMAND(ID_EDIT_CDINFO, &CWinKel32View::OnEditCDInfo);
  ON_COMMAND(ID_QUERY_FREEDB, &CWinKel32View::OnQueryFreedb);
  ON_COMMAND(ID_BATCH_QUERY, &CWinKel32View::OnBatchQuery);
  ON_COMMAND(ID_ADD_TO_BATCH, &CWinKel32View::OnAddToBatch);
  ON_COMMAND(ID_CONFIGURE_DRIVE, &CWinKel32View::OnConfigureDrive);
  ON_UPDATE_COMMAND_UI(ID_CONFIGURE_DRIVE, &CWinKel32View::OnUpdateConfigureDrive);

  ON_UPDATE_COMMAND_UI(ID_REFRESH, &CWinKel32View::OnUpdateRefresh);
  ON_UPDATE_COMMAND_UI(ID_PLAY, &CWinKel32View::OnUpdatePlay);
  ON_UPDATE_COMMAND_UI(ID_PLAY_TRACK, &CWinKel32View::OnUpdatePlayTrack);
  ON_UPDATE_COMMAND_UI(ID_STOP, &CWinKel32View::OnUpdateStop);
  ON_UPDATE_COMMAND_UI(ID_PAUSE, &CWinKel32View::OnUpdatePause);
  ON_UPDATE_COMMAND_UI(ID_EJECT, &CWinKel32View::OnUpdateEject);
  ON_UPDATE_COMMAND_UI(ID_RELOAD_CD, &CWinKel32View::OnUpdateReloadCD);
  // Add drive and Delete current drive (the language modules' menus carry
  // them) have no handler: they show greyed, as nothing carries them out.
  for (UINT id : {ID_SELECT_ALL, ID_INVERT_SELECTION, ID_CD_INFO, ID_EDIT_CDINFO})
    ON_UPDATE_COMMAND_UI(id, &CWinKel32View::OnUpdateDiscIdle);
  ON_UPDATE_COMMAND_UI(ID_FORWARD, &CWinKel32View::OnUpdateWinding);
  ON_UPDATE_COMMAND_UI(ID_REWIND, &CWinKel32View::OnUpdateWinding);
  ON_UPDATE_COMMAND_UI(ID_SKIP_BACK, &CWinKel32View::OnUpdateSkipBack);
  ON_UPDATE_COMMAND_UI(ID_SKIP, &CWinKel32View::OnUpdateSkip);
  ON_UPDATE_COMMAND_UI(ID_RENAME_TRACK, &CWinKel32View::OnUpdateRenameTrack);
  ON_UPDATE_COMMAND_UI(ID_QUERY_FREEDB, &CWinKel32View::OnUpdateQueryFreedb);
  ON_UPDATE_COMMAND_UI(ID_ADD_TO_BATCH, &CWinKel32View::OnUpdateQueryFreedb);
  ON_UPDATE_COMMAND_UI(ID_BATCH_QUERY, &CWinKel32View::OnUpdateBatchQuery);
  ON_COMMAND(ID_COPY_TRACKS, &CWinKel32View::OnCopyTracks);
  ON_UPDATE_COMMAND_UI(ID_COPY_TRACKS, &CWinKel32View::OnUpdateCopyTracks);
  ON_COMMAND(ID_COPY_RANGE, &CWinKel32View::OnCopyRange);
  ON_UPDATE_COMMAND_UI(ID_COPY_RANGE, &CWinKel32View::OnUpdateCopyTracks);
  ON_COMMAND(ID_COPY_ONE_FILE, &CWinKel32View::OnCopyAllToOneFile);
  ON_UPDATE_COMMAND_UI(ID_COPY_ONE_FILE, &CWinKel32View::OnUpdateDiscIdle);
  ON_COMMAND(ID_COPY_CLASSIC, &CWinKel32View::OnCopyTracksClassic);
  ON_UPDATE_COMMAND_UI(ID_COPY_CLASSIC, &CWinKel32View::OnUpdateCopyTracks);
  ON_UPDATE_COMMAND_UI(ID_INDICATOR_DISC, &CWinKel32View::OnUpdateCDPane);
  ON_UPDATE_COMMAND_UI(ID_INDICATOR_TIME, &CWinKel32View::OnUpdateTimePane);
  ON_UPDATE_COMMAND_UI(ID_INDICATOR_TRACK, &CWinKel32View::OnUpdateTrackPane);
}

CWinKel32View::~CWinKel32View() = default;

CWinKel32Doc* CWinKel32View::GetDocument() const { return dynamic_cast<CWinKel32Doc*>(CView::GetDocument()); }

QWidget* CWinKel32View::CreateViewWidget(QWidget* parent) {
  QWidget* w = CListViewEx::CreateViewWidget(parent);
  if (QTreeWidget* tree = GetListCtrl().GetTree()) {
    auto* filter = new RightButtonFilter(this);
    filter->setParent(tree);
    tree->viewport()->installEventFilter(filter);
    tree->setContextMenuPolicy(Qt::PreventContextMenu);
    tree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    // A committed edit ends the rename with the editor's text; a cancelled
    // one (Escape) commits nothing.
    QAbstractItemDelegate* delegate = tree->itemDelegate();
    QObject::connect(delegate, &QAbstractItemDelegate::commitData, tree, [this, tree](QWidget* editor) {
      auto* edit = qobject_cast<QLineEdit*>(editor);
      if (!edit) return;
      QModelIndex index = tree->currentIndex();
      if (index.isValid()) OnEndLabelEdit(index.row(), edit->text().toStdString());
    });
    // Widths follow the user's dragging.
    QObject::connect(tree->header(), &QHeaderView::sectionResized, tree, [this](int col, int, int width) {
      if (col >= 0 && col <= kelsettings::kColumnTypeCount && m_nColumnType[col] >= 0)
        m_nColumnWidth[m_nColumnType[col]] = width < 0 ? 0 : width;
    });
  }
  return w;
}

BOOL CWinKel32View::HasDisc() const {
  CWinKel32Doc* doc = GetDocument();
  return doc && doc->m_bCDPresent;
}

BOOL CWinKel32View::IsIdle() const {
  CWinKel32Doc* doc = GetDocument();
  return doc && doc->m_pCD && !doc->IsBusy();
}

BOOL CWinKel32View::IsAudioTrack(int number) const {
  CWinKel32Doc* doc = GetDocument();
  if (!doc || !doc->m_pCD || number < 1 || number > 99) return FALSE;
  TTrackList t{};
  t.TrackNumber = static_cast<uint8_t>(number);
  return doc->m_pCD->ReadTrackInfo(t) && !t.DataTrack;
}

BOOL CWinKel32View::IsAudioRow(int row) const {
  CWinKel32Doc* doc = GetDocument();
  return doc && IsAudioTrack(doc->TrackNumberAt(row));
}

BOOL CWinKel32View::FocusedAudioRow() {
  int row = GetFocusedItem();
  return row >= 0 && IsAudioRow(row);
}

namespace {

// Marks a drive's slot busy while the window's own code waits in a modal
// loop (dialog, freedb, menu), so that its poll, refresh, lookup and the
// closing of its window keep away; the earlier state comes back after.
class CDriveWait {
 public:
  explicit CDriveWait(int drive) : drive_(drive) {
    CWinKel32App* app = GetKelApp();
    was_ = app && app->IsDriveBusy(drive);
    if (app) app->SetDriveBusy(drive, TRUE);
  }
  ~CDriveWait() {
    if (CWinKel32App* app = GetKelApp()) app->SetDriveBusy(drive_, was_);
  }
  CDriveWait(const CDriveWait&) = delete;
  CDriveWait& operator=(const CDriveWait&) = delete;

 private:
  int drive_;
  BOOL was_ = FALSE;
};

}  // namespace

void CWinKel32View::ReloadInfo(BOOL lookUp) {
  CWinKel32Doc* doc = GetDocument();
  CWinKel32App* app = GetKelApp();
  if (!doc || !doc->m_pCDInfo || !app) return;
  const TSettings& s = app->m_settings;
  // An unknown disc is looked up or queued as CDDBQueryMode says; 1 asks
  // freedb only on request. A lookup waits for its replies in a message
  // loop: the drive stays busy meanwhile, so that no poll, copy, reset or
  // close reaches the document whose names it fills.
  std::optional<CDriveWait> wait;
  if (lookUp) wait.emplace(doc->m_nDrive);
  doc->m_pCDInfo->Reload(s.Wavefile, s.UpdateCDPlayer, s.UseCDPlayer, s.UseCDDB, s.UseCDText,
                         lookUp ? s.CDDBQueryMode : 1);
}

namespace {

// Rows that a drive window shows without a stored size, and the fewest that
// a stored size must leave room for to be used.
constexpr int kDefaultRows = 12;
constexpr int kFewestRows = 3;

}  // namespace

QSize CWinKel32View::WindowSizeFor(int rows) {
  QTreeWidget* tree = GetListCtrl().GetTree();
  auto* child = dynamic_cast<CMDIChildWnd*>(GetParentFrame());
  QMdiSubWindow* sub = child ? child->GetSubWindow() : nullptr;
  if (!tree || !sub) return {};
  QStyle* style = sub->style();
  const int frame = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
  const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
  const int bar = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
  const int row = std::max(tree->fontMetrics().height(), tree->iconSize().height()) + 4;
  const int width = tree->header()->length() + 2 * tree->frameWidth() + bar + 2 * frame + 8;
  const int height = tree->header()->sizeHint().height() + rows * row + 2 * tree->frameWidth() + bar + title +
                     2 * frame + 8;
  return {width, height};
}

void CWinKel32View::OnInitialUpdate() {
  CListViewEx::OnInitialUpdate();
  CWinKel32Doc* doc = GetDocument();
  const int drive = doc ? doc->m_nDrive : 0;
  SetSmallImages(TrackImages());
  SetupColumns();
  auto* child = dynamic_cast<CMDIChildWnd*>(GetParentFrame());
  QMdiSubWindow* sub = child ? child->GetSubWindow() : nullptr;
  kelsettings::TChildWindowLayout layout{};
  if (sub) {
    // The normal size comes first, so that a window that opens maximised or
    // minimised comes back to it: the stored one when it leaves room for a
    // few rows, else one that shows every column and a dozen rows, within
    // the frame's client area.
    layout = kelsettings::LoadChildWindowLayout(drive);
    const QSize fewest = WindowSizeFor(kFewestRows);
    if (layout.HasRect && layout.CX >= std::min(fewest.width(), 200) && layout.CY >= fewest.height()) {
      sub->setGeometry(layout.X, layout.Y, layout.CX, layout.CY);
    } else {
      // Placed one title bar lower and to the right than the window
      // opened before it.
      QSize size = WindowSizeFor(kDefaultRows);
      QMdiArea* area = sub->mdiArea();
      const int order = area ? std::max<int>(0, int(area->subWindowList(QMdiArea::CreationOrder).indexOf(sub))) : 0;
      const int step = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub) + 4;
      QPoint at(order * step, order * step);
      if (area && area->isVisible()) {
        const QSize room = area->viewport()->size();
        if (room.width() > 100 && room.height() > 100) {
          size = size.boundedTo(room);
          at.setX(std::max(0, std::min(at.x(), room.width() - size.width())));
          at.setY(std::max(0, std::min(at.y(), room.height() - size.height())));
        }
      }
      sub->setGeometry(QRect(at, size));
    }
  }
  FillTrackList();
  if (sub && layout.Iconic)
    sub->showMinimized();
  else if (sub && layout.Maximized)
    sub->showMaximized();
}

void CWinKel32View::SetupColumns(BOOL keepWidths) {
  CWinKel32Doc* doc = GetDocument();
  kelsettings::TColumnLayout layout = kelsettings::LoadColumnLayout(doc ? doc->m_nDrive : 0);
  bool shownBefore[kelsettings::kColumnTypeCount] = {};
  int sum = 0;
  for (int t = 0; t < kelsettings::kColumnTypeCount; ++t) {
    shownBefore[t] = m_nColumnPos[t] >= 0;
    sum += m_nColumnWidth[t];
  }
  int widths[kelsettings::kColumnTypeCount];
  for (int t = 0; t < kelsettings::kColumnTypeCount; ++t) {
    m_nColumnPos[t] = layout.Position[t];
    // Kept widths: a column keeps the width the user gave it, also one
    // that comes back after it was hidden; as with stored widths, widths
    // that add up to less than 100 are all 100.
    widths[t] = !keepWidths ? layout.Width[t] : sum < 100 ? 100 : m_nColumnWidth[t];
  }
  for (int i = 0; i <= kelsettings::kColumnTypeCount; ++i) m_nColumnType[i] = layout.TypeAt[i];
  CListCtrl& list = GetListCtrl();
  while (list.GetColumnCount() > 0) list.DeleteColumn(0);
  // The header tells of the widths its changing columns pass through.
  std::copy(std::begin(widths), std::end(widths), m_nColumnWidth);
  const int drive = doc ? doc->m_nDrive : 0;
  QTreeWidget* tree = list.GetTree();
  for (int i = 0; i < kelsettings::kColumnTypeCount && m_nColumnType[i] >= 0; ++i) {
    int type = m_nColumnType[i];
    list.InsertColumn(i, Text(kHeaderIds[type]).c_str(), LVCFMT_CENTER, m_nColumnWidth[type]);
    // Until a width is stored, a column is at least as wide as its header
    // (a kept width that the user gave it stays).
    if (tree && !HasStoredWidth(drive, type) && !(keepWidths && shownBefore[type])) {
      const int header = tree->header()->sectionSizeHint(i);
      if (header > m_nColumnWidth[type]) {
        m_nColumnWidth[type] = header;
        list.SetColumnWidth(i, header);
      }
    }
  }
}

void CWinKel32View::SyncColumnWidths() {
  CListCtrl& list = GetListCtrl();
  if (!list.GetTree()) return;
  for (int i = 0; i < kelsettings::kColumnTypeCount && m_nColumnType[i] >= 0; ++i) {
    int width = list.GetColumnWidth(i);
    m_nColumnWidth[m_nColumnType[i]] = width < 0 ? 0 : width;
  }
}

void CWinKel32View::SaveLayout() {
  CWinKel32Doc* doc = GetDocument();
  if (!doc) return;
  SyncColumnWidths();
  kelsettings::SaveColumnWidths(doc->m_nDrive, m_nColumnWidth);
  auto* child = dynamic_cast<CMDIChildWnd*>(GetParentFrame());
  QMdiSubWindow* sub = child ? child->GetSubWindow() : nullptr;
  if (!sub) return;
  kelsettings::TChildWindowLayout layout{};
  layout.Maximized = sub->isMaximized() ? 1 : 0;
  layout.Iconic = sub->isMinimized() ? 1 : 0;
  if (!layout.Maximized && !layout.Iconic) {
    QRect r = sub->geometry();
    layout.HasRect = true;
    layout.X = r.x();
    layout.Y = r.y();
    layout.CX = r.width();
    layout.CY = r.height();
  }
  kelsettings::SaveChildWindowLayout(doc->m_nDrive, layout);
}

std::string CWinKel32View::CellText(int type, int i, const TTrackList* track, BOOL found) {
  CWinKel32Doc* doc = GetDocument();
  CCDInfo* info = doc ? doc->m_pCDInfo : nullptr;
  char buffer[64];
  switch (type) {
    case 0: {
      const char* name = info ? info->GetTrackName(i) : nullptr;
      return name ? name : "";
    }
    case 7: {
      const char* artist = info ? info->GetTrackArtist(i) : nullptr;
      return artist ? artist : "";
    }
    default: break;
  }
  if (!found || !track) return "";
  switch (type) {
    case 1: return TimeText(track->Length);
    case 2: return TimeText(track->Start + 150L);
    case 3:
      snprintf(buffer, sizeof buffer, "%6.2f MB", track->Length * 0.0022430419921875);
      return buffer;
    case 4: return Text(track->CopyProtected ? IDS_YES : IDS_NO);
    case 5: return Text(track->PreEmphasis ? IDS_YES : IDS_NO);
    case 6:
      snprintf(buffer, sizeof buffer, "%d", track->TrackNumber);
      return buffer;
    case 8: {
      char isrc[16] = {};
      if (doc && doc->m_pCD) {
        doc->m_pCD->Get_ISRC_Number(track->TrackNumber, isrc);
        doc->m_pCD->Lasterror();
      }
      return std::string(isrc, strnlen(isrc, sizeof isrc));
    }
    default: return "";
  }
}

void CWinKel32View::FillTrackList() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ReloadInfo();
  CListCtrl& list = GetListCtrl();
  QTreeWidget* tree = list.GetTree();
  if (tree) tree->setUpdatesEnabled(false);
  list.DeleteAllItems();
  CWinKel32Doc* doc = GetDocument();
  // A row for each track the disc has, which need not begin with track 1.
  const int n = doc && doc->m_pCD ? doc->m_pCD->ReadTrackCount() : 0;
  CMainFrame* frame = MainFrame();
  if (frame && frame->GetActiveView() == this) UpdateNamesBar();
  for (int i = 0; i < n; ++i) {
    TTrackList track{};
    track.TrackNumber = static_cast<uint8_t>(doc->TrackNumberAt(i));
    BOOL found = doc->m_pCD->ReadTrackInfo(track) != 0;
    list.InsertItem(i, CellText(0, i, &track, found).c_str());
    SetItemImage(i, found && track.DataTrack ? 1 : 0);
    for (int col = 1; col < kelsettings::kColumnTypeCount && m_nColumnType[col] >= 0; ++col)
      list.SetItemText(i, col, CellText(m_nColumnType[col], i, &track, found).c_str());
  }
  if (tree) tree->setUpdatesEnabled(true);
  if (list.GetItemCount() > 0) list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  QApplication::restoreOverrideCursor();
}

void CWinKel32View::OnRefresh() {
  CWinKel32Doc* doc = GetDocument();
  if (!doc || !doc->m_pCD || doc->IsBusy()) return;
  doc->m_pCD->ReRead();
  FillTrackList();
  doc->m_pCD->Lasterror();
}

void CWinKel32View::OnMediaRemoved() {
  CWinKel32Doc* doc = GetDocument();
  if (!doc || !doc->m_pCD) return;
  ReloadInfo();
  doc->m_pCD->ReRead();
  FillTrackList();
  doc->m_pCD->Lasterror();
}

void CWinKel32View::ReloadColumns() {
  // Taken before the columns go, which takes the rows' selection with them.
  const RowSelection kept = KeepSelection();
  SyncColumnWidths();
  SetupColumns(TRUE);
  FillTrackList();
  RestoreSelection(kept);
}

void CWinKel32View::FillTrackListKeepingSelection() {
  const RowSelection kept = KeepSelection();
  FillTrackList();
  RestoreSelection(kept);
}

CWinKel32View::RowSelection CWinKel32View::KeepSelection() {
  CListCtrl& list = GetListCtrl();
  RowSelection kept;
  kept.rows = list.GetItemCount();
  for (int i = 0; i < kept.rows; ++i)
    if (list.GetItemState(i, LVIS_SELECTED)) kept.selected.push_back(i);
  kept.focused = GetFocusedItem();
  return kept;
}

void CWinKel32View::RestoreSelection(const RowSelection& kept) {
  // The same disc (as many rows) keeps its selection and focus; another
  // one starts on its first row, as every refill does.
  CListCtrl& list = GetListCtrl();
  if (kept.rows == 0 || list.GetItemCount() != kept.rows) return;
  list.SetItemState(-1, 0, LVIS_SELECTED);
  if (kept.focused >= 0) list.SetItemState(kept.focused, LVIS_FOCUSED, LVIS_FOCUSED);
  for (int i : kept.selected) list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
  if (kept.focused >= 0) list.EnsureVisible(kept.focused, FALSE);
}

int CWinKel32View::GetFocusedItem() {
  CListCtrl& list = GetListCtrl();
  if (list.GetItemCount() == 0) return -1;
  return list.GetNextItem(-1, LVNI_FOCUSED);
}

void CWinKel32View::UpdateNamesBar() {
  CMainFrame* frame = MainFrame();
  CWinKel32Doc* doc = GetDocument();
  if (!frame || !doc) return;
  CNamesToolBar& bar = frame->m_wndNamesBar;
  // Text typed for the window that was active goes into its disc before
  // the fields show this one's, whatever made this window the active one
  // (a click, Ctrl+Tab, Ctrl+F6, the Window menu).
  if (bar.GetEditedView() && bar.GetEditedView() != this) bar.CommitEdits();
  bar.SetEditedView(this);
  const bool tracks = doc->m_pCD && doc->m_pCD->ReadMaxTracks() > 0;
  CCDInfo* info = doc->m_pCDInfo;
  auto fill = [&](CWnd& field, const char* text) {
    field.EnableWindow(tracks);
    if (!tracks)
      field.SetWindowText("");
    else
      field.SetWindowText(text && *text ? text : Text(IDS_UNKNOWN).c_str());
  };
  fill(bar.m_wndArtist, info ? info->m_szArtist : nullptr);
  fill(bar.m_wndTitle, info ? info->m_szTitle : nullptr);
  fill(bar.m_wndCategory, info ? info->m_szCategory : nullptr);
}

void CWinKel32View::OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) {
  CMainFrame* frame = MainFrame();
  if (activate && frame && frame->m_wndNamesBar.GetEditedView() != this) UpdateNamesBar();
  CListViewEx::OnActivateView(activate, activateView, deactiveView);
}

void CWinKel32View::OnDestroy() {
  // The layout is stored while the list still exists (the document does it
  // before it closes its frames); here the pending edits go to the database,
  // what the Names bar holds for this window first. Nothing is read back:
  // the names die with the window, and a window that closes neither looks
  // its disc up nor queues it.
  CMainFrame* frame = MainFrame();
  if (frame && frame->m_wndNamesBar.GetEditedView() == this) frame->m_wndNamesBar.CommitEdits();
  CWinKel32Doc* doc = GetDocument();
  CWinKel32App* app = GetKelApp();
  if (doc && doc->m_pCDInfo && app && app->m_settings.UpdateCDPlayer)
    doc->m_pCDInfo->SaveIfModified(app->m_settings.UseCDPlayer);
  if (frame) frame->m_wndNamesBar.ForgetView(this);
  CListViewEx::OnDestroy();
}

void CWinKel32View::OnEndLabelEdit(int row, const std::string& text) {
  CWinKel32Doc* doc = GetDocument();
  if (doc && doc->m_pCDInfo && row >= 0) doc->m_pCDInfo->SetTrackName(row, text.c_str());
}

// ---- Commands ---------------------------------------------------------------

void CWinKel32View::OnPlay() {
  CWinKel32Doc* doc = GetDocument();
  int row = GetFocusedItem();
  if (!doc || row < 0 || !IsAudioRow(row)) return;
  if (doc->m_AudioStatus.Playing) doc->OnPause();
  doc->PlayTrack(static_cast<BYTE>(row));
}

void CWinKel32View::OnSelectAll() {
  CListCtrl& list = GetListCtrl();
  for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
}

void CWinKel32View::OnInvertSelection() {
  CListCtrl& list = GetListCtrl();
  for (int i = 0; i < list.GetItemCount(); ++i)
    list.SetItemState(i, list.GetItemState(i, LVIS_SELECTED) ? 0 : LVIS_SELECTED, LVIS_SELECTED);
}

void CWinKel32View::OnRenameTrack() {
  QTreeWidget* tree = GetListCtrl().GetTree();
  int row = GetFocusedItem();
  if (!tree || row < 0) return;
  tree->setFocus();
  tree->editItem(tree->topLevelItem(row), 0);
}


void CWinKel32View::OnCDInformation() {
  CWinKel32Doc* doc = GetDocument();
  if (!doc || !doc->m_pCDInfo || doc->IsBusy()) return;
  CDriveWait wait(doc->m_nDrive);
  CCDInfoDlg dlg(doc->m_pCDInfo, doc->m_pCD, this);
  dlg.DoModal();
}

void CWinKel32View::OnEditCDInfo() {
  CWinKel32Doc* doc = GetDocument();
  if (!doc || !doc->m_pCDInfo || !doc->m_pCD || doc->IsBusy()) return;
  doc->m_pCD->LockDoor(TRUE);
  doc->m_pCD->Lasterror();
  INT_PTR result;
  {
    CDriveWait wait(doc->m_nDrive);
    CEditCDInfoDlg dlg(doc->m_pCD, this);
    dlg.m_pInfo = doc->m_pCDInfo;
    result = dlg.DoModal();
  }
  if (result == IDOK) FillTrackListKeepingSelection();
  doc->m_pCD->LockDoor(FALSE);
  doc->m_pCD->Lasterror();
}

void CWinKel32View::OnQueryFreedb() {
  CWinKel32Doc* doc = GetDocument();
  CWinKel32App* app = GetKelApp();
  if (!doc || !doc->m_pCDInfo || !app || doc->IsBusy()) return;
  {
    CDriveWait wait(doc->m_nDrive);
    app->OnIdle(1);
    doc->m_pCDInfo->QueryFreedbInteractive();
  }
  FillTrackList();
}

void CWinKel32View::OnBatchQuery() {
  CWinKel32Doc* doc = GetDocument();
  BOOL result;
  {
    CDriveWait wait(doc ? doc->m_nDrive : -1);
    CCDInfo info(nullptr);
    result = info.RunBatchQuery();
  }
  if (result) {
    if (doc && !doc->IsBusy()) FillTrackList();
  } else {
    AfxMessageBox(Text(IDS_NO_BATCH).c_str(), MB_OK | MB_ICONEXCLAMATION);
  }
}

void CWinKel32View::OnAddToBatch() {
  CWinKel32Doc* doc = GetDocument();
  if (doc && doc->m_pCDInfo) doc->m_pCDInfo->AddCurrentToBatch();
}

void CWinKel32View::PrepareTrackMenu(CMenu& popup, int row) {
  // A data track greys what needs an audio track; the update handlers then
  // decide the rest, as they do in the menu bar.
  if (IsAudioRow(row)) return;
  for (UINT id : {ID_PLAY_TRACK, ID_COPY_TRACKS, ID_COPY_CLASSIC, ID_COPY_RANGE})
    popup.EnableMenuItem(id, MF_BYCOMMAND | kelres::MF_GRAYED);
}

void CWinKel32View::OnRButtonDown(int x, int y) {
  CWinKel32Doc* doc = GetDocument();
  if (!HasDisc() || !doc || doc->IsBusy()) return;
  QTreeWidget* tree = GetListCtrl().GetTree();
  if (!tree) return;
  if (QTreeWidgetItem* item = tree->itemAt(x, y)) {
    // As list views do: a selected row keeps the whole selection, so that
    // the menu's commands act on every selected track, and only takes the
    // focus; any other row becomes the one selected row.
    tree->setFocus();
    tree->setCurrentItem(item, 0,
                         item->isSelected() ? QItemSelectionModel::NoUpdate
                                            : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  int row = GetFocusedItem();
  if (row < 0) return;
  CMenu menu;
  if (!menu.LoadMenu(IDR_TRACKMENU)) return;
  CMenu* popup = menu.GetSubMenu(0);
  if (!popup) return;
  PrepareTrackMenu(*popup, row);
  QPoint global = tree->viewport()->mapToGlobal(QPoint(x, y));
  UINT chosen;
  {
    // The poll keeps away from the drive while the menu is open, so that
    // the rows stay as the menu was made for them; the items' states are
    // taken before that, when the drive is still idle.
    std::optional<CDriveWait> wait;
    const int drive = doc->m_nDrive;
    QMetaObject::Connection shown = QObject::connect(popup->GetQMenu(), &QMenu::aboutToShow, [&wait, drive] {
      if (!wait) wait.emplace(drive);
    });
    chosen = static_cast<UINT>(popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, global.x(),
                                                     global.y(), this));
    QObject::disconnect(shown);
  }
  if (chosen) SendMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

// ---- Enabling ---------------------------------------------------------------

void CWinKel32View::OnUpdateRefresh(CCmdUI* ui) { ui->Enable(IsIdle()); }

void CWinKel32View::OnUpdatePlay(CCmdUI* ui) {
  CWinKel32Doc* doc = GetDocument();
  ui->Enable(HasDisc() && IsIdle() && !doc->m_AudioStatus.Playing && !doc->m_AudioStatus.Paused &&
             FocusedAudioRow());
}

// Play of the track menu: the menu opens on the focused row.
void CWinKel32View::OnUpdatePlayTrack(CCmdUI* ui) { ui->Enable(HasDisc() && IsIdle() && FocusedAudioRow()); }

void CWinKel32View::OnUpdateStop(CCmdUI* ui) {
  CWinKel32Doc* doc = GetDocument();
  ui->Enable(HasDisc() && IsIdle() && (doc->m_AudioStatus.Playing || doc->m_AudioStatus.Paused));
}

void CWinKel32View::OnUpdatePause(CCmdUI* ui) {
  CWinKel32Doc* doc = GetDocument();
  int state = 0;
  if (HasDisc() && IsIdle()) state = doc->m_AudioStatus.Paused ? 2 : doc->m_AudioStatus.Playing ? 1 : 0;
  ui->Enable(state != 0);
  ui->SetCheck(state == 2 ? 1 : 0);
  if (state != m_nPauseState) {
    m_nPauseState = state;
    if (CMainFrame* frame = MainFrame())
      if (QWidget* bar = frame->m_wndPlayerBar.GetWidget()) bar->update();
  }
}

void CWinKel32View::OnUpdateEject(CCmdUI* ui) { ui->Enable(IsIdle()); }

void CWinKel32View::OnUpdateReloadCD(CCmdUI* ui) { ui->Enable(!HasDisc()); }

void CWinKel32View::OnUpdateDiscIdle(CCmdUI* ui) { ui->Enable(HasDisc() && IsIdle()); }

void CWinKel32View::OnUpdateCopyTracks(CCmdUI* ui) { ui->Enable(HasDisc() && IsIdle() && FocusedAudioRow()); }

void CWinKel32View::OnCopyTracks() { CopySelection(FALSE); }

void CWinKel32View::OnCopyTracksClassic() { CopySelection(TRUE); }

void CWinKel32View::CopySelection(BOOL classic) {
  CWinKel32Doc* doc = GetDocument();
  if (!doc || !doc->m_pCD) return;
  CListCtrl& list = GetListCtrl();
  std::vector<int> tracks;
  for (int i = 0; i < list.GetItemCount() && tracks.size() < 99; ++i)
    if (list.GetItemState(i, LVIS_SELECTED)) tracks.push_back(i);
  if (tracks.empty()) {
    int row = GetFocusedItem();
    if (row < 0 || !IsAudioRow(row)) return;
    tracks.push_back(row);
  } else {
    for (int index : tracks)
      if (!IsAudioRow(index)) {
        AfxMessageBox(Text(IDS_COPY_DATA_TRACK).c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
      }
  }
  if (classic)
    doc->CopyTracksClassic(tracks.data(), static_cast<int>(tracks.size()), this);
  else
    doc->CopyTracks(tracks.data(), static_cast<int>(tracks.size()), this, FALSE);
}

void CWinKel32View::OnCopyRange() {
  CWinKel32Doc* doc = GetDocument();
  const int row = GetFocusedItem();
  if (!doc || row < 0 || !IsAudioRow(row)) return;
  doc->CopyRange(row, this);
}

void CWinKel32View::OnCopyAllToOneFile() {
  if (CWinKel32Doc* doc = GetDocument()) doc->CopyAllToOneFile(this);
}

void CWinKel32View::OnUpdateWinding(CCmdUI* ui) {
  ui->Enable(HasDisc() && IsIdle() && GetDocument()->m_AudioStatus.Playing);
}

void CWinKel32View::OnUpdateSkipBack(CCmdUI* ui) {
  CWinKel32Doc* doc = GetDocument();
  BOOL on = HasDisc() && IsIdle() && (doc->m_AudioStatus.Playing || doc->m_AudioStatus.Paused);
  if (on) {
    const TAudioStatus& s = doc->m_AudioStatus;
    on = s.Relative.GetHSG() > 150 || (s.Track >= 2 && IsAudioTrack(s.Track - 1));
  }
  ui->Enable(on);
}

void CWinKel32View::OnUpdateSkip(CCmdUI* ui) {
  CWinKel32Doc* doc = GetDocument();
  BOOL on = HasDisc() && IsIdle() && (doc->m_AudioStatus.Playing || doc->m_AudioStatus.Paused);
  if (on) {
    const TAudioStatus& s = doc->m_AudioStatus;
    on = s.Track < doc->m_pCD->ReadMaxTracks() && IsAudioTrack(s.Track + 1);
  }
  ui->Enable(on);
}

void CWinKel32View::OnUpdateRenameTrack(CCmdUI* ui) { ui->Enable(HasDisc() && IsIdle() && GetFocusedItem() >= 0); }

void CWinKel32View::OnUpdateQueryFreedb(CCmdUI* ui) {
  CWinKel32App* app = GetKelApp();
  ui->Enable(HasDisc() && IsIdle() && app && app->m_settings.UseCDDB >= 0);
}

void CWinKel32View::OnUpdateBatchQuery(CCmdUI* ui) {
  CWinKel32App* app = GetKelApp();
  ui->Enable(app && app->m_settings.UseCDDB >= 0);
}

void CWinKel32View::OnUpdateNoHandler(CCmdUI* ui) { ui->Enable(FALSE); }

// ---- Status panes -----------------------------------------------------------


void CWinKel32View::SetPane(CCmdUI* ui, const std::string& text) {
  if (CMainFrame* frame = MainFrame())
    frame->SetPane(ui, text);
  else
    ui->SetText((text + " ").c_str());
}

void CWinKel32View::OnUpdateCDPane(CCmdUI* ui) {
  ui->Enable(TRUE);
  SetPane(ui, Text(HasDisc() ? IDS_CD_INSERTED : ID_INDICATOR_DISC));
}

void CWinKel32View::OnUpdateTimePane(CCmdUI* ui) {
  CWinKel32Doc* doc = GetDocument();
  ui->Enable(HasDisc());
  char buffer[256];
  if (!HasDisc() || !doc) {
    snprintf(buffer, sizeof buffer, FormatText(IDS_PLAYTIME, "dddd").c_str(), 0, 0, 0, 0);
    SetPane(ui, buffer);
    return;
  }
  CListCtrl& list = GetListCtrl();
  UINT selected = list.GetSelectedCount();
  bool anyData = false;
  double bytes = 0;
  CWinKel32App* app = GetKelApp();
  const double ratio = app && app->m_dCompressionRatio > 0 ? app->m_dCompressionRatio : 1.0;
  if (selected > 1) {
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED)) {
      TTrackList t{};
      t.TrackNumber = static_cast<uint8_t>(doc->TrackNumberAt(i));
      if (doc->m_pCD && doc->m_pCD->ReadTrackInfo(t)) {
        if (t.DataTrack) anyData = true;
        bytes += t.Length * 2352.0 / ratio;
      }
    }
  }
  if (selected > 1 && !anyData) {
    double whole = std::floor(bytes + 44.0 * selected);
    snprintf(buffer, sizeof buffer, FormatText(IDS_SELECTED, "fd").c_str(), whole / 1048576, int(selected));
  } else {
    long a = doc->m_AudioStatus.Absolute.GetHSG();
    snprintf(buffer, sizeof buffer, FormatText(IDS_PLAYTIME, "dddd").c_str(), int(a / 270000), int(a % 270000 / 4500),
             int(a % 4500 / 75), int(a % 75));
  }
  SetPane(ui, buffer);
}

void CWinKel32View::OnUpdateTrackPane(CCmdUI* ui) {
  CWinKel32Doc* doc = GetDocument();
  ui->Enable(HasDisc());
  char buffer[128];
  snprintf(buffer, sizeof buffer, FormatText(IDS_CURRENT_TRACK, "d").c_str(), doc ? doc->m_AudioStatus.Track : 0);
  SetPane(ui, buffer);
}
