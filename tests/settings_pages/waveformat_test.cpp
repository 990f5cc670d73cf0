// The sheet "Select Wave Format" through its real pages: the integrated
// writer's configuration sheet, a codec driver's formats, a plug-in's modes,
// and what Cancel and OK leave in the settings record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <cstdlib>
#include <cstring>

#include "copy/outputname.h"
#include "pages/waveformattab.h"
#include "copy/plugin.h"
#include "platform/ui/resources.h"
#include "resources/formatpages_ids.h"
#include "tests/settings_pages/pages_fixture.h"

namespace {

using pagetest::BoxRecorder;
using pagetest::Script;
using pagetest::Step;

using pagetest::Choose;
using pagetest::EntryNamed;
using pagetest::OpenSheet;
using pagetest::Page;
using pagetest::Select;

// Each test runs the real wave format sheet over its own cleared record, with the plug-in folder
// set and a separate codec list installed for copies.
class WaveFormatTest : public testing::Test {
 protected:
  void SetUp() override {
    CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
    // Cleared so plug-ins answer normally unless a test sets the variable itself.
    unsetenv("KEL_FAULTY_PLUGIN");
    kelsettings::ClearSettings(s_);
    s_.Frequency = 4;
    s_.Bits = 16;
    s_.Channels = 2;
    s_.MaxLevel = 32000;
    before_ = s_;
    // The list that copies read: the pages never enumerate into it.
    SetProgramCodecList(&program_);
  }
  void TearDown() override {
    SetProgramCodecList(nullptr);
    CPlugInEnum::SetFolderForTests("");
    unsetenv("KEL_FAULTY_PLUGIN");
  }
  // The Wave Format page of the open sheet.
  static CPropertyPage* Format() { return Page("Select Wave Format", 0); }
  // Unlike Showing, this ignores open message boxes; it only needs the page to exist and be
  // visible.
  static bool FormatShows() { return Format() && Format()->GetWidget()->isVisible(); }
  INT_PTR Run(std::vector<Step> steps) {
    Script script(std::move(steps));
    // RunWaveFormatSheet blocks in the sheet's modal loop, and the steps fire from within it.
    const INT_PTR r = RunWaveFormatSheet(nullptr, &s_);
    EXPECT_TRUE(script.Done());
    return r;
  }
  Step Outer(int button) {
    // Waits until neither inner sheet is open, so the outer button is never pressed under an inner
    // sheet.
    return {[] { return FormatShows() && !OpenSheet("Configure Wave Format") && !OpenSheet("Set Compression Settings"); },
            [button] { OpenSheet("Select Wave Format")->PressButton(button); }};
  }
  bool Same(const TSettings& a, const TSettings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

  CAcmCodecList program_;
  TSettings s_, before_;
};

TEST_F(WaveFormatTest, TheIntegratedWritersSubSheetTakesEffectOnlyWithTheOuterSheet) {
  for (int outer : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(outer == IDOK ? "outer OK" : "outer Cancel");
    // Each pass starts from the same record.
    s_ = before_;
    std::string first, after;
    bool aboutEnabled = true;
    Run({{FormatShows,
          [&] {
            first = Format()->GetDlgItemText(IDC_FORMAT_DESCRIPTION);
            aboutEnabled = Format()->GetDlgItem(IDC_ABOUT_PLUGIN)->IsWindowEnabled();
            // Posted so the inner sheet opens from the outer sheet's own loop and not inside this
            // step.
            Format()->PostMessage(WM_COMMAND, MAKEWPARAM(IDC_CONFIGURE, BN_CLICKED), 0);
          }},
         {[] { return OpenSheet("Configure Wave Format") != nullptr; },
          [] {
            Choose(*Page("Configure Wave Format", 0), IDC_RATE_22050);
            Choose(*Page("Configure Wave Format", 1), IDC_BITS_8);
            Choose(*Page("Configure Wave Format", 2), IDC_MONO_MIXED);
            CPropertyPage* header = Page("Configure Wave Format", 3);
            EXPECT_EQ(header->GetDlgItemText(IDC_WRITE_RAW), "Write &RAW files (*.RAW)");
            // The inner OK only changes the page's description; the record itself changes only
            // when the outer sheet is accepted.
            OpenSheet("Configure Wave Format")->PressButton(IDOK);
          }},
         {[] { return FormatShows() && !OpenSheet("Configure Wave Format"); },
          [&] { after = Format()->GetDlgItemText(IDC_FORMAT_DESCRIPTION); }},
         Outer(outer)});
    EXPECT_EQ(first, "44100 Hz; 16 Bit; Stereo");
    EXPECT_FALSE(aboutEnabled);
    EXPECT_EQ(after, "22050 Hz; 8 Bit; Mono");
    if (outer == IDCANCEL) {
      // With the outer Cancel, nothing of the inner sheet reaches the record.
      EXPECT_TRUE(Same(s_, before_));
    } else {
      TSettings expected = before_;
      expected.Frequency = 2;
      expected.Bits = 8;
      expected.Channels = 1;
      // Opening the Normalize page was not needed: only shown pages apply.
      EXPECT_TRUE(Same(s_, expected));
      EXPECT_EQ(OutputDivisor(s_), 8.0);
    }
  }
}

TEST_F(WaveFormatTest, ACodecFormatIsChosenInItsOwnListAndNamesMp3) {
  std::string description, mp3Text;
  int entry = -1;
  Run({{FormatShows,
        [&] {
          // EntryNamed matches by the start of the entry's text.
          entry = EntryNamed(*Format(), "MPEG Layer-3");
          ASSERT_GT(entry, 0);
          Select(*Format(), entry);
          description = Format()->GetDlgItemText(IDC_FORMAT_DESCRIPTION);
          // Choosing another entry marks the page modified.
          EXPECT_TRUE(Format()->IsModified());
          Format()->PostMessage(WM_COMMAND, MAKEWPARAM(IDC_CONFIGURE, BN_CLICKED), 0);
        }},
       {[] { return OpenSheet("Set Compression Settings") != nullptr; },
        [&] {
          CPropertyPage* modes = Page("Set Compression Settings", 0);
          // The chosen codec offers more than one mode.
          EXPECT_GT(dynamic_cast<CComboBox*>(modes->GetDlgItem(IDC_MODE_LIST))->GetCount(), 1);
          CPropertyPage* header = Page("Set Compression Settings", 2);
          mp3Text = header->GetDlgItemText(IDC_WRITE_RAW);
          Choose(*header, IDC_WRITE_RAW);
          OpenSheet("Set Compression Settings")->PressButton(IDOK);
        }},
       Outer(IDOK)});
  EXPECT_NE(description.find(" in low Quality"), std::string::npos) << description;
  EXPECT_EQ(mp3Text, "Write MP3 files (*.MP3)");
  // The record stores the list entry's index as Driver.
  EXPECT_EQ(+s_.Driver, entry);
  EXPECT_EQ(+s_.Mode, 0);
  EXPECT_EQ(+s_.WriteRAWFormat, 1);
  // The pages enumerate into a list of their own, so the copies' list stays empty.
  EXPECT_EQ(program_.m_nFormats, 0);  // the copies' list was not touched
  std::lock_guard<std::recursive_mutex> lock(program_.m_Lock);
  // The list entry is one above the driver's index, so entry 3 would mean driver 2.
  program_.EnumFormats(s_.Driver - 1);
  EXPECT_EQ(program_.FormatTag(s_.Mode), static_cast<uint32_t>(WAVE_FORMAT_MPEGLAYER3));
  char name[260];
  // The file extension follows the chosen format and the raw-file setting.
  BuildOutputFileName("/tmp/", "x", s_, name);
  EXPECT_STREQ(name, "/tmp/x.mp3");
}

TEST_F(WaveFormatTest, APlugInsModeIsChosenAndItsTextsAreReadWithinTheirFields) {
  // Set beforehand, so the test can prove that choosing the plug-in clears it.
  s_.WriteRAWFormat = 1;
  before_ = s_;
  int entry = -1;
  std::string name, description;
  Run({{FormatShows,
        [&] {
          entry = EntryNamed(*Format(), "NNNN");
          ASSERT_GT(entry, 0);
          name = dynamic_cast<CComboBox*>(Format()->GetDlgItem(IDC_FORMAT_LIST))->GetLBText(entry);
          Select(*Format(), entry);
          description = Format()->GetDlgItemText(IDC_FORMAT_DESCRIPTION);
          EXPECT_TRUE(Format()->GetDlgItem(IDC_ABOUT_PLUGIN)->IsWindowEnabled());
        }},
       Outer(IDOK)});
  // A name that fills its field: read within it, nothing behind it.
  EXPECT_GE(name.size(), 127u);
  // The long name is read only as far as its field allows: 127 or 128 N's, with nothing after
  // them.
  EXPECT_LE(name.size(), 128u);
  EXPECT_EQ(name.find_first_not_of('N'), std::string::npos);
  EXPECT_EQ(description, "Raw PCM");
  // Plug-in entries are numbered after all the codec drivers.
  EXPECT_GT(+s_.Driver, program_.m_nDrivers);
  EXPECT_EQ(+s_.Mode, 0);
  EXPECT_EQ(+s_.WriteRAWFormat, 0);
  CPlugInEnum finder;
  // FindById returns an object the caller must delete.
  CPlugIn* plugIn = finder.FindById(static_cast<uint32_t>(s_.PlugInUniqueID));
  ASSERT_NE(plugIn, nullptr);
  delete plugIn;
}

TEST_F(WaveFormatTest, APlugInThatNoLongerAnswersCannotBeApplied) {
  BoxRecorder boxes;
  std::string description;
  bool about = true, configure = true, stillOpen = false;
  Run({{FormatShows,
        [&] {
          const int entry = EntryNamed(*Format(), "NNNN");
          ASSERT_GT(entry, 0);
          // Set after the list was built, so the entry is found; the plug-in then fails once it is
          // selected.
          setenv("KEL_FAULTY_PLUGIN", "info", 1);
          Select(*Format(), entry);
          description = Format()->GetDlgItemText(IDC_FORMAT_DESCRIPTION);
          about = Format()->GetDlgItem(IDC_ABOUT_PLUGIN)->IsWindowEnabled();
          configure = Format()->GetDlgItem(IDC_CONFIGURE)->IsWindowEnabled();
        }},
       Outer(IDOK), {[] { return FormatShows(); }, [&] { stillOpen = true; }}, Outer(IDCANCEL)});
  EXPECT_EQ(description, AfxLoadString(IDS_NO_CODEC_OPTIONS));
  EXPECT_FALSE(about);
  EXPECT_FALSE(configure);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], AfxLoadString(IDS_NO_CODEC_OPTIONS));
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(Same(s_, before_));
}

