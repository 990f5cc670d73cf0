// What the settings pages choose is what the next copy writes.
#include "tests/support/copy_fixture.h"

namespace {

using namespace copytest;

// ---- what the settings pages choose is what the next copy writes ------------

using pagetest::Choose;
using pagetest::EntryNamed;
using pagetest::OpenSheet;
using pagetest::Page;
using pagetest::Script;
using pagetest::Select;
using pagetest::Step;

// Page index 0 of the "Select Wave Format" sheet; it is null while that sheet is not open, which
// FormatShows checks first.
CPropertyPage* FormatPage() { return Page("Select Wave Format", 0); }
// True only while the main format page is visible and neither sub-sheet covers it, so steps
// guarded by this act on the main sheet and never while Configure's sub-sheet is up.
bool FormatShows() {
  return FormatPage() && FormatPage()->GetWidget()->isVisible() && !OpenSheet("Configure Wave Format") &&
         !OpenSheet("Set Compression Settings");
}
// Each Step pairs a readiness test with an action; this one presses a button on the main sheet
// once it shows, and IDOK there closes it and commits the chosen format.
Step FormatSheet(int button) {
  return {FormatShows, [button] { OpenSheet("Select Wave Format")->PressButton(button); }};
}
// Configure of the chosen entry: its sub-sheet opens.
Step Configure() {
  // Posted rather than sent, so this step returns before the modal sub-sheet that the click opens
  // runs its own loop.
  return {FormatShows, [] { FormatPage()->PostMessage(WM_COMMAND, MAKEWPARAM(IDC_CONFIGURE, BN_CLICKED), 0); }};
}
// Waits until the named sub-sheet is open, runs act on its pages, then presses that sheet's OK;
// act must leave the sheet open, because OpenSheet is looked up again afterwards.
Step InSubSheet(const char* sheet, std::function<void()> act) {
  return {[sheet] { return OpenSheet(sheet) != nullptr; },
          [sheet, act] {
            act();
            OpenSheet(sheet)->PressButton(IDOK);
          }};
}
void ChooseMode(const char* sheet, int mode) {
  CPropertyPage* modes = Page(sheet, 0);
  // SetCurSel alone sends no notification, so the CBN_SELCHANGE below is needed for the page to
  // take the new mode.
  dynamic_cast<CComboBox*>(modes->GetDlgItem(IDC_MODE_LIST))->SetCurSel(mode);
  modes->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MODE_LIST, CBN_SELCHANGE), 0);
}

// The output file page over the program's settings: both patterns typed into
// the pattern editor, then OK.
void SetPatternsOnThePage(TSettings& settings, const char* path, const char* file) {
  CSettingsSheet sheet("Output", &settings);
  CWavefileTab page;
  page.m_pSettings = sheet.Work();
  sheet.AddPage(&page);
  // Finds the visible top-level pattern editor by the start of its title; null when none is open.
  auto editor = []() -> CWnd* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle().startsWith("Edit extended")) return CWnd::FromWidget(w);
    return nullptr;
  };
  // Each click waits for the page to show with no editor on top, so the second editor opens only
  // after the first one closed.
  auto showing = [&page, editor] { return page.WasCreated() && page.GetWidget()->isVisible() && !editor(); };
  // Two steps per pattern: click the page button that opens the editor, then type the text into
  // its pattern field and confirm with OK.
  auto edit = [&](int button, const char* text) {
    return std::vector<Step>{
        {showing, [&page, button] { page.PostMessage(WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }},
        {[editor] { return editor() != nullptr; },
         [editor, text] {
           CWnd* dlg = editor();
           qobject_cast<QLineEdit*>(dlg->GetDlgItem(IDC_PATTERN)->GetWidget())->setText(text);
           pagetest::Press(*dlg, IDOK);
         }}};
  };
  std::vector<Step> steps = edit(IDC_EDIT_PATH, path);
  for (Step& st : edit(IDC_EDIT_FILENAME, file)) steps.push_back(st);
  steps.push_back({showing, [&sheet] { sheet.PressButton(IDOK); }});
  Script script(std::move(steps));
  // The script's steps must all run while the sheet is modal; Done checks that none was left
  // waiting.
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_TRUE(script.Done());
}

