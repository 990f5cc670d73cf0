// The CD-Database page with its order buttons and keys, the freedb page
// with its server list refreshed from a CDDB server on 127.0.0.1, and the
// link to the freedb home page, through their real dialogs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "pages/cddbtab.h"
#include "pages/databasetab.h"
#include "pages/generalsheet.h"
#include "discinfo/freedbrequest.h"
#include "platform/os/shellexec.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/ui/resources.h"
#include "resources/settingspages_ids.h"
#include "settings/infostore.h"
#include "settings/settingsstore.h"
#include "tests/freedb/testserver.h"
#include "tests/platform/sandbox.h"
#include "tests/settings_pages/pages_fixture.h"
#include "tests/ui/listclicks.h"

namespace {

using pagetest::BoxRecorder;
using pagetest::Script;
using pagetest::Step;

using pagetest::Shows;

using pagetest::Command;

// Returns the texts of a list box in the order shown. The control must be a list box, because the
// cast is used without a check.
std::vector<std::string> Lines(CWnd& page, int id) {
  auto* list = dynamic_cast<CListBox*>(page.GetDlgItem(id));
  std::vector<std::string> out;
  for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->GetText(i));
  return out;
}

// The source names as they appear in the two lists of the CD-Database page.
const std::string kPlayer = "Windows CD-Player Database", kFreedb = "freedb Database", kText = "CD-Text Information";

class DatabasePagesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a reset profile. XDG_CONFIG_HOME points at a new temporary directory,
    // so the profile and the server list are written there. An e-mail address is set so submission
    // stays enabled. The address hook records requests in opened_ and launches nothing.
    kelprofile::ResetForTests();
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
    kelsettings::UseProgramProfile();
    kelsettings::LoadSettings(s_);
    kelsettings::CopyTextField(s_.CDDBEmail, "me@example.org");
    kelos::SetOpenAddressHookForTests([this](const std::string& a) { opened_.push_back(a); });
  }
  void TearDown() override {
    // Removes the hooks and the message pump, and resets the profile, so later tests start from
    // the defaults.
    kelos::SetOpenAddressHookForTests(nullptr);
    keldisc::SetMessagePump(nullptr);
    kelprofile::ResetForTests();
    kelprofile::SetRegistryKey(nullptr);
    kelprofile::SetProfileName(nullptr);
  }
  // A sheet over s_ with one page; the steps run once it shows.
  template <class Page>
  INT_PTR Run(Page& page, std::vector<Step> steps, const char* title = "Pages") {
    // The page gets the sheet's working copy, so s_ changes only when the sheet ends with OK. A
    // first step that waits for the page to be created and shown is added, so callers can start
    // with a step that is always ready. sheet_ is valid only while DoModal runs.
    CSettingsSheet sheet(title, &s_);
    page.m_pSettings = sheet.Work();
    sheet.AddPage(&page);
    sheet_ = &sheet;
    steps.insert(steps.begin(), Step{[&] { return page.WasCreated() && Shows(page); }, [] {}});
    Script script(std::move(steps));
    const INT_PTR r = sheet.DoModal();
    EXPECT_TRUE(script.Done());
    sheet_ = nullptr;
    return r;
  }
  Step Press(int button) {
    // Waits until no message box is open before pressing the sheet button, so a box raised by the
    // previous step is not pressed past.
    return {[] { return !pagetest::BoxOpen(); }, [this, button] { sheet_->PressButton(button); }};
  }

  kt::TempDir config_;
  TSettings s_;
  CSettingsSheet* sheet_ = nullptr;
  std::vector<std::string> opened_;
};

// Gets the Qt list behind a list box control, for clicks through uitest.
QListWidget* ListWidget(CWnd& page, int id) { return qobject_cast<QListWidget*>(page.GetDlgItem(id)->GetWidget()); }

// Operations on the CD-Database page: "a1" clicks line 1 of the available
// list, "s0" line 0 of the selected list, "s-" selects no line; R, L, U, D
// press move right, left, up and down; the keys ^L, ^R, ^U, ^D are
// Alt+arrows.
void Operate(CDatabaseTab& page, const std::string& ops) {
  for (size_t i = 0; i < ops.size(); ++i) {
    const char c = ops[i];
    if (c == 'a' || c == 's') {
      const int id = c == 'a' ? IDC_DB_AVAILABLE : IDC_DB_SELECTED;
      // The next character is consumed: either a line digit or '-'.
      const char n = ops[++i];
      if (n == '-')
        dynamic_cast<CListBox*>(page.GetDlgItem(id))->SetCurSel(-1);
      else
        uitest::ClickItem(ListWidget(page, id), n - '0');
    } else if (c == '^') {
      const char k = ops[++i];
      // Any letter other than L, R or U is taken as Down.
      const Qt::Key key = k == 'L' ? Qt::Key_Left : k == 'R' ? Qt::Key_Right : k == 'U' ? Qt::Key_Up : Qt::Key_Down;
      // Shortcuts go to the active window.
      QWidget* window = page.GetWidget()->window();
      window->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(window));
      // The selected list gets the focus, and the Alt key goes to its widget.
      page.GetDlgItem(IDC_DB_SELECTED)->SetFocus();
      QTest::keyClick(page.GetDlgItem(IDC_DB_SELECTED)->GetWidget(), key, Qt::AltModifier);
    } else {
      // Any other character presses the down button. 'D' is the one the cases use.
      const int id = c == 'R' ? IDC_MOVE_RIGHT : c == 'L' ? IDC_MOVE_LEFT : c == 'U' ? IDC_MOVE_UP : IDC_MOVE_DOWN;
      Command(page, id);
    }
  }
}

