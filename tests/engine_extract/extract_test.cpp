// Copies of whole discs and ranges in the three read modes, for every
// command class, with and without jitter.
#include <sys/prctl.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "extract_fixture.h"
#include "platform/os/kelos.h"

namespace {

using kelt::CopyOptions;
using kelt::RunCopy;

class Extraction : public ::testing::Test {
 protected:
  static constexpr int kMargin = 4 * 588;
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("extract");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 3;
    options.seconds = {7, 6, 8};
    options.silentTracks = {};
    image_ = kelt::MakeDisc(options);
    disc_ = kelt::DiscFrames(*image_, kMargin);
    kDiscFrames = long(image_->Leadout()) * 588;
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  static void UseDrive(const std::string& personality, const std::string& faults = "") {
    kelt::UseStandIns("[adapter 0]\nmax-transfer = 131072\n[drive d]\nroute = aspi 0:1:0\npersonality = " +
                          personality + "\nimage = disc.cue\n" + faults,
                      folder_);
  }
  static TDriveInfo InfoFor(const std::string& personality) {
    return kelt::MakeDriveInfo(0, 1, 0, kelt::TypeForClass(keldev::FindPersonality(personality)->intendedClass));
  }
  static std::string folder_;
  static std::shared_ptr<keldev::DiscImage> image_;
  static std::vector<DWORD> disc_;
  static long kDiscFrames;
};
long Extraction::kDiscFrames;
std::string Extraction::folder_;
std::shared_ptr<keldev::DiscImage> Extraction::image_;
std::vector<DWORD> Extraction::disc_;


TEST_F(Extraction, EveryModeAndClassCopiesAnExactDriveExactly) {
  for (const auto& p : keldev::Personalities()) {
    UseDrive(p.name);
    TDriveInfo info = InfoFor(p.name);
    CSCSICD drive(info);
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(p.name + " mode " + std::to_string(mode));
      CopyOptions o;
      o.mode = mode;
      auto r = RunCopy(drive, o);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(r.synchErrors, 0);
      ASSERT_EQ(long(r.frames.size()), kDiscFrames);
      EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
    }
  }
}

TEST_F(Extraction, SynchronisedCopyWithJitterIsSeamless) {
  struct Case {
    const char* personality;
    int jitter;
    int seed;
    bool exactFirst;
  } cases[] = {
      {"mmc", 5, 1, false},      {"mmc", 120, 2, false},     {"mmc", 1000, 3, false},
      {"mmc", 1200, 4, true},    {"toshiba", 300, 5, false}, {"nec", 300, 6, true},
      {"philips", 300, 7, false}, {"atapi", 600, 8, false},  {"plextor", 900, 9, true},
      {"matshita", 250, 10, false}, {"sony", 250, 11, false}, {"cyberdrv", 250, 12, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.personality) + " jitter " + std::to_string(c.jitter) + " seed " +
                 std::to_string(c.seed));
    UseDrive(c.personality, "jitter = " + std::to_string(c.jitter) + "\nseed = " + std::to_string(c.seed) +
                                "\nexact-after-seek = " + (c.exactFirst ? "1" : "0") + "\n");
    TDriveInfo info = InfoFor(c.personality);
    CSCSICD drive(info);
    CopyOptions o;
    o.mode = 1;
    auto r = RunCopy(drive, o);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.synchErrors, 0);
    auto offset = kelt::SliceOffset(r.frames, disc_, kMargin, 0, c.jitter);
    ASSERT_TRUE(offset.has_value()) << "not one contiguous slice of the disc";
    if (c.exactFirst) {
      EXPECT_EQ(*offset, 0);
    }
    // Nothing dropped or doubled, and the copy holds the range's frames:
    // where the last read landed does not change its length.
    EXPECT_EQ(long(r.frames.size()), kDiscFrames);
  }
}

