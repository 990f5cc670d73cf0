// Copies through the threaded extraction engine from stand-in drives into a
// memory writer, and the checks on what came out.
#pragma once
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/kelmt.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/memory_writer.h"

namespace kelt {

// The engines run some twenty times slower under ThreadSanitizer, whose
// build looks for races between their threads: the long tables of copies,
// which check what a copy holds, not how its threads meet, are left to the
// plain and AddressSanitizer builds there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Counts the callbacks and lets a test act inside them.
class RecordingCopy : public CKelMT {
 public:
  using CKelMT::CKelMT;
  std::atomic<int> inits{0}, dones{0}, reads{0}, rereads{0}, synchErrors{0}, flushes{0}, underruns{0};
  std::atomic<int> idleZero{0}, notReached{0};
  std::mutex mutex;
  std::vector<std::pair<long, long>> skipped;  // first, count
  std::vector<std::pair<long, unsigned long>> minimum;  // start, copies
  std::vector<float> percents;
  std::atomic<int> idleOne{0};
  std::function<void(RecordingCopy&)> onReRead, onPercent, onSynchEnd, onIdleOne;

  void WriteInit() override { ++inits; }
  void WritePercent(float p) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      percents.push_back(p);
    }
    if (onPercent) onPercent(*this);
  }
  void WriteReading() override { ++reads; }
  void WriteSynchEnd() override {
    if (onSynchEnd) onSynchEnd(*this);
  }
  void WriteFlushing() override { ++flushes; }
  void WriteSynchError() override { ++synchErrors; }
  void WriteBufferUnderrun(CCDAdress) override { ++underruns; }
  void WriteReRead(CCDAdress, long) override {
    ++rereads;
    if (onReRead) onReRead(*this);
  }
  void WriteSektorsSkipped(CCDAdress first, long count) override {
    std::lock_guard<std::mutex> lock(mutex);
    skipped.emplace_back(first.GetHSG(), count);
  }
  void WriteMinimumSektorsNotReached(CCDAdress start, long, unsigned long copies) override {
    ++notReached;
    std::lock_guard<std::mutex> lock(mutex);
    minimum.emplace_back(start.GetHSG(), copies);
  }
  void WriteDone() override { ++dones; }
  void OnIdle(int waiting) override {
    if (waiting == 0) ++idleZero;
    if (waiting == 1) {
      ++idleOne;
      if (onIdleOne) onIdleOne(*this);
    }
  }
};

struct CopyOptions {
  int mode = 1;
  long start = 0;
  long sectors = -1;  // -1: to the end of the disc
  int skipSilence = 0;
  int audioTest = 0;
  uint32_t spinUp = 0;
  int c2 = 0;
  int speedReduction = 0;
  int maxSektors = 26;
  int synchSektors = 3;
  int paranoid = 0, maximumTries = 20, minimumTries = 5;
};

struct CopyResult {
  int error = 0;
  int synchErrors = 0;
  std::vector<DWORD> frames;
};

// The disc's audio as frames, with `margin` zero frames before sector 0 and
// after the lead-out, which is what a drive returns from outside the disc.
inline std::vector<DWORD> DiscFrames(const keldev::DiscImage& image, int margin) {
  std::vector<DWORD> frames(size_t(margin), 0);
  std::vector<uint8_t> sector(2352);
  for (int32_t s = 0; s < image.Leadout(); ++s) {
    if (!image.ReadSector(s, sector.data())) std::fill(sector.begin(), sector.end(), 0);
    const DWORD* f = reinterpret_cast<const DWORD*>(sector.data());
    frames.insert(frames.end(), f, f + 588);
  }
  frames.insert(frames.end(), size_t(margin), 0);
  return frames;
}

