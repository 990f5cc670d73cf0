// The sheet "General Program Settings" through its real pages: what every
// page shows, that OK without a change and Cancel after changes leave the
// record as it was, that a refused OK stores nothing of any page, the
// refusals of bad input, AutoPlay, the ring-buffer limit and the language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>

#include "pages/databasetab.h"
#include "pages/flagstab.h"
#include "pages/generalsheet.h"
#include "pages/proxytab.h"
#include "pages/userinterfacetab.h"
#include "settings/langmodule.h"
#include "platform/os/kelos.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/ui/controls.h"
#include "resources/pages_ids.h"
#include "resources/settingspages_ids.h"
#include "settings/settingsstore.h"
#include "tests/platform/sandbox.h"
#include "tests/settings_pages/pages_fixture.h"

namespace {

using pagetest::BoxRecorder;
using pagetest::Script;
using pagetest::Step;

// Size of one MiB in bytes; memory overrides and the ring-buffer limits are given as multiples of
// it.
constexpr uint64_t kMB = 1048576;
// Window title by which OpenSheet finds the sheet that RunGeneralSettingsSheet opens.
const char kTitle[] = "General Program Settings";

using pagetest::OpenSheet;

// Page i of the general sheet, made active.
CPropertyPage* Page(int i) {
  // Returns null while the sheet is not open, while a message box is visible (OpenSheet then finds
  // nothing) or when the page cannot be made active; a step's ready check that calls this also
  // switches the sheet to that page.
  CPropertySheet* s = OpenSheet(kTitle);
  if (!s || !s->SetActivePage(i)) return nullptr;
  return s->GetActivePage();
}

using pagetest::Command;

// Flips the check state and then issues Command for the same id, so whatever the page does on that
// command sees the new state.
void Toggle(CWnd& page, int id) {
  page.CheckDlgButton(id, page.IsDlgButtonChecked(id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  Command(page, id);
}

// Checks radio within first..last and then issues its command, so the page can enable or disable
// the fields that depend on the choice.
void Choose(CWnd& page, int first, int last, int radio) {
  page.CheckRadioButton(first, last, radio);
  Command(page, radio);
}

// Walks up from the focus widget to the first widget that has a CWnd, so focus inside a control's
// inner widget still counts as that control; 0 when nothing has focus.
int FocusedId(CWnd& page) {
  QWidget* w = page.GetWidget()->window()->focusWidget();
  while (w && !CWnd::FromWidget(w)) w = w->parentWidget();
  return w ? CWnd::FromWidget(w)->GetDlgCtrlID() : 0;
}

// Compares the two records byte by byte over sizeof TSettings and lists each differing offset, so
// a failing check names bytes such as "bytes 12 13" rather than fields; "none" means every byte
// matched.
std::string Differences(const TSettings& a, const TSettings& b) {
  std::string out;
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  for (size_t i = 0; i < sizeof a; ++i)
    if (x[i] != y[i]) out += " " + std::to_string(i);
  return out.empty() ? "none" : "bytes" + out;
}

// Each test gets its own configuration folder, a fixed memory size and a known record s_; before_
// is the copy that the tests compare against after the sheet closes.
class GeneralSheetTest : public testing::Test {
 protected:
  // The profile is reset and XDG_CONFIG_HOME points at the temporary folder before
  // UseProgramProfile and LoadSettings, so the record comes from an empty configuration and not
  // from the user's.
  void SetUp() override {
    kelprofile::ResetForTests();
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
    kelsettings::UseProgramProfile();
    // With 256 MB the ring-buffer limit is 240 MB (see the limit test), so the stored 64 lies
    // inside the spin range and is shown unchanged.
    kelos::SetTotalPhysOverride(256 * kMB);
    kelsettings::LoadSettings(s_);
    kelsettings::LoadOutputFolders(s_);
    kelsettings::CopyTextField(s_.LastPath, out_.path());
    kelsettings::CopyTextField(s_.CDDBEmail, "me@example.org");
    kelsettings::CopyTextField(s_.AutoPlayVerb, "Play");
    s_.Language = 1033;
    s_.BufferSize = 64;
    // Taken after the fixed fields are set, so before_ holds exactly what the sheet is shown.
    before_ = s_;
  }
  // Sets the memory override back to 0 and clears the profile, registry key and profile name, so
  // the next test starts from the same state.
  void TearDown() override {
    kelos::SetTotalPhysOverride(0);
    kelprofile::ResetForTests();
    kelprofile::SetRegistryKey(nullptr);
    kelprofile::SetProfileName(nullptr);
  }
  // The Script must exist before the modal call, because RunGeneralSettingsSheet blocks until the
  // sheet closes and the Script's timer drives the steps from inside that loop; after it returns,
  // Done() fails the test if any step never ran.
  INT_PTR Run(std::vector<Step> steps) {
    Script script(std::move(steps));
    const INT_PTR r = RunGeneralSettingsSheet(nullptr, &s_);
    EXPECT_TRUE(script.Done());
    return r;
  }
  // Waits until page `page` is active and visible, then runs act on it; Page is called again in
  // act because the pointer can change between ticks.
  static Step At(int page, std::function<void(CPropertyPage&)> act) {
    return {[page] { return Page(page) && Page(page)->GetWidget()->isVisible(); },
            [page, act] { act(*Page(page)); }};
  }
  // Ready as soon as the sheet is open with no message box, then presses the sheet button, e.g.
  // IDOK or IDCANCEL.
  static Step Press(int button) {
    return {[] { return OpenSheet(kTitle) != nullptr; }, [button] { OpenSheet(kTitle)->PressButton(button); }};
  }

  kt::TempDir config_, out_;
  TSettings s_, before_;
};

// Walks through all five pages and the freedb sheet that opens from the database page, checking
// the values shown, then presses OK without a change; the record must come back byte for byte
// except for the AutoPlay verb.
TEST_F(GeneralSheetTest, EveryPageShowsTheRecordAndOkWithoutAChangeKeepsIt) {
  std::vector<std::string> captions;
  // Finds the nested sheet by its window title; null until that sheet is visible.
  const auto inner = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "freedb Database") return dynamic_cast<CPropertySheet*>(CWnd::FromWidget(w));
    return static_cast<CPropertySheet*>(nullptr);
  };
  Run({At(0,
          [&](CPropertyPage& p) {
            for (int i = 0; i < 5; ++i) captions.push_back(OpenSheet(kTitle)->GetTabs()->tabText(i).toStdString());
            EXPECT_EQ(p.GetDlgItemText(IDC_BUFFER_SIZE), "64");
            EXPECT_EQ(p.GetDlgItemText(IDC_LOCAL_PL_NAME), "Playlist.m3u");
            // The stored verb is "Play" with a capital letter, yet the box shows checked; the
            // AutoPlay test shows "play" checked too and "open" unchecked.
            EXPECT_EQ(p.IsDlgButtonChecked(IDC_ENABLE_AUTOPLAY), UINT(BST_CHECKED));  // "Play"
            EXPECT_EQ(p.IsDlgButtonChecked(IDC_DISABLE_AUTOPLAY), UINT(BST_CHECKED));
            EXPECT_FALSE(p.GetDlgItem(IDC_LOCAL_PL_NAME)->IsWindowEnabled());
            EXPECT_FALSE(p.GetDlgItem(IDC_GLOBAL_PL_BROWSE)->IsWindowEnabled());
          }),
       At(1,
          [](CPropertyPage& p) {
            EXPECT_EQ(p.GetDlgItemText(IDC_UPDATE_INTERVAL), "7");
            EXPECT_EQ(p.IsDlgButtonChecked(IDC_DISPLAY_COPY_DLG), UINT(BST_CHECKED));
            EXPECT_EQ(p.IsDlgButtonChecked(IDC_DISABLE_SCREENSAVER), UINT(BST_UNCHECKED));
            auto* box = dynamic_cast<CComboBox*>(p.GetDlgItem(IDC_LANGUAGE));
            EXPECT_EQ(box->GetItemData(box->GetCurSel()), 1033u);
          }),
       At(2, [](CPropertyPage& p) { EXPECT_EQ(p.GetDlgItemText(IDC_DEFAULT_FILENAME), "Track"); }),
       At(3,
          [](CPropertyPage& p) {
            auto* list = dynamic_cast<CListBox*>(p.GetDlgItem(IDC_DB_SELECTED));
            ASSERT_EQ(list->GetCount(), 3);
            EXPECT_EQ(list->GetText(0), "Windows CD-Player Database");
            list->SetCurSel(2);
            Command(p, IDC_DB_SELECTED, LBN_SELCHANGE);
            // Posted rather than sent, so the nested sheet opens from the event loop after this
            // step returns, and the next step finds it through inner.
            p.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_DB_SETTINGS, BN_CLICKED), 0);
          }),
       {[&] { return inner() && inner()->GetActivePage(); },
        [&] {
          CPropertyPage* p = inner()->GetActivePage();
          EXPECT_EQ(p->GetDlgItemText(IDC_CDDB_SERVER), kelsettings::kDefaultCDDBServer);
          EXPECT_EQ(p->GetDlgItemText(IDC_CDDB_PORT), "80");
          EXPECT_EQ(p->IsDlgButtonChecked(IDC_QUERY_TO_BATCH), UINT(BST_CHECKED));
          inner()->PressButton(IDOK);
        }},
       At(4,
          [](CPropertyPage& p) {
            EXPECT_EQ(p.IsDlgButtonChecked(IDC_PROXY_SYSTEM), UINT(BST_CHECKED));
            EXPECT_EQ(p.GetDlgItemText(IDC_PROXY_PORT), "80");
            EXPECT_FALSE(p.GetDlgItem(IDC_PROXY_NAME)->IsWindowEnabled());
          }),
       Press(IDOK)});
  // The tab captions are read on page 0 and compared only after the sheet is closed.
  EXPECT_EQ(captions, (std::vector<std::string>{"General", "User Interface", "Output File", "CD-Database", "Proxy"}));
  // The one normalisation: a checked AutoPlay box stores "play".
  kelsettings::CopyTextField(before_.AutoPlayVerb, "play");
  EXPECT_EQ(Differences(s_, before_), "none");
}