TEST_F(DatabasePagesTest, OrderOfTheSources) {
  const struct {
    int player, text, freedb;  // positions when the page opens
    const char* ops;
    std::vector<std::string> selected, available;  // lists after the operations
    int storedPlayer, storedText, storedFreedb;
  } cases[] = {
      // The defaults: all three in position order.
      {0, 1, 2, "", {kPlayer, kText, kFreedb}, {}, 0, 1, 2},
      // freedb, CD Player database, CD-Text.
      {0, 1, 2, "s2UU", {kFreedb, kPlayer, kText}, {}, 1, 2, 0},
      {0, 1, 2, "s2^U^U", {kFreedb, kPlayer, kText}, {}, 1, 2, 0},
      // Every source removed: the available list in its fixed order.
      {0, 1, 2, "s0LLL", {}, {kPlayer, kText, kFreedb}, -1, -1, -1},
      {0, 1, 2, "s2LLL", {}, {kFreedb, kText, kPlayer}, -1, -1, -1},
      {-1, -1, -1, "", {}, {kPlayer, kText, kFreedb}, -1, -1, -1},
      // Sources of one position in the fixed order; gaps close up.
      {3, 3, 0, "", {kFreedb, kPlayer, kText}, {}, 1, 2, 0},
      {-1, 2, 0, "a0R", {kFreedb, kText, kPlayer}, {}, 2, 1, 0},
      {-1, 2, 0, "a0^R", {kFreedb, kText, kPlayer}, {}, 2, 1, 0},
      {0, -1, 1, "s0^L", {kFreedb}, {kText, kPlayer}, -1, -1, 0},
      // Up at the top and down at the bottom change nothing.
      {0, 1, 2, "s0Us2D^D", {kPlayer, kText, kFreedb}, {}, 0, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("ops '") + c.ops + "' from " + std::to_string(c.player) + "," + std::to_string(c.text) +
                 "," + std::to_string(c.freedb));
    // The positions go into s_ before Run, and the sheet's working copy is made from them.
    s_.UseCDPlayer = c.player;
    s_.UseCDText = c.text;
    s_.UseCDDB = c.freedb;
    CDatabaseTab page;
    std::vector<std::string> selected, available;
    Run(page, {{[] { return true; },
                [&] {
                  Operate(page, c.ops);
                  selected = Lines(page, IDC_DB_SELECTED);
                  available = Lines(page, IDC_DB_AVAILABLE);
                }},
               Press(IDOK)});
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(available, c.available);
    // The unary plus turns the field into an int for the comparison and the message.
    EXPECT_EQ(+s_.UseCDPlayer, c.storedPlayer);
    EXPECT_EQ(+s_.UseCDText, c.storedText);
    EXPECT_EQ(+s_.UseCDDB, c.storedFreedb);
  }
}

TEST_F(DatabasePagesTest, ButtonsFollowTheSelection) {
  // Right depends on a line being available. Settings is off for CD-Text and when nothing is
  // selected. In "s0L", CD Player moves to the available list and CD-Text becomes the selected top
  // line, so Right is on and Up and Settings are off.
  const struct {
    const char* ops;
    bool right, left, up, down, settings;
  } cases[] = {
      {"s0", false, true, false, true, true},   // CD Player database on top
      {"s1", false, true, true, true, false},   // CD-Text: no settings
      {"s2", false, true, true, false, true},   // freedb at the bottom
      {"s-", false, false, false, false, false},
      {"s0L", true, true, false, true, false},  // CD-Text moves up to the top
      {"s0^U", false, true, false, true, true}, // Alt+Up on top: only up is off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ops);
    s_.UseCDPlayer = 0;
    s_.UseCDText = 1;
    s_.UseCDDB = 2;
    CDatabaseTab page;
    Run(page, {{[] { return true; },
                [&] {
                  Operate(page, c.ops);
                  EXPECT_EQ(page.m_btnMoveRight.IsWindowEnabled() != 0, c.right);
                  EXPECT_EQ(page.m_btnMoveLeft.IsWindowEnabled() != 0, c.left);
                  EXPECT_EQ(page.m_btnMoveUp.IsWindowEnabled() != 0, c.up);
                  EXPECT_EQ(page.m_btnMoveDown.IsWindowEnabled() != 0, c.down);
                  EXPECT_EQ(page.GetDlgItem(IDC_DB_SETTINGS)->IsWindowEnabled() != 0, c.settings);
                }},
               Press(IDCANCEL)});
  }
}

// The page tells of its list notices, one per change of a list's selection.
class CountingDatabaseTab : public CDatabaseTab {
 public:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    // Counts each LBN_SELCHANGE before the base page handles it. Any list other than
    // IDC_DB_SELECTED is counted as available.
    if (HIWORD(wParam) == LBN_SELCHANGE) ++(LOWORD(wParam) == IDC_DB_SELECTED ? selectedNotices : availableNotices);
    return CDatabaseTab::OnCommand(wParam, lParam);
  }
  int selectedNotices = 0, availableNotices = 0;
};