// The reader thread carries its name, so that the system's lists (and what
// a copy costs by thread) tell it apart.
TEST_F(Extraction, ReaderThreadIsNamed) {
  UseDrive("mmc");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  CopyOptions o;
  o.sectors = 100;
  std::mutex lock;
  std::set<std::string> names;
  auto r = RunCopy(drive, o, nullptr, [&](kelt::RecordingCopy& copy) {
    copy.onPercent = [&](kelt::RecordingCopy&) {
      char name[16] = {};
      prctl(PR_GET_NAME, name, 0, 0, 0);
      std::lock_guard<std::mutex> hold(lock);
      names.insert(name);
    };
  });
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(names, std::set<std::string>{"kel-read"});
}

TEST_F(Extraction, RangeInsideTheDiscStartsAtItsFirstSector) {
  UseDrive("mmc", "jitter = 400\nseed = 21\nexact-after-seek = 1\n");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  CopyOptions o;
  o.start = 525;
  o.sectors = 600;
  auto r = RunCopy(drive, o);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 525, 0), std::optional<int>(0));
}

TEST_F(Extraction, DigitalSilenceAcrossAJoint) {
  // A silent track in the middle. A pattern of digital silence matches
  // everywhere in a silent block: on a drive that lands where it is asked a
  // joint inside the silence is made where the block belongs and the copy
  // is the disc; on a jittery drive such joints cannot be placed by their
  // data, and the copy says so.
  keldev::SampleDiscOptions options;
  std::string folder = kelt::TempFolder("silence");
  options.folder = folder;
  options.tracks = 3;
  options.seconds = {4, 5, 4};
  options.silentTracks = {2};
  options.pregapTracks = {};
  auto image = kelt::MakeDisc(options);
  auto disc = kelt::DiscFrames(*image, 0);
  for (int jitter : {0, 200}) {
    SCOPED_TRACE("jitter " + std::to_string(jitter));
    kelt::UseStandIns("[drive d]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\njitter = " +
                          std::to_string(jitter) + "\nexact-after-seek = 1\nseed = 3\n",
                      folder);
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    CopyOptions o;
    auto r = RunCopy(drive, o);
    EXPECT_EQ(r.error, 0);
    ASSERT_EQ(r.frames.size(), disc.size());
    const bool same = r.frames == disc;
    if (jitter == 0) {
      EXPECT_TRUE(same);
      EXPECT_EQ(r.synchErrors, 0);
    } else {
      EXPECT_TRUE(same || r.synchErrors > 0) << "a copy that differs without a synchronisation failure";
    }
  }
  kelt::RemoveFolder(folder);
}

TEST_F(Extraction, SkippingSilenceDropsOnlyTheEdges) {
  keldev::SampleDiscOptions options;
  std::string folder = kelt::TempFolder("edges");
  options.folder = folder;
  options.tracks = 3;
  options.seconds = {2, 3, 2};
  options.silentTracks = {1, 3};
  auto image = kelt::MakeDisc(options);
  auto disc = kelt::DiscFrames(*image, 0);
  kelt::UseStandIns("[drive d]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\n", folder);
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    CopyOptions o;
    o.mode = mode;
    o.skipSilence = 1;
    auto r = RunCopy(drive, o);
    EXPECT_EQ(r.error, 0);
    // What remains is the sound of track 2, from its first to its last
    // non-silent frame.
    auto first = std::find_if(disc.begin(), disc.end(), [](DWORD f) { return f != 0; });
    auto last = std::find_if(disc.rbegin(), disc.rend(), [](DWORD f) { return f != 0; }).base();
    EXPECT_EQ(r.frames, std::vector<DWORD>(first, last));
    // A range that is silent throughout gives nothing at all.
    o.sectors = 2 * 75;
    EXPECT_TRUE(RunCopy(drive, o).frames.empty());
  }
  kelt::RemoveFolder(folder);
}

TEST_F(Extraction, NormalModeHandsOverBlocksInPairs) {
  UseDrive("mmc");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  CopyOptions o;
  o.mode = 0;
  o.sectors = 5 * 26;
  kelt::RecordingCopy* copy = nullptr;
  auto r = RunCopy(drive, o, &copy);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(copy->flushes.load(), 3);  // two pairs and the fifth alone
  EXPECT_EQ(copy->inits.load(), 1);
  EXPECT_EQ(copy->dones.load(), 1);
  EXPECT_GE(copy->idleZero.load(), 1);
  EXPECT_EQ(r.frames.size(), size_t(5 * 26 * 588));
  delete copy;
}