// Runs twice, with and without an Apply of a first change, then changes fields on every page and
// presses Cancel; only what that Apply stored may remain.
TEST_F(GeneralSheetTest, CancelAfterChangesOnEveryPageChangesNothing) {
  for (bool applyFirst : {false, true}) {
    SCOPED_TRACE(applyFirst ? "after an Apply" : "no Apply");
    // Each pass starts from the same record, so the second pass does not inherit the first pass's
    // result.
    s_ = before_;
    // What an accepted Apply stored stays.
    Run({At(0,
            [applyFirst](CPropertyPage& p) {
              // Apply is pressed while only the priority box has changed, so an accepted Apply can
              // store at most that change plus the AutoPlay normalisation.
              Toggle(p, IDC_HIGH_PRIORITY);
              if (applyFirst) OpenSheet(kTitle)->PressButton(ID_APPLY_NOW);
            }),
         At(0,
            [](CPropertyPage& p) {
              Toggle(p, IDC_DISABLE_AUTOPLAY);
              Toggle(p, IDC_ENABLE_AUTOPLAY);
              Toggle(p, IDC_WRITE_LOCAL_PL);
              p.SetDlgItemText(IDC_LOCAL_PL_NAME, "other.m3u");
              // 100 lies within the 240 MB limit that the fixture's 256 MB gives.
              dynamic_cast<CSpinButtonCtrl*>(p.GetDlgItem(IDC_BUFFER_SPIN))->SetPos(100);
            }),
         At(1,
            [](CPropertyPage& p) {
              Toggle(p, IDC_DISPLAY_COPY_DLG);
              Toggle(p, IDC_AUTO_UPDATE);
              dynamic_cast<CSpinButtonCtrl*>(p.GetDlgItem(IDC_UPDATE_SPIN))->SetPos(30);
            }),
         At(2,
            [](CPropertyPage& p) {
              p.SetDlgItemText(IDC_DEFAULT_FILENAME, "Song");
              Toggle(p, IDC_REPLACE_SPACES);
            }),
         At(3,
            [](CPropertyPage& p) {
              // Reorders the database lists, so the order of the selected databases is also a
              // change that Cancel must drop.
              Command(p, IDC_MOVE_LEFT);
              Command(p, IDC_MOVE_DOWN);
            }),
         At(4,
            [](CPropertyPage& p) {
              Choose(p, IDC_PROXY_NONE, IDC_PROXY_OWN, IDC_PROXY_OWN);
              p.SetDlgItemText(IDC_PROXY_NAME, "proxy.example.net");
              p.SetDlgItemText(IDC_PROXY_PORT, "3128");
              Toggle(p, IDC_PROXY_AUTH);
              p.SetDlgItemText(IDC_PROXY_USER, "me");
            }),
         Press(IDCANCEL)});
    // Without an Apply the record must equal before_ exactly, including the capital "Play".
    TSettings expected = before_;
    if (applyFirst) expected.UseHighPriority = 1;
    // The pages' Apply took "play" for the checked AutoPlay box as well.
    if (applyFirst) kelsettings::CopyTextField(expected.AutoPlayVerb, "play");
    EXPECT_EQ(Differences(s_, expected), "none");
  }
}