// Where the output lies in the disc's frames: the offset from the range's
// first frame when the whole output is one contiguous slice, else nothing.
inline std::optional<int> SliceOffset(const std::vector<DWORD>& out, const std::vector<DWORD>& disc, int margin,
                                      long startSector, int maxShift) {
  if (out.empty()) return std::nullopt;
  // A shift whose first frames differ is passed over before the whole output
  // is compared: a sanitizer checks every byte of a comparison, also after
  // the first difference.
  const long head = long(std::min<size_t>(out.size(), 64));
  for (int shift = -maxShift; shift <= maxShift; ++shift) {
    long at = long(margin) + startSector * 588 + shift;
    if (at < 0 || size_t(at) + out.size() > disc.size()) continue;
    if (!std::equal(out.begin(), out.begin() + head, disc.begin() + at)) continue;
    if (std::equal(out.begin(), out.end(), disc.begin() + at)) return shift;
  }
  return std::nullopt;
}

inline CopyResult RunCopy(CSCSICD& drive, const CopyOptions& o, RecordingCopy** keep = nullptr,
                          const std::function<void(RecordingCopy&)>& setup = {}) {
  TDriveInfo& info = drive.GetInfo();
  info.Mode = o.mode;
  info.MaxSektors = o.maxSektors;
  info.SynchSektors = o.synchSektors;
  info.UseParanoidMode = o.paranoid;
  info.MaximumTries = o.maximumTries;
  info.MinimumTries = o.minimumTries;
  MemoryWriter writer(SektorsPerElement(o.maxSektors, o.c2 != 0), o.c2 ? kC2SectorBytes : 0, 4 << 20);
  EXPECT_TRUE(writer.Init());
  long sectors = o.sectors;
  if (sectors < 0) {
    TTrackList t{};
    drive.ReadFirstTrackInfo(t);
    long end = t.Start + t.Length;
    while (drive.ReadNextTrackInfo(t)) end = t.Start + t.Length;
    sectors = end - o.start;
  }
  writer.Reserve(size_t(sectors) * 588);
  CCDAdress start;
  start.SetHSG(o.start);
  auto* copy = new RecordingCopy(&drive, &writer, start, int32_t(sectors), o.skipSilence, o.audioTest, o.spinUp, 0,
                                 o.c2, o.speedReduction, 0);
  if (setup) setup(*copy);
  CopyResult result;
  result.error = copy->Lasterror();
  if (result.error == 0) {
    copy->Copy();
    result.error = copy->Lasterror();
  }
  result.synchErrors = copy->Errors();
  // As a copy job does: the ring drains once the copy has handed over its
  // last element, every element it took among them.
  if (result.error == 0) {
    for (int wait = 0; wait < 500 && writer.GetBufferFullRatio() >= 0.01; ++wait) Sleep(10);
    EXPECT_LT(writer.GetBufferFullRatio(), 0.01) << "an element taken from the ring was never handed over";
  }
  writer.Done(0);
  if (int code = writer.Lasterror()) result.error = result.error ? result.error : code;
  result.frames = writer.TakeFrames();
  if (keep)
    *keep = copy;
  else
    delete copy;
  return result;
}

// A disc of one audio track of 6 seconds without a pregap, written once per
// suite, and its frames with `kMargin` zero frames around them; UseDrive
// puts it (or another image of the folder) into a stand-in drive.
class OneTrackDisc : public ::testing::Test {
 protected:
  static constexpr int kMargin = 588;
  static void SetUpTestSuite() {
    folder_ = TempFolder("track");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 1;
    options.seconds = {6};
    options.pregapTracks = {};
    image_ = MakeDisc(options);
    disc_ = DiscFrames(*image_, kMargin);
  }
  static void TearDownTestSuite() {
    DropStandIns();
    RemoveFolder(folder_);
  }
  static void UseDrive(const std::string& faults, const std::string& image = "disc") {
    UseStandIns("[adapter 0]\nmax-transfer = 131072\n[drive d]\nroute = aspi 0:1:0\npersonality = mmc\n"
                "image = " + image + ".cue\n" + faults,
                folder_);
  }
  inline static std::string folder_;
  inline static std::shared_ptr<keldev::DiscImage> image_;
  inline static std::vector<DWORD> disc_;
};

}  // namespace kelt
