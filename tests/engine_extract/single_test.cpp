// The single-thread engine against the threaded one: the same stand-in disc,
// jitter and faults give the same file, and its own rules for the first
// read, normal-mode hand-over, silence and stopping.
#include <sys/stat.h>

#include <thread>

#include "engine/kel_cache.h"
#include "engine/kel.h"
#include "engine/wavesavemt.h"
#include "extract_fixture.h"
#include "tests/platform/sandbox.h"

namespace {

// In one read: a copy character by character through stream iterators was
// most of this program's run in an instrumented build.
std::string ReadWhole(const std::string& path) { return kt::ReadFile(path); }

// True when stat succeeds; used after a failed copy to tell whether the finished file or the
// incomplete one was left behind.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Records the single-thread callbacks and the thread each ran on.
class SingleCopy : public CKel {
 public:
  using CKel::CKel;
  // Set when the object is constructed on the calling thread; Check compares every callback's
  // thread with it, so every callback must run on the thread that calls Copy.
  std::thread::id owner = std::this_thread::get_id();
  bool foreignThread = false;
  // Counters that the callbacks bump, read by the cases after Copy returns.
  int dones = 0, flushes = 0, idles = 0, reads = 0, rereads = 0, synchErrors = 0;
  // Stays -1 if WriteDone never ran; otherwise holds m_LastError as it was inside WriteDone, which
  // shows whether the error was set before that callback.
  int errorAtDone = -1;
  // One pair per WriteSektorsSkipped call: the first skipped sector as HSG and the number of
  // sectors skipped.
  std::vector<std::pair<long, long>> skipped;
  // Hooks that let a case act from inside a callback, such as calling StopCopy or changing the
  // drive's faults while the copy runs.
  std::function<void(SingleCopy&)> onIdle, onSynchEnd, onReRead;

  // Sticky: once any callback runs on another thread, the flag stays true.
  void Check() { foreignThread = foreignThread || std::this_thread::get_id() != owner; }
  void WriteInit() override { Check(); }
  void WritePercent(float) override { Check(); }
  void WriteReading() override {
    Check();
    ++reads;
  }
  void WriteReadingEnd() override { Check(); }
  void WriteSynch() override { Check(); }
  void WriteSynchEnd() override {
    Check();
    if (onSynchEnd) onSynchEnd(*this);
  }
  void WriteFlushing() override {
    Check();
    ++flushes;
  }
  void WriteFlushingEnd() override { Check(); }
  void WriteSynchError() override {
    Check();
    ++synchErrors;
  }
  void WriteBufferUnderrun(CCDAdress) override { Check(); }
  void WriteReRead(CCDAdress, long) override {
    Check();
    ++rereads;
    if (onReRead) onReRead(*this);
  }
  void WriteSektorsSkipped(CCDAdress first, long count) override {
    Check();
    skipped.emplace_back(first.GetHSG(), count);
  }
  void WriteDone() override {
    Check();
    ++dones;
    errorAtDone = m_LastError;
  }
  void OnIdle() override {
    Check();
    ++idles;
    if (onIdle) onIdle(*this);
  }
};

// A sink that keeps what it is given and how.
class MemorySink : public CBaseWave {
 public:
  std::vector<DWORD> frames;
  std::vector<int32_t> calls;
  // calls keeps the frame count of each write, in order, so that cases can check piece sizes;
  // frames keeps their concatenation.
  void WritePuffer(int32_t n, const DWORD* data) override {
    calls.push_back(n);
    frames.insert(frames.end(), data, data + n);
  }
};

// The whole suite shares one generated disc: three tracks of 4, 3 and 4 seconds, with track 2
// silent.
class SingleThread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("single");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 3;
    options.seconds = {4, 3, 4};
    options.silentTracks = {2};
    image_ = kelt::MakeDisc(options);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  // A fresh stand-in each time, so that its jitter starts from the seed.
  static void UseDrive(const std::string& faults) {
    // The faults text is appended to a fixed drive description, so an empty string gives a drive
    // without faults.
    kelt::UseStandIns("[adapter 0]\nmax-transfer = 131072\n[drive d]\nroute = aspi 0:1:0\npersonality = mmc\n"
                      "image = disc.cue\n" + faults,
                      folder_);
  }
  // Writes into the drive's own info after construction; the cases use mode 0 for normal, 1 for
  // synchronised and 2 for burst reads.
  static void Configure(CSCSICD& drive, int mode, int block, int synch) {
    TDriveInfo& info = drive.GetInfo();
    info.Mode = mode;
    info.MaxSektors = block;
    info.SynchSektors = synch;
  }
  // The lead-out address serves as the sector count, so a copy from sector 0 covers the whole
  // disc.
  static long DiscSectors() { return image_->Leadout(); }