// Changes three pages, gives an invalid port on the proxy page and presses OK from page 0; the
// refusal must store nothing, switch to the proxy page with the port focused, and a corrected OK
// must then store every page's changes.
TEST_F(GeneralSheetTest, ARefusedOkStoresNothingOfAnyPage) {
  BoxRecorder boxes;
  int activeAfterRefusal = -1, focused = 0;
  Run({At(0, [](CPropertyPage& p) { Toggle(p, IDC_HIGH_PRIORITY); }),
       At(1, [](CPropertyPage& p) { Toggle(p, IDC_PLAY_SOUND); }),
       At(4,
          [](CPropertyPage& p) {
            Choose(p, IDC_PROXY_NONE, IDC_PROXY_OWN, IDC_PROXY_OWN);
            p.SetDlgItemText(IDC_PROXY_NAME, "proxy.example.net");
            p.SetDlgItemText(IDC_PROXY_PORT, "0");
          }),
       At(0, [](CPropertyPage&) { OpenSheet(kTitle)->PressButton(IDOK); }),
       {[&] { return !boxes.texts.empty() && OpenSheet(kTitle); },
        [&] {
          // This step becomes ready only after BoxRecorder has recorded and closed the refusal
          // box, since OpenSheet returns null while a box is visible.
          CPropertySheet* sheet = OpenSheet(kTitle);
          activeAfterRefusal = sheet->GetActiveIndex();
          focused = FocusedId(*sheet->GetActivePage());
          EXPECT_EQ(Differences(s_, before_), "none");
          // The port is corrected on the page that is active after the refusal, which the checks
          // below require to be the proxy page.
          sheet->GetActivePage()->SetDlgItemText(IDC_PROXY_PORT, "8080");
          sheet->PressButton(IDOK);
        }}});
  ASSERT_EQ(boxes.texts.size(), 1u);
  // Only the start of the text is compared, since rfind with position 0 finds the message only as
  // a prefix.
  EXPECT_EQ(boxes.texts[0].rfind("The port '0' is not valid.", 0), 0u) << boxes.texts[0];
  // 4 is the proxy page, not page 0 from which OK was pressed.
  EXPECT_EQ(activeAfterRefusal, 4);
  EXPECT_EQ(focused, IDC_PROXY_PORT);
  TSettings expected = before_;
  kelsettings::CopyTextField(expected.AutoPlayVerb, "play");
  expected.UseHighPriority = 1;
  expected.PlaySound = 0;
  // 3 is the value stored for the own-proxy choice (the proxy test maps 3 to IDC_PROXY_OWN).
  expected.UseHTTPProxy = 3;
  kelsettings::CopyTextField(expected.ProxyName, "proxy.example.net");
  expected.ProxyPort = 8080;
  EXPECT_EQ(Differences(s_, expected), "none");
}

