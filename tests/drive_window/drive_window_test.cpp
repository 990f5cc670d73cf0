// The drive window: document and track list view, started as the program
// starts them, against stand-in drives whose discs the tests change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "discinfo/cdplayerdb.h"
#include "discinfo/inimanager.h"
#include "app/copytracksdlg.h"
#include "app/drivedlgs.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "discinfo/batch.h"
#include "discinfo/cdinfo.h"
#include "discinfo/dialogs/editcdinfodlg.h"
#include "engine/scsicd.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/ui/frame.h"
#include "resources/drivedlgs_ids.h"
#include "resources/resource.h"
#include "settings/settings.h"
#include "tests/freedb/testserver.h"
#include "tests/platform/sandbox.h"
#include "tests/support/program_fixture.h"

namespace {

// Drive "one" holds a disc of twenty audio tracks and a data track; drive
// "two" starts empty in every test. The frame is wider than the copy tests'
// one, and the fixture's pumps run Qt's events alone.
class DriveWindow : public progtest::ProgramFixture {
 protected:
  DriveWindow() : ProgramFixture(Options{1100, 700, false}) {}

  static void SetUpTestSuite() {
    keldev::SampleDiscOptions options;
    options.tracks = 20;
    options.dataTrack = true;
    std::string cue;
    WriteDisc(options, &cue);
    InstallDrives({{cue, nullptr}, {"", nullptr}});
  }

  void Activate(int drive) {
    auto* child = dynamic_cast<CMDIChildWnd*>(View(drive)->GetParentFrame());
    ASSERT_NE(child, nullptr);
    child->MDIActivate();
    Pump();
    ASSERT_EQ(frame_->GetActiveView(), View(drive));
  }
  std::string Cell(int drive, int row, int col) { return View(drive)->GetListCtrl().GetItemText(row, col); }
  int Rows(int drive) { return View(drive)->GetListCtrl().GetItemCount(); }
  std::string Pane(int drive, UINT id) {
    CCmdUI ui;
    ui.m_nID = id;
    ui.DoUpdate(View(drive), FALSE);
    return ui.m_strText;
  }
  CCmdUI State(UINT id) {
    CCmdUI ui;
    ui.m_nID = id;
    ui.DoUpdate(frame_->GetActiveView(), TRUE);
    return ui;
  }
};

std::string Time(long frames) {
  char b[32];
  snprintf(b, sizeof b, "%.2d:%.2d:%.2d.%.2d", int(frames / 270000), int(frames % 270000 / 4500),
           int(frames % 4500 / 75), int(frames % 75));
  return b;
}

TEST_F(DriveWindow, RowsComeFromTheTrackRecordsAndTheDiscInformation) {
  CWinKel32View* view = View(0);
  CWinKel32Doc* doc = Doc(0);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(doc->m_bCDPresent);
  EXPECT_NE(doc->GetTitle().find("   ID:0   LUN:0"), std::string::npos) << doc->GetTitle();

  // First start: eight columns, 100 pixels each or as wide as their header
  // where that is wider, no ISRC.
  CListCtrl& list = view->GetListCtrl();
  QTreeWidget* tree = list.GetTree();
  ASSERT_EQ(list.GetColumnCount(), 8);
  const char* headers[] = {"Track", "Playtime", "Starttime", "Required diskspace", "Copyprotection",
                           "Pre-Emphasis", "Tracknumber", "Artist"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(headers[i]);
    EXPECT_EQ(tree->headerItem()->text(i).toStdString(), headers[i]);
    const int header = tree->header()->sectionSizeHint(i);
    EXPECT_EQ(list.GetColumnWidth(i), std::max(100, header));
    EXPECT_GE(list.GetColumnWidth(i), QFontMetrics(tree->header()->font()).horizontalAdvance(headers[i]));
    EXPECT_EQ(list.GetColumnFormat(i), LVCFMT_CENTER);
  }

  ASSERT_EQ(Rows(0), 21);
  for (int i = 0; i < 21; ++i) {
    SCOPED_TRACE(i);
    TTrackList t{};
    t.TrackNumber = uint8_t(i + 1);
    ASSERT_TRUE(doc->m_pCD->ReadTrackInfo(t));
    EXPECT_EQ(Cell(0, i, 1), Time(t.Length));
    EXPECT_EQ(Cell(0, i, 2), Time(t.Start + 150));
    char size[32];
    snprintf(size, sizeof size, "%6.2f MB", t.Length * 2352.0 / 1048576);
    EXPECT_EQ(Cell(0, i, 3), size);
    EXPECT_EQ(Cell(0, i, 6), std::to_string(i + 1));
    EXPECT_EQ(view->GetItemImage(i), i == 20 ? 1 : 0);
    if (i < 20) {
      EXPECT_EQ(Cell(0, i, 0), keldev::SampleTrackTitle(i + 1));  // CD-Text
    }
  }
  EXPECT_EQ(Cell(0, 0, 2), "00:00:02.00");
  // Row 0 selected and focused.
  EXPECT_EQ(view->GetFocusedItem(), 0);
  EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), UINT(LVIS_SELECTED));

  // The Names bar shows the active window's disc.
  Activate(0);
  EXPECT_EQ(frame_->m_wndNamesBar.GetEditedView(), view);
  EXPECT_EQ(frame_->m_wndNamesBar.m_wndTitle.GetWindowText(), keldev::SampleDiscTitle());

  // The empty drive: no rows, "No CD inserted", disabled Names fields.
  Activate(1);
  EXPECT_EQ(Rows(1), 0);
  EXPECT_EQ(View(1)->GetFocusedItem(), -1);
  EXPECT_EQ(Pane(1, ID_INDICATOR_DISC), "No CD inserted ");
  EXPECT_FALSE(frame_->m_wndNamesBar.m_wndArtist.IsWindowEnabled());
  EXPECT_EQ(frame_->m_wndNamesBar.m_wndArtist.GetWindowText(), "");
  EXPECT_EQ(Pane(0, ID_INDICATOR_DISC), "CD inserted ");

  // The screenshot of the window with the disc, maximised in the frame.
  Activate(0);
  dynamic_cast<CMDIChildWnd*>(view->GetParentFrame())->GetSubWindow()->showMaximized();
  Pump();
  list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
  view->GetListCtrl().GetTree()->setFocus();
  frame_->OnIdleUpdateCmdUI();
  Pump();
  EXPECT_EQ(frame_->m_wndStatusBar.GetPaneText(0), "CD inserted ");
  EXPECT_TRUE(frame_->GetWidget()->grab().save("/tmp/kel-drivewindow.png"));
}

