// Copies of one range into one chosen file, end to end on Qt's offscreen
// platform: the range copy on the user-interface thread with its progress
// window, the two commands of the track list, the hold on every other
// command while they run, and the files they leave, against stand-in drives.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/copyselection.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "copy/acmcodeclist.h"
#include "copy/copyerrors.h"
#include "copy/copyjob.h"
#include "copy/copyprogressdlg.h"
#include "copy/outputname.h"
#include "copy/plugin.h"
#include "copy/plugintag.h"
#include "copy/rangecopymt.h"
#include "copy/rangerule.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "discinfo/cdinfo.h"
#include "engine/errors.h"
#include "engine/scsicd.h"
#include "engine/wavesavemt.h"
#include "platform/path/path.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/resource.h"
#include "tests/platform/sandbox.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace progtest;

// A disc built in memory from a layout of tracks ('a' audio, 'd' data),
// each of `sectors` sectors, in one session; every sector holds bytes of its
// own, read from one file.
std::shared_ptr<keldev::DiscImage> LayoutDisc(const std::string& folder, const std::string& layout,
                                              int32_t sectors, int firstTrack = 1) {
  auto disc = std::make_shared<keldev::DiscImage>();
  int32_t lba = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    keldev::ImageTrack t;
    t.number = firstTrack + int(i);
    t.audio = layout[i] == 'a';
    t.mode = t.audio ? 0 : 1;
    t.control = t.audio ? 0 : 4;
    // A data track after an audio track has its data-mode pregap.
    const int32_t pregap = (!t.audio && i > 0 && layout[i - 1] == 'a') ? 150 : 0;
    t.pregapStart = lba;
    t.start = lba + pregap;
    t.length = sectors;
    if (i > 0) disc->tracks.back().length = t.pregapStart - disc->tracks.back().start;
    lba = t.start + sectors;
    disc->tracks.push_back(t);
  }
  disc->sessions.push_back({1, firstTrack, firstTrack + int(layout.size()) - 1, lba});
  const std::string bin = folder + "/" + layout + std::to_string(firstTrack) + ".bin";
  std::vector<uint8_t> bytes(size_t(lba) * 2352);
  std::mt19937 random(static_cast<uint32_t>(layout.size() * 7919));
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  keldev::SectorSource source;
  source.firstLba = 0;
  source.count = lba;
  source.file = bin;
  disc->sources.push_back(source);
  return disc;
}

class RangeCopy : public ProgramFixture {
 protected:
  static void SetUpTestSuite() {
    keldev::SampleDiscOptions options;
    options.tracks = 3;
    options.seconds = {3.0, 4.0, 2.0};
    options.pregapTracks = {2};
    options.dataTrack = true;  // in the audio's session
    std::string cue;
    image_ = WriteDisc(options, &cue);
    InstallDrives({{cue, image_}, {cue, image_}});
  }
  static void TearDownTestSuite() {
    image_.reset();
    ProgramFixture::TearDownTestSuite();
  }

  // The copy settings with the file chosen in the dialog: no folder
  // pattern, the last path without a separator at its end, no sound.
  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    UseCopySettings();
    TSettings& s = app_->m_settings;
    kelsettings::CopyTextField(s.LastPath, out_->path());
    s.PathOpt[0] = 0;
    s.PlaySound = 0;
  }

  std::vector<uint8_t> ImageAudio(const keldev::DiscImage& disc, int32_t start, int32_t length) const {
    std::vector<uint8_t> audio(size_t(length) * 2352);
    EXPECT_TRUE(disc.ReadSectors(start, length, audio.data()));
    return audio;
  }
  std::string Out(const std::string& name) const { return out_->path() + "/" + name; }

  // The copy of a chosen range as both commands run it after their dialog.
  Seen Run(const std::string& path, int32_t start, int32_t length, const Answers& answers = {}) {
    Seen seen;
    User user(answers, seen);
    TPlugInTagInfo tag{};
    tag.Size = sizeof tag;
    Doc()->RunRangeCopy(path.c_str(), start, length, app_->m_settings, tag, View());
    PumpUiThread();
    return seen;
  }
  // A command of the focused drive window, as the menu or its accelerator sends it.
  Seen Command(UINT id, int row, const Answers& answers) {
    Seen seen;
    User user(answers, seen);
    frame_->MDIActivate(View()->GetParentFrame());
    PumpUiThread();
    View()->GetListCtrl().SetItemState(row, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    EXPECT_TRUE(frame_->ExecuteCommand(id)) << id;
    PumpUiThread();
    return seen;
  }

  void ExpectReleased() {
    EXPECT_FALSE(app_->IsDriveBusy(0));
    EXPECT_FALSE(Drive()->RemovalPrevented()) << "the door is unlocked again";
    EXPECT_TRUE(View()->IsWindowEnabled());
    EXPECT_FALSE(kelui::CommandsHeld());
  }

  // The file holds the header and then exactly these bytes.
  static void ExpectWave(const std::string& path, const std::vector<uint8_t>& audio) {
    std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_EQ(file.size(), 44 + audio.size()) << path;
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    auto diff = std::mismatch(file.begin() + 44, file.end(), audio.begin(), audio.end());
    EXPECT_TRUE(diff.first == file.end()) << "first difference at audio byte " << (diff.first - file.begin() - 44);
  }

  inline static std::shared_ptr<keldev::DiscImage> image_;
};