TEST_F(Extraction, C2LimitsTheBlock) {
  UseDrive("mmc");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  for (int mode : {0, 1}) {
    standIn->ClearRecorded();
    CopyOptions o;
    o.mode = mode;
    o.c2 = 1;
    o.maxSektors = 27;
    o.synchSektors = 13;
    o.sectors = 200;
    auto r = RunCopy(drive, o);
    EXPECT_EQ(r.error, 0);
    std::vector<long> starts;
    for (const auto& cmd : standIn->RecordedCommands())
      if (cmd.Opcode() == 0xBE) {
        EXPECT_LE(cmd.dataLength, 24u * 2646u);
        starts.push_back(long(cmd.cdb[3]) << 16 | long(cmd.cdb[4]) << 8 | cmd.cdb[5]);
      }
    ASSERT_GE(starts.size(), 2u);
    // Blocks of 24; synchronised reads step back by 12 sectors.
    EXPECT_EQ(starts[1] - starts[0], mode == 1 ? 12 : 24);
    EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
  }
}

// The sectors per read and per ring element that the copies build their
// rings with: a read with C2 bytes stays below 64 KB, a value outside 1..27
// gives 24, whatever the value (no overflow on the way).
TEST(SectorRule, SectorsPerElement) {
  struct Case {
    int maxSektors;
    bool c2;
    int expected;
  } cases[] = {{1, false, 1},     {26, false, 26},      {27, false, 27},        {28, false, 24},
               {0, false, 24},    {-3, false, 24},      {24, true, 24},         {25, true, 24},
               {27, true, 24},    {1, true, 1},         {0, true, 24},          {1000000, true, 24},
               {INT_MAX, true, 24}, {INT_MIN, true, 24}, {INT_MAX, false, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxSektors) + (c.c2 ? " with C2" : ""));
    EXPECT_EQ(SektorsPerElement(c.maxSektors, c.c2), c.expected);
    EXPECT_LT(uint64_t(SektorsPerElement(c.maxSektors, c.c2)) * (c.c2 ? kSectorBytesWithC2 : kAudioSectorBytes),
              c.c2 ? uint64_t(kMaxC2ReadBytes) : uint64_t(27 * 2352 + 1));
  }
}

// Sectors per read outside 1..27, as a drive-settings file or a hand-edited
// store may hold them: the writer's ring makes its elements of 24 sectors
// then, and the engine reads no more than an element holds.
TEST_F(Extraction, SectorsPerReadOutsideTheBoundStayWithinARingElement) {
  UseDrive("mmc");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  for (int sectors : {28, 0, -3, 1000}) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE("MaxSektors " + std::to_string(sectors) + " mode " + std::to_string(mode));
      standIn->ClearRecorded();
      CopyOptions o;
      o.mode = mode;
      o.maxSektors = sectors;
      o.sectors = 300;
      auto r = RunCopy(drive, o);
      EXPECT_EQ(r.error, 0);
      for (const auto& cmd : standIn->RecordedCommands())
        if (cmd.Opcode() == 0xBE) {
          EXPECT_LE(cmd.dataLength, 24u * 2352u);
        }
      ASSERT_EQ(r.frames.size(), size_t(300 * 588));
      EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
    }
  }
}

TEST_F(Extraction, StopEndsTheCopyWithStopped) {
  UseDrive("mmc");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    CopyOptions o;
    o.mode = mode;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy, [](kelt::RecordingCopy& c) {
      c.onPercent = [](kelt::RecordingCopy& self) {
        std::lock_guard<std::mutex> lock(self.mutex);
        if (self.percents.back() > 40) self.StopCopy();
      };
    });
    EXPECT_EQ(r.error, ERR_COPY_STOPPED);
    EXPECT_EQ(copy->dones.load(), 1);
    EXPECT_LT(long(r.frames.size()), kDiscFrames);
    delete copy;
  }
}