TEST_F(DriveWindow, DiscInsertedRemovedAndChangedWhileTheWindowIsOpen) {
  CWinKel32Doc* doc = Doc(1);
  ASSERT_NE(doc, nullptr);
  Poll(1);
  EXPECT_FALSE(doc->m_bCDPresent);
  EXPECT_EQ(Rows(1), 0);

  keldev::SampleDiscOptions options;
  options.name = "five";
  options.tracks = 5;
  Drive("two")->InsertDisc(WriteDisc(options));
  Poll(1);
  EXPECT_TRUE(doc->m_bCDPresent);
  EXPECT_EQ(Rows(1), 5);
  EXPECT_EQ(Cell(1, 4, 0), keldev::SampleTrackTitle(5));

  // A poll without a change keeps the rows.
  Poll(1);
  EXPECT_EQ(Rows(1), 5);

  Drive("two")->RemoveDisc();
  Poll(1);
  EXPECT_FALSE(doc->m_bCDPresent);
  EXPECT_EQ(Rows(1), 0);
  EXPECT_EQ(doc->m_AudioStatus.Track, 0);

  // Another disc, without CD-Text: default names.
  options.name = "three";
  options.tracks = 3;
  options.cdtext = false;
  Drive("two")->InsertDisc(WriteDisc(options));
  Poll(1);
  EXPECT_TRUE(doc->m_bCDPresent);
  ASSERT_EQ(Rows(1), 3);
  EXPECT_NE(Cell(1, 0, 0), keldev::SampleTrackTitle(1));
  EXPECT_FALSE(Cell(1, 0, 0).empty());

  // A disc swapped between two polls.
  options.name = "seven";
  options.tracks = 7;
  Drive("two")->InsertDisc(WriteDisc(options));
  Poll(1);
  EXPECT_EQ(Rows(1), 7);

  // A busy slot keeps the poll away.
  Drive("two")->RemoveDisc();
  app_->SetDriveBusy(1, TRUE);
  Poll(1);
  EXPECT_TRUE(doc->m_bCDPresent);
  EXPECT_EQ(Rows(1), 7);
  app_->SetDriveBusy(1, FALSE);
  Poll(1);
  EXPECT_EQ(Rows(1), 0);
}

// A disc whose first track is 4: a row for each of its two tracks, named
// and numbered by their own numbers, and the freedb id of those two.
TEST_F(DriveWindow, ADiscWhoseFirstTrackIsFourListsItsTwoTracks) {
  auto disc = std::make_shared<keldev::DiscImage>();
  for (int i = 0; i < 2; ++i) {
    keldev::ImageTrack t;
    t.number = 4 + i;
    t.start = t.pregapStart = 150 * i;
    t.length = 150;
    disc->tracks.push_back(t);
  }
  keldev::ImageSession session;
  session.firstTrack = 4;
  session.lastTrack = 5;
  session.leadout = 300;
  disc->sessions.push_back(session);
  Drive("two")->InsertDisc(disc);
  Poll(1);
  CWinKel32Doc* doc = Doc(1);
  ASSERT_TRUE(doc->m_bCDPresent);
  ASSERT_EQ(Rows(1), 2);
  EXPECT_EQ(Cell(1, 0, 0), "Track04");
  EXPECT_EQ(Cell(1, 1, 0), "Track05");
  EXPECT_EQ(Cell(1, 0, 6), "4");
  EXPECT_EQ(Cell(1, 1, 6), "5");
  EXPECT_EQ(Cell(1, 1, 2), Time(150 + 150));
  EXPECT_EQ(doc->m_pCDInfo->GetNamedTrackCount(), 2);
  EXPECT_EQ(doc->m_pCDInfo->GetFreedbId(), 0x06000402u);

  // Both rows are audio tracks: the selection's size counts both.
  Activate(1);
  app_->m_dCompressionRatio = 1.0;
  CListCtrl& list = View(1)->GetListCtrl();
  list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  char expected[128];
  snprintf(expected, sizeof expected, "%6.2f MB selected in 2 tracks ",
           double(static_cast<long long>(300 * 2352.0 + 88)) / 1048576);
  EXPECT_EQ(Pane(1, ID_INDICATOR_TIME), expected);
}