// Without jitter and silence removal the audio of any range on the disc is
// the image's sectors, byte for byte, in WAVE and in raw output.
TEST_F(RangeCopy, TheAudioOfARangeIsTheImagesSectors) {
  const TTrackList one = Track(1), two = Track(2), three = Track(3);
  const keldev::ImageTrack* second = image_->FindTrack(2);
  ASSERT_LT(second->pregapStart, second->start) << "track 2 has an INDEX 00 pregap";
  struct Case {
    const char* what;
    int32_t start, length;
  } cases[] = {
      {"inside a track", two.Start + 100, 120},
      {"across a joint", one.Start + one.Length - 40, 80},
      {"from an INDEX 00 pregap", second->pregapStart, second->start - second->pregapStart + 60},
      {"the disc's first sectors", 0, 45},
      {"up to the end of the audio", three.Start + three.Length - 37, 37},
      {"a single sector", two.Start + 7, 1},
  };
  for (int mode : {0, 1, 2})
  for (int raw : {0, 1}) {
    app_->m_settings.WriteRAWFormat = raw;
    Doc()->m_pCD->GetInfo().Mode = mode;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (raw ? ", raw" : ", wave") + ", read mode " + std::to_string(mode));
      const std::string path = Out(std::string("range") + (raw ? ".raw" : ".wav"));
      unlink(path.c_str());
      Seen seen = Run(path, c.start, c.length);
      ExpectReleased();
      EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
      ASSERT_FALSE(seen.lines.empty());
      EXPECT_EQ(seen.lines.back(), "Copy completed.");
      EXPECT_TRUE(seen.waitedForClose);
      const std::vector<uint8_t> audio = ImageAudio(*image_, c.start, c.length);
      if (raw)
        EXPECT_TRUE(ReadBytes(path) == audio) << "the whole raw file is the audio";
      else
        ExpectWave(path, audio);
    }
  }
}

// With normalization the window says so before its final line, and the
// file peaks at the wanted level; the pass runs after the drive is free
// again, through the output writer's message step.
TEST_F(RangeCopy, ANormalizedRangePeaksAtTheWantedLevel) {
  app_->m_settings.Normalize = 1;
  app_->m_settings.MaxLevel = 16384;
  const TTrackList two = Track(2);
  const std::string path = Out("normalized.wav");
  Seen seen = Run(path, two.Start, two.Length);
  ExpectReleased();
  ASSERT_GE(seen.lines.size(), 2u);
  EXPECT_EQ(seen.lines[seen.lines.size() - 2], "Normalizing");
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_EQ(file.size(), 44 + size_t(two.Length) * 2352);
  int peak = 0;
  for (size_t at = 44; at + 2 <= file.size(); at += 2)
    peak = std::max(peak, std::abs(int(int16_t(file[at] | file[at + 1] << 8))));
  EXPECT_GE(peak, 16383);
  EXPECT_LE(peak, 16384);
}

// With seeded read jitter the synchronising mode still delivers one
// contiguous slice of the disc: no sample dropped, doubled or out of place.
TEST_F(RangeCopy, AJitteryDriveGivesOneContiguousSlice) {
  keldev::DriveFaults faults;
  faults.jitter = 40;
  faults.seed = 7;
  Drive()->SetFaults(faults);
  const TTrackList two = Track(2);
  const std::string path = Out("jitter.wav");
  Seen seen = Run(path, two.Start, two.Length);
  ExpectReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_GT(file.size(), 44u + 4 * 588);
  const std::vector<uint8_t> around = ImageAudio(*image_, two.Start - 2, two.Length + 4);
  // Where the file's first sector lies on the disc (a shift of whole frames).
  auto at = std::search(around.begin(), around.end(), file.begin() + 44, file.begin() + 44 + 2352);
  ASSERT_NE(at, around.end()) << "the first sector read is on the disc";
  ASSERT_EQ((at - around.begin()) % 4, 0);
  ASSERT_LE(size_t(at - around.begin()) + file.size() - 44, around.size());
  EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), at)) << "the rest follows without a break";
}