TEST_F(Extraction, BurstReadErrors) {
  struct Case {
    const char* name;
    std::string errors;
    int expected;
    long failed;  // the first sector that did not read
  } cases[] = {
      {"mid-range", "read-errors = 300\n", ERR_SCSI_COMMAND, 300},
      {"last read", "read-errors = " + std::to_string(image_->Leadout() - 2) + "\n", ERR_READ_FAILED,
       image_->Leadout() - 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseDrive("mmc", c.errors);
    TDriveInfo info = InfoFor("mmc");
    CSCSICD drive(info);
    CopyOptions o;
    o.mode = 2;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy);
    EXPECT_EQ(r.error, c.expected);
    EXPECT_LT(long(r.frames.size()), kDiscFrames);
    EXPECT_EQ(copy->GetFailedAdress().GetHSG(), c.failed);
    delete copy;
  }
}

// A drive that holds a read and ignores the abort, as a physical drive
// does: the read goes to the device with the pending-read limit as its
// time-out, so it ends there (the drive reports the read time-out) and the
// copy ends with its read error, in every mode. The limit is shortened here;
// the copy's length is bounded from above only.
TEST_F(Extraction, AHeldReadEndsAtThePendingReadLimit) {
  UseDrive("mmc", "timeout-at = 300\ntimeout-ignores-abort = 1\n");
  SetReadTimeoutForTests(200);
  kelscsi::SetKernelTimeoutsForTests(200, 5000);
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  {
    // The drive's own read: time-out, no sense data.
    std::vector<uint8_t> buffer(20 * 2352);
    CCDAdress at;
    at.SetHSG(290);
    drive.PrepareCDDA();
    drive.ReadCDDA(at, 20, buffer.data(), 0);
    const auto begin = std::chrono::steady_clock::now();
    while (!drive.WaitCDDA(0)) ASSERT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_EQ(drive.Lasterror(), ERR_READ_TIMEOUT);
    drive.FinishCDDA();
    EXPECT_EQ(drive.Lasterror(), 0) << "the drive answers the next command";
  }
  struct Case {
    int mode, error;
  } cases[] = {{2, ERR_SCSI_COMMAND}, {0, ERR_READ_FAILED}, {1, ERR_READ_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    CopyOptions o;
    o.mode = c.mode;
    o.sectors = 600;
    kelt::RecordingCopy* copy = nullptr;
    const auto begin = std::chrono::steady_clock::now();
    auto r = RunCopy(drive, o, &copy);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_EQ(r.error, c.error);
    const long failed = copy->GetFailedAdress().GetHSG();
    EXPECT_LE(failed, 300);
    EXPECT_GT(failed + 26, 300) << "the held read's first sector";
    EXPECT_LE(long(r.frames.size()), 300L * 588);
    delete copy;
  }
  SetReadTimeoutForTests(0);
  kelscsi::SetKernelTimeoutsForTests(0, 0);
}

// A stop asked between two reads of a failing block ends the copy there: no
// read follows it, in the first read that skips unreadable sectors as in
// the repeated-read vote.
TEST_F(Extraction, StopBetweenRereadsEndsTheCopy) {
  UseDrive("mmc", "read-errors = 0-799\n");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  for (int mode : {0, 1})
    for (int paranoid : {0, 1}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (paranoid ? ", paranoid" : ""));
      CopyOptions o;
      o.mode = mode;
      o.sectors = 1000;
      o.paranoid = paranoid;
      kelt::RecordingCopy* copy = nullptr;
      auto r = RunCopy(drive, o, &copy, [](kelt::RecordingCopy& c) {
        c.onReRead = [](kelt::RecordingCopy& self) { self.StopCopy(); };
      });
      EXPECT_EQ(r.error, ERR_COPY_STOPPED);
      EXPECT_EQ(copy->rereads.load(), 1);
      EXPECT_EQ(copy->reads.load(), 1) << "no read after the stop";
      EXPECT_EQ(copy->dones.load(), 1);
      EXPECT_EQ(copy->notReached.load(), 0);
      EXPECT_TRUE(r.frames.empty());
      EXPECT_EQ(copy->GetFailedAdress().GetHSG(), -1) << "a stopped copy names no failed sector";
      delete copy;
    }
}