// A click, a key, a double click or the page's own moves select a line of
// the selected list: the buttons follow it, and the page hears of each
// change once.
TEST_F(DatabasePagesTest, EveryWayOfSelectingASourceUpdatesTheButtonsOnce) {
  // Activates the window and focuses the selected list before sending the key without a modifier.
  // This is needed because the key goes to the focused widget of the active window.
  const auto key = [](Qt::Key k) {
    return [k](CDatabaseTab& page) {
      QWidget* window = page.GetWidget()->window();
      window->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(window));
      page.GetDlgItem(IDC_DB_SELECTED)->SetFocus();
      QTest::keyClick(ListWidget(page, IDC_DB_SELECTED), k);
    };
  };
  const auto click = [](int line) { return [line](CDatabaseTab& page) { uitest::ClickItem(ListWidget(page, IDC_DB_SELECTED), line); }; };
  const struct {
    const char* what;
    std::function<void(CDatabaseTab&)> act;
    int notices;
    int selection;
    bool left, up, down, settings;
  } cases[] = {
      {"a click on freedb", click(2), 1, 2, true, true, false, true},
      {"a click on CD-Text", click(1), 1, 1, true, true, true, false},
      {"a click on the selected line", click(0), 0, 0, true, false, true, true},
      {"Down", key(Qt::Key_Down), 1, 1, true, true, true, false},
      {"End", key(Qt::Key_End), 1, 2, true, true, false, true},
      {"a double click on freedb", [](CDatabaseTab& page) { uitest::DoubleClickItem(ListWidget(page, IDC_DB_SELECTED), 2); },
       1, 2, true, true, false, true},
      {"the code's selection", [](CDatabaseTab& page) { dynamic_cast<CListBox*>(page.GetDlgItem(IDC_DB_SELECTED))->SetCurSel(2); },
       1, 2, true, true, false, true},
      // freedb clicked and moved up with the mouse: the move selects it
      // again in its new place.
      {"freedb clicked and moved up", [](CDatabaseTab& page) {
         uitest::ClickItem(ListWidget(page, IDC_DB_SELECTED), 2);
         QTest::mouseClick(page.m_btnMoveUp.GetWidget(), Qt::LeftButton);
       }, 2, 1, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s_.UseCDPlayer = 0;
    s_.UseCDText = 1;
    s_.UseCDDB = 2;
    CountingDatabaseTab page;
    Run(page, {{[] { return true; },
                [&] {
                  // The counters are reset after the page has opened, so only the action's notices
                  // are counted.
                  page.selectedNotices = page.availableNotices = 0;
                  c.act(page);
                  EXPECT_EQ(page.selectedNotices, c.notices);
                  EXPECT_EQ(page.availableNotices, 0);
                  auto* selected = dynamic_cast<CListBox*>(page.GetDlgItem(IDC_DB_SELECTED));
                  EXPECT_EQ(selected->GetCurSel(), c.selection);
                  // All three sources are selected, so the available list is empty in every case.
                  EXPECT_FALSE(page.m_btnMoveRight.IsWindowEnabled());  // nothing available
                  EXPECT_EQ(page.m_btnMoveLeft.IsWindowEnabled() != 0, c.left);
                  EXPECT_EQ(page.m_btnMoveUp.IsWindowEnabled() != 0, c.up);
                  EXPECT_EQ(page.m_btnMoveDown.IsWindowEnabled() != 0, c.down);
                  EXPECT_EQ(page.GetDlgItem(IDC_DB_SETTINGS)->IsWindowEnabled() != 0, c.settings);
                }},
               Press(IDCANCEL)});
  }
}

// With the mouse only: the CD-Database tab, a click on "freedb Database",
// the Settings button, and the freedb page opens.
TEST_F(DatabasePagesTest, TheFreedbSettingsAreReachedFromTheGeneralSheetWithTheMouse) {
  const char* const kTitle = "General Program Settings";
  using pagetest::OpenSheet;
  // Finds the visible top-level window with the freedb sheet's title, or returns null once it has
  // closed.
  const auto inner = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "freedb Database") return dynamic_cast<CPropertySheet*>(CWnd::FromWidget(w));
    return static_cast<CPropertySheet*>(nullptr);
  };
  std::string server;
  Script script({{[=] { return OpenSheet(kTitle) != nullptr; },
        [=] {
          QTabBar* bar = OpenSheet(kTitle)->GetTabs()->tabBar();
          // Tab 3 is clicked. The next step checks that the active page is the CD-Database page.
          QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(3).center());
        }},
       {[=] { return OpenSheet(kTitle)->GetTabs()->currentIndex() == 3 && OpenSheet(kTitle)->GetActivePage(); },
        [=] {
          auto* p = dynamic_cast<CDatabaseTab*>(OpenSheet(kTitle)->GetActivePage());
          auto* list = qobject_cast<QListWidget*>(p->GetDlgItem(IDC_DB_SELECTED)->GetWidget());
          EXPECT_EQ(list->item(2)->text().toStdString(), "freedb Database");
          uitest::ClickItem(list, 2);
          EXPECT_TRUE(p->m_btnMoveLeft.IsWindowEnabled());
          EXPECT_TRUE(p->m_btnMoveUp.IsWindowEnabled());
          EXPECT_FALSE(p->m_btnMoveDown.IsWindowEnabled());  // the last line
          EXPECT_FALSE(p->m_btnMoveRight.IsWindowEnabled());  // nothing available
          QWidget* settings = p->GetDlgItem(IDC_DB_SETTINGS)->GetWidget();
          EXPECT_TRUE(settings->isEnabled());
          // If Settings is disabled, the outer sheet is cancelled so the script ends rather than
          // waiting for a sheet that never opens.
          if (!settings->isEnabled()) return OpenSheet(kTitle)->PressButton(IDCANCEL);
          // The button runs the freedb sheet's own loop: clicked from the queue.
          QTimer::singleShot(0, settings, [settings] { QTest::mouseClick(settings, Qt::LeftButton); });
        }},
       {[&] { return inner() && inner()->GetActivePage(); },
        [&] {
          // The freedb page's server field is read before cancelling. With the fresh profile it
          // holds the default server.
          server = inner()->GetActivePage()->GetDlgItemText(IDC_CDDB_SERVER);
          inner()->PressButton(IDCANCEL);
        }},
       {[&] { return !inner(); }, [=] { OpenSheet(kTitle)->PressButton(IDCANCEL); }}});
  RunGeneralSettingsSheet(nullptr, &s_);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(server, kelsettings::kDefaultCDDBServer);
}