// The final line counts the blocks whose synchronisation failed, as many
// as the window listed while it copied; a copy without one ends with "Copy
// completed.". Either way the window waits for Close, the file is whole,
// and the beep matches the line.
TEST_F(RangeCopy, TheFinalLineCountsTheSynchronisationFailures) {
  app_->m_settings.PlaySound = 1;
  // Short blocks with a one-sector overlap: a read that lands up to 40000
  // frames off is rarely found again within a block's rereads, so most
  // blocks of the track fail, whatever the seed.
  TDriveInfo& info = Doc()->m_pCD->GetInfo();
  info.MaxSektors = 8;
  info.SynchSektors = 1;
  const TTrackList two = Track(2);
  struct Case {
    const char* what;
    int jitter, mode;
    bool failures;
  } cases[] = {
      {"no jitter", 0, 1, false},
      {"jitter that the overlap aligns", 40, 1, false},
      {"jitter beyond the overlap", 40000, 1, true},
      {"the same jitter read without synchronisation", 40000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keldev::DriveFaults faults;
    faults.jitter = c.jitter;
    faults.seed = 5;
    Drive()->SetFaults(faults);
    Doc()->m_pCD->GetInfo().Mode = c.mode;
    const std::string path = Out("synch.wav");
    unlink(path.c_str());
    const uint64_t beeps = kelui::MessageBeepCount();
    Seen seen = Run(path, two.Start, two.Length);
    Drive()->SetFaults({});
    ExpectReleased();
    EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
    EXPECT_TRUE(seen.waitedForClose) << "the window waits for Close";
    EXPECT_EQ(seen.timersAddedAtClose, 0) << "the wait for Close sleeps until an event, no timer wakes it";
    ASSERT_FALSE(seen.lines.empty());
    const long failed = std::count(seen.lines.begin(), seen.lines.end(), std::string("Synchronisationfailure"));
    for (size_t i = 0; i + 1 < seen.lines.size(); ++i)
      EXPECT_EQ(seen.lines[i].find("synchronisation failures"), std::string::npos) << "one final line only";
    if (c.failures) {
      EXPECT_GT(failed, 0);
      EXPECT_EQ(seen.lines.back(), std::to_string(failed) + " synchronisation failures occured!");
      EXPECT_EQ(kelui::LastMessageBeep(), UINT(MB_ICONEXCLAMATION));
    } else {
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(seen.lines.back(), "Copy completed.");
      EXPECT_EQ(kelui::LastMessageBeep(), UINT(MB_OK));
    }
    EXPECT_EQ(kelui::MessageBeepCount() - beeps, 1u);
    EXPECT_TRUE(FileExists(path)) << "the file is whole, failures or not";
    EXPECT_FALSE(FileExists(KelIncompleteFileName(path)));
  }
}

// A range or a run of tracks whose file may differ from the disc: sectors
// left out at its start, blocks whose repeated reads never reached their
// minimum of identical ones, joints that could not be placed. The copy ends
// whole; its last line says how many sectors may differ and names each
// count, and the warning sounds.
TEST_F(RangeCopy, AFileThatMayDifferFromTheDiscIsNamedInTheLastLine) {
  app_->m_settings.PlaySound = 1;
  const TTrackList one = Track(1), two = Track(2), three = Track(3);
  const long run = long(three.Start + three.Length - one.Start);
  struct Case {
    const char* what;
    bool oneFile;  // Copy all tracks to one file; else the range of track 2
    int mode;
    bool skip, vote, jitter;
  } cases[] = {
      {"sectors skipped", false, 0, true, false, false},
      {"below the minimum", false, 0, false, true, false},
      {"synchronisation failures and sectors skipped", false, 1, true, false, true},
      {"all tracks into one file, sectors skipped", true, 0, true, false, false},
      {"all tracks into one file, skipped and below the minimum", true, 1, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDriveInfo& info = Doc()->m_pCD->GetInfo();
    info.Mode = c.mode;
    info.UseParanoidMode = c.vote;
    info.MaximumTries = 2;
    info.MinimumTries = 5;
    info.MaxSektors = c.jitter ? 8 : 26;
    info.SynchSektors = c.jitter ? 1 : 3;
    const int32_t start = c.oneFile ? one.Start : two.Start;
    const long length = c.oneFile ? run : long(two.Length);
    keldev::DriveFaults faults;
    if (c.skip) faults.readErrors = {{start, start + 2}};
    if (c.jitter) faults.jitter = 40000;
    faults.seed = 5;
    Drive()->SetFaults(faults);
    const std::string path = Out("differs.wav");
    unlink(path.c_str());
    const uint64_t beeps = kelui::MessageBeepCount();
    Seen seen;
    if (c.oneFile) {
      Answers answers;
      answers.fileName = path;
      seen = Command(ID_COPY_ONE_FILE, 0, answers);
    } else {
      seen = Run(path, two.Start, two.Length);
    }
    Drive()->SetFaults({});
    ExpectReleased();
    EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
    EXPECT_TRUE(seen.waitedForClose) << "the window waits for Close";
    ASSERT_FALSE(seen.lines.empty());
    const long failures = std::count(seen.lines.begin(), seen.lines.end(), std::string("Synchronisationfailure"));
    EXPECT_EQ(failures > 0, c.jitter) << failures;
    const long skipped = c.skip ? 3 : 0;
    const long below = c.vote ? length - skipped : 0;
    std::string counts;
    auto name = [&](const std::string& part) { counts += (counts.empty() ? "" : ", ") + part; };
    if (failures) name(std::to_string(failures) + " synchronisation failures (" + std::to_string(failures * 8) + " sectors)");
    if (skipped) name(std::to_string(skipped) + " sectors skipped");
    if (below) name(std::to_string(below) + " sectors below the minimum of identical reads");
    const long differ = std::min(length, failures * 8 + skipped + below);
    EXPECT_EQ(seen.lines.back(),
              "Copy completed, but " + std::to_string(differ) + " sectors may differ from the disc: " + counts + ".");
    EXPECT_EQ(std::count(seen.lines.begin(), seen.lines.end(), std::string("Copy completed.")), 0);
    EXPECT_EQ(kelui::MessageBeepCount() - beeps, 1u);
    EXPECT_EQ(kelui::LastMessageBeep(), UINT(MB_ICONEXCLAMATION)) << "the sound for errors";
    EXPECT_TRUE(FileExists(path)) << "the file is whole as far as it was read";
    EXPECT_FALSE(FileExists(KelIncompleteFileName(path)));
    if (!c.jitter) {
      EXPECT_EQ(ReadBytes(path).size(), 44 + size_t(length - skipped) * 2352) << "the skipped sectors are left out";
    }
  }
}

// The commands of the track list: Copy range copies the focused track into
// the chosen file and takes its folder as the last path; Copy all tracks to
// one file copies the run of audio tracks back to back, ending where the
// data track's pregap begins.
TEST_F(RangeCopy, TheCommandsCopyTheTrackAndTheRunIntoTheChosenFile) {
  kt::TempDir other;
  Answers answers;
  answers.fileName = other.path() + "/chosen.wav";
  Seen seen = Command(ID_COPY_RANGE, 1, answers);
  ExpectReleased();
  EXPECT_EQ(seen.fileDialogs, 1);
  EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  EXPECT_EQ(seen.caption.rfind("Copying from ", 0), 0u) << seen.caption;
  const TTrackList two = Track(2);
  ExpectWave(answers.fileName, ImageAudio(*image_, two.Start, two.Length));
  EXPECT_EQ(std::string(app_->m_settings.LastPath), other.path());

  const TTrackList one = Track(1), three = Track(3);
  const keldev::ImageTrack* data = image_->FindTrack(4);
  ASSERT_FALSE(data->audio);
  EXPECT_EQ(three.Start + three.Length, data->pregapStart) << "the last audio track ends at the data pregap";
  answers.fileName = other.path() + "/all.wav";
  seen = Command(ID_COPY_ONE_FILE, 0, answers);
  ExpectReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  ExpectWave(answers.fileName, ImageAudio(*image_, one.Start, three.Start + three.Length - one.Start));

  // A range typed into the copy-selection panel, in sectors.
  answers.fileName = other.path() + "/part.wav";
  answers.firstSector = std::to_string(two.Start + 50);
  answers.lastSector = std::to_string(two.Start + 149);
  seen = Command(ID_COPY_RANGE, 1, answers);
  ExpectReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  ExpectWave(answers.fileName, ImageAudio(*image_, two.Start + 50, 100));
  answers.firstSector.clear();

  // A cancelled dialog creates nothing and keeps the last path.
  answers.fileName.clear();
  kelsettings::CopyTextField(app_->m_settings.LastPath, out_->path());
  seen = Command(ID_COPY_RANGE, 0, answers);
  EXPECT_EQ(seen.fileDialogs, 1);
  EXPECT_FALSE(seen.progressShown);
  EXPECT_TRUE(kt::ListDir(out_->path()).empty());
  EXPECT_EQ(std::string(app_->m_settings.LastPath), out_->path());
}

// A disc taken out, changed, or taken out and put back while either
// command's dialog is open ends the command after the dialog: nothing is
// created and the drive is free again.
TEST_F(RangeCopy, ADiscChangedWhileTheDialogIsOpenEndsTheCommand) {
  kt::TempDir folder;
  const std::shared_ptr<keldev::DiscImage> other = LayoutDisc(folder.path(), "aaa", 40);
  struct Case {
    const char* what;
    std::shared_ptr<keldev::DiscImage> inserted;  // null: the drive stays empty
  } cases[] = {{"taken out", nullptr}, {"another disc", other}, {"the same disc again", image_}};
  for (UINT command : {ID_COPY_RANGE, ID_COPY_ONE_FILE})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (command == ID_COPY_RANGE ? ", copy range" : ", one file"));
      Answers answers;
      answers.fileName = Out("changed.wav");
      answers.beforeAccept = [&] {
        Drive()->RemoveDisc();
        if (c.inserted) Drive()->InsertDisc(c.inserted);
      };
      Seen seen = Command(command, 1, answers);
      EXPECT_EQ(seen.fileDialogs, 1);
      EXPECT_FALSE(seen.progressShown);
      EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
      EXPECT_TRUE(kt::ListDir(out_->path()).empty());
      ExpectReleased();
      LoadDisc(*Drive(), image_);
      Poll();
    }
}