// One page in a sheet of its own over s.
struct PageCase {
  // Label shown by SCOPED_TRACE.
  const char* what;
  // Builds the page on the record that is passed, which is the sheet's Work() record.
  std::function<std::unique_ptr<CPropertyPage>(TSettings*)> make;
  // Types the bad input into the page before OK is pressed.
  std::function<void(CPropertyPage&)> enter;
  // Control id that must have focus after the refusal.
  int field;
  const char* message;  // start of the box text
};

// Pages edit the sheet's Work() record rather than s_; on OK or Apply the sheet takes the changes
// into s_, as the merge test shows.
template <class T>
std::function<std::unique_ptr<CPropertyPage>(TSettings*)> Make() {
  return [](TSettings* w) {
    auto p = std::make_unique<T>();
    p->m_pSettings = w;
    return std::unique_ptr<CPropertyPage>(std::move(p));
  };
}

// Selects the own proxy first so the name and port fields are enabled, then fills them in.
std::function<void(CPropertyPage&)> OwnProxy(const char* name, const char* port) {
  return [name, port](CPropertyPage& p) {
    Choose(p, IDC_PROXY_NONE, IDC_PROXY_OWN, IDC_PROXY_OWN);
    p.SetDlgItemText(IDC_PROXY_NAME, name);
    p.SetDlgItemText(IDC_PROXY_PORT, port);
  };
}

// Sets the text of one edit control.
std::function<void(CPropertyPage&)> Text(int id, const char* text) {
  return [id, text](CPropertyPage& p) { p.SetDlgItemText(id, text); };
}