// About, clicked with the mouse for the FLAC plug-in: a box with the
// plug-in's name and version.
TEST_F(WaveFormatTest, TheFlacPlugInsAboutShowsItsNameAndVersion) {
  BoxRecorder boxes;
  bool enabled = false;
  Run({{FormatShows,
        [&] {
          const int entry = EntryNamed(*Format(), "FLAC Encoder");
          ASSERT_GT(entry, 0);
          Select(*Format(), entry);
          CWnd* about = Format()->GetDlgItem(IDC_ABOUT_PLUGIN);
          enabled = about->IsWindowEnabled();
          QWidget* button = about->GetWidget();
          QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        }},
       Outer(IDCANCEL)});
  EXPECT_TRUE(enabled);
  ASSERT_EQ(boxes.texts.size(), 1u) << "About shows a box";
  // rfind with position 0 tests that the text starts with this prefix; the libFLAC version follows
  // it.
  EXPECT_EQ(boxes.texts[0].rfind("FLAC Encoder 1.0\n\nFree Lossless Audio Codec, libFLAC ", 0), 0u) << boxes.texts[0];
  EXPECT_TRUE(Same(s_, before_));
}

TEST_F(WaveFormatTest, StoredValuesOutOfRangeIndexNothing) {
  const struct {
    int32_t driver, mode;
    const char* description;
  } cases[] = {{-5, 0, "44100 Hz; 16 Bit; Stereo"}, {2, 100000, nullptr}, {2, -1, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    s_ = before_;
    s_.Driver = c.driver;
    s_.Mode = c.mode;
    const TSettings stored = s_;
    std::string description;
    Run({{FormatShows, [&] { description = Format()->GetDlgItemText(IDC_FORMAT_DESCRIPTION); }}, Outer(IDCANCEL)});
    EXPECT_EQ(description, c.description ? c.description : AfxLoadString(IDS_NO_CODEC_OPTIONS));
    // Values that index nothing are left in the record as they were when the sheet is cancelled.
    EXPECT_TRUE(Same(s_, stored));
  }
}

}  // namespace