// The run of Copy all tracks to one file on the layouts a disc can have.
TEST_F(RangeCopy, TheRunIsTheFirstStretchOfAudioTracks) {
  struct Case {
    const char* layout;
    int first, last;  // track numbers of the run; 0: no run
    int firstTrack = 1;  // the disc's first track number
  } cases[] = {
      {"aaaaaaaaaad", 1, 10}, {"aaaaadaa", 1, 5}, {"daaaaaaaaaaa", 2, 12}, {"a", 1, 1}, {"da", 2, 2}, {"d", 0, 0},
      {"aa", 4, 5, 4},        {"adaa", 4, 4, 4},  {"daa", 5, 6, 4},
  };
  kt::TempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " from track " + std::to_string(c.firstTrack));
    Drive()->InsertDisc(LayoutDisc(folder.path(), c.layout, 40, c.firstTrack));
    Doc()->m_dwLastPoll = 0;
    Poll();
    int32_t start = -1, length = -1;
    const BOOL found = Doc()->FindAudioRun(&start, &length);
    ASSERT_EQ(found != FALSE, c.first != 0);
    if (!found) continue;
    const TTrackList first = Track(c.first), last = Track(c.last);
    EXPECT_EQ(start, first.Start);
    EXPECT_EQ(length, last.Start + last.Length - first.Start);
    EXPECT_TRUE(RangeIsCopyable(Doc()->m_pCD, start, length)) << "the run holds no data sector";
  }
  // One of them copied: the run's tracks back to back.
  auto disc = LayoutDisc(folder.path(), "aaaaadaa", 40);
  Drive()->InsertDisc(disc);
  Poll();
  Answers answers;
  answers.fileName = Out("run.wav");
  Seen seen = Command(ID_COPY_ONE_FILE, 0, answers);
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  ExpectWave(answers.fileName, ImageAudio(*disc, disc->tracks[0].start, disc->tracks[4].start + 40));
  Drive()->InsertDisc(image_);
}

// The Save As dialog's filter and extension follow the output format; an
// unknown plug-in falls back to WAVE.
TEST_F(RangeCopy, TheFilterFollowsTheOutputFormat) {
  const int plugIn = ProgramCodecDriverCount() + 1;  // beyond the codec drivers
  struct Case {
    int raw, driver;
    const char* filter;
    const char* extension;
  } cases[] = {
      {0, 0, "Sound (*.wav)|*.wav|All Files (*.*)|*.*||", ".wav"},
      {1, 0, "Data (*.raw)|*.raw|All Files (*.*)|*.*||", ".raw"},
      {1, plugIn, "Data (*.raw)|*.raw|All Files (*.*)|*.*||", ".raw"},
      {0, plugIn, "Sound (*.wav)|*.wav|All Files (*.*)|*.*||", ".wav"},
  };
  for (const Case& c : cases) {
    TSettings s = app_->m_settings;
    s.WriteRAWFormat = c.raw;
    s.Driver = c.driver;
    s.PlugInUniqueID = 0x7F00DEAD;  // no such plug-in
    std::string filter, extension;
    RangeCopyFilter(s, &filter, &extension);
    EXPECT_EQ(filter, c.filter) << c.raw << " " << c.driver;
    EXPECT_EQ(extension, c.extension);
  }
}