// Each case opens a one-page sheet, enters bad input and presses OK; the page must show one box
// whose text starts with the case's message, put focus on the bad field and leave s_ unchanged.
TEST_F(GeneralSheetTest, BadInputIsRefusedWithItsMessage) {
  const PageCase cases[] = {
      {"proxy port 0", Make<CProxyTab>(), OwnProxy("proxy", "0"), IDC_PROXY_PORT, "The port '0' is not valid."},
      {"proxy port 65536", Make<CProxyTab>(), OwnProxy("proxy", "65536"), IDC_PROXY_PORT,
       "The port '65536' is not valid."},
      {"proxy port abc", Make<CProxyTab>(), OwnProxy("proxy", "abc"), IDC_PROXY_PORT, "The port 'abc' is not valid."},
      {"proxy host @", Make<CProxyTab>(), OwnProxy("me@proxy", "80"), IDC_PROXY_NAME,
       "The server name 'me@proxy' is not valid."},
      {"proxy host /", Make<CProxyTab>(), OwnProxy("proxy/x", "80"), IDC_PROXY_NAME,
       "The server name 'proxy/x' is not valid."},
      {"proxy host blank", Make<CProxyTab>(), OwnProxy("my proxy", "80"), IDC_PROXY_NAME,
       "The server name 'my proxy' is not valid."},
      {"proxy host empty", Make<CProxyTab>(), OwnProxy("", "80"), IDC_PROXY_NAME, "No Proxy-Server given!"},
      {"playlist :", Make<CFlagsTab>(), Text(IDC_LOCAL_PL_NAME, "a:b.m3u"), IDC_LOCAL_PL_NAME,
       "'a:b.m3u' cannot be the name of the local playlists."},
      {"playlist empty", Make<CFlagsTab>(), Text(IDC_LOCAL_PL_NAME, ""), IDC_LOCAL_PL_NAME,
       "'' cannot be the name of the local playlists."},
      {"playlist ..", Make<CFlagsTab>(), Text(IDC_LOCAL_PL_NAME, ".."), IDC_LOCAL_PL_NAME,
       "'..' cannot be the name of the local playlists."},
      {"playlist .", Make<CFlagsTab>(), Text(IDC_LOCAL_PL_NAME, "."), IDC_LOCAL_PL_NAME,
       "'.' cannot be the name of the local playlists."},
      {"buffer 0", Make<CFlagsTab>(), Text(IDC_BUFFER_SIZE, "0"), IDC_BUFFER_SIZE,
       "The memory for the ring buffer must be from 1 to 240 MB."},
      {"interval 0", Make<CUserInterfaceTab>(), Text(IDC_UPDATE_INTERVAL, "0"), IDC_UPDATE_INTERVAL,
       "The update interval '0' is not valid."},
      {"interval 91", Make<CUserInterfaceTab>(), Text(IDC_UPDATE_INTERVAL, "91"), IDC_UPDATE_INTERVAL,
       "The update interval '91' is not valid."},
      {"proxy user too long", Make<CProxyTab>(),
       [](CPropertyPage& p) {
         // The validator is removed so 300 characters reach the edit and the page's own length
         // check produces the box.
         auto* e = p.GetDlgItem(IDC_PROXY_USER)->GetWidget();
         qobject_cast<QLineEdit*>(e)->setValidator(nullptr);
         qobject_cast<QLineEdit*>(e)->setText(QString(300, 'u'));
       },
       IDC_PROXY_USER, "The text is too long for this field."},
  };
  // A fresh sheet and page per case; page is declared after sheet, so it is destroyed before the
  // sheet at the end of each pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s_ = before_;
    CSettingsSheet sheet("Page", &s_);
    std::unique_ptr<CPropertyPage> page = c.make(sheet.Work());
    sheet.AddPage(page.get());
    BoxRecorder boxes;
    int focused = 0;
    // The second step waits until the box was recorded and closed, so focus is read after the page
    // has moved it to the bad field.
    Script script({{[&] { return page->WasCreated() && page->GetWidget()->isVisible(); },
                    [&] {
                      c.enter(*page);
                      sheet.PressButton(IDOK);
                    }},
                   {[&] { return !boxes.texts.empty() && !pagetest::BoxOpen(); },
                    [&] {
                      focused = FocusedId(*page);
                      sheet.PressButton(IDCANCEL);
                    }}});
    // Blocks until Cancel is pressed by the second step.
    sheet.DoModal();
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Prefix match: the box text may go on after the message.
    EXPECT_EQ(boxes.texts[0].rfind(c.message, 0), 0u) << boxes.texts[0];
    EXPECT_EQ(focused, c.field);
    EXPECT_EQ(Differences(s_, before_), "none");
  }
}

// One page alone, OK pressed after enter.
template <class T>
void RunAlone(TSettings& s, const std::function<void(T&)>& enter, int button = IDOK) {
  // The page lives on the stack for the whole DoModal and writes to the sheet's Work() record.
  CSettingsSheet sheet("Page", &s);
  T page;
  page.m_pSettings = sheet.Work();
  sheet.AddPage(&page);
  // Also waits until no box is open, so enter never runs while a box is visible.
  Script script({{[&] { return page.WasCreated() && page.GetWidget()->isVisible() && !pagetest::BoxOpen(); },
                  [&] {
                    enter(page);
                    sheet.PressButton(button);
                  }}});
  sheet.DoModal();
  EXPECT_TRUE(script.Done());
}

// Worked cases: "Play" and "play" are shown checked and stored as "play"; "open" and "" are shown
// unchecked and kept; checking the box over "open" stores "play"; unchecking it over "play" stores
// "".
TEST_F(GeneralSheetTest, AutoPlayCommandChangesOnlyWithItsBox) {
  const struct {
    const char* verb;
    bool toggle;
    bool shownChecked;
    const char* stored;
  } cases[] = {
      {"Play", false, true, "play"}, {"play", false, true, "play"}, {"open", false, false, "open"},
      {"", false, false, ""},        {"open", true, false, "play"}, {"play", true, true, ""},
  };
  // Each case starts from before_ and sets only the verb, so the other fields do not bear on the
  // result.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + (c.toggle ? " toggled" : ""));
    s_ = before_;
    kelsettings::CopyTextField(s_.AutoPlayVerb, c.verb);
    bool checked = false;
    RunAlone<CFlagsTab>(s_, [&](CFlagsTab& p) {
      checked = p.IsDlgButtonChecked(IDC_ENABLE_AUTOPLAY) == BST_CHECKED;
      if (c.toggle) Toggle(p, IDC_ENABLE_AUTOPLAY);
    });
    EXPECT_EQ(checked, c.shownChecked);
    EXPECT_STREQ(s_.AutoPlayVerb, c.stored);
  }
}

