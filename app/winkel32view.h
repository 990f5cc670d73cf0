// The view of a drive window: one row per track of the disc with the
// user's columns, the window placement and column widths in "Layout", the
// status bar panes, the enabling of every drive command and the list
// commands.
#pragma once
#include <QSize>
#include <string>
#include <vector>

#include "settings/layoutstore.h"
#include "app/listviewex.h"

class CMenu;
class CWinKel32Doc;
struct TTrackList;

class CWinKel32View : public CListViewEx {
 public:
  CWinKel32View();
  ~CWinKel32View() override;

  CWinKel32Doc* GetDocument() const;

  void OnInitialUpdate() override;
  void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) override;
  void OnDestroy() override;

  void FillTrackList();
  // Refills the list; when the disc has as many rows as before, the same
  // rows stay selected and the same row keeps the focus.
  void FillTrackListKeepingSelection();
  void OnRefresh();
  void OnMediaRemoved();
  void ReloadColumns();
  int GetFocusedItem();
  void UpdateNamesBar();
  // keepWidths: the columns take the widths the view has (after
  // SyncColumnWidths) instead of the stored ones.
  void SetupColumns(BOOL keepWidths = FALSE);
  void SyncColumnWidths();
  void SaveLayout();
  // The size of the drive window that shows every column, the header and
  // that many rows.
  QSize WindowSizeFor(int rows);
  // The end of an in-place rename of a row with its new text.
  void OnEndLabelEdit(int row, const std::string& text);

  // The cell text of a column type for track index i.
  std::string CellText(int type, int i, const TTrackList* track, BOOL found);

  void OnPlay();
  void OnSelectAll();
  void OnInvertSelection();
  void OnRenameTrack();
  void OnCDInformation();
  void OnEditCDInfo();
  void OnQueryFreedb();
  void OnBatchQuery();
  void OnAddToBatch();
  // Copy track(s): the selected rows (or the focused one) into one file each.
  void OnCopyTracks();
  // Copy track(s) (Classic Mode): the same selection through a save dialog.
  void OnCopyTracksClassic();
  // The "Drive Settings" sheet of this window's drive.
  void OnConfigureDrive();
  // The application's rule for the drive commands; without a drive window
  // the command has neither handler nor rule.
  void OnUpdateConfigureDrive(CCmdUI* ui);
  // Copy range of the focused audio track; Copy all tracks to one file.
  void OnCopyRange();
  void OnCopyAllToOneFile();
  // The track context menu at a point of the list (client coordinates).
  void OnRButtonDown(int x, int y);
  // Greys the items of the track menu that need an audio track.
  void PrepareTrackMenu(CMenu& popup, int row);
  // The selected rows (or the focused one) without data tracks, handed to
  // the document's copy command or its classic mode.
  void CopySelection(BOOL classic);

  void OnUpdateRefresh(CCmdUI* ui);
  void OnUpdatePlay(CCmdUI* ui);
  void OnUpdatePlayTrack(CCmdUI* ui);
  void OnUpdateStop(CCmdUI* ui);
  void OnUpdatePause(CCmdUI* ui);
  void OnUpdateEject(CCmdUI* ui);
  void OnUpdateReloadCD(CCmdUI* ui);
  void OnUpdateDiscIdle(CCmdUI* ui);
  void OnUpdateWinding(CCmdUI* ui);
  void OnUpdateSkipBack(CCmdUI* ui);
  void OnUpdateSkip(CCmdUI* ui);
  void OnUpdateRenameTrack(CCmdUI* ui);
  void OnUpdateQueryFreedb(CCmdUI* ui);
  void OnUpdateBatchQuery(CCmdUI* ui);
  void OnUpdateNoHandler(CCmdUI* ui);
  void OnUpdateCopyTracks(CCmdUI* ui);
  void OnUpdateCDPane(CCmdUI* ui);
  void OnUpdateTimePane(CCmdUI* ui);
  void OnUpdateTrackPane(CCmdUI* ui);

  int m_nColumnPos[kelsettings::kColumnTypeCount];
  int m_nColumnType[kelsettings::kColumnTypeCount + 1];
  int m_nColumnWidth[kelsettings::kColumnTypeCount];
  int m_nPauseState = 3;

 protected:
  DWORD ExtraListStyle() const override { return LVS_SHOWSELALWAYS | LVS_EDITLABELS | LVS_NOSORTHEADER; }
  QWidget* CreateViewWidget(QWidget* parent) override;

 private:
  class RightButtonFilter;
  // The rows' selection and focus, kept across a refill of the same disc.
  struct RowSelection {
    int rows = 0;
    std::vector<int> selected;
    int focused = -1;
  };
  RowSelection KeepSelection();
  void RestoreSelection(const RowSelection& kept);
  BOOL HasDisc() const;
  BOOL IsIdle() const;
  BOOL FocusedAudioRow();
  BOOL IsAudioTrack(int number) const;
  // The row's track (rows are the tracks the disc has, in order) is audio.
  BOOL IsAudioRow(int row) const;
  void SetPane(CCmdUI* ui, const std::string& text);
  void ReloadInfo(BOOL lookUp = TRUE);
};