// The ranges a copy may read: on the disc, at least one sector, and no
// sector of a data track or of the data-mode pregap before it.
TEST_F(RangeCopy, TheRangeRule) {
  const TTrackList three = Track(3), data = Track(4);
  const int64_t end = DiscEndSector(Doc()->m_pCD);
  EXPECT_EQ(end, int64_t(data.Start) + data.Length);
  struct Case {
    const char* what;
    int64_t start, length;
    bool copyable;
  } cases[] = {
      {"the first sector", 0, 1, true},
      {"the whole audio", 0, three.Start + three.Length, true},
      {"a negative start", -1, 10, false},
      {"no sector", 10, 0, false},
      {"a negative length", 10, -5, false},
      {"one sector into the data pregap", three.Start, three.Length + 1, false},
      {"inside the data track", data.Start + 5, 5, false},
      {"past the disc's end", end - 1, 2, false},
      {"a length that would wrap a 32-bit sum", 100, int64_t(0x7FFFFFFF), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RangeIsCopyable(Doc()->m_pCD, c.start, c.length) != FALSE, c.copyable) << c.what;
}

// Every way a range copy can fail ends with the message it names, the door
// unlocked, the drive and the commands free again, and no file that looks
// finished; a file chosen for overwriting stays as it was.
TEST_F(RangeCopy, FailuresLeaveNoFinishedLookingFile) {
  const TTrackList two = Track(2);
  const std::string path = Out("failed.wav");
  const std::string before = "the file that was there";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Answers answers;
    std::string box;  // the message; empty: none
    bool progress;    // the progress window showed
    std::function<void()> restore;
  };
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto cancelOnce = std::make_shared<bool>(false);
  std::vector<Case> cases;
  cases.push_back({"cancel while copying", [] {}, {}, EngineErrorText(ERR_COPY_STOPPED), true, [] {}});
  cases.back().answers.duringCopy = [](CCopyProgressDlg* p) {
    if (p->GetProgressPos(IDC_ITEMPROGRESS) > 10) p->OnCancel();
  };
  cases.push_back({"the window's close box while copying", [] {}, {}, EngineErrorText(ERR_COPY_STOPPED), true, [] {}});
  cases.back().answers.duringCopy = [](CCopyProgressDlg* p) {
    if (p->GetProgressPos(IDC_ITEMPROGRESS) > 10) p->GetWidget()->close();
  };
  cases.push_back({"a file size limit", [&] {
                     signal(SIGXFSZ, SIG_IGN);
                     rlimit small = saved;
                     small.rlim_cur = 200000;
                     setrlimit(RLIMIT_FSIZE, &small);
                   },
                   // The file and the system's reason (EFBIG has no text of its own).
                   {}, "Couldn't write in file.\nFile: " + path + "\nReason: " + std::strerror(EFBIG) + ".", true,
                   [&] { setrlimit(RLIMIT_FSIZE, &saved); }});
  cases.push_back({"a failed audio test",
                   [&] {
                     Doc()->m_pCD->GetInfo().PerformDATest = 0;
                     keldev::DriveFaults f;
                     f.readErrors.push_back({two.Start, two.Start + two.Length});
                     Drive()->SetFaults(f);
                   },
                   {}, AfxLoadString(160), false, [&] {
                     Doc()->m_pCD->GetInfo().PerformDATest = 2;
                     Drive()->SetFaults({});
                   }});
  cases.push_back({"the disc removed", [] {}, {}, "", true, [&] {
                     Drive()->InsertDisc(image_);
                     Drive()->CloseTray();
                   }});
  cases.back().answers.duringCopy = [this](CCopyProgressDlg* p) {
    if (p->GetProgressPos(IDC_ITEMPROGRESS) > 10 && Drive()->Disc()) Drive()->RemoveDisc();
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary) << before;
    keldev::DriveFaults slow;
    slow.slowX = 8;  // long enough to act, and to see the window, while it reads
    Drive()->SetFaults(slow);
    c.arrange();
    Seen seen = Run(path, two.Start, two.Length, c.answers);
    c.restore();
    Drive()->SetFaults({});
    ExpectReleased();
    if (!c.box.empty()) {
      ASSERT_EQ(seen.boxes.size(), 1u);
      EXPECT_EQ(seen.boxes[0], c.box);
    } else {
      EXPECT_EQ(seen.boxes.size(), 1u) << "the drive's sense data is reported";
    }
    EXPECT_EQ(seen.progressShown, c.progress);
    EXPECT_FALSE(seen.waitedForClose) << "the window closes by itself";
    for (const std::string& line : seen.lines) EXPECT_NE(line, "Copy completed.");
    EXPECT_EQ(kt::ReadFile(path), before) << "the old file stays";
    unlink(KelIncompleteFileName(path).c_str());
    // The disc is seen again before the next case.
    Poll();
  }
  (void)cancelOnce;

  // A folder that cannot hold the file: the writer's message, nothing shown.
  const std::string file = Out("plain");
  std::ofstream(file) << "x";
  Seen seen = Run(file + "/inside.wav", two.Start, two.Length);
  ExpectReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Selected file could not be opened!\nFile: " + file + "/inside.wav\nReason: " +
                               std::strerror(ENOTDIR) + ".");
  EXPECT_FALSE(seen.progressShown);
}