TEST_F(DatabasePagesTest, TipsOfTheOrderButtons) {
  CDatabaseTab page;
  Run(page, {{[] { return true; },
              [&] {
                EXPECT_EQ(page.m_toolTip.GetToolText(&page.m_btnMoveLeft), "Don't use Database (Alt+Left Arrow)");
                EXPECT_EQ(page.m_toolTip.GetToolText(&page.m_btnMoveRight), "Use Database (Alt+Right Arrow)");
                EXPECT_NE(page.m_toolTip.GetToolText(&page.m_btnMoveUp).find("(Alt+Up Arrow)"), std::string::npos);
                EXPECT_NE(page.m_toolTip.GetToolText(&page.m_btnMoveDown).find("(Alt+Down Arrow)"), std::string::npos);
                // The top line is selected when the page opens, so Up is disabled and shows its X
                // image. Down has all four images.
                EXPECT_EQ(page.m_btnMoveUp.CurrentImage(), 'X');  // the top line is selected
                EXPECT_TRUE(page.m_btnMoveDown.HasImage('U') && page.m_btnMoveDown.HasImage('D') &&
                            page.m_btnMoveDown.HasImage('F') && page.m_btnMoveDown.HasImage('X'));
              }},
             Press(IDCANCEL)});
}

// The source's own sheet writes into the page's copy; only the outer OK
// stores it.
TEST_F(DatabasePagesTest, SourceSettingsTakeEffectWithTheOuterSheetOnly) {
  // The sequence runs once ending with Cancel and once ending with OK. In both runs, the inner
  // sheet's OK alone leaves s_ unchanged.
  for (int outer : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(outer == IDOK ? "outer OK" : "outer Cancel");
    s_.UseCDPlayer = 0;
    s_.UseCDText = 1;
    s_.UseCDDB = 2;
    s_.UpdateCDPlayer = 1;
    const TSettings before = s_;
    CDatabaseTab page;
    auto inner = [](const char* title) -> CPropertySheet* {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return dynamic_cast<CPropertySheet*>(CWnd::FromWidget(w));
      return nullptr;
    };
    std::string caption;
    Run(page,
        {{[] { return true; }, [&] { page.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_DB_SETTINGS, BN_CLICKED), 0); }},
         {[&] { return inner(kPlayer.c_str()) && inner(kPlayer.c_str())->GetActivePage(); },
          [&] {
            CPropertyPage* p = inner(kPlayer.c_str())->GetActivePage();
            caption = p->GetCaption();
            EXPECT_EQ(p->IsDlgButtonChecked(IDC_UPDATE_CDPLAYER), UINT(BST_CHECKED));
            p->CheckDlgButton(IDC_UPDATE_CDPLAYER, BST_UNCHECKED);
            // Unchecking the box alone sends no notice. The command tells the page about the
            // change, and this marks it as modified.
            Command(*p, IDC_UPDATE_CDPLAYER);
            EXPECT_TRUE(p->IsModified());
            inner(kPlayer.c_str())->PressButton(IDOK);
          }},
         {[&] { return !inner(kPlayer.c_str()); },
          [&] {
            EXPECT_EQ(+s_.UpdateCDPlayer, 1);  // not yet
            sheet_->PressButton(outer);
          }}});
    EXPECT_EQ(caption, "Properties");
    if (outer == IDOK) {
      EXPECT_EQ(+s_.UpdateCDPlayer, 0);
      // After the outer OK, the field is set back so the byte comparison below checks that nothing
      // else changed.
      s_.UpdateCDPlayer = 1;
    }
    EXPECT_EQ(std::memcmp(&s_, &before, sizeof s_), 0);
  }
}

TEST_F(DatabasePagesTest, FreedbPageShowsAndStoresItsFields) {
  // Modes outside the known values are shown and stored as the defaults. Query 7 becomes automatic
  // (2), and batch 0 becomes select (1). With an empty address, submission is stored as 0 even
  // though s_ had 1.
  const struct {
    int query, batch;
    const char* email;
    int queryRadio, batchRadio;
    int storedQuery, storedBatch, storedSubmission;
  } cases[] = {
      {1, 1, "me@example.org", IDC_QUERY_ON_REQUEST, IDC_BATCH_SELECT, 1, 1, 1},
      {2, 2, "me@example.org", IDC_QUERY_AUTOMATIC, IDC_BATCH_FIRST_HIT, 2, 2, 1},
      {3, 3, "me@example.org", IDC_QUERY_TO_BATCH, IDC_BATCH_IGNORE, 3, 3, 1},
      {7, 0, "me@example.org", IDC_QUERY_AUTOMATIC, IDC_BATCH_SELECT, 2, 1, 1},
      // Without an address no submissions.
      {1, 1, "", IDC_QUERY_ON_REQUEST, IDC_BATCH_SELECT, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.query) + "/" + std::to_string(c.batch) + " '" + c.email + "'");
    s_.CDDBQueryMode = c.query;
    s_.CDDBBatchMode = c.batch;
    s_.CDDBAllowSubmission = 1;
    kelsettings::CopyTextField(s_.CDDBEmail, c.email);
    kelsettings::CopyTextField(s_.DefaultCDDBServer, "cddb.example.net");
    kelsettings::CopyTextField(s_.CDDBPath, "/cgi/cddb");
    s_.DefaultCDDBPort = 8880;
    CCDDBTab page;
    Run(page, {{[] { return true; },
                [&] {
                  EXPECT_EQ(page.GetDlgItemText(IDC_CDDB_SERVER), "cddb.example.net");
                  EXPECT_EQ(page.GetDlgItemText(IDC_CDDB_PATH), "/cgi/cddb");
                  EXPECT_EQ(page.GetDlgItemText(IDC_CDDB_PORT), "8880");
                  EXPECT_EQ(page.IsDlgButtonChecked(c.queryRadio), UINT(BST_CHECKED));
                  EXPECT_EQ(page.IsDlgButtonChecked(c.batchRadio), UINT(BST_CHECKED));
                  // The submission box is enabled exactly when the address is not empty.
                  EXPECT_EQ(page.GetDlgItem(IDC_ALLOW_SUBMISSION)->IsWindowEnabled() != 0, *c.email != 0);
                }},
               Press(IDOK)});
    EXPECT_EQ(+s_.CDDBQueryMode, c.storedQuery);
    EXPECT_EQ(+s_.CDDBBatchMode, c.storedBatch);
    EXPECT_EQ(+s_.CDDBAllowSubmission, c.storedSubmission);
    EXPECT_STREQ(s_.DefaultCDDBServer, "cddb.example.net");
    EXPECT_EQ(+s_.DefaultCDDBPort, 8880);
  }
}