TEST_F(DriveWindow, PlayStatusMovesThroughPlayPauseAndStop) {
  Activate(0);
  CWinKel32Doc* doc = Doc(0);
  CWinKel32View* view = View(0);
  Poll(0);
  struct Expect {
    const char* step;
    bool play, stop, pause, pauseChecked, skip, winding;
  };
  auto check = [&](const Expect& e) {
    SCOPED_TRACE(e.step);
    EXPECT_EQ(State(ID_PLAY).m_bEnabled != FALSE, e.play);
    EXPECT_EQ(State(ID_STOP).m_bEnabled != FALSE, e.stop);
    CCmdUI pause = State(ID_PAUSE);
    EXPECT_EQ(pause.m_bEnabled != FALSE, e.pause);
    EXPECT_EQ(pause.m_nCheck == 1, e.pauseChecked);
    EXPECT_EQ(State(ID_SKIP).m_bEnabled != FALSE, e.skip);
    EXPECT_EQ(State(ID_FORWARD).m_bEnabled != FALSE, e.winding);
    EXPECT_EQ(State(ID_REWIND).m_bEnabled != FALSE, e.winding);
    for (UINT id : {ID_REFRESH, ID_EJECT, ID_SELECT_ALL, ID_CD_INFO, ID_RENAME_TRACK})
      EXPECT_TRUE(State(id).m_bEnabled) << id;
    // Every copy needs only a disc, an idle drive and (but the copy into one
    // file) an audio row in focus.
    for (UINT id : {ID_COPY_TRACKS, ID_COPY_CLASSIC, ID_COPY_RANGE, ID_COPY_ONE_FILE})
      EXPECT_TRUE(frame_->IsCommandEnabled(id)) << id;
  };
  check({"stopped", true, false, false, false, false, false});

  EXPECT_TRUE(frame_->ExecuteCommand(ID_PLAY));
  Poll(0);
  EXPECT_TRUE(doc->m_AudioStatus.Playing);
  EXPECT_EQ(doc->m_AudioStatus.Track, 1);
  check({"playing", false, true, true, false, true, true});
  EXPECT_EQ(Pane(0, ID_INDICATOR_TRACK), "Current track : 01 ");
  EXPECT_EQ(Pane(0, ID_INDICATOR_TIME).rfind("Playtime 00:00:0", 0), 0u);

  // Skip plays the next track.
  EXPECT_TRUE(frame_->ExecuteCommand(ID_SKIP));
  Poll(0);
  EXPECT_EQ(doc->m_AudioStatus.Track, 2);

  EXPECT_TRUE(frame_->ExecuteCommand(ID_PAUSE));
  Poll(0);
  EXPECT_TRUE(doc->m_AudioStatus.Paused);
  check({"paused", false, true, true, true, true, false});
  // Skip while paused: the next track, still paused.
  EXPECT_TRUE(frame_->ExecuteCommand(ID_SKIP));
  Poll(0);
  EXPECT_EQ(doc->m_AudioStatus.Track, 3);
  EXPECT_TRUE(doc->m_AudioStatus.Paused);
  // Skip back within the first two seconds: the previous track.
  EXPECT_TRUE(frame_->ExecuteCommand(ID_SKIP_BACK));
  Poll(0);
  EXPECT_EQ(doc->m_AudioStatus.Track, 2);

  EXPECT_TRUE(frame_->ExecuteCommand(ID_PAUSE));
  Poll(0);
  EXPECT_TRUE(doc->m_AudioStatus.Playing);
  EXPECT_FALSE(doc->m_AudioStatus.Paused);

  EXPECT_TRUE(frame_->ExecuteCommand(ID_STOP));
  Poll(0);
  EXPECT_FALSE(doc->m_AudioStatus.Playing);
  EXPECT_FALSE(doc->m_AudioStatus.Paused);
  check({"stopped again", true, false, false, false, false, false});

  // Skip onto the data track does nothing: play track 20 and skip.
  view->GetListCtrl().SetItemState(19, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  EXPECT_TRUE(frame_->ExecuteCommand(ID_PLAY));
  Poll(0);
  EXPECT_EQ(doc->m_AudioStatus.Track, 20);
  EXPECT_FALSE(State(ID_SKIP).m_bEnabled);
  doc->OnSkip();
  Poll(0);
  EXPECT_EQ(doc->m_AudioStatus.Track, 20);
  EXPECT_TRUE(frame_->ExecuteCommand(ID_STOP));
  Poll(0);

  // The data track row: Play disabled, the context menu greys its items.
  view->GetListCtrl().SetItemState(20, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  EXPECT_FALSE(State(ID_PLAY).m_bEnabled);
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(IDR_TRACKMENU));
  CMenu* popup = menu.GetSubMenu(0);
  ASSERT_NE(popup, nullptr);
  view->PrepareTrackMenu(*popup, 20);
  for (UINT id : {ID_PLAY_TRACK, ID_COPY_TRACKS, ID_COPY_RANGE})
    EXPECT_EQ(popup->EnableMenuItem(id, MF_BYCOMMAND), UINT(kelres::MF_GRAYED)) << id;
  EXPECT_EQ(popup->EnableMenuItem(ID_RENAME_TRACK, MF_BYCOMMAND), UINT(MF_ENABLED));
  // An audio row leaves the items to their update handlers.
  CMenu fresh;
  ASSERT_TRUE(fresh.LoadMenu(IDR_TRACKMENU));
  view->PrepareTrackMenu(*fresh.GetSubMenu(0), 0);
  EXPECT_EQ(fresh.GetSubMenu(0)->EnableMenuItem(ID_PLAY_TRACK, MF_BYCOMMAND), UINT(MF_ENABLED));
}

TEST_F(DriveWindow, EnableRulesByState) {
  app_->m_settings.UseCDDB = 1;
  // A busy drive: every drive command off, the batch query stays on.
  Activate(0);
  app_->SetDriveBusy(0, TRUE);
  for (UINT id : {ID_REFRESH, ID_PLAY, ID_STOP, ID_PAUSE, ID_EJECT, ID_SELECT_ALL, ID_INVERT_SELECTION,
                  ID_RENAME_TRACK, ID_CD_INFO, ID_EDIT_CDINFO, ID_QUERY_FREEDB, ID_ADD_TO_BATCH, ID_DELETE_DRIVE,
                  ID_SKIP, ID_SKIP_BACK})
    EXPECT_FALSE(frame_->IsCommandEnabled(id)) << id;
  EXPECT_TRUE(frame_->IsCommandEnabled(ID_BATCH_QUERY));
  app_->SetDriveBusy(0, FALSE);
  // The language modules' Add drive and Delete current drive have no
  // handler: greyed on an idle drive too.
  EXPECT_FALSE(frame_->IsCommandEnabled(ID_ADD_DRIVE));
  EXPECT_FALSE(frame_->IsCommandEnabled(ID_DELETE_DRIVE));
  app_->SetDriveBusy(0, TRUE);
  // Neither the commands nor the poll reach the drive while busy.
  EXPECT_FALSE(frame_->ExecuteCommand(ID_PLAY));
  EXPECT_FALSE(frame_->ExecuteCommand(ID_EJECT));
  Drive("one")->OpenTray();
  Doc(0)->m_dwLastPoll = GetTickCount() - 10000;
  Doc(0)->OnIdle();
  EXPECT_TRUE(Doc(0)->m_bCDPresent);
  Drive("one")->CloseTray();
  app_->SetDriveBusy(0, FALSE);
  Poll(0);
  EXPECT_FALSE(Doc(0)->m_AudioStatus.Playing);

  struct Case {
    UINT id;
    bool withDisc, withoutDisc;
  } cases[] = {
      {ID_REFRESH, true, true},      {ID_EJECT, true, true},          {ID_RELOAD_CD, false, true},
      {ID_SELECT_ALL, true, false},  {ID_CD_INFO, true, false},       {ID_EDIT_CDINFO, true, false},
      {ID_QUERY_FREEDB, true, false}, {ID_ADD_TO_BATCH, true, false}, {ID_BATCH_QUERY, true, true},
      {ID_RENAME_TRACK, true, false}, {ID_PLAY, true, false},         {ID_STOP, false, false},
  };
  for (const Case& c : cases) {
    Activate(0);
    EXPECT_EQ(State(c.id).m_bEnabled != FALSE, c.withDisc) << c.id;
    Activate(1);
    EXPECT_EQ(State(c.id).m_bEnabled != FALSE, c.withoutDisc) << c.id;
  }
  // freedb not in the query order.
  app_->m_settings.UseCDDB = -1;
  Activate(0);
  for (UINT id : {ID_QUERY_FREEDB, ID_ADD_TO_BATCH, ID_BATCH_QUERY}) EXPECT_FALSE(State(id).m_bEnabled) << id;
}

TEST_F(DriveWindow, SelectionAndSizePane) {
  Activate(0);
  CWinKel32View* view = View(0);
  CListCtrl& list = view->GetListCtrl();
  app_->m_dCompressionRatio = 1.0;
  ASSERT_TRUE(frame_->ExecuteCommand(ID_SELECT_ALL));
  EXPECT_EQ(list.GetSelectedCount(), 21u);
  // With the data track in the selection: the play position.
  EXPECT_EQ(Pane(0, ID_INDICATOR_TIME), "Playtime 00:00:00.00 h:m:s.f ");
  ASSERT_TRUE(frame_->ExecuteCommand(ID_INVERT_SELECTION));
  EXPECT_EQ(list.GetSelectedCount(), 0u);
  list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  CWinKel32Doc* doc = Doc(0);
  long sectors = 0;
  for (int n : {1, 2}) {
    TTrackList t{};
    t.TrackNumber = uint8_t(n);
    ASSERT_TRUE(doc->m_pCD->ReadTrackInfo(t));
    sectors += t.Length;
  }
  char expected[128];
  snprintf(expected, sizeof expected, "%6.2f MB selected in 2 tracks ",
           double(static_cast<long long>(sectors * 2352.0 + 88)) / 1048576);
  EXPECT_EQ(Pane(0, ID_INDICATOR_TIME), expected);
}

TEST_F(DriveWindow, RenameInPlaceIsStoredInTheCDPlayerDatabase) {
  app_->m_settings.UpdateCDPlayer = 1;
  app_->m_settings.UseCDPlayer = 0;
  app_->m_settings.UseCDText = 1;
  app_->m_settings.UseCDDB = -1;
  Activate(0);
  CWinKel32View* view = View(0);
  QTreeWidget* tree = view->GetListCtrl().GetTree();
  view->GetListCtrl().SetItemState(2, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);

  auto edit = [&](const char* text, Qt::Key key) {
    ASSERT_TRUE(frame_->ExecuteCommand(ID_RENAME_TRACK));
    Pump();
    auto* editor = tree->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QString::fromUtf8(text));
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(editor, &press);
    Pump();
  };
  // Escape leaves the name unchanged.
  edit("Not this", Qt::Key_Escape);
  EXPECT_EQ(std::string(Doc(0)->m_pCDInfo->GetTrackName(2)), keldev::SampleTrackTitle(3));
  edit("Third, renamed", Qt::Key_Return);
  EXPECT_STREQ(Doc(0)->m_pCDInfo->GetTrackName(2), "Third, renamed");
  EXPECT_EQ(Cell(0, 2, 0), "Third, renamed");

  // The refill saves into the database, which comes before CD-Text.
  ASSERT_TRUE(frame_->ExecuteCommand(ID_REFRESH));
  EXPECT_EQ(Cell(0, 2, 0), "Third, renamed");
  std::string found;
  FILE* p = popen(("find '" + config_->path() + "' -name CDPLAYER.INI").c_str(), "r");
  char line[1024];
  if (p && fgets(line, sizeof line, p)) found = line;
  if (p) pclose(p);
  ASSERT_FALSE(found.empty());
  found.erase(found.find_last_not_of('\n') + 1);
  std::ifstream in(found);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("2=Third, renamed"), std::string::npos) << all.str();
}

