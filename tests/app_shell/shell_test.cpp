// The application object and the main frame, started as the program starts
// them, against a stand-in drive holding a sample disc.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>
#include <memory>
#include <string>
#include <vector>

#include "settings/layoutstore.h"
#include "settings/settingsstore.h"
#include "app/instancesocket.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "copy/scriptlist.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "discinfo/cdinfo.h"
#include "engine/mapdrive.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/scsi/device_table.h"
#include "resources/resource.h"
#include "tests/app_shell/shell_fixture.h"
#include "tests/platform/sandbox.h"

namespace {

TEST_F(Shell, FirstStartOpensOneWindowPerDriveAndStoresEverythingAtExit) {
  ASSERT_TRUE(Start());
  CMainFrame* frame = Frame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(app_->m_pDriveMap->GetMaxDrives(), 2);
  EXPECT_EQ(DriveWindows(), 2u);
  EXPECT_EQ(app_->m_nOpeningDrive, -1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(app_->m_driveSlots[i].Visible, 1u);
  EXPECT_EQ(frame->GetUpdateTimer(), kUpdateTimerId);

  // First start: two thirds of the screen wide, half as high, centred.
  kelsettings::TMainWindowLayout def = kelsettings::LoadMainWindowLayout(QGuiApplication::primaryScreen()->geometry().width(),
                                                               QGuiApplication::primaryScreen()->geometry().height());
  EXPECT_EQ(frame->GetWidget()->width(), def.CX);
  EXPECT_EQ(frame->GetWidget()->height(), def.CY);

  // With a drive window open, the menu of the drive windows.
  auto* main = frame->GetMainWindow();
  std::vector<std::string> titles;
  for (QAction* a : main->menuBar()->actions()) titles.push_back(a->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"&Kel", "&Actions", "Data&base", "&View", "&Window", "&?"}));

  // Button bars in one row, CD-Player, Copy, Configuration, Information;
  // the Names bar on the row below.
  frame->GetWidget()->resize(1000, 500);
  frame->GetWidget()->show();
  Pump();
  QToolBar* player = frame->m_wndPlayerBar.GetToolBar();
  QToolBar* copy = frame->m_wndCopyBar.GetToolBar();
  QToolBar* config = frame->m_wndConfigBar.GetToolBar();
  QToolBar* info = frame->m_wndInfoBar.GetToolBar();
  QToolBar* names = frame->m_wndNamesBar.GetToolBar();
  EXPECT_EQ(player->y(), copy->y());
  EXPECT_EQ(copy->y(), config->y());
  EXPECT_EQ(config->y(), info->y());
  EXPECT_LT(player->x(), copy->x());
  EXPECT_LT(copy->x(), config->x());
  EXPECT_LT(config->x(), info->x());
  EXPECT_GT(names->y(), player->y());
  EXPECT_EQ(frame->m_wndPlayerBar.GetWindowText(), "WinKel32 - CD-Player");

  CStatusBar& status = frame->m_wndStatusBar;
  ASSERT_EQ(status.GetCount(), 3);
  EXPECT_EQ(status.GetItemID(0), UINT(ID_INDICATOR_DISC));
  EXPECT_EQ(status.GetItemID(1), UINT(ID_INDICATOR_TIME));
  EXPECT_EQ(status.GetItemID(2), UINT(ID_INDICATOR_TRACK));

  frame->GetMdiArea()->tileSubWindows();
  Pump();
  EXPECT_TRUE(frame->GetWidget()->grab().save("/tmp/winkel32.png"));

  // The drive windows cannot be closed by the user.
  for (QMdiSubWindow* sub : frame->GetMdiArea()->subWindowList())
    EXPECT_FALSE(sub->windowFlags() & Qt::WindowCloseButtonHint);