TEST_F(CopyJob, WhatThePagesChooseIsWhatTheNextCopyWrites) {
  if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  const std::vector<uint8_t> audio = TrackAudio(1);
  // 176400 bytes a second is 44100 Hz × 2 channels × 2 bytes, so the track's byte count over it is
  // its length in seconds.
  const double seconds = double(audio.size()) / 176400.0;
  auto probe = [](const std::string& file) {
    return Shell("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:format=duration "
                 "-of default=nw=1 '" + file + "'");
  };
  const struct Case {
    const char* what;
    // Steps run on the format sheet, after which FormatSheet(IDOK) is appended to confirm the
    // choice.
    std::vector<Step> choose;  // on the sheet "Select Wave Format", before its OK
    const char* extension;
    const char* stream;        // what ffprobe reads, or null: the file is the track's bytes
    // 0 leaves the ratio unchecked (see the test at the start of the loop body).
    double ratio;
  } cases[] = {
      {"22050 Hz, 8 bit, mono",
       {Configure(), InSubSheet("Configure Wave Format",
                                                       [] {
                                                         // Halving the rate, the sample size and the channels
                                                         // each divides 176400 bytes a second by 2: 22050
                                                         // bytes a second, a ratio of 8.
                                                         Choose(*Page("Configure Wave Format", 0), IDC_RATE_22050);
                                                         Choose(*Page("Configure Wave Format", 1), IDC_BITS_8);
                                                         Choose(*Page("Configure Wave Format", 2), IDC_MONO_MIXED);
                                                       })},
       ".wav", "codec_name=pcm_u8\nsample_rate=22050\nchannels=1", 8.0},
      {"raw file",
       {Configure(),
        InSubSheet("Configure Wave Format", [] { Choose(*Page("Configure Wave Format", 3), IDC_WRITE_RAW); })},
       ".raw", nullptr, 1.0},
      {"an MP3 codec format",
       {{FormatShows, [] { Select(*FormatPage(), EntryNamed(*FormatPage(), "MPEG Layer-3")); }},
        Configure(),
        InSubSheet("Set Compression Settings",
                   [] {
                     // For an MP3 format, the raw checkbox on the third page is labelled with
                     // IDS_WRITE_MP3, and checking it gives the ".mp3" extension this case
                     // expects.
                     CPropertyPage* header = Page("Set Compression Settings", 2);
                     EXPECT_EQ(header->GetDlgItemText(IDC_WRITE_RAW), AfxLoadString(IDS_WRITE_MP3));
                     Choose(*header, IDC_WRITE_RAW);
                   })},
       ".mp3", "codec_name=mp3", 0},
      {"a mode of the test plug-in",
       {{FormatShows, [] { Select(*FormatPage(), EntryNamed(*FormatPage(), "NNNN")); }},
        Configure(),
        InSubSheet("Set Compression Settings", [] { ChooseMode("Set Compression Settings", 0); })},
       ".pcm", nullptr, 1.0},
  };
  // Copied so that each case starts from the same settings, which are restored before every case.
  const TSettings start = app_->m_settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->m_settings = start;
    // The expected path built after the copy, disc-title folder and "01-" plus track title, is
    // what these two patterns must yield.
    SetPatternsOnThePage(app_->m_settings, "%T\\", "%U-%N");
    EXPECT_STREQ(app_->m_settings.PathOpt, "%T\\");
    EXPECT_STREQ(app_->m_settings.FileOpt, "%U-%N");
    std::vector<Step> steps = c.choose;
    steps.push_back(FormatSheet(IDOK));
    {
      Script script(std::move(steps));
      // SendMessage returns only after the modal format sheet closes, so the script's steps must
      // be done by then.
      frame_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_WAVE_FORMAT, 0), 0);
      EXPECT_TRUE(script.Done());
    }
    if (c.ratio > 0) {
      EXPECT_EQ(app_->m_dCompressionRatio, c.ratio);
    }
    Seen seen = Copy({0});
    ExpectDriveReleased();
    ASSERT_FALSE(seen.lines.empty());
    EXPECT_EQ(seen.lines.back(), "Copy completed.") << (seen.boxes.empty() ? "" : seen.boxes[0]);
    const std::string file = out_->path() + "/" + keldisc::SafeName(keldev::SampleDiscTitle()) + "/" +
                             keldisc::SafeName("01-" + keldev::SampleTrackTitle(1)) + c.extension;
    const std::vector<std::string> files = OutputFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(out_->path() + "/" + files[0], file);
    // A null stream means the file holds the track's bytes unchanged, as for the raw file and the
    // test plug-in's mode.
    if (c.stream) {
      const std::string streams = probe(file);
      EXPECT_NE(streams.find(c.stream), std::string::npos) << streams;
      const size_t at = streams.find("duration=");
      ASSERT_NE(at, std::string::npos) << streams;
      EXPECT_NEAR(std::atof(streams.c_str() + at + 9), seconds, 0.1);
    } else {
      EXPECT_EQ(ReadBytes(file), audio) << "the track's audio byte for byte";
    }
    std::error_code ec;
    // Removing the disc folder keeps the next case's OutputFiles at exactly one file.
    std::filesystem::remove_all(out_->path() + "/" + keldisc::SafeName(keldev::SampleDiscTitle()), ec);
  }
  CPlugInEnum::SetFolderForTests("");
}