// Ends the process when a test is still running after `limit`: a copy that
// waits for a hung read would otherwise hold the test for as long as the
// drive holds the read.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what) {
    thread_ = std::thread([this, limit, what] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "still running after %lld s: %s\n", static_cast<long long>(limit.count()), what);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// A read that the drive holds for a minute (it gives up only when aborted)
// and a stop asked while it is in flight: the copy aborts the read and ends
// stopped, in every mode, without waiting for the drive's time-out.
TEST_F(Extraction, StopDuringAHungReadAbortsIt) {
  UseDrive("mmc", "timeout-at = 300\n");
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  ASSERT_TRUE(standIn);
  SetReadTimeoutForTests(60000);
  kelscsi::SetKernelTimeoutsForTests(60000, 0);
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  struct Case {
    int mode, paranoid;
  } cases[] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.paranoid ? ", paranoid" : ""));
    Watchdog dog(std::chrono::seconds(40), "a stop waited for a hung read");
    CopyOptions o;
    o.mode = c.mode;
    o.paranoid = c.paranoid;
    o.sectors = 600;
    standIn->ClearRecorded();
    std::atomic<bool> stopped{false};
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy, [&](kelt::RecordingCopy& rc) {
      rc.onIdleOne = [&, standIn](kelt::RecordingCopy& self) {
        // Stop once the read of sector 300 has been sent.
        if (stopped.load()) return;
        for (const auto& cmd : standIn->RecordedCommands()) {
          if (!kelscsi::IsAudioRead(cmd.cdb)) continue;
          const long lba = long(cmd.cdb[2]) << 24 | long(cmd.cdb[3]) << 16 | long(cmd.cdb[4]) << 8 | cmd.cdb[5];
          if (lba <= 300 && lba + 27 > 300) {
            stopped = true;
            self.StopCopy();
            return;
          }
        }
      };
    });
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(r.error, ERR_COPY_STOPPED);
    EXPECT_EQ(copy->dones.load(), 1);
    EXPECT_EQ(copy->rereads.load(), 0) << "no reread after the stop";
    EXPECT_LE(long(r.frames.size()), 300L * 588);
    delete copy;
  }
  SetReadTimeoutForTests(0);
  kelscsi::SetKernelTimeoutsForTests(0, 0);
}

// The first sector and the end of every audio read the stand-in was sent.
std::vector<std::pair<long, long>> AudioReads(const keldev::StandInDrive& drive) {
  std::vector<std::pair<long, long>> reads;
  for (const auto& cmd : drive.RecordedCommands()) {
    if (!kelscsi::IsAudioRead(cmd.cdb)) continue;
    const long lba = long(cmd.cdb[2]) << 24 | long(cmd.cdb[3]) << 16 | long(cmd.cdb[4]) << 8 | cmd.cdb[5];
    reads.emplace_back(lba, lba + long(cmd.dataLength / 2352));
  }
  return reads;
}

// A drive whose offset drifts steadily: every read after a jump lands
// further off than the one before, by 150 frames (11 sectors over the
// range) or 40. The synchronised copy is the range exactly in every case:
// when the drive lands later and later the copy reads fewer sectors, when
// it lands earlier and earlier it reads on past the range's end (the disc's
// audio goes on there) until it holds the range's last frame.
TEST_F(Extraction, SynchronisedCopyFollowsASteadyDrift) {
  struct Case {
    int drift, jitter;
  } cases[] = {{150, 0}, {40, 0}, {150, 30}, {-150, 0}, {-40, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE("drift " + std::to_string(c.drift) + " jitter " + std::to_string(c.jitter));
    UseDrive("mmc", "drift = " + std::to_string(c.drift) + "\njitter = " + std::to_string(c.jitter) +
                        "\nexact-after-seek = 1\nseed = 5\n");
    auto standIn = keldev::Registry::Instance().FindDrive("d");
    ASSERT_TRUE(standIn);
    TDriveInfo info = InfoFor("mmc");
    CSCSICD drive(info);
    CopyOptions o;
    o.mode = 1;
    o.start = 300;
    o.sectors = 1000;
    auto r = RunCopy(drive, o);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.synchErrors, 0);
    EXPECT_EQ(r.frames.size(), size_t(1000 * 588));
    EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 300, 0), std::optional<int>(0))
        << "not the range's frames";
    long last = 0;
    for (const auto& [first, end] : AudioReads(*standIn)) last = std::max(last, end);
    if (c.drift < 0) {
      EXPECT_GT(last, 1300) << "the reads stopped at the range's end";
    }
  }
}