// First the limit for given memory sizes, then what the page shows, what its spin range allows and
// what OK or Cancel stores.
TEST_F(GeneralSheetTest, RingBufferLimitFollowsTheMemoryAndTheStore) {
  // Worked values: 32 MB gives 21, 48 MB gives 32, one byte less gives 31, 1 MB gives 1 and 256 MB
  // gives 240.
  EXPECT_EQ(CFlagsTab::MemoryLimit(32 * kMB), 21);
  EXPECT_EQ(CFlagsTab::MemoryLimit(256 * kMB), 240);
  EXPECT_EQ(CFlagsTab::MemoryLimit(48 * kMB), 32);
  EXPECT_EQ(CFlagsTab::MemoryLimit(48 * kMB - 1), 31);
  EXPECT_EQ(CFlagsTab::MemoryLimit(1 * kMB), 1);
  // The store keeps no larger ring: a larger limit would not survive.
  EXPECT_EQ(CFlagsTab::MemoryLimit(0xFFFFFFFFu), kelsettings::kMaxRingBufferSize);
  // stored is put into the record, shown is the text of the buffer field, after is BufferSize once
  // the sheet closes, and limit is the upper end of the spin range.
  const struct {
    uint64_t memory;
    int stored;
    int button;
    const char* shown;
    int after, limit;
  } cases[] = {
      {256 * kMB, 500, IDCANCEL, "240", 500, 240},  // shown corrected, stored only on Apply
      {256 * kMB, 500, IDOK, "240", 240, 240},
      {32 * kMB, 64, IDOK, "21", 21, 21},
      {8192 * kMB, 300, IDOK, "256", 256, 256},
      {256 * kMB, 0, IDOK, "1", 1, 240},
      {256 * kMB, 100, IDOK, "100", 100, 240},
  };
  // Per case the override sets the memory before the page is built, so MemoryLimit sees that size.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.memory / kMB) + " MB, stored " + std::to_string(c.stored));
    // Remains in force after the loop until TearDown sets it back to 0.
    kelos::SetTotalPhysOverride(c.memory);
    s_ = before_;
    s_.BufferSize = c.stored;
    std::string shown;
    int upper = 0;
    RunAlone<CFlagsTab>(
        s_,
        [&](CFlagsTab& p) {
          shown = p.GetDlgItemText(IDC_BUFFER_SIZE);
          int lower = 0;
          dynamic_cast<CSpinButtonCtrl*>(p.GetDlgItem(IDC_BUFFER_SPIN))->GetRange32(lower, upper);
        },
        c.button);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(upper, c.limit);
    // Unary plus turns a narrow field into an int before it is compared, e.g. 500 after Cancel in
    // the first case and 240 after OK in the second.
    EXPECT_EQ(+s_.BufferSize, c.after);
  }
}

// Worked cases: a stored 1033 stays and shows no box; 2057 is not offered, so the box shows
// English and OK stores 1033 with the restart box; 1031 stays only when a German module was found,
// otherwise it becomes 1033 with the box.
TEST_F(GeneralSheetTest, LanguageChangeNeedsARestart) {
  // The box offers English and the language modules of the program folder
  // (the build's modules); a stored language that none has is English.
  CLanguageList languages;
  // Counts the entries CLanguageList reports, which is what the combo box must show.
  LanguageEntry entry;
  int offered = 0;
  bool german = false;
  for (BOOL more = languages.GetFirst(&entry); more; more = languages.GetNext(&entry)) {
    ++offered;
    german = german || entry.LangID == 1031;
  }
  const struct {
    uint16_t stored;
    bool message;
    uint16_t after;
  } cases[] = {{1033, false, 1033}, {2057, true, 1033}, {1031, !german, uint16_t(german ? 1031 : 1033)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    s_ = before_;
    s_.Language = c.stored;
    BoxRecorder boxes;
    int count = 0;
    bool enabled = true;
    // The page is only read here; OK then stores whatever language the box shows.
    RunAlone<CUserInterfaceTab>(s_, [&](CUserInterfaceTab& p) {
      auto* box = dynamic_cast<CComboBox*>(p.GetDlgItem(IDC_LANGUAGE));
      count = box->GetCount();
      enabled = box->IsWindowEnabled();
    });
    EXPECT_EQ(count, offered);
    // With English as the only entry there is nothing to choose, so the box is disabled.
    EXPECT_EQ(enabled, offered > 1);
    EXPECT_EQ(+s_.Language, c.after);
    if (c.message) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      // The restart box appears only when OK changed the stored language.
      EXPECT_EQ(boxes.texts[0], "The program has to be restarted to take thiese changes effect!");
    } else {
      EXPECT_TRUE(boxes.texts.empty());
    }
  }
}