  struct Outcome {
    int error = 0;
    std::string file;
  };

  // Copies the whole disc with the threaded engine into a WAV file and returns its bytes. The
  // engine lives in an inner scope, so it is destroyed before writer.Done(0) finishes the file,
  // and the file is read only after that.
  static Outcome Threaded(const std::string& faults, int mode, int block, int synch, int silence,
                          const std::string& name) {
    UseDrive(faults);
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    Configure(drive, mode, block, synch);
    std::string path = folder_ + "/" + name;
    CWaveSaveMT writer(4 << 20, 0, block, 0);
    writer.Init(path.c_str(), 4, 2, 16, 1);
    EXPECT_EQ(writer.Lasterror(), 0);
    CCDAdress start;
    start.SetHSG(0);
    Outcome o;
    {
      // The constructor can already fail; Copy runs only when Lasterror is 0 after construction.
      CKelMT copy(&drive, &writer, start, int32_t(DiscSectors()), silence, 1, 0, 0, 0, 0, 0);
      o.error = copy.Lasterror();
      if (o.error == 0) {
        copy.Copy();
        o.error = copy.Lasterror();
      }
    }
    writer.Done(0);
    o.file = ReadWhole(path);
    return o;
  }

  static Outcome Single(const std::string& faults, int mode, int block, int synch, int silence,
                        const std::string& name,
                        const std::function<void(SingleCopy&)>& inspect = {}) {
    UseDrive(faults);
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    Configure(drive, mode, block, synch);
    std::string path = folder_ + "/" + name;
    CWaveSave sink(path.c_str(), 4, 2, 16, 1);
    EXPECT_EQ(sink.Lasterror(), 0);
    CCDAdress start;
    start.SetHSG(0);
    Outcome o;
    // The copy is created on the heap so that it can be inspected and then deleted before
    // sink.Finish.
    auto* copy = new SingleCopy(&drive, &sink, start, DiscSectors(), silence, 1, 0, 0);
    o.error = copy->Lasterror();
    if (o.error == 0) {
      copy->Copy();
      o.error = copy->Lasterror();
    }
    // Every callback must have run on this thread.
    EXPECT_FALSE(copy->foreignThread);
    if (inspect) inspect(*copy);
    delete copy;
    EXPECT_EQ(sink.Finish(o.error != 0), 0);
    // After an error, the data is read from the incomplete-file name instead of the requested
    // path.
    o.file = ReadWhole(o.error ? KelIncompleteFileName(path) : path);
    return o;
  }

  static std::string folder_;
  static std::shared_ptr<keldev::DiscImage> image_;
};
std::string SingleThread::folder_;
std::shared_ptr<keldev::DiscImage> SingleThread::image_;

// For each case, and with silence skipping off and on, both engines copy the whole disc. UseDrive
// resets the jitter to its seed before each copy, so both engines see the same faults and must
// write byte-identical files.
TEST_F(SingleThread, WritesTheSameFileAsTheThreadedEngine) {
  struct Case {
    const char* name;
    int mode;
    std::string faults;
  } cases[] = {
      {"normal", 0, ""},
      {"burst", 2, ""},
      {"synchronised", 1, ""},
      {"synchronised, jitter", 1, "jitter = 400\nseed = 7\n"},
      {"synchronised, large jitter", 1, "jitter = 2500\nseed = 3\nexact-after-seek = 1\n"},
      {"normal, errors that heal", 0, "read-errors = 300\nread-error-tries = 3\n"},
      {"synchronised, errors that heal", 1, "read-errors = 301, 500\nread-error-tries = 4\njitter = 100\n"},
      {"normal, three errors in one block that heal", 0, "read-errors = 300,305,310\nread-error-tries = 2\n"},
  };
  int n = 0;
  for (const auto& c : cases)
    for (int silence : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (silence ? ", skipping silence" : ""));
      // n runs from 0 to 15 (8 cases × 2), so every file name is distinct.
      std::string tag = std::to_string(n++);
      Outcome threaded = Threaded(c.faults, c.mode, 26, 3, silence, "mt" + tag + ".wav");
      int dones = 0;
      Outcome single =
          Single(c.faults, c.mode, 26, 3, silence, "st" + tag + ".wav", [&](SingleCopy& s) { dones = s.dones; });
      EXPECT_EQ(threaded.error, 0);
      EXPECT_EQ(single.error, 0);
      // The file must hold more than the 44-byte WAV header.
      ASSERT_GT(single.file.size(), 44u);
      EXPECT_TRUE(single.file == threaded.file) << single.file.size() << " vs " << threaded.file.size();
      EXPECT_EQ(dones, 1);
    }
}