TEST_F(Extraction, FirstSectorsThatDoNotReadAreSkipped) {
  UseDrive("mmc", "read-errors = 100-102\n");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    CopyOptions o;
    o.mode = mode;
    o.start = 100;
    o.sectors = 400;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy);
    EXPECT_EQ(r.error, 0);
    ASSERT_EQ(copy->skipped.size(), 1u);
    EXPECT_EQ(copy->skipped[0], std::make_pair(100L, 3L));
    EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 103, 0), std::optional<int>(0));
    EXPECT_EQ(r.frames.size(), size_t(397 * 588));
    delete copy;
  }
}

// The spin-up reads the range from its start over and over before the copy;
// a spin-up read that failed leaves no error for the copy's first read, and
// the copy itself is the range exactly.
TEST_F(Extraction, SpinUpLeavesTheCopyExact) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    UseDrive("mmc", "read-errors = 100\nread-error-tries = 1\n");  // sector 100 fails once
    TDriveInfo info = InfoFor("mmc");
    CSCSICD drive(info);
    CopyOptions o;
    o.mode = mode;
    o.start = 100;
    o.sectors = 40;
    o.spinUp = 1;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(copy->rereads.load(), 0);
    EXPECT_TRUE(copy->skipped.empty());
    EXPECT_GT(copy->reads.load(), 40 / 26 + 1) << "the spin-up read the range";
    EXPECT_EQ(r.frames.size(), size_t(40 * 588));
    EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 100, 0), std::optional<int>(0));
    delete copy;
  }
}

TEST_F(Extraction, UnreadableBlockEndsTheCopyUnwritten) {
  UseDrive("mmc", "read-errors = 700\n");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    CopyOptions o;
    o.mode = mode;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy);
    EXPECT_EQ(r.error, ERR_READ_FAILED);
    EXPECT_EQ(copy->GetFailedAdress().GetHSG(), 700) << "the sector the drive could not read";
    EXPECT_EQ(copy->rereads.load() % 5, 0);
    EXPECT_GE(copy->rereads.load(), 5);
    // Nothing at or after the bad sector reached the writer.
    EXPECT_LE(long(r.frames.size()), 700L * 588);
    EXPECT_EQ(kelt::SliceOffset(r.frames, disc_, kMargin, 0, 0), std::optional<int>(0));
    delete copy;
  }
}

TEST_F(Extraction, FailedSynchronisationRereadIsAReadError) {
  // Large jitter makes some searches miss, so the new block is read again;
  // from then on every read fails. Such a copy ends as unreadable: the block
  // is never handed over as if it had been read.
  bool rereadPathSeen = false;
  for (int seed = 1; seed <= 12 && !rereadPathSeen; ++seed) {
    UseDrive("mmc", "jitter = 3000\nexact-after-seek = 1\nseed = " + std::to_string(seed) + "\n");
    auto standIn = keldev::Registry::Instance().FindDrive("d");
    TDriveInfo info = InfoFor("mmc");
    CSCSICD drive(info);
    CopyOptions o;
    std::atomic<int> flushesAtFirstMiss{-1};
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy, [&](kelt::RecordingCopy& c) {
      c.onSynchEnd = [&, standIn](kelt::RecordingCopy& self) {
        if (flushesAtFirstMiss.load() >= 0) return;
        flushesAtFirstMiss = self.flushes.load();
        keldev::DriveFaults f = standIn->Faults();
        f.readErrors = {{0, 100000}};
        standIn->SetFaults(f);
      };
    });
    EXPECT_EQ(r.error, ERR_READ_FAILED);
    if (copy->synchErrors.load() > 0) {
      rereadPathSeen = true;
      EXPECT_GE(r.synchErrors, 1);
      // The block whose reread failed was not handed over.
      EXPECT_EQ(copy->flushes.load(), flushesAtFirstMiss.load());
    }
    delete copy;
  }
  EXPECT_TRUE(rereadPathSeen) << "no seed made a search miss";
}