// A name changed and not yet stored goes into the database when its
// window closes (the program's exit closes every drive window).
TEST_F(DriveWindow, ANameChangedBeforeTheWindowClosesIsStored) {
  app_->m_settings.UpdateCDPlayer = 1;
  app_->m_settings.UseCDPlayer = 0;
  app_->m_settings.UseCDText = 1;
  app_->m_settings.UseCDDB = -1;
  Activate(0);
  Doc(0)->m_pCDInfo->SetTrackName(1, "Second, renamed before the close");
  ASSERT_TRUE(Doc(0)->m_pCDInfo->m_bModified);
  for (CDocTemplate* t : app_->GetDocTemplates()) t->CloseAllDocuments(FALSE);
  Pump();
  std::ifstream in(keldisc::IniFilePath(keldisc::kCDPlayerIni));
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("1=Second, renamed before the close\r\n"), std::string::npos) << all.str();
}

TEST_F(DriveWindow, StoredColumnsAndWidths) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> values;
    std::vector<int> widths;  // of the shown columns
  } cases[] = {
      {"all widths 0", {{"Drive0Column0", 0}, {"Drive0Column1", 0}, {"Drive0Column2", 0}, {"Drive0Column3", 0},
                        {"Drive0Column4", 0}, {"Drive0Column5", 0}, {"Drive0Column6", 0}, {"Drive0Column7", 0},
                        {"Drive0Column8", 0}},
       {100, 100, 100, 100, 100, 100, 100, 100}},
      {"ISRC shown, some hidden", {{"DisplayColumn0", 1}, {"DisplayColumn8", 2}, {"DisplayColumn1", 3},
                                   {"DisplayColumn2", 4}, {"DisplayColumn3", 5}, {"DisplayColumn4", 0},
                                   {"DisplayColumn5", 0}, {"DisplayColumn6", 0}, {"DisplayColumn7", 0},
                                   {"Drive0Column0", 100}, {"Drive0Column1", 100}, {"Drive0Column2", 100},
                                   {"Drive0Column3", 100}, {"Drive0Column8", 140}},
       {100, 140, 100, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& v : c.values) kelprofile::WriteProfileInt("Layout", v.first.c_str(), v.second);
    CWinKel32View* view = View(0);
    view->SetupColumns();  // from the store, as a window that opens
    view->FillTrackList();
    ASSERT_EQ(view->GetListCtrl().GetColumnCount(), int(c.widths.size()));
    for (size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(view->GetListCtrl().GetColumnWidth(int(i)), c.widths[i]);
  }
  // ISRC in column 1 reads the drive's code.
  EXPECT_EQ(View(0)->GetListCtrl().GetTree()->headerItem()->text(1).toStdString(), "ISRC");
  EXPECT_EQ(Cell(0, 0, 1).size(), 12u);

  // A dragged width is stored when the window closes.
  View(0)->GetListCtrl().SetColumnWidth(0, 230);
  frame_->SendMessage(WM_CLOSE);
  Pump();
  EXPECT_EQ(kelprofile::GetProfileInt("Layout", "Drive0Column0", 0), 230u);
}

TEST_F(DriveWindow, AbbreviateText) {
  CWinKel32View* view = View(0);
  QFontMetrics m(view->GetListCtrl().GetTree()->font());
  const std::string longText = "A rather long track name";
  const int full = m.horizontalAdvance(QString::fromStdString(longText));
  struct Case {
    std::string text;
    int width, offset;
    bool cut;
  } cases[] = {
      {"", 0, 12, false},
      {longText, full + 12, 12, false},
      {longText, full + 11, 12, true},
      {longText, full / 2, 4, true},
      {longText, 1, 12, true},  // narrower than one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::string shown = view->AbbreviateText(m, c.text, c.width, c.offset);
    if (!c.cut) {
      EXPECT_EQ(shown, c.text);
      continue;
    }
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(c.text.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0);
    if (c.width > 20) {
      EXPECT_LE(m.horizontalAdvance(QString::fromStdString(shown)) + c.offset, c.width);
    }
  }
  EXPECT_EQ(view->AbbreviateText(m, longText, 1, 12), "A...");
}

// A drive window at a size to work with: the list shows all its columns
// side by side, its header and several rows, inside the frame's client area.
void ExpectUsable(CWinKel32View* view, const char* when) {
  SCOPED_TRACE(when);
  ASSERT_NE(view, nullptr);
  auto* child = dynamic_cast<CMDIChildWnd*>(view->GetParentFrame());
  ASSERT_NE(child, nullptr);
  QMdiSubWindow* sub = child->GetSubWindow();
  QTreeWidget* tree = view->GetListCtrl().GetTree();
  ASSERT_TRUE(sub && tree);
  EXPECT_TRUE(sub->isVisible());
  EXPECT_LE(tree->header()->length(), tree->viewport()->width()) << "every column fits";
  const int row = tree->fontMetrics().height();
  EXPECT_GE(tree->viewport()->height(), 5 * row) << "rows to see";
  const QRect area = sub->mdiArea()->viewport()->rect();
  EXPECT_TRUE(area.contains(sub->geometry())) << "inside the client area " << area.width() << "x" << area.height()
                                              << " window " << sub->x() << "," << sub->y() << " " << sub->width()
                                              << "x" << sub->height();
}

// New drive windows, windows opened again after View > Drives or Reset
// drives, maximised or not: each opens at a usable size, and a maximised
// one keeps its buttons in the menu bar, where the user restores it.
TEST_F(DriveWindow, DriveWindowsOpenAtAUsableSize) {
  ExpectUsable(View(0), "a new window");
  ExpectUsable(View(1), "a second new window");
  auto sub = [this] { return dynamic_cast<CMDIChildWnd*>(View(0)->GetParentFrame())->GetSubWindow(); };
  auto reopen = [this] {
    // As View > Drives after OK, and Reset drives, do it.
    for (CDocTemplate* t : app_->GetDocTemplates()) t->CloseAllDocuments(FALSE);
    Pump();
    app_->OpenDriveWindows();
    Pump();
  };
  Activate(0);
  sub()->showMaximized();
  Pump();
  for (const char* how : {"View > Drives", "Reset drives"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "Reset drives") {
      app_->OnResetDrives();
      Pump();
    } else {
      reopen();
    }
    QMdiSubWindow* active = frame_->GetMdiArea()->activeSubWindow();
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(active->isMaximized());
    QWidget* buttons = frame_->GetMenuBar()->cornerWidget(Qt::TopRightCorner);
    EXPECT_TRUE(buttons && buttons->isVisible()) << "the maximised window's buttons are in the menu bar " << buttons
                                                 << " left " << frame_->GetMenuBar()->cornerWidget(Qt::TopLeftCorner);
    active->showNormal();
    Pump();
    ExpectUsable(View(0), "restored");
    ExpectUsable(View(1), "the other window");
    active->showMaximized();
    Pump();
  }
  sub()->showNormal();
  Pump();
  reopen();
  ExpectUsable(View(0), "opened again, not maximised");
  ExpectUsable(View(1), "the other, opened again");
}

// What the status bar shows after the idle update of the commands.
std::string ShownPane(CMainFrame* frame, int index) {
  frame->OnIdleUpdateCmdUI();
  QLabel* label = frame->m_wndStatusBar.GetPaneLabel(index);
  return label ? label->text().toStdString() : "(no pane)";
}

// Without a disc the time and track panes are disabled and show nothing;
// without a drive window neither do they, and the Names bar is emptied and
// disabled instead of keeping the last disc's names.
TEST_F(DriveWindow, PanesAndNamesBarShowNothingWithoutADisc) {
  CNamesToolBar& names = frame_->m_wndNamesBar;
  struct Case {
    const char* name;
    int activate;  // drive window to activate; -1: close them all
    std::string disc;
    bool figures;  // the time and track panes show text
    bool fields;   // the Names bar's fields are enabled and filled
  } cases[] = {
      {"disc", 0, "CD inserted ", true, true},
      {"empty drive", 1, "No CD inserted ", false, false},
      {"disc again", 0, "CD inserted ", true, true},
      {"no drive window", -1, "No CD inserted ", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.activate >= 0) {
      Poll(c.activate);
      Activate(c.activate);
    } else {
      for (CDocTemplate* t : app_->GetDocTemplates()) t->CloseAllDocuments(FALSE);
      Pump();
      ASSERT_EQ(frame_->GetActiveView(), nullptr);
    }
    EXPECT_EQ(ShownPane(frame_, 0), c.disc);
    QLabel* disc = frame_->m_wndStatusBar.GetPaneLabel(0);
    EXPECT_GE(disc->contentsRect().width(), disc->fontMetrics().horizontalAdvance(disc->text())) << "the text fits";
    const std::string time = ShownPane(frame_, 1), track = ShownPane(frame_, 2);
    if (c.figures) {
      EXPECT_EQ(time.rfind("Playtime ", 0), 0u) << time;
      EXPECT_EQ(track.rfind("Current track : ", 0), 0u) << track;
    } else {
      EXPECT_EQ(time, "");
      EXPECT_EQ(track, "");
    }
    for (CWnd* field : {static_cast<CWnd*>(&names.m_wndArtist), static_cast<CWnd*>(&names.m_wndTitle),
                        static_cast<CWnd*>(&names.m_wndCategory)}) {
      EXPECT_EQ(field->IsWindowEnabled() != FALSE, c.fields) << field->GetDlgCtrlID();
      EXPECT_EQ(field->GetWindowText().empty(), !c.fields) << field->GetWindowText();
    }
  }
  // Enter in a field of the empty bar changes nothing and does not fail.
  EXPECT_EQ(names.GetEditedView(), nullptr);
  names.CommitEdits();
}

// A new disc in the window: CDDBQueryMode decides whether freedb is asked
// at once (2), the disc is queued for the batch run (3), or nothing happens
// until the user asks (1). freedb is the only source here, served by a CDDB
// server on the loopback address.
TEST_F(DriveWindow, ANewDiscIsLookedUpOrQueuedAsTheQueryModeSays) {
  kft::CddbServer server;
  server.Set("cddb query", "200 rock 12345678 Queried Artist / Queried Title\r\n");
  server.Set("cddb read", "210 rock 12345678\r\nDTITLE=Queried Artist / Queried Title\r\nTTITLE0=From freedb\r\n.\r\n");
  TSettings& s = app_->m_settings;
  kelsettings::CopyTextField(s.DefaultCDDBServer, "127.0.0.1");
  s.DefaultCDDBPort = server.Port();
  kelsettings::CopyTextField(s.CDDBPath, "/~cddb/cddb.cgi");
  s.UseHTTPProxy = 0;
  s.UseCDDB = 0;
  s.UseCDPlayer = -1;
  s.UseCDText = -1;
  s.UpdateCDPlayer = 0;
  struct Case {
    int mode;
    size_t commands;  // sent to the server
    size_t queued;    // places in the batch list
    const char* firstName;
  } cases[] = {
      {1, 0, 0, "Track01"},
      {2, 2, 0, "From freedb"},
      {3, 0, 1, "Track01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::remove(keldisc::BatchFilePath().c_str());
    s.CDDBQueryMode = c.mode;
    const size_t before = server.Commands().size();
    // The poll's answer to an inserted disc.
    View(0)->OnRefresh();
    Pump();
    const std::vector<std::string> sent = server.Commands();
    ASSERT_EQ(sent.size() - before, c.commands);
    if (c.commands) {
      EXPECT_EQ(sent[before].rfind("cddb query ", 0), 0u) << sent[before];
      EXPECT_EQ(sent[before + 1], "cddb read rock 12345678");
    }
    EXPECT_EQ(keldisc::ReadBatchList().size(), c.queued);
    if (c.queued) {
      EXPECT_EQ(keldisc::ReadBatchList()[0].cdPlayerId, Doc(0)->m_pCDInfo->GetCDPlayerId());
    }
    EXPECT_EQ(Cell(0, 0, 0), c.firstName);
    EXPECT_FALSE(app_->IsDriveBusy(0));
  }
  // The automatic lookup's window is gone with it.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->isVisible() && w->windowTitle() == "Accessing freedb Database");
}

// ---- the mouse on the track list --------------------------------------------

// The middle of a row of the track list, scrolled into view first.
QPoint RowPoint(QTreeWidget* tree, int row) {
  tree->scrollToItem(tree->topLevelItem(row));
  return tree->visualItemRect(tree->topLevelItem(row)).center();
}

void ClickRow(QTreeWidget* tree, int row, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::mouseClick(tree->viewport(), button, mods, RowPoint(tree, row));
}

std::vector<int> SelectedRows(CListCtrl& list) {
  std::vector<int> rows;
  for (int i = 0; i < list.GetItemCount(); ++i)
    if (list.GetItemState(i, LVIS_SELECTED)) rows.push_back(i);
  return rows;
}

// Runs act on the thread's next window of type W to show (a modal dialog,
// the track menu), from a timer, while open() runs; false when none showed.
template <typename W>
bool WithNext(const std::function<void()>& open, const std::function<void(W*)>& act) {
  bool seen = false;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (seen) return;
    QWidget* w = QApplication::activePopupWidget();
    if (!w) w = QApplication::activeModalWidget();
    W* found = nullptr;
    if constexpr (std::is_base_of_v<QWidget, W>)
      found = qobject_cast<W*>(w);
    else
      found = w ? dynamic_cast<W*>(CWnd::FromWidget(w)) : nullptr;
    if (!found) return;
    seen = true;
    act(found);
  });
  timer.start();
  open();
  timer.stop();
  return seen;
}