  ASSERT_TRUE(Close());
  app_->ExitInstance();
  app_.reset();
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "MaxDrives", -1), 2u);
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "Drive1IsVisible", 0), 1u);
  EXPECT_NE(kelprofile::GetProfileInt("Settings", "Frequency", 0), 0u);
  EXPECT_EQ(kelprofile::GetProfileInt("Layout", "MainWndCX", 0), 1000u);
  EXPECT_EQ(kelprofile::GetProfileInt("Layout", "IsZoomed", 9), 0u);

  // The next start reads the stored list and the placement.
  kelprofile::Flush();
  kelprofile::ResetForTests();
  ASSERT_TRUE(Start());
  EXPECT_EQ(DriveWindows(), 2u);
  EXPECT_EQ(Frame()->GetWidget()->width(), 1000);
  EXPECT_EQ(Frame()->GetWidget()->height(), 500);
}

TEST_F(Shell, CommandLineSwitches) {
  struct Case {
    const char* line;
    bool noTest;
    int debug;
  } cases[] = {
      {"NOTEST", true, 0},
      {"notest", true, 0},
      {"CDDBDEBUG", false, 1},
      {"cddbDebug", false, 1},
      {"NOTEST CDDBDEBUG", false, 0},  // the whole line is compared
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FreshRegistry();
    ASSERT_TRUE(Start(c.line));
    EXPECT_EQ(app_->NoTestStart() != FALSE, c.noTest);
    EXPECT_EQ(g_bCDDBDebug, c.debug);
    EXPECT_EQ(DriveWindows(), c.noTest ? 0u : 2u);
    Stop();
    // "NOTEST" leaves the stored drive list alone.
    EXPECT_EQ(int(kelprofile::GetProfileInt("Settings", "MaxDrives", -1)), c.noTest ? -1 : 2);
  }
}

TEST_F(Shell, TheScriptFileLoadsAtStartAndADamagedOneIsNamedOnce) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> commands;  // the list after the start
    bool message;
  } cases[] = {
      {"a trailing empty line, as an editor leaves it", "+-tag %L\r\n-+mv %P%L /x\r\n\r\n",
       {"tag %L", "mv %P%L /x"}, false},
      {"an empty line before an entry", "+-tag %L\r\n\r\n+-mv %L\r\n", {"tag %L"}, true},
      {"a line of one character", "+\r\n", {}, true},
  };
  kt::TempDir dir;
  const std::string path = dir / "start.ksc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshRegistry();
    kt::WriteFile(path, c.bytes);
    kelsettings::UseProgramProfile();  // the program's key, as the start sets it
    kelprofile::WriteProfileString("Settings", "ScriptFile", path.c_str());
    kelprofile::WriteProfileInt("Settings", "UseScript", 1);
    // The start-up messages come in a box after the main window shows.
    std::vector<std::string> boxes;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&boxes] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          boxes.push_back(box->text().toStdString());
          if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
          else box->reject();
        }
    });
    answer.start(10);
    ASSERT_TRUE(Start());
    answer.stop();
    std::vector<std::string> commands;
    for (int i = 0; i < app_->m_scriptList.GetCount(); ++i) {
      TScriptCommand command;
      app_->m_scriptList.GetAt(command, i);
      commands.push_back(command.Command);
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(app_->m_strScriptFile, path);
    if (c.message) EXPECT_EQ(boxes, std::vector<std::string>{"Error reading the script file!\n" + path});
    else EXPECT_TRUE(boxes.empty()) << boxes.front();
    Stop();
  }
}

TEST_F(Shell, BusyDriveDisablesDriveCommandsAndRefusesClose) {
  ASSERT_TRUE(Start());
  CMainFrame* frame = Frame();
  const UINT guarded[] = {ID_RESET_DRIVES, ID_APP_EXIT, ID_CONFIGURE_DRIVE, ID_VIEW_DRIVES};
  for (UINT id : guarded) EXPECT_TRUE(frame->IsCommandEnabled(id)) << id;
  app_->SetDriveBusy(1, TRUE);
  for (UINT id : guarded) EXPECT_FALSE(frame->IsCommandEnabled(id)) << id;
  // The close box is refused with a word why, in the user's language.
  EXPECT_FALSE(Close());
  EXPECT_EQ(DriveWindows(), 2u);
  ASSERT_EQ(closeBoxes_.size(), 1u);
  EXPECT_EQ(closeBoxes_[0].text,
            "WinKel32 cannot be closed while a drive is copying or looking up a CD.\n"
            "Wait until it is done and its window is closed (or cancel it), then close WinKel32 again.");
  EXPECT_EQ(closeBoxes_[0].icon, QMessageBox::Warning);
  app_->SetDriveBusy(1, FALSE);
  EXPECT_TRUE(frame->IsCommandEnabled(ID_APP_EXIT));
  EXPECT_TRUE(Close());
  EXPECT_EQ(closeBoxes_.size(), 1u);  // an idle close says nothing
}