TEST_F(DatabasePagesTest, ClearingTheAddressSwitchesSubmissionsOff) {
  CCDDBTab page;
  Run(page, {{[] { return true; },
              [&] {
                // The fixture's address makes the box start checked. Clearing the address unchecks
                // and disables it and marks the page as modified, and OK stores 0 together with
                // the empty address.
                EXPECT_EQ(page.IsDlgButtonChecked(IDC_ALLOW_SUBMISSION), UINT(BST_CHECKED));
                page.SetDlgItemText(IDC_CDDB_EMAIL, "");
                EXPECT_EQ(page.IsDlgButtonChecked(IDC_ALLOW_SUBMISSION), UINT(BST_UNCHECKED));
                EXPECT_FALSE(page.GetDlgItem(IDC_ALLOW_SUBMISSION)->IsWindowEnabled());
                EXPECT_TRUE(page.IsModified());
              }},
             Press(IDOK)});
  EXPECT_EQ(+s_.CDDBAllowSubmission, 0);
  EXPECT_STREQ(s_.CDDBEmail, "");
}

// The refusals of the freedb page: message, focus on the field, nothing
// stored.
TEST_F(DatabasePagesTest, FreedbPageRefusesBadServersAndPorts) {
  // Each case sets one field and presses OK. One message box must appear, starting with the given
  // text. The focus must move to that field, and after Cancel the record must be unchanged byte
  // for byte.
  const struct {
    int field;
    const char* text;
    const char* message;
  } cases[] = {
      {IDC_CDDB_PORT, "0", "The port '0' is not valid."},
      {IDC_CDDB_PORT, "65536", "The port '65536' is not valid."},
      {IDC_CDDB_PORT, "abc", "The port 'abc' is not valid."},
      {IDC_CDDB_PORT, "", "The port '' is not valid."},
      {IDC_CDDB_SERVER, "user@host", "The server name 'user@host' is not valid."},
      {IDC_CDDB_SERVER, "host/path", "The server name 'host/path' is not valid."},
      {IDC_CDDB_SERVER, "two words", "The server name 'two words' is not valid."},
      {IDC_CDDB_SERVER, "", "The server name '' is not valid."},
      {IDC_CDDB_PATH, nullptr, "The text is too long for this field."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "long text");
    const TSettings before = s_;
    CCDDBTab page;
    BoxRecorder boxes;
    int focused = 0;
    Run(page, {{[] { return true; },
                [&] {
                  // With no text given, the text is kSettingsTextField copies of 'p', which the
                  // page refuses as too long.
                  const std::string text = c.text ? c.text : std::string(kSettingsTextField, 'p');
                  if (c.field == IDC_CDDB_PATH) {
                    // Typing cannot get there; a program setting the text can.
                    qobject_cast<QLineEdit*>(page.GetDlgItem(c.field)->GetWidget())->setMaxLength(1000);
                    qobject_cast<QLineEdit*>(page.GetDlgItem(c.field)->GetWidget())->setText(QString::fromStdString(text));
                  } else {
                    page.SetDlgItemText(c.field, text.c_str());
                  }
                  sheet_->PressButton(IDOK);
                }},
               {[&] { return !boxes.texts.empty() && !pagetest::BoxOpen(); },
                [&] {
                  QWidget* w = page.GetWidget()->window()->focusWidget();
                  // The edit of the server box is the box's own.
                  while (w && !CWnd::FromWidget(w)) w = w->parentWidget();
                  // focused stays 0 when no ancestor of the focused widget has a window object.
                  focused = w ? CWnd::FromWidget(w)->GetDlgCtrlID() : 0;
                  sheet_->PressButton(IDCANCEL);
                }}});
    ASSERT_EQ(boxes.texts.size(), 1u);
    // rfind with position 0 checks whether the message starts with the expected text.
    EXPECT_EQ(boxes.texts[0].rfind(c.message, 0), 0u) << boxes.texts[0];
    EXPECT_EQ(focused, c.field);
    EXPECT_EQ(std::memcmp(&s_, &before, sizeof s_), 0);
  }
}

TEST_F(DatabasePagesTest, PickingAServerTakesItsPathAndPortUnlessItIsTheStoredOne) {
  // The stored server a has an edited path and port 9. Selecting a again keeps them and leaves the
  // page unmodified. Selecting b takes b's path and port and marks the page as modified, and OK
  // stores b's three values.
  kelsettings::SaveServerList({{"a.example.net", "/a/cddb.cgi", 8080}, {"b.example.net", "/b/cddb.cgi", 8081}});
  kelsettings::CopyTextField(s_.DefaultCDDBServer, "a.example.net");
  kelsettings::CopyTextField(s_.CDDBPath, "/edited");
  s_.DefaultCDDBPort = 9;
  CCDDBTab page;
  Run(page, {{[] { return true; },
              [&] {
                auto* combo = dynamic_cast<CComboBox*>(page.GetDlgItem(IDC_CDDB_SERVER));
                ASSERT_EQ(combo->GetCount(), 2);
                combo->SetCurSel(0);
                Command(page, IDC_CDDB_SERVER, CBN_SELCHANGE);
                EXPECT_EQ(page.GetDlgItemText(IDC_CDDB_PATH), "/edited");
                EXPECT_EQ(page.GetDlgItemText(IDC_CDDB_PORT), "9");
                EXPECT_FALSE(page.IsModified());
                combo->SetCurSel(1);
                Command(page, IDC_CDDB_SERVER, CBN_SELCHANGE);
                EXPECT_EQ(page.GetDlgItemText(IDC_CDDB_PATH), "/b/cddb.cgi");
                EXPECT_EQ(page.GetDlgItemText(IDC_CDDB_PORT), "8081");
                EXPECT_TRUE(page.IsModified());
              }},
             Press(IDOK)});
  EXPECT_STREQ(s_.DefaultCDDBServer, "b.example.net");
  EXPECT_STREQ(s_.CDDBPath, "/b/cddb.cgi");
  EXPECT_EQ(+s_.DefaultCDDBPort, 8081);
}