// Clicks a dialog's control with the mouse.
void ClickControl(CWnd* dlg, int id) {
  CWnd* c = dlg->GetDlgItem(id);
  ASSERT_NE(c, nullptr) << id;
  QTest::mouseClick(c->GetWidget(), Qt::LeftButton, Qt::NoModifier, c->GetWidget()->rect().center());
}

// A right click on one of several selected rows keeps them all selected
// and moves only the focus, so that Copy track(s) from the track menu
// copies every one of them; on a row outside the selection it selects
// that row alone.
TEST_F(DriveWindow, RightClickKeepsASelectionItFallsIntoAndCopiesAllOfIt) {
  app_->m_settings.DisplayCopyDlg = 1;
  Activate(0);
  CListCtrl& list = View(0)->GetListCtrl();
  QTreeWidget* tree = list.GetTree();
  ClickRow(tree, 1);
  ClickRow(tree, 3, Qt::LeftButton, Qt::ControlModifier);
  ClickRow(tree, 4, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(SelectedRows(list), (std::vector<int>{1, 3, 4}));

  // Copy track(s) from the menu of a right click on row 3: the copy dialog
  // lists the three tracks (and is cancelled).
  std::vector<int> copied;
  std::vector<int> selectedInMenu;
  int focusedInMenu = -1;
  bool menu = false;
  // The menu's command runs once the menu has closed, inside the click.
  const bool dialog = WithNext<CCopyTracksDlg>(
      [&] {
        menu = WithNext<QMenu>([&] { ClickRow(tree, 3, Qt::RightButton); },
                               [&](QMenu* m) {
                                 selectedInMenu = SelectedRows(list);
                                 focusedInMenu = View(0)->GetFocusedItem();
                                 for (QAction* a : m->actions())
                                   if (a->data().toUInt() == ID_COPY_TRACKS)
                                     QTest::mouseClick(m, Qt::LeftButton, Qt::NoModifier, m->actionGeometry(a).center());
                               });
      },
      [&](CCopyTracksDlg* d) {
        copied.assign(d->m_pTracks, d->m_pTracks + d->m_nTracks);
        ClickControl(d, IDCANCEL);
      });
  ASSERT_TRUE(menu);
  EXPECT_EQ(selectedInMenu, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(focusedInMenu, 3);
  ASSERT_TRUE(dialog) << "no copy dialog";
  EXPECT_EQ(copied, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(SelectedRows(list), (std::vector<int>{1, 3, 4}));

  // A right click on a row outside the selection: that row alone.
  ASSERT_TRUE(WithNext<QMenu>([&] { ClickRow(tree, 6, Qt::RightButton); }, [&](QMenu* m) {
    selectedInMenu = SelectedRows(list);
    focusedInMenu = View(0)->GetFocusedItem();
    m->close();
  }));
  EXPECT_EQ(selectedInMenu, std::vector<int>{6});
  EXPECT_EQ(focusedInMenu, 6);
  Pump();
}

// OK in View > Columns keeps the widths the user gave the columns that
// stay, and the selection and focus of the rows; OK in Edit CD Information
// keeps the selection too.
TEST_F(DriveWindow, ColumnsAndEditCDInformationKeepWidthsAndSelection) {
  Activate(0);
  CWinKel32View* view = View(0);
  CListCtrl& list = view->GetListCtrl();
  QTreeWidget* tree = list.GetTree();
  ClickRow(tree, 2);
  ClickRow(tree, 5, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(SelectedRows(list), (std::vector<int>{2, 5}));
  ASSERT_EQ(view->GetFocusedItem(), 5);

  // The user drags the right edges of the Track and Playtime headers.
  QHeaderView* header = tree->header();
  for (const auto& [column, by] : {std::pair{0, 70}, std::pair{1, -30}}) {
    const int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    const int y = header->height() / 2;
    const int before = header->sectionSize(column);
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge, y));
    QTest::mouseMove(header->viewport(), QPoint(edge + by / 2, y));
    QTest::mouseMove(header->viewport(), QPoint(edge + by, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge + by, y));
    ASSERT_EQ(header->sectionSize(column), before + by) << "the drag did not resize column " << column;
  }
  auto widths = [&] {
    std::map<std::string, int> byHeader;
    for (int i = 0; i < list.GetColumnCount(); ++i)
      byHeader[tree->headerItem()->text(i).toStdString()] = list.GetColumnWidth(i);
    return byHeader;
  };
  std::map<std::string, int> before = widths();
  ASSERT_EQ(before.count("Pre-Emphasis"), 1u);

  // View > Columns: Pre-Emphasis goes, with the mouse.
  const bool columns = WithNext<CChooseColumnsDlg>([&] { EXPECT_TRUE(frame_->ExecuteCommand(ID_VIEW_COLUMNS)); },
                                                   [&](CChooseColumnsDlg* d) {
                                                     auto* shown = qobject_cast<QListWidget*>(
                                                         d->GetDlgItem(IDC_SELECTED_COLUMNS)->GetWidget());
                                                     ASSERT_NE(shown, nullptr);
                                                     for (int i = 0; i < shown->count(); ++i)
                                                       if (shown->item(i)->text() == "Pre-Emphasis") {
                                                         shown->scrollToItem(shown->item(i));
                                                         QTest::mouseClick(shown->viewport(), Qt::LeftButton,
                                                                           Qt::NoModifier,
                                                                           shown->visualItemRect(shown->item(i)).center());
                                                       }
                                                     ClickControl(d, IDC_HIDE_COLUMN);
                                                     ClickControl(d, IDOK);
                                                   });
  ASSERT_TRUE(columns);
  Pump();
  std::map<std::string, int> after = widths();
  before.erase("Pre-Emphasis");
  EXPECT_EQ(after, before);
  EXPECT_EQ(SelectedRows(list), (std::vector<int>{2, 5}));
  EXPECT_EQ(view->GetFocusedItem(), 5);

  // Edit CD Information, OK with the mouse.
  const bool edit = WithNext<CEditCDInfoDlg>([&] { EXPECT_TRUE(frame_->ExecuteCommand(ID_EDIT_CDINFO)); },
                                             [&](CEditCDInfoDlg* d) { ClickControl(d, IDOK); });
  ASSERT_TRUE(edit);
  Pump();
  EXPECT_EQ(SelectedRows(list), (std::vector<int>{2, 5}));
  EXPECT_EQ(view->GetFocusedItem(), 5);
  EXPECT_EQ(widths(), before);
}

}  // namespace