// A writer that stands still keeps the ring full for a while: the reader
// sleeps on the ring meanwhile (a few OnIdle(1) calls a second, not a busy
// loop), and the copy completes exactly once the writer goes on; a stop
// asked from OnIdle while the ring is full ends the copy promptly. In every
// read mode.
TEST_F(Extraction, AFullRingSleepsAndStillStopsPromptly) {
  UseDrive("mmc");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  for (int mode : {0, 1, 2}) {
    for (bool cancel : {false, true}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (cancel ? ", cancelled" : ""));
      drive.GetInfo().Mode = mode;
      drive.GetInfo().MaxSektors = 26;
      drive.GetInfo().SynchSektors = 3;
      kelt::MemoryWriter writer(26, 0, 1 << 20);
      ASSERT_TRUE(writer.Init());
      writer.Hold(true);
      CCDAdress start;
      start.SetHSG(0);
      std::atomic<bool> stop{false};
      kelt::RecordingCopy copy(&drive, &writer, start, image_->Leadout(), 0, 0, 0, 0, 0, 0, 0);
      copy.onIdleOne = [&](kelt::RecordingCopy& self) {
        if (stop.load()) self.StopCopy();  // what the job's pump does on Cancel
      };
      ASSERT_EQ(copy.Lasterror(), 0);
      std::atomic<int> idleWhileFull{-1};
      std::atomic<DWORD> stopAsked{0}, copyEnded{0};
      std::thread user([&] {
        while (writer.GetBufferFullRatio() < 100.0) Sleep(1);
        const int before = copy.idleOne.load();
        Sleep(400);  // the ring stays full
        idleWhileFull = copy.idleOne.load() - before;
        if (cancel) {
          stopAsked = GetTickCount();
          stop = true;
          while (copyEnded.load() == 0) Sleep(1);
        }
        writer.Hold(false);
      });
      copy.Copy();
      copyEnded = GetTickCount();
      user.join();
      const int error = copy.Lasterror();
      writer.Done(0);
      // A busy loop would have called OnIdle(1) many thousand times.
      EXPECT_GE(idleWhileFull.load(), 0);
      EXPECT_LE(idleWhileFull.load(), 200);
      if (cancel) {
        EXPECT_EQ(error, ERR_COPY_STOPPED);
        EXPECT_LT(kelos::TickElapsed(stopAsked.load(), copyEnded.load()), 5000u) << "Cancel ends the copy promptly";
      } else {
        EXPECT_EQ(error, 0);
        const auto frames = writer.Frames();
        ASSERT_EQ(long(frames.size()), kDiscFrames);
        EXPECT_EQ(kelt::SliceOffset(frames, disc_, kMargin, 0, 0), std::optional<int>(0));
      }
    }
  }
}

}  // namespace

namespace {

// Without a reader thread nothing is copied, and the copy says so: its
// error is set before Copy, which then returns at once.
TEST_F(Extraction, NoReaderThreadIsAnError) {
  UseDrive("mmc");
  TDriveInfo info = InfoFor("mmc");
  CSCSICD drive(info);
  kelt::MemoryWriter writer(26);
  ASSERT_TRUE(writer.Init());
  CCDAdress start;
  start.SetHSG(0);
  kelos::FailThreadCreationForTests(1);
  kelt::RecordingCopy copy(&drive, &writer, start, 100, 0, 0, 0, 0, 0, 0, 0);
  kelos::FailThreadCreationForTests(0);
  EXPECT_EQ(copy.Lasterror(), ERR_NO_READ_MEMORY);
  copy.Copy();
  EXPECT_EQ(copy.inits.load(), 0);
  writer.Done(0);
  EXPECT_TRUE(writer.Frames().empty());
}

}  // namespace