// A CDDB server that holds its "sites" reply until the test lets it go.
class HeldSitesServer {
 public:
  explicit HeldSitesServer(std::string reply)
      : reply_(std::move(reply)), server_([this](const kft::HttpRequest&) {
          arrived_ = true;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!go_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return kft::HttpAction{kft::HttpReply(200, reply_)};
        }) {}
  uint16_t Port() const { return server_.Port(); }
  bool Arrived() const { return arrived_; }
  void Go() { go_ = true; }
  std::vector<kft::HttpRequest> Requests() const { return server_.Requests(); }

 private:
  std::string reply_;
  std::atomic<bool> arrived_{false}, go_{false};
  kft::TestHttpServer server_;
};

// A loopback port that nothing listens on.
uint16_t UnusedPort() {
  // Binds port 0 on loopback so the system picks a free port, reads the number back, and closes
  // the socket, so nothing listens on that port afterwards.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

void PumpLikeTheProgram() {
  // Each call handles at most one queued message and returns true to go on. On WM_QUIT it posts
  // the quit again and returns false, so the caller stops and the outer loop still sees the quit.
  keldisc::SetMessagePump([] {
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    ::SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    return true;
  });
}

TEST_F(DatabasePagesTest, GetServerListWaitsWithTheSheetLockedAndKeepsTheListAlsoOnCancel) {
  // Only sites of the http kind are kept. "HTTP" counts too, and cddbp lines are dropped. An error
  // reply keeps the old list and shows the server's line. A reply with no http site stores an
  // empty list, so the next load gives the default server.
  const struct {
    const char* reply;
    std::vector<std::string> combo;    // after the reply
    std::vector<std::string> stored;   // server names in "Info" after the page
    const char* message;               // start of the box text, or null
  } cases[] = {
      {"210 OK, site list follows\r\n"
       "one.example.net cddbp 888 - N000.00 W000.00 First\r\n"
       "two.example.net http 8080 /~cddb/cddb.cgi N000.00 W000.00 Second\r\n"
       "three.example.net HTTP 80 /cddb.cgi N000.00 W000.00 Third\r\n.\r\n",
       {"two.example.net", "three.example.net"}, {"two.example.net", "three.example.net"}, nullptr},
      {"500 Command syntax error\r\n", {"old.example.net"}, {"old.example.net"},
       "freedb Server reports error: '500 Command syntax error'"},
      // No http server: the empty list is stored, and the next load gives
      // the default server.
      {"210 OK, site list follows\r\none.example.net cddbp 888 -\r\n.\r\n", {}, {kelsettings::kDefaultCDDBServer}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The old list is saved before each case, so a kept or replaced list can be told apart.
    kelsettings::SaveServerList({{"old.example.net", "/old.cgi", 80}});
    HeldSitesServer server(c.reply);
    kelsettings::CopyTextField(s_.DefaultCDDBServer, "127.0.0.1");
    s_.DefaultCDDBPort = server.Port();
    s_.UseHTTPProxy = 1;
    const TSettings before = s_;
    PumpLikeTheProgram();
    BoxRecorder boxes;
    std::vector<std::string> combo;
    {
      // The page ends with this block, before the stored server list is read below.
      CCDDBTab page;
      Run(page,
          {{[] { return true; }, [&] { page.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_GET_SERVERS, BN_CLICKED), 0); }},
           {[&] { return server.Arrived(); },
            [&] {
              // While the reply is held, the sheet reports that it is busy, and the tabs, the page
              // and every button box are disabled.
              EXPECT_TRUE(sheet_->IsBusy());
              EXPECT_FALSE(sheet_->GetTabs()->isEnabled());
              EXPECT_FALSE(page.GetWidget()->isEnabled());
              for (auto* box : sheet_->GetWidget()->findChildren<QDialogButtonBox*>()) EXPECT_FALSE(box->isEnabled());
              // Neither OK nor Cancel ends the sheet while the page waits.
              sheet_->PressButton(IDOK);
              sheet_->PressButton(IDCANCEL);
              EXPECT_TRUE(sheet_->GetWidget() && sheet_->GetWidget()->isVisible());
              server.Go();
            }},
           {[&] { return !sheet_->IsBusy() && !pagetest::BoxOpen(); },
            [&] {
              EXPECT_TRUE(page.GetWidget()->isEnabled());
              EXPECT_TRUE(sheet_->GetTabs()->isEnabled());
              auto* list = dynamic_cast<CComboBox*>(page.GetDlgItem(IDC_CDDB_SERVER));
              for (int i = 0; i < list->GetCount(); ++i) combo.push_back(list->GetLBText(i));
              // After a good reply with servers, the server field shows the first one.
              if (!c.message && !c.combo.empty()) {
                EXPECT_EQ(page.GetDlgItemText(IDC_CDDB_SERVER), c.combo[0]);
              }
              sheet_->PressButton(IDCANCEL);
            }}});
    }
    EXPECT_EQ(combo, c.combo);
    if (c.message) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0].rfind(c.message, 0), 0u) << boxes.texts[0];
    } else {
      EXPECT_TRUE(boxes.texts.empty());
    }
    std::vector<std::string> stored;
    for (const auto& e : kelsettings::LoadServerList()) stored.push_back(e.Name);
    EXPECT_EQ(stored, c.stored);
    // Exactly one request reached the server, and its target asks for the sites.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].Target.find("cmd=sites"), std::string::npos);
    // The sheet was cancelled, so s_ is unchanged byte for byte, even though the server list was
    // stored.
    EXPECT_EQ(std::memcmp(&s_, &before, sizeof s_), 0);  // Cancel
  }
}