// Sector 400 is configured to fail with no healing tries, so the copy must end with
// ERR_READ_FAILED. WriteDone must run once, with the error already set, after rereads that come in
// whole multiples of five.
TEST_F(SingleThread, UnrepairableErrorLeavesNoFinishedFile) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    std::string name = "bad" + std::to_string(mode) + ".wav";
    Outcome o = Single("read-errors = 400\n", mode, 26, 3, 0, name, [](SingleCopy& copy) {
      EXPECT_EQ(copy.errorAtDone, ERR_READ_FAILED);  // set before WriteDone
      EXPECT_EQ(copy.dones, 1);
      EXPECT_EQ(copy.rereads % 5, 0);
      EXPECT_GE(copy.rereads, 5);
    });
    EXPECT_EQ(o.error, ERR_READ_FAILED);
    EXPECT_FALSE(Exists(folder_ + "/" + name));
    EXPECT_TRUE(Exists(KelIncompleteFileName(folder_ + "/" + name)));
    // Nothing at or after the bad sector was written.
    EXPECT_LE(o.file.size(), 44u + 400u * 2352u);
  }
}

// Seeds 1 to 12 are tried until one makes a synchronisation search miss. On the first
// WriteSynchEnd, the hook makes every sector fail, so the reread of the new block cannot succeed.
// An unchanged flush count shows that the block was never flushed.
TEST_F(SingleThread, FailedSynchronisationRereadIsAReadError) {
  // Large jitter makes some searches miss, so the new block is read again;
  // from then on every read fails. The block is never handed over as read.
  bool rereadPathSeen = false;
  for (int seed = 1; seed <= 12 && !rereadPathSeen; ++seed) {
    UseDrive("jitter = 3000\nexact-after-seek = 1\nseed = " + std::to_string(seed) + "\n");
    // The drive's handle is kept so that its faults can be replaced during the copy.
    auto standIn = keldev::Registry::Instance().FindDrive("d");
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    Configure(drive, 1, 26, 3);
    MemorySink sink;
    CCDAdress start;
    start.SetHSG(0);
    SingleCopy copy(&drive, &sink, start, DiscSectors(), 0, 0, 0, 0);
    int flushesAtFirstMiss = -1;
    copy.onSynchEnd = [&](SingleCopy& self) {
      if (flushesAtFirstMiss >= 0) return;
      flushesAtFirstMiss = self.flushes;
      keldev::DriveFaults f = standIn->Faults();
      f.readErrors = {{0, 100000}};
      standIn->SetFaults(f);
    };
    copy.Copy();
    EXPECT_EQ(copy.Lasterror(), ERR_READ_FAILED);
    EXPECT_EQ(copy.errorAtDone, ERR_READ_FAILED);
    if (copy.synchErrors > 0) {
      rereadPathSeen = true;
      EXPECT_GE(copy.Errors(), 1);
      EXPECT_EQ(copy.flushes, flushesAtFirstMiss);
    }
  }
  EXPECT_TRUE(rereadPathSeen) << "no seed made a search miss";
}

// slow = 1 keeps the copy running long enough for OnIdle to fire three times. StopCopy from the
// third call must end the copy with ERR_COPY_STOPPED, one WriteDone, and fewer frames than the
// disc holds.
TEST_F(SingleThread, StopFromOnIdleEndsWithStopped) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    UseDrive("slow = 1\n");
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    Configure(drive, mode, 26, 3);
    MemorySink sink;
    CCDAdress start;
    start.SetHSG(0);
    SingleCopy copy(&drive, &sink, start, DiscSectors(), 0, 0, 0, 0);
    copy.onIdle = [](SingleCopy& self) {
      if (self.idles == 3) self.StopCopy();
    };
    copy.Copy();
    EXPECT_EQ(copy.Lasterror(), ERR_COPY_STOPPED);
    EXPECT_EQ(copy.dones, 1);
    EXPECT_GE(copy.idles, 3);
    EXPECT_LT(long(sink.frames.size()), DiscSectors() * 588);
  }
}