// Behind the "terminated by user" box the window keeps the figures it had
// when the copy stopped: the bars do not jump to the end, the remaining
// time does not drop to nothing.
TEST_F(RangeCopy, ACancelledCopyKeepsItsFigures) {
  const TTrackList two = Track(2);
  for (int overall : {0, 1}) {
    SCOPED_TRACE(overall ? "overall performance" : "read performance");
    app_->m_settings.DisplayOverallPerformance = overall;
    keldev::DriveFaults slow;
    slow.slowX = 1;  // slow enough that a second or more remains at the cancel
    Drive()->SetFaults(slow);
    int atCancel = -1, itemAtBox = -1, totalAtBox = -1;
    std::string remainingAtBox, totalRemainingAtBox;
    Answers answers;
    answers.duringCopy = [&](CCopyProgressDlg* p) {
      if (atCancel < 0 && p->GetProgressPos(IDC_ITEMPROGRESS) > 10) {
        atCancel = p->GetProgressPos(IDC_ITEMPROGRESS);
        p->OnCancel();
      }
    };
    answers.atBox = [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w)); p && w->isVisible()) {
          itemAtBox = p->GetProgressPos(IDC_ITEMPROGRESS);
          totalAtBox = p->GetProgressPos(IDC_TOTALPROGRESS);
          remainingAtBox = p->GetControlText(IDC_ITEMREMAINING);
          totalRemainingAtBox = p->GetControlText(IDC_TOTALREMAINING);
        }
    };
    Seen seen = Run(Out("cancelled.wav"), two.Start, two.Length, answers);
    Drive()->SetFaults({});
    ExpectReleased();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], EngineErrorText(ERR_COPY_STOPPED));
    ASSERT_GT(atCancel, 10);
    ASSERT_GE(itemAtBox, 0) << "the progress window is there behind the box";
    // What was read between the click and the stop may still show.
    EXPECT_LE(itemAtBox, atCancel + 15);
    EXPECT_LE(totalAtBox, atCancel + 15);
    EXPECT_NE(remainingAtBox, "00:00:00");
    EXPECT_NE(totalRemainingAtBox, "00:00:00");
    unlink(KelIncompleteFileName(Out("cancelled.wav")).c_str());
    Poll();
  }
  app_->m_settings.DisplayOverallPerformance = 0;
}

// Cancel once the drive has read the whole range while the output still
// holds most of it back in the ring (the test plug-in takes no data until
// its hold file goes): the drain stops, the copy ends as stopped with its
// message, the window closes by itself, and no file looks finished; the
// file chosen for overwriting stays as it was.
TEST_F(RangeCopy, CancelWhileTheRingDrainsStopsTheCopy) {
  kt::TempDir holdDir;
  const std::string hold = holdDir.path() + "/hold";
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  kt::SetEnv("KEL_FAULTY_PLUGIN", "hold");
  kt::SetEnv("KEL_FAULTY_HOLD", hold);
  struct Restore {
    std::string hold;
    ~Restore() {
      unlink(hold.c_str());
      unsetenv("KEL_FAULTY_PLUGIN");
      unsetenv("KEL_FAULTY_HOLD");
      CPlugInEnum::SetFolderForTests("");
    }
  } restore{hold};
  TSettings& s = app_->m_settings;
  s.Driver = ProgramCodecDriverCount() + 1;  // the plug-in
  s.PlugInUniqueID = 0x7E57;
  s.Mode = 0;
  s.MaxInstances = 0;
  s.BufferSize = 4;                 // the whole range fits into the ring
  s.DisplayOverallPerformance = 0;  // the item bar shows what the drive has read
  const TTrackList two = Track(2);
  const std::string path = Out("drained.pcm");
  const std::string before = "the file that was there";

  for (bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "over an older file" : "a new file");
    unlink(path.c_str());
    if (overwrite) std::ofstream(path, std::ios::binary) << before;
    std::ofstream(hold) << "held";
    Answers answers;
    bool cancelled = false, stuck = false;
    double ringAtCancel = 0;
    int looksAfterCancel = 0;
    answers.duringCopy = [&](CCopyProgressDlg* p) {
      if (cancelled) {
        // A drain that ignored Cancel would wait for the output for ever.
        if (++looksAfterCancel == 4000 && FileExists(hold)) {
          stuck = true;
          unlink(hold.c_str());
        }
        return;
      }
      if (p->GetProgressPos(IDC_ITEMPROGRESS) < 100) return;
      ringAtCancel = std::atof(p->GetControlText(IDC_BUFFERUSAGE).c_str());
      if (ringAtCancel <= 0) return;
      cancelled = true;
      p->OnCancel();
    };
    // The output takes data again only once the copy has ended as stopped.
    answers.atBox = [&] { unlink(hold.c_str()); };
    Seen seen = Run(path, two.Start, two.Length, answers);
    unlink(hold.c_str());
    ASSERT_TRUE(cancelled) << "the whole range read while the ring still held it";
    EXPECT_GT(ringAtCancel, 0.0);
    EXPECT_FALSE(stuck) << "the drain went on after Cancel while the output took nothing";
    ExpectReleased();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
    EXPECT_FALSE(seen.waitedForClose) << "the window closes by itself";
    for (const std::string& line : seen.lines) EXPECT_NE(line, "Copy completed.");
    // What was written keeps its incomplete name.
    if (overwrite)
      EXPECT_EQ(kt::ReadFile(path), before) << "the old file stays";
    else
      EXPECT_FALSE(FileExists(path));
    unlink(KelIncompleteFileName(path).c_str());
  }
}