TEST_F(DatabasePagesTest, AFailedServerListRequestNamesTheServerItAsked) {
  kelsettings::CopyTextField(s_.DefaultCDDBServer, "127.0.0.1");
  s_.UseHTTPProxy = 1;
  // Nothing listens on this port, so the request fails. The message must name exactly the host
  // that was asked.
  s_.DefaultCDDBPort = UnusedPort();
  PumpLikeTheProgram();
  BoxRecorder boxes;
  CCDDBTab page;
  Run(page, {{[] { return true; }, [&] { page.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_GET_SERVERS, BN_CLICKED), 0); }},
             {[&] { return !boxes.texts.empty() && !sheet_->IsBusy(); }, [&] { sheet_->PressButton(IDCANCEL); }}});
  ASSERT_FALSE(boxes.texts.empty());
  EXPECT_EQ(boxes.texts[0], "Error connecting to server: 127.0.0.1");
}

// "Get Server List" asks the server that the page shows, typed over the
// stored one: its host, port, path and address go into the request, and a
// failure names the server that was asked. Typed values that Apply would
// refuse are refused the same way, and nothing is asked.
TEST_F(DatabasePagesTest, GetServerListAsksTheServerThePageShows) {
  // The same server answers every case, so the number of requests is compared with the count taken
  // before each case.
  const uint16_t nobody = UnusedPort();
  HeldSitesServer server("210 OK, site list follows\r\n"
                         "new.example.net http 8080 /~cddb/cddb.cgi N000.00 W000.00 New\r\n.\r\n");
  // Go is called at once, so the server answers without holding.
  server.Go();
  const std::string port = std::to_string(server.Port());
  struct Case {
    const char* name;
    const char* storedHost;
    uint16_t storedPort;
    // Typed over the stored values (null: left as shown).
    const char* host;
    std::string typedPort;
    const char* path;
    const char* email;
    bool asked;               // the loopback server got the request
    const char* message;      // start of the box text, or null
  };
  const std::vector<Case> cases = {
      {"another port", "127.0.0.1", nobody, nullptr, port, nullptr, nullptr, true, nullptr},
      {"another host", "127.0.0.2", server.Port(), "127.0.0.1", "", nullptr, nullptr, true, nullptr},
      {"another path and address", "127.0.0.1", server.Port(), nullptr, "", "/typed/cddb.cgi", "typed@example.com",
       true, nullptr},
      {"another server that does not answer", "127.0.0.1", server.Port(), nullptr, std::to_string(nobody), nullptr,
       nullptr, false, "Error connecting to server: 127.0.0.1"},
      {"a port Apply refuses", "127.0.0.1", server.Port(), nullptr, "0", nullptr, nullptr, false,
       "The port '0' is not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelsettings::SaveServerList({{"old.example.net", "/old.cgi", 80}});
    kelsettings::CopyTextField(s_.DefaultCDDBServer, c.storedHost);
    kelsettings::CopyTextField(s_.CDDBPath, "/stored/cddb.cgi");
    kelsettings::CopyTextField(s_.CDDBEmail, "stored@example.org");
    s_.DefaultCDDBPort = c.storedPort;
    s_.UseHTTPProxy = 1;
    const TSettings before = s_;
    const size_t requestsBefore = server.Requests().size();
    PumpLikeTheProgram();
    BoxRecorder boxes;
    std::vector<std::string> combo;
    CCDDBTab page;
    // Leaves the field untouched when text is null. For the server combo box it types into the
    // box's line edit, and selectAll makes the typed keys replace the old text.
    auto type = [&](int id, const char* text) {
      if (!text) return;
      QWidget* w = page.GetDlgItem(id)->GetWidget();
      auto* edit = qobject_cast<QComboBox*>(w) ? qobject_cast<QComboBox*>(w)->lineEdit() : qobject_cast<QLineEdit*>(w);
      ASSERT_NE(edit, nullptr) << id;
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, QString::fromUtf8(text));
    };
    Run(page,
        {{[] { return true; },
          [&] {
            type(IDC_CDDB_SERVER, c.host);
            // An empty typed port leaves the stored port as shown.
            type(IDC_CDDB_PORT, c.typedPort.empty() ? nullptr : c.typedPort.c_str());
            type(IDC_CDDB_PATH, c.path);
            type(IDC_CDDB_EMAIL, c.email);
            QWidget* button = page.GetDlgItem(IDC_GET_SERVERS)->GetWidget();
            // A real mouse click on the button, not a posted command.
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
          }},
         {[&] { return !sheet_->IsBusy() && !pagetest::BoxOpen(); },
          [&] {
            auto* list = dynamic_cast<CComboBox*>(page.GetDlgItem(IDC_CDDB_SERVER));
            for (int i = 0; i < list->GetCount(); ++i) combo.push_back(list->GetLBText(i));
            sheet_->PressButton(IDCANCEL);
          }}});
    const std::vector<kft::HttpRequest> requests = server.Requests();
    EXPECT_EQ(requests.size(), requestsBefore + (c.asked ? 1 : 0));
    if (c.asked && requests.size() > requestsBefore) {
      const std::string& target = requests.back().Target;
      EXPECT_EQ(target.rfind(std::string(c.path ? c.path : "/stored/cddb.cgi") + "?cmd=sites&", 0), 0u) << target;
      const std::string user = c.email ? "typed+example.com" : "stored+example.org";
      EXPECT_EQ(kft::QueryParam(target, "hello").rfind(user + "+", 0), 0u) << target;
    }
    // The combo box holds the new server only when the request was made. Otherwise the old list
    // stays.
    EXPECT_EQ(combo, std::vector<std::string>{c.asked ? "new.example.net" : "old.example.net"});
    if (c.message) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0].rfind(c.message, 0), 0u) << boxes.texts[0];
    } else {
      EXPECT_EQ(boxes.texts, std::vector<std::string>{});
    }
    EXPECT_EQ(std::memcmp(&s_, &before, sizeof s_), 0);  // Cancel
  }
}

