// The tabs of every settings sheet show whole, in English and in each
// language module: none cut short, none behind the tab bar's scroll
// buttons.
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <memory>

#include "copy/outputname.h"
#include "pages/generalsheet.h"
#include "pages/waveformattab.h"
#include "copy/plugin.h"
#include "platform/os/kelos.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/ui/propsheet.h"
#include "platform/ui/resources.h"
#include "resources/formatpages_ids.h"
#include "settings/settingsstore.h"
#include "tests/platform/sandbox.h"
#include "tests/settings_pages/pages_fixture.h"

namespace {

using pagetest::Script;
using pagetest::Step;

class SheetTabsTest : public testing::Test {
 protected:
  void SetUp() override {
    kelprofile::ResetForTests();
    // XDG_CONFIG_HOME points at the temporary folder, so UseProgramProfile and the loads below
    // look for the profile there and not in the running user's configuration.
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
    kelsettings::UseProgramProfile();
    kelsettings::LoadSettings(s_);
    kelsettings::LoadOutputFolders(s_);
    CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
    SetProgramCodecList(&codecs_);
    // main installs the English resources before the tests run; each language below swaps the
    // source, and TearDown puts this one back so later tests see English again.
    english_ = AfxGetResourceSource();
  }
  void TearDown() override {
    AfxSetResourceSource(english_);
    SetProgramCodecList(nullptr);
    CPlugInEnum::SetFolderForTests("");
    kelprofile::ResetForTests();
    kelprofile::SetRegistryKey(nullptr);
    kelprofile::SetProfileName(nullptr);
  }

  // The sheet that is open now, the one above `below` when given.
  static CPropertySheet* Open(QWidget* below = nullptr) {
    // ActiveModal skips `below`, so with the outer sheet given this finds the sheet opened above
    // it.
    QWidget* w = pagetest::ActiveModal(below);
    // While a message box is open this returns null, so no step mistakes a box for a sheet; a
    // modal that is not a property sheet also gives null through the dynamic_cast.
    return w && !pagetest::BoxOpen() ? dynamic_cast<CPropertySheet*>(CWnd::FromWidget(w)) : nullptr;
  }
  void Check(CPropertySheet& sheet) {
    const std::string title = sheet.GetWidget()->windowTitle().toStdString();
    // Comparing against an empty vector makes a failure print every tab that does not fit with its
    // reason, and the streamed title names the sheet.
    EXPECT_EQ(pagetest::TabsThatDoNotFit(sheet), std::vector<std::string>{}) << title;
    // Counted so the test can prove every expected sheet really opened; a sheet that never showed
    // leaves the count short.
    ++checked_;
  }
  // Runs a sheet: checks it, and when `opener` is given, the sheet that the
  // page action opens from it.
  void Run(const std::function<void()>& run, std::function<void(CPropertySheet&)> opener = nullptr) {
    std::vector<Step> steps;
    // The steps are copied into the Script and run later, so the outer sheet's widget is shared
    // through this slot: the first step fills it, and the later conditions use it to tell the
    // outer sheet from the inner one.
    auto outer = std::make_shared<QWidget*>(nullptr);
    steps.push_back({[] { return Open() != nullptr; }, [this, outer, opener] {
                       CPropertySheet* sheet = Open();
                       *outer = sheet->GetWidget();
                       Check(*sheet);
                       // Without an opener the sheet is simply cancelled; with one, the opener
                       // must cause the inner sheet to open, and the outer sheet stays up.
                       if (opener) opener(*sheet);
                       else sheet->PressButton(IDCANCEL);
                     }});
    if (opener) {
      // Ready only once a sheet other than the outer one is the active modal, that is, once the
      // inner sheet has opened.
      steps.push_back({[outer] { return Open(*outer) != nullptr; }, [this, outer] {
                         CPropertySheet* inner = Open(*outer);
                         Check(*inner);
                         inner->PressButton(IDCANCEL);
                       }});
      // Ready only when the outer sheet is the active modal again, that is, after the inner sheet
      // has closed; only then is the outer sheet cancelled.
      steps.push_back({[outer] { return Open() && Open()->GetWidget() == *outer; },
                       [] { Open()->PressButton(IDCANCEL); }});
    }
    // The Script must exist before run(), because run() blocks in the sheet's modal loop and the
    // steps fire from inside it; Done is false if any condition never came true.
    Script script(std::move(steps));
    run();
    EXPECT_TRUE(script.Done());
  }

  kt::TempDir config_;
  TSettings s_;
  CAcmCodecList codecs_;
  const CResourceSource* english_ = nullptr;
  int checked_ = 0;
};

TEST_F(SheetTabsTest, EverySheetsTabsShowWholeInEveryLanguage) {
  std::vector<const char*> languages = {"English"};
  // Five modules plus English: six passes through the loop.
  for (const char* m : pagetest::kLanguageModules) languages.push_back(m);
  for (const char* language : languages) {
    SCOPED_TRACE(language);
    std::unique_ptr<CResourceSource> module;
    // Pointer comparison: only the first entry, the English one, loads no module.
    if (language != languages[0]) {
      module = pagetest::LanguageResources(language);
      ASSERT_NE(module, nullptr);
    }
    // A null module cannot occur here after the ASSERT; English passes use the saved source.
    AfxSetResourceSource(module ? module.get() : english_);
    // Reset per language, so the count below covers only this language's sheets.
    checked_ = 0;
    Run([&] { RunGeneralSettingsSheet(nullptr, &s_); });
    // The wave format sheet with the integrated writer's sheet, and with a
    // codec's compression sheet.
    Run([&] { RunWaveFormatSheet(nullptr, &s_); },
        [](CPropertySheet& sheet) {
          // The Configure command is sent to page 0, so that page is made the active one first.
          sheet.SetActivePage(0);
          // Posted rather than sent, so this step returns and the inner sheet opens from the outer
          // sheet's own message loop.
          sheet.GetPage(0)->PostMessage(WM_COMMAND, MAKEWPARAM(IDC_CONFIGURE, BN_CLICKED), 0);
        });
    Run([&] { RunWaveFormatSheet(nullptr, &s_); },
        [](CPropertySheet& sheet) {
          sheet.SetActivePage(0);
          CPropertyPage& format = *sheet.GetPage(0);
          // EntryNamed gives -1 when no entry starts with the prefix; the test also requires that
          // the match is not the first entry.
          const int mp3 = pagetest::EntryNamed(format, "MPEG Layer-3");
          // A failing ASSERT returns only from this lambda; the command is then never posted, so
          // the inner step never becomes ready and Done also fails.
          ASSERT_GT(mp3, 0);
          pagetest::Select(format, mp3);
          format.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_CONFIGURE, BN_CLICKED), 0);
        });
    // Five per language: the general sheet, the wave format sheet twice, and the two inner sheets.
    EXPECT_EQ(checked_, 5);
  }
}

}  // namespace