TEST_F(SingleThread, FirstSectorsAreSkippedWithoutALimit) {
  // 400 unreadable sectors at the start: more than the threaded engine's
  // 300 attempts, all left out and reported once.
  UseDrive("read-errors = 0-399\n");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  Configure(drive, 0, 26, 3);
  MemorySink sink;
  CCDAdress start;
  start.SetHSG(0);
  // 500 sectors with 0 to 399 unreadable: one skip report of (0, 400), then 100 sectors (58800
  // frames) that must equal the disc from frame 400 × 588 = 235200.
  SingleCopy copy(&drive, &sink, start, 500, 0, 0, 0, 0);
  copy.Copy();
  EXPECT_EQ(copy.Lasterror(), 0);
  ASSERT_EQ(copy.skipped.size(), 1u);
  EXPECT_EQ(copy.skipped[0], std::make_pair(0L, 400L));
  ASSERT_EQ(sink.frames.size(), size_t(100 * 588));
  auto disc = kelt::DiscFrames(*image_, 0);
  EXPECT_TRUE(std::equal(sink.frames.begin(), sink.frames.end(), disc.begin() + 400 * 588));
}

// Each reread first reads sectors far from the block, so that a drive's
// cache does not answer it; the three bad sectors of the block each have
// their own rereads.
TEST_F(SingleThread, RereadsReadFarFromTheBlockFirst) {
  // Sectors 300, 305 and 310 each fail twice before reading, which gives 6 rereads. With 26-sector
  // blocks over 338 sectors there are 13 block reads, plus 6 reads again of the block.
  UseDrive("read-errors = 300,305,310\nread-error-tries = 2\ncache-sectors = 64\n");
  auto standIn = keldev::Registry::Instance().FindDrive("d");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  Configure(drive, 0, 26, 3);
  MemorySink sink;
  CCDAdress start;
  start.SetHSG(0);
  SingleCopy copy(&drive, &sink, start, 338, 0, 0, 0, 0);
  copy.Copy();
  EXPECT_EQ(copy.Lasterror(), 0);
  EXPECT_EQ(copy.rereads, 6);
  EXPECT_EQ(copy.reads, 13 + 6);  // the reads elsewhere are not among them
  std::vector<long> blocks;  // the block reads, and -1 for each read of one sector
  for (const auto& cmd : standIn->RecordedCommands()) {
    // 0xBE is the MMC READ CD command; the lines below take the address's low three bytes
    // (cdb[3..5]) and the transfer length's low two bytes (cdb[7..8]).
    if (cmd.Opcode() != 0xBE) continue;
    const long at = long(cmd.cdb[3]) << 16 | long(cmd.cdb[4]) << 8 | cmd.cdb[5];
    const int count = cmd.cdb[7] << 8 | cmd.cdb[8];
    if (count == 1) {
      // The block at 286 covers 286 to 311, which holds all three bad sectors. One-sector reads
      // must lie at least 64 sectors (the cache size) away: below 222 or at 376 and above.
      EXPECT_FALSE(at >= 286 - 64 && at < 312 + 64) << at;
      blocks.push_back(-1);
    } else if (at == 286) {
      blocks.push_back(at);
    }
  }
  // The first read of the block, then for each of the 6 rereads, kCacheSegments one-sector reads
  // elsewhere followed by the block at 286 again.
  std::vector<long> expected = {286};  // and each reread after the reads elsewhere
  for (int reread = 0; reread < 6; ++reread) {
    expected.insert(expected.end(), size_t(kel_detail::kCacheSegments), -1L);
    expected.push_back(286);
  }
  EXPECT_EQ(blocks, expected);
  auto disc = kelt::DiscFrames(*image_, 0);
  // The errors heal, so all 338 sectors must match the disc exactly.
  ASSERT_EQ(sink.frames.size(), size_t(338 * 588));
  EXPECT_TRUE(std::equal(sink.frames.begin(), sink.frames.end(), disc.begin()));
}