namespace {

// Pictures of every page of the sheet and of both configuration sheets for a
// look by eye, written into the folder that KEL_SCREENSHOTS names.
TEST_F(WaveFormatTest, Screenshots) {
  const char* out = std::getenv("KEL_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "KEL_SCREENSHOTS names no folder";
  const std::string folder = out;
  auto shoot = [folder](const char* sheet, int pages, const char* name) {
    for (int i = 0; i < pages; ++i) {
      CPropertyPage* p = Page(sheet, i);
      // Lets the page that Page() just made active paint before it is grabbed.
      QApplication::processEvents();
      p->GetWidget()->window()->grab().save(QString::fromStdString(folder + "/" + name + "-" + std::to_string(i) + ".png"));
    }
  };
  auto configure = [](int entry) {
    return Step{FormatShows, [entry] {
                  if (entry >= 0) Select(*Format(), entry);
                  Format()->PostMessage(WM_COMMAND, MAKEWPARAM(IDC_CONFIGURE, BN_CLICKED), 0);
                }};
  };
  s_.Normalize = 1;
  Run({{FormatShows, [&] { shoot("Select Wave Format", 3, "wave-format"); }},
       {FormatShows, [] { OpenSheet("Select Wave Format")->SetActivePage(0); }},
       configure(-1),
       {[] { return OpenSheet("Configure Wave Format") != nullptr; },
        [&] {
          shoot("Configure Wave Format", 4, "configure-wave");
          OpenSheet("Configure Wave Format")->PressButton(IDCANCEL);
        }},
       {[] { return FormatShows() && !OpenSheet("Configure Wave Format"); },
        [] { Select(*Format(), EntryNamed(*Format(), "MPEG Layer-3")); }},
       {FormatShows, [&] { shoot("Select Wave Format", 1, "wave-format-mp3"); }},
       configure(-1),
       {[] { return OpenSheet("Set Compression Settings") != nullptr; },
        [&] {
          shoot("Set Compression Settings", 3, "compression");
          OpenSheet("Set Compression Settings")->PressButton(IDCANCEL);
        }},
       {[] { return FormatShows() && !OpenSheet("Set Compression Settings"); },
        [] { Select(*Format(), EntryNamed(*Format(), "NNNN")); }},
       configure(-1),
       {[] { return OpenSheet("Set Compression Settings") != nullptr; },
        [&] {
          shoot("Set Compression Settings", 1, "plugin-modes");
          OpenSheet("Set Compression Settings")->PressButton(IDCANCEL);
        }},
       Outer(IDCANCEL)});
}

}  // namespace