// Too little room for the range: string 168, and nothing is created.
uint64_t g_available = 0;
bool Available(const char*, uint64_t* available) {
  *available = g_available;
  return true;
}

TEST_F(RangeCopy, TooLittleRoomEndsBeforeAnythingIsCreated) {
  const TTrackList two = Track(2);
  SetFreeBytesSourceForTests(&Available);
  g_available = uint64_t(two.Length) * 2352 + 43;
  Seen seen = Run(Out("big.wav"), two.Start, two.Length);
  ExpectReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Not enough diskspace available for this selection!");
  EXPECT_TRUE(kt::ListDir(out_->path()).empty());
  g_available += 1;
  seen = Run(Out("big.wav"), two.Start, two.Length);
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_TRUE(FileExists(Out("big.wav")));
}

// While a range copy runs, drains and waits for Close, nothing else runs:
// no command of any window, no close of the main window, no copy of a disc
// inserted meanwhile, and the output stays exact.
TEST_F(RangeCopy, NothingElseRunsUntilTheCommandReturns) {
  app_->m_settings.AutoCopy = 1;
  const TTrackList two = Track(2);
  std::vector<std::string> ran;
  // A command as the window's menu, accelerator or button would send it:
  // asked for its state first, run only when enabled.
  auto runs = [](CCmdTarget* target, UINT id) {
    CCmdUI ui;
    ui.m_nID = id;
    ui.DoUpdate(target, TRUE);
    return ui.m_bEnabled && target->OnCmdMsg(id, CN_COMMAND, nullptr, nullptr);
  };
  View(1)->GetListCtrl().SetItemState(1, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  auto tryEverything = [&](const char* when) {
    for (UINT id : std::vector<UINT>{ID_COPY_RANGE, ID_COPY_ONE_FILE, ID_COPY_TRACKS, ID_RESET_DRIVES, ID_APP_EXIT,
                                     ID_EJECT, ID_PLAY, ID_REFRESH, ID_WAVE_FORMAT}) {
      if (frame_->ExecuteCommand(id)) ran.push_back(std::string(when) + ": command " + std::to_string(id));
      if (runs(View(1), id)) ran.push_back(std::string(when) + ": drive two, command " + std::to_string(id));
    }
    // The close is refused with a word why, in a box answered here.
    std::vector<std::string> closeBoxes;
    {
      QTimer answer;
      QObject::connect(&answer, &QTimer::timeout, [&closeBoxes] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            closeBoxes.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
          }
      });
      answer.start(5);
      frame_->SendMessage(WM_CLOSE);
    }
    if (closeBoxes.size() != 1 || closeBoxes[0].rfind("WinKel32 cannot be closed while a drive is copying", 0) != 0)
      ran.push_back(std::string(when) + ": the refused close did not say why");
    frame_->SendMessage(WM_TIMER, kUpdateTimerId, 0);
    if (!app_->m_pMainWnd) ran.push_back(std::string(when) + ": the main window closed");
  };
  Answers answers;
  bool tried = false, swapped = false, cancellable = false;
  answers.duringCopy = [&](CCopyProgressDlg* p) {
    if (!swapped) {
      // A disc change on the other drive, with automatic copy on.
      Drive(1)->RemoveDisc();
      Drive(1)->InsertDisc(image_);
      swapped = true;
    }
    if (!tried && p->GetProgressPos(IDC_ITEMPROGRESS) > 20) {
      tried = true;
      // The window itself still answers: its button stops the copy.
      cancellable = p->GetWidget()->isEnabled() && p->GetDlgItem(IDCANCEL) &&
                    p->GetDlgItem(IDCANCEL)->GetWidget()->isEnabled();
      tryEverything("copying");
    }
  };
  bool triedAtClose = false;
  answers.beforeClose = [&](CCopyProgressDlg*) {
    if (!triedAtClose) tryEverything("waiting for Close");
    triedAtClose = true;
  };
  keldev::DriveFaults slow;
  slow.slowX = 8;
  Drive()->SetFaults(slow);
  const std::string path = Out("held.wav");
  Seen seen = Run(path, two.Start, two.Length, answers);
  Drive()->SetFaults({});
  EXPECT_TRUE(tried);
  EXPECT_TRUE(cancellable);
  EXPECT_TRUE(ran.empty()) << ran.front();
  EXPECT_EQ(RunningCopyJobs(), 0) << "the insertion waits";
  EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
  EXPECT_EQ(seen.fileDialogs, 0);
  ASSERT_NE(app_->m_pMainWnd, nullptr);
  ExpectReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  ExpectWave(path, ImageAudio(*image_, two.Start, two.Length));
  // Afterwards the commands run again.
  EXPECT_TRUE(frame_->IsCommandEnabled(ID_COPY_ONE_FILE));
  app_->m_settings.AutoCopy = 0;
}