// The language box lists English and the five modules of the program
// folder in alphabetical order, each under its own name in its own
// language; the stored language (or one of its primary language) is
// chosen, and the key Down picks the next name, whose language Apply
// stores.
TEST_F(GeneralSheetTest, LanguagesInAlphabeticalOrderEachInItsOwnLanguage) {
  // Names in the expected order, parallel to ids below; the last entry is UTF-8.
  const std::vector<std::string> names = {"Deutsch", "English", "Espa\xC3\xB1ol", "Fran\xC3\xA7" "ais", "Magyar",
                                          "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"};
  const std::vector<uint16_t> ids = {0x0407, 0x0409, 0x040A, 0x040C, 0x040E, 0x0419};
  // Worked case: 0x0809 is not listed and shows English at index 1; Down then picks index 2, whose
  // id 0x040A OK stores, so the language changed and one box is expected.
  const struct {
    uint16_t stored;
    int shown;  // index into names
  } cases[] = {{0x0419, 5}, {0x0407, 0}, {0x0809, 1}, {0x0C0A, 2}, {0x040E, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    s_ = before_;
    s_.Language = c.stored;
    BoxRecorder boxes;
    std::vector<std::string> shownNames;
    std::vector<uint16_t> shownIds;
    std::string chosen;
    RunAlone<CUserInterfaceTab>(s_, [&](CUserInterfaceTab& p) {
      auto* box = dynamic_cast<CComboBox*>(p.GetDlgItem(IDC_LANGUAGE));
      for (int i = 0; i < box->GetCount(); ++i) {
        shownNames.push_back(box->GetLBText(i));
        shownIds.push_back(static_cast<uint16_t>(box->GetItemData(i)));
      }
      chosen = box->GetCurSel() >= 0 ? box->GetLBText(box->GetCurSel()) : "";
      // Moves the selection one entry down; RunAlone then presses OK, which stores the language of
      // the new entry.
      QTest::keyClick(box->GetWidget(), Qt::Key_Down);
    });
    EXPECT_EQ(shownNames, names);
    EXPECT_EQ(shownIds, ids);
    EXPECT_EQ(chosen, names[c.shown]);
    // Down from the last name stays there.
    const size_t next = std::min<size_t>(c.shown + 1, ids.size() - 1);
    // Copied out of the record so the comparison below uses a plain uint16_t.
    const uint16_t language = s_.Language;
    EXPECT_EQ(language, ids[next]);
    // A box appears exactly when the stored language changed; Down from the last entry leaves it
    // unchanged and shows none.
    EXPECT_EQ(boxes.texts.size(), language != c.stored ? 1u : 0u);
  }
}

// The sheet stores what its pages changed field by field into the record,
// which others may change while the sheet is open: a field that both
// changed comes out whole as the sheet stored it (never part of one value
// and part of the other), and a field that only the others changed keeps
// their value.
TEST_F(GeneralSheetTest, ApplyMergesWholeFieldsIntoARecordChangedMeanwhile) {
  // elsewhere writes to s_ while the sheet is open; typedId names the control whose whole text
  // typed replaces; check inspects s_ after OK.
  struct Case {
    const char* name;
    std::function<void(TSettings&)> elsewhere;  // while the sheet is open
    int typedId;                                // the page's field typed into, or 0
    const char* typed;
    std::function<void(const TSettings&)> check;
  };
  const std::vector<Case> cases = {
      // 80 = 0x0050, 8080 = 0x1F90, 336 = 0x0150: by bytes 0x0190.
      {"a port changed by both", [](TSettings& r) { r.ProxyPort = 8080; }, IDC_PROXY_PORT, "336",
       [](const TSettings& r) { EXPECT_EQ(+r.ProxyPort, 336); }},
      // By bytes "o2": the first letter of the other value, the rest of the sheet's.
      {"a name changed by both", [](TSettings& r) { kelsettings::CopyTextField(r.ProxyName, "other.example.org"); },
       IDC_PROXY_NAME, "p2", [](const TSettings& r) { EXPECT_STREQ(r.ProxyName, "p2"); }},
      {"a port changed elsewhere only", [](TSettings& r) { r.ProxyPort = 8080; }, IDC_PROXY_NAME, "p2",
       [](const TSettings& r) {
         EXPECT_EQ(+r.ProxyPort, 8080);
         EXPECT_STREQ(r.ProxyName, "p2");
       }},
      {"a name changed elsewhere only", [](TSettings& r) { kelsettings::CopyTextField(r.ProxyUserName, "someone"); },
       IDC_PROXY_PORT, "336",
       [](const TSettings& r) {
         EXPECT_STREQ(r.ProxyUserName, "someone");
         EXPECT_EQ(+r.ProxyPort, 336);
       }},
      // By bytes "px": the sheet's "org" lands behind the other value's end.
      {"a shorter name elsewhere", [](TSettings& r) { kelsettings::CopyTextField(r.ProxyName, "px"); }, IDC_PROXY_NAME,
       "proxy.example.org", [](const TSettings& r) { EXPECT_STREQ(r.ProxyName, "proxy.example.org"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A known own-proxy setup per case, so the name, port and user fields are enabled and hold
    // known values.
    s_ = before_;
    s_.UseHTTPProxy = 3;
    kelsettings::CopyTextField(s_.ProxyName, "proxy.example.net");
    s_.ProxyPort = 80;
    kelsettings::CopyTextField(s_.ProxyUserName, "me");
    BoxRecorder boxes;
    RunAlone<CProxyTab>(s_, [&](CProxyTab& p) {
      // Changes s_ after the page has read the record, so the sheet stores its changes into a
      // record that differs from the one it started from.
      c.elsewhere(s_);
      auto* edit = qobject_cast<QLineEdit*>(p.GetDlgItem(c.typedId)->GetWidget());
      edit->setFocus();
      // Selecting all first makes the typed text replace the field instead of adding to it.
      edit->selectAll();
      QTest::keyClicks(edit, c.typed);
    });
    // Every typed value is valid, so any box would mean the merge went wrong.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{});
    c.check(s_);
  }
}

// Worked mapping: stored 0 and 2 show the system choice and store 0 after OK, 1 shows none and 3
// shows own; name fields are enabled only for own, user fields only for own with authentication.
TEST_F(GeneralSheetTest, ProxyFieldsFollowTheChoice) {
  // auth is the stored authentication flag; userEnabled is checked on the password field.
  const struct {
    int stored;
    int radio;
    int auth;
    bool nameEnabled, userEnabled;
    int storedAfter;
  } cases[] = {
      {0, IDC_PROXY_SYSTEM, 0, false, false, 0}, {1, IDC_PROXY_NONE, 1, false, false, 1},
      {2, IDC_PROXY_SYSTEM, 0, false, false, 0}, {3, IDC_PROXY_OWN, 0, true, false, 3},
      {3, IDC_PROXY_OWN, 1, true, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " auth " + std::to_string(c.auth));
    s_ = before_;
    s_.UseHTTPProxy = c.stored;
    s_.ProxyAuthentification = c.auth;
    kelsettings::CopyTextField(s_.ProxyName, "proxy.example.net");
    kelsettings::CopyTextField(s_.ProxyUserName, "me");
    kelsettings::CopyTextField(s_.ProxyPassword, "secret");
    RunAlone<CProxyTab>(s_, [&](CProxyTab& p) {
      EXPECT_EQ(p.IsDlgButtonChecked(c.radio), UINT(BST_CHECKED));
      EXPECT_EQ(p.GetDlgItem(IDC_PROXY_NAME)->IsWindowEnabled() != 0, c.nameEnabled);
      EXPECT_EQ(p.GetDlgItem(IDC_PROXY_PASSWORD)->IsWindowEnabled() != 0, c.userEnabled);
      EXPECT_EQ(p.GetDlgItemText(IDC_PROXY_PASSWORD), "secret");
    });
    // Stored 2 comes back as 0, the value of the system choice.
    EXPECT_EQ(+s_.UseHTTPProxy, c.storedAfter);
    // Disabled fields keep their text, and OK stores it.
    EXPECT_STREQ(s_.ProxyUserName, "me");
    EXPECT_STREQ(s_.ProxyPassword, "secret");
  }
}

// Pictures of every page of the sheet and of the freedb and CD Player
// pages for a look by eye, written into the folder that KEL_SCREENSHOTS
// names.
TEST_F(GeneralSheetTest, Screenshots) {
  // Skipped unless the variable names a folder, so normal runs write no files.
  const char* out = std::getenv("KEL_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "KEL_SCREENSHOTS names no folder";
  const std::string folder = out;
  // Processes pending events first so the page is laid out and painted before the window is
  // grabbed; a failed save fails the test.
  const auto save = [folder](QWidget* w, const std::string& name) {
    QApplication::processEvents();
    EXPECT_TRUE(w->window()->grab().save(QString::fromStdString(folder + "/" + name + ".png")));
  };
  // Finds a nested sheet by its title, as in the first test.
  const auto inner = [](const char* title) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == title) return dynamic_cast<CPropertySheet*>(CWnd::FromWidget(w));
    return static_cast<CPropertySheet*>(nullptr);
  };
  std::vector<Step> steps;
  const char* names[] = {"general", "user-interface", "output-file", "cd-database", "proxy"};
  for (int i = 0; i < 5; ++i)
    steps.push_back(At(i, [save, i, names](CPropertyPage& p) { save(p.GetWidget(), std::string("settings-") + names[i]); }));
  for (int line : {2, 0}) {
    const char* title = line == 2 ? "freedb Database" : "Windows CD-Player Database";
    // Captures line by value, because the step runs after the loop has moved on.
    steps.push_back(At(3, [line](CPropertyPage& p) {
      dynamic_cast<CListBox*>(p.GetDlgItem(IDC_DB_SELECTED))->SetCurSel(line);
      Command(p, IDC_DB_SELECTED, LBN_SELCHANGE);
      p.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_DB_SETTINGS, BN_CLICKED), 0);
    }));
    steps.push_back({[inner, title] { return inner(title) && inner(title)->GetActivePage(); },
                     [inner, title, save, line] {
                       save(inner(title)->GetActivePage()->GetWidget(), line == 2 ? "settings-freedb" : "settings-cdplayer");
                       inner(title)->PressButton(IDCANCEL);
                     }});
  }
  // Own proxy with authentication enables every proxy field for the last picture.
  steps.push_back(At(4, [save](CPropertyPage& p) {
    Choose(p, IDC_PROXY_NONE, IDC_PROXY_OWN, IDC_PROXY_OWN);
    Toggle(p, IDC_PROXY_AUTH);
    save(p.GetWidget(), "settings-proxy-own");
  }));
  steps.push_back(Press(IDCANCEL));
  Run(steps);
}

}  // namespace