TEST_F(Shell, CommandStates) {
  ASSERT_TRUE(Start());
  CMainFrame* frame = Frame();
  // The changer commands have no handler; copy from several drives is
  // always offered.
  for (UINT id : {ID_COPY_JUKEBOX, ID_CONFIGURE_JUKEBOX, ID_LOADUNLOAD_JUKEBOX, ID_RESCAN_JUKEBOX})
    EXPECT_FALSE(frame->IsCommandEnabled(id)) << id;
  EXPECT_TRUE(frame->IsCommandEnabled(ID_COPY_DRIVES));
  // Automatic copy: always enabled, toggles the setting.
  app_->m_settings.AutoCopy = 7;
  EXPECT_TRUE(frame->ExecuteCommand(ID_AUTO_COPY));
  EXPECT_EQ(+app_->m_settings.AutoCopy, 0);
  EXPECT_TRUE(frame->ExecuteCommand(ID_AUTO_COPY));
  EXPECT_EQ(+app_->m_settings.AutoCopy, 1);
  // Bars: the View items show and hide them.
  EXPECT_TRUE(frame->m_wndCopyBar.IsVisible());
  EXPECT_TRUE(frame->ExecuteCommand(ID_VIEW_COPYBAR));
  EXPECT_FALSE(frame->m_wndCopyBar.IsVisible());
  // freedb in the query list or not.
  app_->m_settings.UseCDDB = -1;
  EXPECT_FALSE(frame->IsCommandEnabled(ID_UPDATE_CATEGORIES));
  EXPECT_FALSE(frame->IsCommandEnabled(ID_EDIT_BATCH));
  app_->m_settings.UseCDDB = 0;
  EXPECT_TRUE(frame->IsCommandEnabled(ID_UPDATE_CATEGORIES));
  // Reset drives closes and reopens one window per drive.
  EXPECT_TRUE(frame->ExecuteCommand(ID_RESET_DRIVES));
  Pump();
  EXPECT_EQ(DriveWindows(), 2u);
  EXPECT_EQ(app_->m_nOpeningDrive, -1);
}