// The callbacks' posts to the progress window.
TEST_F(RangeCopy, TheCallbacksPostWhatTheWindowShows) {
  CCDAdress start;
  start.SetHSG(Track(1).Start);
  CWaveSaveMT writer(1 << 20, 0, 24, 0);
  CRangeCopyMT engine(Doc()->m_pCD, &writer, start, 100, 0, 0, 0, 0, 0, 0, 0);
  engine.m_pProgressDlg = new CCopyProgressDlg(View());
  engine.m_pLiveSettings = &app_->m_settings;
  engine.m_pDrive = Doc()->m_pCD;
  engine.m_nSectors = 100;
  engine.m_pFedWriter = &writer;
  auto kinds = [&] {
    std::vector<int> posted;
    MSG msg;
    while (PeekMessage(&msg, engine.m_pProgressDlg->m_hWnd, WM_COPYPROGRESS, WM_COPYPROGRESS, PM_REMOVE)) {
      posted.push_back(int(msg.wParam));
      delete reinterpret_cast<TCopyProgress*>(msg.lParam);
    }
    return posted;
  };
  engine.WriteInit();
  kinds();
  const int F = COPYPROGRESS_FLUSHING, E = COPYPROGRESS_FLUSHINGEND, R = COPYPROGRESS_READING;
  std::vector<int> flushes;
  for (int i = 0; i < 8; ++i) {
    engine.WriteFlushing();
    if (i < 7) engine.WriteFlushingEnd();
  }
  EXPECT_EQ(kinds(), (std::vector<int>{F, F, F, E, E, E, F})) << "three on, three off, then on again";
  for (int i = 0; i < 5; ++i) engine.WriteReading();
  EXPECT_EQ(kinds(), (std::vector<int>{R, R, R})) << "every second read";
  CCDAdress at;
  at.SetHSG(5);
  app_->m_settings.ReportBufferUnderruns = 0;
  engine.WriteBufferUnderrun(at);
  EXPECT_TRUE(kinds().empty());
  app_->m_settings.ReportBufferUnderruns = 1;
  engine.WriteBufferUnderrun(at);
  EXPECT_EQ(kinds(), (std::vector<int>{COPYPROGRESS_UNDERRUN})) << "the setting is read live";
  // Progress only when it grows by a tenth of a percent.
  app_->m_settings.DisplayOverallPerformance = 1;
  engine.WritePercent(10.0f);
  engine.WritePercent(10.05f);
  engine.WritePercent(10.2f);
  EXPECT_EQ(kinds(), (std::vector<int>{COPYPROGRESS_PERCENT, COPYPROGRESS_BUFFERUSAGE, COPYPROGRESS_PERCENT,
                                       COPYPROGRESS_BUFFERUSAGE}));
  // An engine that never copied: the window goes without a final line.
  engine.SetFailed();
}

// The reader starts copying without waiting for the user-interface thread,
// which looks at its queue only every few milliseconds while Copy waits:
// WriteInit queues the window's changes, and that thread makes them at its
// next pump, together with the progress posted after them.
TEST_F(RangeCopy, WriteInitOnTheReaderDoesNotWaitForTheWindowsThread) {
  CCDAdress start;
  start.SetHSG(Track(1).Start);
  CWaveSaveMT writer(1 << 20, 0, 24, 0);
  CRangeCopyMT engine(Doc()->m_pCD, &writer, start, 100, 0, 0, 0, 0, 0, 0, 0);
  auto* dlg = new CCopyProgressDlg(View());
  engine.m_pProgressDlg = dlg;
  engine.m_pLiveSettings = &app_->m_settings;
  engine.m_pDrive = Doc()->m_pCD;
  engine.m_nMode = 1;
  engine.m_nSectors = 100;
  engine.m_pFedWriter = &writer;
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    engine.WriteInit();
    engine.WritePercent(50.0f);
    returned = true;
  });
  // This thread does not pump meanwhile (a generous bound, never a timing).
  for (int i = 0; i < 1000 && !returned.load(); ++i) Sleep(10);
  EXPECT_TRUE(returned.load()) << "WriteInit waited for the user-interface thread";
  EXPECT_FALSE(dlg->IsWindowVisible()) << "nothing shows before that thread pumps";
  PumpUiThread();
  reader.join();
  PumpUiThread();
  const TDriveInfo& info = Doc()->m_pCD->GetInfo();
  EXPECT_TRUE(dlg->IsWindowVisible());
  EXPECT_EQ(dlg->GetWindowText(), AfxFormatString(368, info.VendorID, info.ProductID, int(info.ID)));
  EXPECT_EQ(dlg->GetControlIcon(IDC_SYNCHICON), dlg->m_hIconSynchIdle);
  EXPECT_EQ(dlg->GetControlText(IDC_ITEMPERCENT), "50.0 %");
  engine.SetFailed();
}

}  // namespace

namespace {

// Pictures of a range copy's window while it copies and once it offers
// Close, for a look by eye, written into the folder that KEL_SCREENSHOTS
// names.
TEST_F(RangeCopy, Screenshots) {
  const char* out = std::getenv("KEL_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "KEL_SCREENSHOTS names no folder";
  const std::string folder = out;
  bool during = false, done = false;
  Answers answers;
  answers.duringCopy = [&](CCopyProgressDlg* p) {
    if (!during && p->GetProgressPos(IDC_ITEMPROGRESS) > 40) {
      during = p->GetWidget()->grab().save(QString::fromStdString(folder + "/range-copy-copying.png"));
    }
  };
  answers.beforeClose = [&](CCopyProgressDlg* p) {
    const std::vector<std::string> lines = p->GetStatusLines();
    if (!done && !lines.empty() && lines.back() == "Copy completed.")
      done = p->GetWidget()->grab().save(QString::fromStdString(folder + "/range-copy-done.png"));
  };
  answers.pressClose = false;
  keldev::DriveFaults slow;
  slow.slowX = 4;
  Drive()->SetFaults(slow);
  const TTrackList two = Track(2);
  QTimer closeOnceShot;
  closeOnceShot.setInterval(5);
  QObject::connect(&closeOnceShot, &QTimer::timeout, [&] {
    if (!done) return;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w))) p->OnCancel();
  });
  closeOnceShot.start();
  Seen seen = Run(Out("shot.wav"), two.Start, two.Length, answers);
  Drive()->SetFaults({});
  EXPECT_TRUE(during);
  EXPECT_TRUE(done);
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
}

}  // namespace