TEST_F(DatabasePagesTest, TheLogoOpensTheHomePageAndLightsUpUnderTheMouse) {
  CCDDBTab page;
  Run(page, {{[] { return true; },
              [&] {
                CWnd* logo = page.GetDlgItem(IDC_CDDB_LOGO);
                EXPECT_EQ(page.m_toolTip.GetToolText(logo), "Open freedb Homepage");
                const QRect r = logo->GetWidget()->geometry();
                auto* label = qobject_cast<QLabel*>(logo->GetWidget());
                EXPECT_EQ(label->pixmap().toImage(), page.m_bmpNormal.toImage());
                // Moving over the logo's centre sets hover, shows the hover image and changes the
                // cursor. Moving outside restores all three, and a button press outside opens
                // nothing. Only the real click records the home page address.
                page.OnMouseMove(POINT{r.center().x(), r.center().y()});
                EXPECT_TRUE(page.m_bHover);
                EXPECT_EQ(label->pixmap().toImage(), page.m_bmpHover.toImage());
                EXPECT_NE(page.GetWidget()->cursor().shape(), Qt::ArrowCursor);
                page.OnMouseMove(POINT{r.left() - 5, r.top() - 5});
                EXPECT_FALSE(page.m_bHover);
                EXPECT_EQ(page.GetWidget()->cursor().shape(), Qt::ArrowCursor);
                EXPECT_EQ(label->pixmap().toImage(), page.m_bmpNormal.toImage());
                page.OnLButtonDown(POINT{r.left() - 5, r.top() - 5});
                EXPECT_TRUE(opened_.empty());
                QTest::mouseClick(logo->GetWidget(), Qt::LeftButton);
              }},
             Press(IDCANCEL)});
  EXPECT_EQ(opened_, std::vector<std::string>{"http://" + std::string(kelsettings::kDefaultCDDBServer) + "/"});
}

TEST(ShellOpenTest, OnlyWebAddressesAreOpened) {
  const struct {
    const char* file;
    const char* opened;  // "" refused
  } cases[] = {
      {"http://gnudb.gnudb.org/", "http://gnudb.gnudb.org/"},
      {"HTTPS://example.org/a?b=c", "HTTPS://example.org/a?b=c"},
      {"www.example.org", "http://www.example.org"},
      {"ftp://example.org/", ""},
      {"file:///etc/passwd", ""},
      {"/usr/bin/xterm", ""},
      {"-e http://example.org", ""},
      {"http://a b", ""},
      {"http://", ""},
      {"http://x\n", ""},
      {"", ""},
  };
  std::vector<std::string> opened;
  kelos::SetOpenAddressHookForTests([&](const std::string& a) { opened.push_back(a); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    opened.clear();
    const auto r = reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, nullptr, c.file, nullptr, nullptr, 1));
    EXPECT_EQ(kelos::WebAddressToOpen(c.file), c.opened);
    if (*c.opened) {
      // A ShellExecute result above 32 means success. The hook must have received exactly the
      // address.
      EXPECT_GT(r, 32u);
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    } else {
      EXPECT_EQ(r, uintptr_t(SE_ERR_NOASSOC));
      EXPECT_TRUE(opened.empty());
    }
  }
  // The "print" verb is refused even for a web address.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "print", "http://example.org", nullptr, nullptr, 1)),
            uintptr_t(SE_ERR_NOASSOC));
  kelos::SetOpenAddressHookForTests(nullptr);
}

// When the home page cannot be opened, the message says why: no xdg-open
// to start, or an xdg-open that found no browser (the stand-in ends with
// xdg-open's status for "no method available"). One that opens it says
// nothing.
TEST_F(DatabasePagesTest, TheHomePageSaysWhyItCannotBeOpened) {
  // Without the hook, OpenFreedbHomePage runs whatever xdg-open is found through PATH. PATH below
  // holds only the temporary directory.
  kelos::SetOpenAddressHookForTests(nullptr);  // the real xdg-open, a stand-in here
  kt::TempDir bin;
  // PATH is restored right after each call, before any check, so a failed assertion does not leave
  // it pointing at the temporary directory.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const struct {
    const char* name;
    const char* script;  // the stand-in xdg-open, null for none
    const char* why;     // in the message, null for no message
  } cases[] = {
      {"no xdg-open", nullptr, "No program that opens web addresses is installed (xdg-open"},
      {"no browser", "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n",
       "No web browser is set"},
      {"opened", "#!/bin/sh\nexit 0\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's script. The first case has none to remove.
    unlink((bin / "xdg-open").c_str());
    if (c.script) {
      kt::WriteFile(bin / "xdg-open", c.script);
      // 0755 makes the script executable so it can be found and run.
      chmod((bin / "xdg-open").c_str(), 0755);
    }
    kt::SetEnv("PATH", bin.path());
    BoxRecorder boxes;
    OpenFreedbHomePage(nullptr);
    kt::SetEnv("PATH", savedPath);
    if (!c.why) {
      EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
      continue;
    }
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The message begins with the address and "cannot be opened." on lines of their own, and then
    // contains the reason.
    EXPECT_EQ(boxes.texts[0].rfind("The address\n'" + FreedbHomePage() + "'\ncannot be opened.", 0), 0u)
        << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find(c.why), std::string::npos) << boxes.texts[0];
  }
}

}  // namespace
