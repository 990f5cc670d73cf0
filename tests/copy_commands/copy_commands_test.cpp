// The checks before a copy starts: output file names, output folders, the
// free-space rule against a stand-in drive, and the overwrite question.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "copy/outputname.h"
#include "copy/overwritedlg.h"
#include "platform/path/path.h"
#include "platform/ui/winapp.h"
#include "tests/platform/sandbox.h"
#include "tests/support/drive_fixture.h"
#include "tests/ui/shown_text.h"
#include "tests/ui/ui_fixture.h"

namespace {

// Returns cleared settings with only the output format set. The frequency is a code rather than
// Hz: the free-space cases label 1 as 11025 Hz, 2 as 22050 Hz and 4 as 44.1 kHz, so the defaults
// give 44.1 kHz, 16-bit stereo.
TSettings Settings(int frequency = 4, int bits = 16, int channels = 2) {
  TSettings s;
  kelsettings::ClearSettings(s);
  s.Frequency = static_cast<uint8_t>(frequency);
  s.Bits = static_cast<uint8_t>(bits);
  s.Channels = static_cast<uint8_t>(channels);
  return s;
}

// True when text ends on a whole UTF-8 character.
bool EndsOnCharacter(const std::string& text) {
  // Walks back over the trailing continuation bytes (10xxxxxx) and counts them, then checks that
  // count against what the lead byte before them announces. For "aü" (61 C3 BC) one continuation
  // follows lead C3, which expects one, so the result is true; "a" followed by C3 alone expects
  // one and has none, so it is false.
  size_t i = text.size();
  int continuation = 0;
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  // An empty string counts as whole; a string made only of continuation bytes has no lead byte and
  // does not.
  if (i == 0) return continuation == 0;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  // The lead byte cannot be a continuation byte here, since the loop consumed those: ASCII expects
  // 0 continuation bytes, 0xC0–0xDF expects 1, 0xE0–0xEF 2, and 0xF0 and up 3.
  const int expected = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  return continuation == expected;
}

// ---- output file names ------------------------------------------------------

TEST(OutputFileName, ExtensionOfTheWriter) {
  struct Case {
    const char* name;
    int raw;
    int driver;
    const char* expected;
  };
  // Raw output decides the extension whatever the driver is. Without raw output a nonzero driver
  // still gets ".wav". The folder's trailing backslash is kept as given, and the name is appended
  // straight after it.
  const Case cases[] = {
      {"wave writer", 0, 0, "/music/Album\\01 Intro.wav"},
      {"raw output", 1, 0, "/music/Album\\01 Intro.raw"},
      {"raw output beats a codec or plug-in", 1, 3, "/music/Album\\01 Intro.raw"},
      {"a codec or plug-in without raw output", 0, 2, "/music/Album\\01 Intro.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSettings s = Settings();
    s.WriteRAWFormat = c.raw;
    s.Driver = c.driver;
    char out[260];
    // The buffer is 260 bytes, so a name has room for at most 259 bytes and the terminator.
    BuildOutputFileName("/music/Album\\", "01 Intro", s, out);
    EXPECT_STREQ(out, c.expected);
  }
}

// A copy's snapshot names its folders from the folder the program started
// in, whatever the current folder is when the copy runs.
TEST(OutputFolders, AnEmptyOrRelativeFolderIsAnchoredAtTheStartFolder) {
  // The start folder is process-wide state, so it is saved here and restored after the loop for
  // the tests that follow.
  const std::string saved = kelpath::StartFolder();
  kelpath::SetStartFolderForTests("/start/here");
  const struct {
    const char* what;
    std::string lastPath, playlist;
    BOOL result;
    std::string wantPath, wantPlaylist;
  } cases[] = {
      {"empty", "", "", TRUE, "/start/here/", ""},
      {"relative", "music/cds", "lists/all.m3u", TRUE, "/start/here/music/cds/", "/start/here/lists/all.m3u"},
      {"absolute", "/music/", "/lists/all.m3u", TRUE, "/music/", "/lists/all.m3u"},
      {"a Windows default playlist", "/music/", "c:\\Playlist.m3u", TRUE, "/music/", "c:\\Playlist.m3u"},
      {"too long for its field", std::string(kSettingsTextField - 8, 'd'), "", FALSE,
       std::string(kSettingsTextField - 8, 'd'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSettings s = Settings();
    kelsettings::CopyTextField(s.LastPath, c.lastPath);
    kelsettings::CopyTextField(s.GlobalPlaylistName, c.playlist);
    // The last case is kSettingsTextField - 8 bytes long. Prefixing "/start/here/" adds 12 bytes,
    // which would no longer fit the field, so the call returns FALSE and leaves both fields
    // untouched.
    EXPECT_EQ(AnchorOutputFolders(s), c.result);
    EXPECT_EQ(kelsettings::FieldText(s.LastPath), c.wantPath);
    EXPECT_EQ(kelsettings::FieldText(s.GlobalPlaylistName), c.wantPlaylist);
  }
  kelpath::SetStartFolderForTests(saved);
}

TEST(OutputFileName, OverlongNamesAreCutAtACharacterBoundary) {
  struct Case {
    size_t folderBytes;
    size_t expectedBytes;
  };
  // "ü" is two bytes. A folder that leaves room for the extension keeps it
  // and loses the end of the file name, cut on a character: after 200 bytes
  // 55 bytes are left for the name, which takes 27 letters. A folder that
  // leaves no such room is cut on a character: after 258 bytes the next "ü"
  // would end at byte 260, after 257 it ends at the last byte that fits.
  const Case cases[] = {{258, 258}, {257, 259}, {200, 200 + 2 * 27 + 4}, {100, 100 + 2 * 40 + 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folderBytes);
    const std::string folder(c.folderBytes, 'a');
    std::string name;
    for (int i = 0; i < 40; ++i) name += "ü";
    char out[300];
    // Fills the buffer with 0x7F so that any byte written at index 260 or beyond shows up in the
    // last check.
    std::memset(out, 0x7F, sizeof out);
    BuildOutputFileName(folder.c_str(), name.c_str(), Settings(), out);
    const std::string result(out);
    EXPECT_EQ(result.size(), c.expectedBytes);
    EXPECT_TRUE(EndsOnCharacter(result));
    // The first branch covers folders that leave room for ".wav" (200 and 100 bytes). The 257 and
    // 258 byte folders go to the second branch, where the whole result must be a prefix of folder,
    // name and extension.
    if (c.folderBytes + 4 < 260) {
      EXPECT_EQ(result.substr(result.size() - 4), ".wav");
      EXPECT_EQ((folder + name).compare(0, result.size() - 4, result, 0, result.size() - 4), 0);
    } else {
      EXPECT_EQ((folder + name + ".wav").compare(0, result.size(), result), 0);
    }
    for (size_t i = 260; i < sizeof out; ++i) ASSERT_EQ(out[i], 0x7F) << "written past the buffer at " << i;
  }
}

// ---- output folders ---------------------------------------------------------

TEST(CreateFolder, CreatesEveryMissingFolderWhicheverSeparators) {
  // Separators may be '/' or '\\', and each is treated as a folder break.
  kt::TempDir dir;
  const std::string nested = dir.path() + "/Artist\\Album/CD 1\\Extras";
  EXPECT_TRUE(CreateDirectoryRecursive(nested.c_str()));
  EXPECT_TRUE(kelpath::IsFolder(dir.path() + "/Artist/Album/CD 1/Extras"));
  EXPECT_EQ(kt::ListDir(dir.path()), std::vector<std::string>{"Artist"});  // no folder named with a '\'
  // An existing folder counts as created.
  EXPECT_TRUE(CreateDirectoryRecursive(nested.c_str()));
  // The temporary folder itself already exists, and an existing folder counts as created.
  EXPECT_TRUE(CreateDirectoryRecursive(dir.path().c_str()));
}

TEST(CreateFolder, FailsWhenAFileIsInTheWayOrThePathIsEmpty) {
  kt::TempDir dir;
  kt::WriteFile(dir / "track.wav", "RIFF");
  EXPECT_FALSE(CreateDirectoryRecursive((dir / "track.wav").c_str()));
  EXPECT_FALSE(CreateDirectoryRecursive((dir / "track.wav/sub\\folder").c_str()));
  EXPECT_EQ(kt::ReadFile(dir / "track.wav"), "RIFF");
  // A regular file where a folder should be fails, both as the target and as a parent, and it
  // keeps its content. An empty path fails too.
  EXPECT_FALSE(CreateDirectoryRecursive(""));
}

TEST(CreateFolder, FailsBelowAReadOnlyFolder) {
  // A process running as root can create folders inside a 0500 folder, so the check would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop mkdir";
  kt::TempDir dir;
  const std::string locked = dir / "locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  EXPECT_FALSE(CreateDirectoryRecursive((locked + "/Artist/Album").c_str()));
  EXPECT_FALSE(kelpath::Exists(locked + "/Artist"));
  // Gives back write permission so the temporary folder and its contents can be removed.
  chmod(locked.c_str(), 0700);
}

// ---- free space ---------------------------------------------------------------

TEST(FreeSpace, NeededBytesOfTheOutputFormat) {
  // The expected values scale each sector's 2352 bytes by the output format against 44.1 kHz,
  // 16-bit stereo, then add a 44-byte header per track. For example, 10000 sectors give 23,520,000
  // bytes, and the 10 headers add 440. At 8-bit mono and 11025 Hz this is a sixteenth: 1,470,000 +
  // 440. Channels code 3 counts as one channel. A nonzero driver always counts full CD size.
  struct Case {
    const char* name;
    int64_t sectors;
    int tracks;
    int frequency, bits, channels, driver;
    uint64_t expected;
  };
  // The 2,000,000-sector case needs 4,704,000,880 bytes, which only fits in 64-bit arithmetic.
  const Case cases[] = {
      {"16-bit stereo 44.1 kHz", 10000, 10, 4, 16, 2, 0, 23520440},
      {"8-bit mono 11025 Hz", 10000, 10, 1, 8, 1, 0, 1470440},
      {"16-bit left channel 22050 Hz", 10000, 10, 2, 16, 3, 0, 5880440},
      {"8-bit stereo 44.1 kHz", 10000, 10, 4, 8, 2, 0, 11760440},
      {"a codec or plug-in counts as CD audio", 10000, 10, 1, 8, 1, 2, 23520440},
      {"truncated to whole bytes", 1, 1, 1, 8, 1, 0, 2352 / 16 + 44},
      {"more than 4 GB", 2000000, 20, 4, 16, 2, 0, 4704000000ull + 880},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSettings s = Settings(c.frequency, c.bits, c.channels);
    s.Driver = c.driver;
    EXPECT_EQ(NeededOutputBytes(c.sectors, c.tracks, s), c.expected);
  }
}

// Returns the first visible message box among the top-level windows, or null when none is open.
QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}

// What the test's free-space source reports.
struct FreeBytes {
  // Global state that the free-space hook reads. SetUp resets it before each test, and
  // TestFreeBytes records in folder what it was asked about.
  bool readable = true;
  uint64_t available = 0;
  std::string folder;  // the folder asked about
} g_free;

// Free-space hook: reports g_free.available and returns g_free.readable. A false return means the
// free space could not be read.
bool TestFreeBytes(const char* folder, uint64_t* available) {
  g_free.folder = folder;
  *available = g_free.available;
  return g_free.readable;
}

// A drive object on a stand-in drive with a disc of three audio tracks of
// 2, 3 and 4 seconds.
class FreeSpaceOnDrive : public ::testing::Test {
 protected:
  // The drive configuration and the disc are set up once for the whole suite. Each test then
  // builds its own drive object in SetUp.
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("copycmd");
    kelt::UseStandIns("[drive mmc]\nroute = aspi 0:0:0\npersonality = mmc\n", folder_);
    keldev::SampleDiscOptions o;
    o.folder = folder_;
    o.tracks = 3;
    // At 75 sectors a second these tracks take 150, 225 and 300 sectors.
    o.seconds = {2, 3, 4};
    o.pregapTracks = {};
    auto standIn = keldev::Registry::Instance().FindDrive("mmc");
    ASSERT_TRUE(standIn);
    standIn->InsertDisc(kelt::MakeDisc(o));
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  // ReRead reads the inserted disc into the new drive object. A nonzero Lasterror would make every
  // sector count below meaningless.
  void SetUp() override {
    const auto* personality = keldev::FindPersonality("mmc");
    info_ = kelt::MakeDriveInfo(0, 0, 0, kelt::TypeForClass(personality->intendedClass));
    drive_ = std::make_unique<CSCSICD>(info_);
    drive_->ReRead();
    ASSERT_EQ(drive_->Lasterror(), 0);
    g_free = FreeBytes{};
  }
  // Clears the hook, so tests that do not set it use the real free-space source.
  void TearDown() override { SetFreeBytesSourceForTests(nullptr); }

  // How the test ends a box 206 that opens.
  enum class End { kYes, kNo, kCloseBox, kSignal };

  // Runs CheckFreeSpace; a box 206 that opens is ended by end.
  BOOL Check(const char* outputFolder, const int* tracks, int count, End end, bool* boxShown) {
    bool fired = false, done = false;
    std::string text;
    uitest::WhenReady([&] { return done || OpenBox() != nullptr; },
                      [&] {
                        fired = true;
                        QMessageBox* box = OpenBox();
                        if (!box) return;
                        *boxShown = true;
                        text = box->text().toStdString();
                        switch (end) {
                          case End::kYes: box->button(QMessageBox::Yes)->click(); break;
                          case End::kNo: box->button(QMessageBox::No)->click(); break;
                          case End::kCloseBox: box->close(); break;
                          // The handler installed by kelui::InstallTerminationSignals closes the
                          // box. CheckFreeSpace then returns as if aborted.
                          case End::kSignal: raise(SIGTERM); break;
                        }
                      });
    // The default settings are CD format, so the bytes needed are the raw sector bytes plus
    // headers.
    const BOOL result = CheckFreeSpace(outputFolder, drive_.get(), tracks, count, Settings());
    done = true;
    // Pumps events until the step has run, so it never runs later against this function's locals,
    // which it captures by reference.
    EXPECT_TRUE(uitest::PumpUntil([&] { return fired; }));
    if (*boxShown) {
      EXPECT_EQ(text, "Not enough diskspace available for this selection!\n\nDo you want to abort the operation?");
    }
    return result;
  }

  static std::string folder_;
  TDriveInfo info_;
  std::unique_ptr<CSCSICD> drive_;
};
std::string FreeSpaceOnDrive::folder_;

TEST_F(FreeSpaceOnDrive, TooLittleSpaceAsksWhetherToAbort) {
  // Tracks 1 and 3: 150 + 300 sectors, two headers.
  const uint64_t needed = 450 * 2352 + 2 * 44;
  const int tracks[] = {0, 2};
  struct Case {
    const char* name;
    bool readable;
    uint64_t available;
    End end;
    bool box;
    BOOL result;
  };
  // Space equal to the need passes without a question. One byte less opens the box. When the space
  // cannot be read, the check is skipped and the copy goes ahead.
  const Case cases[] = {
      {"exactly enough", true, needed, End::kYes, false, TRUE},
      {"one byte short, Yes aborts", true, needed - 1, End::kYes, true, FALSE},
      {"one byte short, No copies anyway", true, needed - 1, End::kNo, true, TRUE},
      {"one byte short, the close box aborts", true, needed - 1, End::kCloseBox, true, FALSE},
      {"one byte short, SIGTERM aborts", true, needed - 1, End::kSignal, true, FALSE},
      {"space unreadable: no check", false, 0, End::kYes, false, TRUE},
  };
  SetFreeBytesSourceForTests(&TestFreeBytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_free.readable = c.readable;
    g_free.available = c.available;
    // A termination signal closes the program as Exit does: the open box
    // first, then, with no main window, the loop ends (WM_QUIT).
    std::unique_ptr<CWinApp> app;
    // Only the signal case needs an application object and signal handlers. The unique_ptr drops
    // both at the end of the iteration.
    if (c.end == End::kSignal) {
      app = std::make_unique<CWinApp>("WinKel32");
      kelui::InstallTerminationSignals();
    }
    bool box = false;
    EXPECT_EQ(Check("/music/Artist/Album", tracks, 2, c.end, &box), c.result);
    EXPECT_EQ(box, c.box);
    EXPECT_EQ(g_free.folder, "/music/Artist/Album");
    if (app) {
      MSG m;
      bool quit = false;
      // Waits up to 5000 rounds of about 1 ms for WM_QUIT, processing Qt events between peeks so
      // the close can go through.
      for (int i = 0; i < 5000 && !quit; ++i) {
        quit = PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
        QApplication::processEvents();
        Sleep(1);
      }
      EXPECT_TRUE(quit) << "the signal closes the program once the box is gone";
    }
  }
}

// No hook is set here, so the real source reports the free space of the file system under the
// temporary folder. The folder it is asked about does not exist yet. All three tracks, 675
// sectors, need about 1.6 MB.
TEST_F(FreeSpaceOnDrive, AFolderNotYetCreatedIsCheckedOnItsFileSystem) {
  kt::TempDir dir;
  const int tracks[] = {0, 1, 2};
  bool box = false;
  EXPECT_TRUE(Check((dir.path() + "/Artist\\Album").c_str(), tracks, 3, End::kYes, &box));
  EXPECT_FALSE(box);
}

// ---- the overwrite question ----------------------------------------------------

TEST(OverwriteQuestion, ShowsTheFileAndEndsWithTheAnswer) {
  // Each case opens the dialog modally. The step checks the text and acts once the widget is
  // visible, and DoModal returns what the action chose.
  CWinApp app("WinKel32");
  struct Case {
    const char* name;
    BOOL moreTracks;
    std::function<void(COverwriteDlg&)> act;
    INT_PTR result;
  };
  // Turns a control ID into an action that clicks that control's button widget.
  auto click = [](int id) {
    return [id](COverwriteDlg& d) { qobject_cast<QAbstractButton*>(d.GetDlgItem(id)->GetWidget())->click(); };
  };
  const Case cases[] = {
      {"Yes", TRUE, click(IDYES), IDYES},
      {"All", TRUE, click(IDC_OVERWRITE_ALL), IDC_OVERWRITE_ALL},
      {"No", TRUE, click(IDNO), IDNO},
      {"No on the last track", FALSE, click(IDNO), IDNO},
      {"Enter answers Yes", FALSE, [](COverwriteDlg& d) { QTest::keyClick(d.GetWidget(), Qt::Key_Return); }, IDYES},
      {"Escape answers No", TRUE, [](COverwriteDlg& d) { QTest::keyClick(d.GetWidget(), Qt::Key_Escape); }, IDNO},
      {"the close box answers No", TRUE, [](COverwriteDlg& d) { d.GetWidget()->close(); }, IDNO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    COverwriteDlg dlg("/music/Artist/Album/01 Intro.wav", c.moreTracks, nullptr);
    // "All" is enabled only when more tracks follow. Enter answers Yes; Escape and the close box
    // answer No.
    uitest::WhenReady([&] { return dlg.GetWidget() && dlg.GetWidget()->isVisible(); },
                      [&] {
                        EXPECT_EQ(dlg.GetWindowText(), "WinKel32");
                        EXPECT_EQ(dlg.GetDlgItemText(IDC_OVERWRITE_TEXT),
                                  "The file '/music/Artist/Album/01 Intro.wav' exists!\n\n"
                                  "Should the file be overwritten?");
                        EXPECT_EQ(dlg.GetDlgItem(IDC_OVERWRITE_ALL)->IsWindowEnabled(), c.moreTracks);
                        c.act(dlg);
                      });
    EXPECT_EQ(dlg.DoModal(), c.result);
  }
}

TEST(OverwriteQuestion, ALongPathWrapsAndTheQuestionUnderItStaysInView) {
  CWinApp app("WinKel32");
  // Paths of 258 bytes as a copy builds them: folders of long names and a
  // file name of two-byte letters that no blank breaks.
  std::string folders = "/home/user/Music/Orchestre_Philharmonique_de_la_Radio_et_Television/";
  folders += std::string(60, 'T') + "/";
  // Both paths share the same folders, then pad the file name with one two-byte letter at a time
  // until it reaches at least 252 bytes. ".wav" follows.
  std::string umlauts = folders + "01_-_", cyrillic = folders + "01_-_";
  while (umlauts.size() < 252) umlauts += "Ä";
  while (cyrillic.size() < 252) cyrillic += "Ж";
  for (const std::string& path : {umlauts + ".wav", cyrillic + ".wav"}) {
    SCOPED_TRACE(path);
    COverwriteDlg dlg(path.c_str(), TRUE, nullptr);
    uitest::WhenReady([&] { return dlg.GetWidget() && dlg.GetWidget()->isVisible(); }, [&] {
      const QString text = QString::fromStdString("The file '" + path + "' exists!\n\nShould the file be overwritten?");
      auto* label = qobject_cast<QLabel*>(dlg.GetDlgItem(IDC_OVERWRITE_TEXT)->GetWidget());
      // Checks that the label shows the whole text inside the dialog, with the three answer
      // buttons passed along.
      uitest::ExpectShowsWholeText(label, text, dlg.GetWidget(),
                                   {dlg.GetDlgItem(IDYES)->GetWidget(), dlg.GetDlgItem(IDC_OVERWRITE_ALL)->GetWidget(),
                                    dlg.GetDlgItem(IDNO)->GetWidget()});
      // Clicking No ends the modal loop, so DoModal can return and be checked.
      qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDNO)->GetWidget())->click();
    });
    EXPECT_EQ(dlg.DoModal(), IDNO);
  }
}

// The path is "/a" plus 200 two-byte letters, 402 bytes in all. Only the constructor runs: no
// dialog is shown.
TEST(OverwriteQuestion, AnOverlongPathIsCutAtACharacterBoundary) {
  std::string path = "/a";
  for (int i = 0; i < 200; ++i) path += "é";
  COverwriteDlg dlg(path.c_str(), FALSE, nullptr);
  const std::string kept(dlg.m_szFile);
  // A 259th byte would be the first half of the 129th letter, so the cut stops at 258.
  EXPECT_EQ(kept.size(), 258u);  // "/a" and 128 two-byte characters
  EXPECT_EQ(path.compare(0, kept.size(), kept), 0);
}

}  // namespace