// The format sheet, opened while a copy writes through a codec, switches the
// program's codec list to another driver; the copy's writer reads a list of
// its own, so its file comes out whole.
TEST_F(CopyJob, SwitchingCodecDriversWhileACodecCopyWritesLeavesItsFileWhole) {
  if (access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "ffprobe is not installed";
  int format = 0, adpcmFormat = 0;
  const int mp3 = CodecDriver(*app_, WAVE_FORMAT_MPEGLAYER3, &format);
  const int adpcm = CodecDriver(*app_, WAVE_FORMAT_IMA_ADPCM, &adpcmFormat);
  ASSERT_GE(mp3, 0);
  ASSERT_GE(adpcm, 0);
  TSettings& s = app_->m_settings;
  s.Driver = mp3 + 1;
  s.Mode = format;
  // Fills the program's own codec list with the MP3 driver's formats before the copy starts.
  app_->m_acmCodecs.EnumFormats(mp3);
  keldev::DriveFaults faults;
  // Slows the drive so that the copy is still running while the format sheet is in use.
  faults.slowX = 4;  // the copy lasts while the sheet is used
  Drive()->SetFaults(faults);
  Answers answers;
  bool switched = false, copying = false;
  // duringCopy can be called repeatedly; switched limits the sheet to one opening, and copying
  // records that a copy job was running at that moment.
  answers.duringCopy = [&](CCopyProgressDlg*) {
    if (switched) return;
    switched = true;
    copying = RunningCopyJobs() > 0;
    // Selecting ADPCM, MP3, then ADPCM again switches the program's list between drivers several
    // times and ends on ADPCM, which the settings must keep.
    Script script({{FormatShows, [&] { Select(*FormatPage(), adpcm + 1); }},
                   {FormatShows, [&] { Select(*FormatPage(), mp3 + 1); }},
                   {FormatShows, [&] { Select(*FormatPage(), adpcm + 1); }},
                   FormatSheet(IDOK)});
    frame_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_WAVE_FORMAT, 0), 0);
    EXPECT_TRUE(script.Done());
  };
  Seen seen = Copy({1}, answers);
  Drive()->SetFaults({});
  EXPECT_TRUE(switched);
  EXPECT_TRUE(copying) << "the sheet was used while the copy ran";
  EXPECT_EQ(+s.Driver, adpcm + 1);
  ExpectDriveReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.") << (seen.boxes.empty() ? "" : seen.boxes[0]);
  // The file must still be MP3 with track 2's full length, although the settings now name ADPCM.
  const std::string wav = OutputName(2);
  const std::string probe = Shell("ffprobe -v error -show_entries stream=codec_name:format=duration -of default=nw=1 '" +
                                  wav + "'");
  EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
  const size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  EXPECT_NEAR(std::atof(probe.c_str() + at + 9), double(TrackAudio(2).size()) / 176400.0, 0.1);
  std::vector<uint8_t> file = ReadBytes(wav);
  ASSERT_GT(file.size(), 60u);
  // The "fmt " chunk's size sits at bytes 16-17; 12 bytes of RIFF header plus its own 8-byte
  // header give 20, so a 30-byte fmt body puts "fact" at 50.
  const size_t fact = 20 + (file[16] | file[17] << 8);
  ASSERT_EQ(std::memcmp(file.data() + fact, "fact", 4), 0);
  // The fact count follows the chunk's 8-byte header; 16-bit stereo frames are 4 bytes each, so it
  // equals the track's bytes divided by 4.
  EXPECT_EQ(uint32_t(file[fact + 8] | file[fact + 9] << 8 | file[fact + 10] << 16 | uint32_t(file[fact + 11]) << 24),
            TrackAudio(2).size() / 4);
}

}  // namespace