// A stop asked while the first sectors do not read ends the copy at once:
// no read follows the stop, however many sectors are left to skip.
TEST_F(SingleThread, StopWhileSkippingUnreadableFirstSectors) {
  // With sectors 0 to 799 unreadable, the first reread calls StopCopy. Exactly one read may happen
  // and nothing may be written, even though hundreds of sectors remain to skip.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    UseDrive("read-errors = 0-799\n");
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    Configure(drive, mode, 26, 3);
    MemorySink sink;
    CCDAdress start;
    start.SetHSG(0);
    SingleCopy copy(&drive, &sink, start, 1000, 0, 0, 0, 0);
    copy.onReRead = [](SingleCopy& self) { self.StopCopy(); };
    copy.Copy();
    EXPECT_EQ(copy.Lasterror(), ERR_COPY_STOPPED);
    EXPECT_EQ(copy.rereads, 1);
    EXPECT_EQ(copy.reads, 1) << "no read after the stop";
    EXPECT_EQ(copy.dones, 1);
    EXPECT_TRUE(sink.frames.empty());
  }
}

// 62 = 26 + 26 + 10. The first two reads fill a pair of buffers and are flushed together; the last
// 10 sectors sit in buffer A alone and get the second flush. Writes of 15288, 15288 and 5880
// frames follow.
TEST_F(SingleThread, NormalModeOddReadsEndWithBufferAAlone) {
  UseDrive("");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  Configure(drive, 0, 26, 3);
  MemorySink sink;
  CCDAdress start;
  start.SetHSG(0);
  // Reads of 26, 26 and 10 sectors: a pair, then buffer A with 10 sectors.
  SingleCopy copy(&drive, &sink, start, 62, 0, 0, 0, 0);
  copy.Copy();
  EXPECT_EQ(copy.Lasterror(), 0);
  EXPECT_EQ(copy.flushes, 2);
  EXPECT_EQ(sink.calls, (std::vector<int32_t>{26 * 588, 26 * 588, 10 * 588}));
  auto disc = kelt::DiscFrames(*image_, 0);
  EXPECT_TRUE(std::equal(sink.frames.begin(), sink.frames.end(), disc.begin()));
}

// With silence skipping on, the leading and trailing zero frames are left out, so the output must
// equal the disc from its first to its last non-zero frame.
TEST_F(SingleThread, SilentGapIsWrittenInPiecesOf256Frames) {
  UseDrive("");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  Configure(drive, 0, 26, 3);
  MemorySink sink;
  CCDAdress start;
  start.SetHSG(0);
  SingleCopy copy(&drive, &sink, start, DiscSectors(), 1, 0, 0, 0);
  copy.Copy();
  EXPECT_EQ(copy.Lasterror(), 0);
  auto disc = kelt::DiscFrames(*image_, 0);
  auto first = std::find_if(disc.begin(), disc.end(), [](DWORD f) { return f != 0; });
  // base() of the reverse iterator points one past the last non-zero frame, which closes the
  // range.
  auto last = std::find_if(disc.rbegin(), disc.rend(), [](DWORD f) { return f != 0; }).base();
  EXPECT_TRUE(sink.frames == std::vector<DWORD>(first, last));
  // The 3 silent seconds in the middle arrive as zero writes of at most 256.
  bool sawZeroPieces = false;
  size_t at = 0;
  for (int32_t n : sink.calls) {
    EXPECT_LE(n, 26 * 588);
    // A write of at most 256 frames that are all zero marks a piece of the silent middle track; no
    // write may exceed one 26-sector block.
    if (n <= 256 && std::all_of(sink.frames.begin() + long(at), sink.frames.begin() + long(at + n),
                                [](DWORD f) { return f == 0; }))
      sawZeroPieces = true;
    at += size_t(n);
  }
  EXPECT_TRUE(sawZeroPieces);
}

TEST_F(SingleThread, BlockIsFixedAtTheStartOfTheCopy) {
  // The buffers are sized at construction; a larger value asked of the drive
  // later does not make reads that overrun them.
  UseDrive("");
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  // The block is 8 sectors when the copy is constructed; raising MaxSektors to 26 afterwards must
  // still yield 200 × 588 = 117600 exact frames.
  Configure(drive, 1, 8, 2);
  MemorySink sink;
  CCDAdress start;
  start.SetHSG(0);
  SingleCopy copy(&drive, &sink, start, 200, 0, 0, 0, 0);
  drive.GetInfo().MaxSektors = 26;
  copy.Copy();
  EXPECT_EQ(copy.Lasterror(), 0);
  auto disc = kelt::DiscFrames(*image_, 0);
  ASSERT_EQ(sink.frames.size(), size_t(200 * 588));
  EXPECT_TRUE(std::equal(sink.frames.begin(), sink.frames.end(), disc.begin()));
}

}  // namespace