TEST_F(Shell, PrivateMessages) {
  ASSERT_TRUE(Start());
  CMainFrame* frame = Frame();
  struct Case {
    WPARAM w;
    LPARAM l;
    bool handle;
  } cases[] = {
      {kIdentifyWParam, kIdentifyLParam, true},
      {kIdentifyWParam, 0, false},
      {0, kIdentifyLParam, false},
      {kIdentifyLParam, kIdentifyWParam, false},
      {0, 0, false},
  };
  for (const Case& c : cases) {
    LRESULT r = frame->SendMessage(WM_IDENTIFY_MAINFRAME, c.w, c.l);
    EXPECT_EQ(r, c.handle ? reinterpret_cast<LRESULT>(frame->m_hWnd) : 1) << c.w << " " << c.l;
  }
  EXPECT_EQ(frame->SendMessage(WM_LOOKUP_CDINFO, 0, 0), 1);
  // A lookup without sources fills default names and signals the event.
  CCDInfo info(nullptr);
  TLookupRequest request{};
  request.Settings = app_->m_settings;
  request.Settings.UseCDPlayer = request.Settings.UseCDDB = request.Settings.UseCDText = -1;
  request.Settings.UpdateCDPlayer = 0;
  request.Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  request.CDInfo = &info;
  EXPECT_EQ(frame->SendMessage(WM_LOOKUP_CDINFO, 0, reinterpret_cast<LPARAM>(&request)), 1);
  EXPECT_EQ(WaitForSingleObject(request.Event, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(info.m_bUnattended);
  CloseHandle(request.Event);
}

TEST_F(Shell, NamesBarCommitsIntoTheEditedDisc) {
  ASSERT_TRUE(Start());
  CMainFrame* frame = Frame();
  CNamesToolBar& bar = frame->m_wndNamesBar;
  auto* view = dynamic_cast<CWinKel32View*>(frame->GetActiveView());
  ASSERT_NE(view, nullptr);
  auto* doc = dynamic_cast<CWinKel32Doc*>(view->GetDocument());
  ASSERT_NE(doc, nullptr);
  CCDInfo info(nullptr);
  CCDInfo* const own = doc->m_pCDInfo;  // the document's own, deleted with it
  doc->m_pCDInfo = &info;

  // No view: nothing changes.
  bar.SetEditedView(nullptr);
  bar.m_wndArtist.SetWindowText("Nobody");
  bar.CommitEdits();
  EXPECT_STREQ(info.m_szArtist, "");

  bar.SetEditedView(view);
  bar.m_wndArtist.SetWindowText("(unknown)");
  bar.m_wndTitle.SetWindowText("");
  bar.m_wndCategory.SetWindowText("");
  bar.CommitEdits();
  EXPECT_STREQ(info.m_szArtist, "");
  EXPECT_FALSE(info.m_bModified);

  ASSERT_GT(bar.m_wndCategory.GetCount(), 1);
  std::string second = bar.m_wndCategory.GetLBText(1);
  std::string upper = second;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  bar.m_wndArtist.SetWindowText("Artist");
  bar.m_wndCategory.SetWindowText(upper.c_str());
  // Enter in a field commits.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(bar.m_wndTitle.GetWidget(), &enter);
  EXPECT_STREQ(info.m_szArtist, "Artist");
  EXPECT_TRUE(info.m_bModified);
  EXPECT_EQ(bar.m_wndCategory.GetCurSel(), 1);
  EXPECT_STRCASEEQ(info.m_szCategory, second.c_str());

  // A category that is not in the list is stored all the same.
  bar.m_wndCategory.SetWindowText("chiptune");
  bar.CommitEdits();
  EXPECT_STREQ(info.m_szCategory, "chiptune");

  bar.SetEditedView(nullptr);
  doc->m_pCDInfo = own;
}

}  // namespace

// Other starts reach the running program through its local socket: the
// identification request and "bring to front", nothing else.
TEST_F(Shell, InstanceSocketAnswersIdentifyAndFront) {
  ASSERT_TRUE(Start());
  CMainFrame* frame = Frame();
  ASSERT_NE(frame->m_pInstanceSocket, nullptr);
  QLocalSocket client;
  client.connectToServer(QString::fromStdString(CInstanceSocket::SocketPath()));
  auto ask = [&](const std::string& line) {
    client.write((line + "\n").c_str());
    client.flush();
    for (int i = 0; i < 2000 && !client.canReadLine(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      client.waitForReadyRead(1);
    }
    std::string answer = client.readLine().toStdString();
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  };
  for (int i = 0; i < 200 && client.state() != QLocalSocket::ConnectedState; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_EQ(client.state(), QLocalSocket::ConnectedState);
  const std::string handle = std::to_string(reinterpret_cast<uintptr_t>(frame->GetSafeHwnd()));
  struct Case {
    std::string request, answer;
  } cases[] = {
      {"IDENTIFY " + std::to_string(kIdentifyWParam) + " " + std::to_string(kIdentifyLParam), handle},
      {"IDENTIFY 1 2", "1"},
      {"IDENTIFY " + std::to_string(kIdentifyWParam), "ERROR"},
      {"LOOKUP 12345", "ERROR"},
      {"FRONT", "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.answer) << c.request;
}

// The socket's limits: every line of one write gets its answer, a fifth
// connection is closed at once, and a connection that idles, sends a line
// longer than any request or floods the program ends, so that no client can
// make the program keep connections or grow its buffers.
TEST_F(Shell, InstanceSocketLimits) {
  CInstanceSocket::SetIdleTimeoutForTests(400);
  ASSERT_TRUE(Start());
  CInstanceSocket* server = Frame()->m_pInstanceSocket.get();
  ASSERT_NE(server, nullptr);
  const QString path = QString::fromStdString(CInstanceSocket::SocketPath());
  auto connect = [&](QLocalSocket& c) {
    c.connectToServer(path);
    for (int i = 0; i < 400 && c.state() != QLocalSocket::ConnectedState; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return c.state() == QLocalSocket::ConnectedState;
  };
  // Waits (at most 10 s) until the program has closed the client's connection.
  auto closedByServer = [&](QLocalSocket& c) {
    for (int i = 0; i < 2000 && c.state() != QLocalSocket::UnconnectedState; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      c.waitForReadyRead(1);
    }
    return c.state() == QLocalSocket::UnconnectedState;
  };
  auto readLines = [&](QLocalSocket& c, size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000 && lines.size() < count; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      c.waitForReadyRead(1);
      while (c.canReadLine()) lines.push_back(c.readLine().trimmed().toStdString());
    }
    return lines;
  };

  {
    QLocalSocket c;
    ASSERT_TRUE(connect(c));
    c.write("IDENTIFY 1 2\nNOPE\r\nFRONT\n");
    c.flush();
    EXPECT_EQ(readLines(c, 3), (std::vector<std::string>{"1", "ERROR", "OK"})) << "one answer per line, in order";
  }

  {
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < CInstanceSocket::kMaxConnections; ++i) {
      clients.push_back(std::make_unique<QLocalSocket>());
      ASSERT_TRUE(connect(*clients.back()));
    }
    QLocalSocket extra;
    extra.connectToServer(path);
    EXPECT_TRUE(closedByServer(extra)) << "a fifth connection is not kept";
    clients[0]->write("FRONT\n");
    clients[0]->flush();
    EXPECT_EQ(readLines(*clients[0], 1), std::vector<std::string>{"OK"}) << "the first ones are still served";
    for (auto& c : clients) EXPECT_TRUE(closedByServer(*c)) << "idle connections end";
  }
  for (int i = 0; i < 200 && server->Connections() > 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(server->Connections(), 0);

  struct Flood {
    const char* name;
    std::string bytes;
  } floods[] = {
      {"a long line without its end", std::string(1 << 20, 'x')},
      {"a long line with its end", std::string(200, 'x') + "\n"},
      {"requests whose answers are never read", [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "IDENTIFY 1 2\n";
         return s;
       }()},
  };
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    QLocalSocket c;
    ASSERT_TRUE(connect(c));
    c.write(f.bytes.data(), qint64(f.bytes.size()));
    EXPECT_TRUE(closedByServer(c));
  }
  CInstanceSocket::SetIdleTimeoutForTests(0);
}

// The bars' visibility and places are kept in "Layout" across starts, also
// when the close is refused.
TEST_F(Shell, BarStateIsKeptAcrossStarts) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Frame()->ExecuteCommand(ID_VIEW_COPYBAR));
  EXPECT_FALSE(Frame()->m_wndCopyBar.IsVisible());
  app_->SetDriveBusy(0, TRUE);
  EXPECT_FALSE(Close());
  std::vector<uint8_t> kept;
  EXPECT_TRUE(kelprofile::GetProfileBinary("Layout-Summary", "Bars", &kept));
  EXPECT_FALSE(kept.empty());
  Stop();
  ASSERT_TRUE(Start());
  EXPECT_FALSE(Frame()->m_wndCopyBar.IsVisible());
  EXPECT_TRUE(Frame()->m_wndPlayerBar.IsVisible());
  Stop();
}
