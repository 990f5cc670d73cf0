// Reads that end without the drive saying what went wrong: a transfer one
// sector short with GOOD status, and a block the drive read only with
// retries (RECOVERED ERROR, all data there). The first is a failed read in
// every mode of both engines, never a block with stale sectors; the second
// is a good read.
#include "engine/kel.h"
#include "extract_fixture.h"

namespace {

using kelt::CopyOptions;
using kelt::RunCopy;

// A sink of the single-thread engine that keeps what it is given.
class KeptFrames : public CBaseWave {
 public:
  std::vector<DWORD> frames;
  void WritePuffer(int32_t n, const DWORD* data) override { frames.insert(frames.end(), data, data + n); }
};

class RereadCounter : public CKel {
 public:
  using CKel::CKel;
  int rereads = 0;
  void WriteReRead(CCDAdress, long) override { ++rereads; }
};

class Transfers : public ::testing::Test {
 protected:
  static constexpr int kMargin = 4 * 588;
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("transfer");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 2;
    options.seconds = {6, 5};
    image_ = kelt::MakeDisc(options);
    disc_ = kelt::DiscFrames(*image_, kMargin);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  // A fresh stand-in, so that its count of reads starts again.
  static void UseDrive(const std::string& faults) {
    kelt::UseStandIns("[adapter 0]\nmax-transfer = 131072\n[drive d]\nroute = aspi 0:1:0\npersonality = mmc\n"
                      "image = disc.cue\n" + faults,
                      folder_);
  }
  static long DiscFrames() { return long(image_->Leadout()) * 588; }
  // Whether the frames are the disc's from its first sector on: all of it
  // when whole, else a leading part.
  static bool DiscFromTheStart(const std::vector<DWORD>& frames, bool whole) {
    if (whole && long(frames.size()) != DiscFrames()) return false;
    if (frames.empty()) return !whole;
    return kelt::SliceOffset(frames, disc_, kMargin, 0, 0) == std::optional<int>(0);
  }

  struct Single {
    int error = 0;
    int rereads = 0;
    std::vector<DWORD> frames;
  };
  static Single CopySingle(int mode) {
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    info.Mode = mode;
    CSCSICD drive(info);
    KeptFrames sink;
    CCDAdress start;
    start.SetHSG(0);
    Single s;
    RereadCounter copy(&drive, &sink, start, image_->Leadout(), 0, 0, 0, 0);
    s.error = copy.Lasterror();
    if (s.error == 0) {
      copy.Copy();
      s.error = copy.Lasterror();
    }
    s.rereads = copy.rereads;
    s.frames = std::move(sink.frames);
    return s;
  }

  static std::string folder_;
  static std::shared_ptr<keldev::DiscImage> image_;
  static std::vector<DWORD> disc_;
};
std::string Transfers::folder_;
std::shared_ptr<keldev::DiscImage> Transfers::image_;
std::vector<DWORD> Transfers::disc_;

// Every fifth read short (and in the last rows every read also reporting a
// recovered error, which must not make a short one pass): burst mode has no
// second try and ends with its read error, having handed over only whole
// blocks; the verified read of the other modes reads the block again and the
// copy is the disc's exact audio.
TEST_F(Transfers, AShortTransferIsAFailedReadInEveryMode) {
  const std::string shortReads = "short-read-every = 5\n";
  const std::string recoveredToo = shortReads + "recovered-errors = 0-" + std::to_string(image_->Leadout()) + "\n";
  const struct {
    const char* what;
    const std::string& faults;
    int mode;
    int c2;
  } cases[] = {
      {"burst", shortReads, 2, 0},
      {"normal", shortReads, 0, 0},
      {"normal with C2", shortReads, 0, 1},
      {"synchronised", shortReads, 1, 0},
      {"burst, recovered", recoveredToo, 2, 0},
      {"normal, recovered", recoveredToo, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseDrive(c.faults);
    TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
    CSCSICD drive(info);
    CopyOptions o;
    o.mode = c.mode;
    o.c2 = c.c2;
    kelt::RecordingCopy* copy = nullptr;
    auto r = RunCopy(drive, o, &copy);
    if (c.mode == 2) {
      EXPECT_EQ(r.error, ERR_SCSI_COMMAND);
      EXPECT_LT(long(r.frames.size()), DiscFrames());
      EXPECT_TRUE(DiscFromTheStart(r.frames, false)) << "a block with stale sectors was handed over";
    } else {
      EXPECT_EQ(r.error, 0);
      EXPECT_GT(copy->rereads.load(), 0);
      EXPECT_TRUE(DiscFromTheStart(r.frames, true));
    }
    delete copy;
  }
}

// Recovered errors on sectors of the first, a middle and the last block: the
// data is good, so every mode copies the disc exactly without a reread.
TEST_F(Transfers, RecoveredErrorsAreGoodReadsInEveryMode) {
  UseDrive("recovered-errors = 3, 400-401, " + std::to_string(image_->Leadout() - 1) + "\n");
  for (int mode : {2, 0, 1}) {
    for (int c2 : {0, 1}) {
      if (mode == 2 && c2) continue;  // burst reads without C2
      SCOPED_TRACE("mode " + std::to_string(mode) + (c2 ? " with C2" : ""));
      TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
      CSCSICD drive(info);
      CopyOptions o;
      o.mode = mode;
      o.c2 = c2;
      kelt::RecordingCopy* copy = nullptr;
      auto r = RunCopy(drive, o, &copy);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(copy->rereads.load(), 0);
      EXPECT_TRUE(DiscFromTheStart(r.frames, true));
      delete copy;
    }
  }
}

// The single-thread engine: the same rules.
TEST_F(Transfers, SingleThreadEngineFailsShortTransfersAndTakesRecoveredData) {
  for (int mode : {2, 0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    UseDrive("short-read-every = 5\n");
    Single shortened = CopySingle(mode);
    if (mode == 2) {
      EXPECT_NE(shortened.error, 0);
      EXPECT_TRUE(DiscFromTheStart(shortened.frames, false)) << "a block with stale sectors was written";
    } else {
      EXPECT_EQ(shortened.error, 0);
      EXPECT_GT(shortened.rereads, 0);
      EXPECT_TRUE(DiscFromTheStart(shortened.frames, true));
    }
    UseDrive("recovered-errors = 3, 400-401\n");
    Single recovered = CopySingle(mode);
    EXPECT_EQ(recovered.error, 0);
    EXPECT_EQ(recovered.rereads, 0);
    EXPECT_TRUE(DiscFromTheStart(recovered.frames, true));
  }
}

}  // namespace
