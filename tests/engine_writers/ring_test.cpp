// The ring and its writer thread, seen through a writer that records every
// WritePuffer call.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/basewavemt.h"
#include "engine/errors.h"
#include "writer_util.h"

using namespace writer_test;

namespace {

constexpr int kFramesPerSector = 588;

class RecordingWriter : public CBaseWaveMT {
 public:
  RecordingWriter(uint32_t ring, int sectors = 24, uint32_t extra = 0)
      : CBaseWaveMT(ring, 0, sectors, extra) {}
  ~RecordingWriter() override { StopThread(1); }

  bool Start() { return StartThread() != FALSE; }
  int Stop(int abort) { return StopThread(abort); }
  bool Aborting() const { return m_bAbort.load() != 0; }

  void WritePuffer(int32_t frames, const DWORD* data) override {
    entered++;
    if (onWrite) onWrite(*this);
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(frames);
    written.insert(written.end(), data, data + frames);
  }

  std::vector<int32_t> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  std::vector<DWORD> Written() {
    std::lock_guard<std::mutex> lock(mu);
    return written;
  }

  std::function<void(RecordingWriter&)> onWrite;  // set before Start
  std::atomic<int> entered{0};

 private:
  std::mutex mu;
  std::vector<int32_t> calls;
  std::vector<DWORD> written;
};

// Number of elements: GetBuffer until the ring is full.
int TakeAll(CBaseWaveMT& w, std::vector<WAVEBUFFER*>* taken = nullptr) {
  int n = 0;
  while (WAVEBUFFER* b = w.GetBuffer()) {
    if (taken) taken->push_back(b);
    if (++n > 100000) break;
  }
  return n;
}

std::vector<DWORD> Sequence(uint32_t from, size_t count) {
  std::vector<DWORD> v(count);
  for (size_t i = 0; i < count; i++) v[i] = from + uint32_t(i);
  return v;
}

// ---- sizing -------------------------------------------------------------------

struct SizeCase {
  const char* name;
  uint32_t ring;
  int sectors;
  uint32_t extra;
  int elements;
  int sectorsPerElement;
};

class RingSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RingSize, ElementCountAndSectors) {
  const SizeCase& c = GetParam();
  RecordingWriter w(c.ring, c.sectors, c.extra);
  EXPECT_EQ(w.GetBuffer(), nullptr) << "no element before the writer starts";
  ASSERT_TRUE(w.Start());
  std::vector<WAVEBUFFER*> taken;
  EXPECT_EQ(TakeAll(w, &taken), c.elements);
  EXPECT_DOUBLE_EQ(w.GetBufferFullRatio(), 100.0);
  EXPECT_EQ(w.GetBytesInBuffer(), uint32_t(c.elements) * c.sectorsPerElement * 2352);
  // Every element holds a whole block of the filler's reads.
  for (WAVEBUFFER* b : taken) {
    b->Data[c.sectorsPerElement * kFramesPerSector * (2352 + c.extra) / 2352 - 1] = 1;
  }
  EXPECT_EQ(w.Stop(0), 0) << "elements taken but never made ready are not lost audio";
  EXPECT_EQ(w.Lasterror(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingSize,
    ::testing::Values(SizeCase{"mb_27", 1048576, 27, 0, 16, 27},
                      SizeCase{"mb_24_c2", 1048576, 24, 294, 16, 24},
                      SizeCase{"zero_sectors", 1048576, 0, 0, 18, 24},
                      SizeCase{"negative_sectors", 1048576, -3, 0, 18, 24},
                      SizeCase{"sectors_28", 1048576, 28, 0, 18, 24},
                      // 1 x 2646 bytes rounds up to 2648: 26479 bytes give 9, not 10.
                      SizeCase{"rounded_to_4", 26479, 1, 294, 9, 1},
                      // The engine holds two elements at once.
                      SizeCase{"too_small", 0, 24, 0, 2, 24},
                      // Rings of 2 MB and more take whole huge pages: the last
                      // element lies inside them, just under and past a bound.
                      SizeCase{"two_mb", 2097152, 27, 0, 33, 27},
                      SizeCase{"past_two_mb", 2097152 + 2 * 63504, 27, 0, 35, 27},
                      // A ring size computed from a huge memory is capped at 256 MB.
                      SizeCase{"capped", 0xFFFFFFFFu, 27, 0, (256u << 20) / (27 * 2352), 27}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ring, FullRatioCountsHandedOutElements) {
  RecordingWriter w(1048576, 27);  // 16 elements
  ASSERT_TRUE(w.Start());
  EXPECT_DOUBLE_EQ(w.GetBufferFullRatio(), 0.0);
  for (int i = 0; i < 4; i++) ASSERT_NE(w.GetBuffer(), nullptr);
  EXPECT_DOUBLE_EQ(w.GetBufferFullRatio(), 25.0);
  EXPECT_EQ(w.GetBytesInBuffer(), 4u * 27 * 2352);
  w.Stop(0);
  EXPECT_DOUBLE_EQ(w.GetBufferFullRatio(), 0.0);
  EXPECT_EQ(w.GetBytesInBuffer(), 0u);
}

// ---- leading silence ------------------------------------------------------

struct SilenceCase {
  const char* name;
  int32_t silence;
  int32_t samples;
  std::vector<int32_t> calls;
};

class LeadingSilence : public ::testing::TestWithParam<SilenceCase> {};

// The writer thread carries its name, so that the system's lists (and what
// a copy costs by thread) tell it apart.
TEST(Ring, WriterThreadIsNamed) {
  RecordingWriter w(1048576);
  std::string name;
  w.onWrite = [&](RecordingWriter&) {
    char n[16] = {};
    prctl(PR_GET_NAME, n, 0, 0, 0);
    name = n;  // read after Stop, which ends the thread
  };
  ASSERT_TRUE(w.Start());
  std::vector<DWORD> data(588, 1u);
  ASSERT_TRUE(HandOver(w, data.data(), 588, 0));
  w.Stop(0);
  EXPECT_EQ(name, "kel-write");
}

TEST_P(LeadingSilence, ZeroFramesIn256FrameCallsBeforeData) {
  const SilenceCase& c = GetParam();
  RecordingWriter w(1048576);
  ASSERT_TRUE(w.Start());
  std::vector<DWORD> data(size_t(c.samples), 0xABCD1234u);
  ASSERT_TRUE(HandOver(w, data.data(), c.samples, c.silence));
  w.Stop(0);
  EXPECT_EQ(w.Calls(), c.calls);
  std::vector<DWORD> expected(size_t(c.silence), 0u);
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(w.Written(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeadingSilence,
    ::testing::Values(SilenceCase{"remainder", 300, 0, {256, 44, 0}},
                      SilenceCase{"whole_blocks", 512, 3, {256, 256, 3}},
                      SilenceCase{"none", 0, 5, {5}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- fades ------------------------------------------------------------------

struct FadeCase {
  const char* name;
  int total;
  int fade;
  int32_t silence;                // before the first element
  std::vector<int32_t> elements;  // frame counts, each of Frame(400, -3)
  std::vector<int16_t> first;     // expected first-channel samples, by position
  std::vector<int16_t> second;
};

class Fades : public ::testing::TestWithParam<FadeCase> {};

TEST_P(Fades, ScaleByPositionInTheStream) {
  const FadeCase& c = GetParam();
  RecordingWriter w(1048576);
  ASSERT_TRUE(w.Start());
  w.SetFadeInOut(c.total, c.fade);
  for (size_t i = 0; i < c.elements.size(); i++) {
    std::vector<DWORD> data(size_t(c.elements[i]), Frame(400, -3));
    ASSERT_TRUE(HandOver(w, data.data(), c.elements[i], i == 0 ? c.silence : 0));
  }
  w.Stop(0);
  std::vector<DWORD> out = w.Written();
  ASSERT_EQ(out.size(), c.first.size());
  for (size_t p = 0; p < out.size(); p++) {
    EXPECT_EQ(FirstOf(out[p]), c.first[p]) << "position " << p;
    EXPECT_EQ(SecondOf(out[p]), c.second[p]) << "position " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fades,
    ::testing::Values(
        // Positions run on across elements; negative halves round down.
        FadeCase{"across_elements", 10, 4, 0, {3, 3, 4},
                 {0, 100, 200, 300, 400, 400, 400, 300, 200, 0},
                 {0, -1, -2, -3, -3, -3, -3, -3, -2, 0}},
        // Leading silence counts as positions of the stream.
        FadeCase{"after_silence", 10, 4, 2, {8},
                 {0, 0, 200, 300, 400, 400, 400, 300, 200, 0},
                 {0, 0, -2, -3, -3, -3, -3, -3, -2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fade length is limited to half the total and to 30 s at 44100 Hz.
struct FadeLengthCase {
  const char* name;
  int total;
  int fade;
  int length;  // the fade length that results
};

class FadeLength : public ::testing::TestWithParam<FadeLengthCase> {};

TEST_P(FadeLength, IsLimited) {
  const FadeLengthCase& c = GetParam();
  RecordingWriter w(4 * 1048576);
  ASSERT_TRUE(w.Start());
  w.SetFadeInOut(c.total, c.fade);
  const int32_t chunk = 24 * kFramesPerSector;
  const int32_t frames = c.length + 1;  // up to the first unchanged position
  std::vector<DWORD> data(size_t(chunk), Frame(32000, 32000));
  for (int32_t at = 0; at < frames; at += chunk) {
    ASSERT_TRUE(HandOver(w, data.data(), std::min(chunk, frames - at)));
  }
  w.Stop(0);
  std::vector<DWORD> out = w.Written();
  ASSERT_EQ(out.size(), size_t(frames));
  EXPECT_EQ(FirstOf(out[1]), int16_t(32000 / c.length)) << "position 1 is scaled by 1/length";
  EXPECT_LT(FirstOf(out[c.length - 1]), 32000) << "the last faded position";
  EXPECT_EQ(FirstOf(out[c.length]), 32000) << "the first position after the fade-in";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FadeLength,
    ::testing::Values(FadeLengthCase{"half_the_total", 100, 80, 49},
                      FadeLengthCase{"thirty_seconds", 3000000, 2000000, 1323000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- streams and stopping ---------------------------------------------------

TEST(RingStream, NextStreamStartsAtTheNextElementWithoutFades) {
  RecordingWriter w(1048576, 27);  // 16 elements
  ASSERT_TRUE(w.Start());
  w.SetFadeInOut(10, 4);
  std::vector<WAVEBUFFER*> first;
  for (int i = 0; i < 3; i++) first.push_back(w.GetBuffer());
  for (int i = 0; i < 2; i++) {
    first[i]->Data[0] = 7;
    first[i]->Samples = 1;
    first[i]->Ready = 1;
  }
  w.SignalBuffer();
  w.Stop(0);  // the third element was never made ready: cleared, not written
  EXPECT_DOUBLE_EQ(w.GetBufferFullRatio(), 0.0);

  ASSERT_TRUE(w.Start());
  std::vector<WAVEBUFFER*> second;
  EXPECT_EQ(TakeAll(w, &second), 16) << "the stop cleared every element";
  ASSERT_EQ(second.size(), 16u);
  // The new stream begins after the last element handed out before the stop.
  EXPECT_EQ(std::vector<WAVEBUFFER*>(second.end() - 3, second.end()), first);
  for (size_t i = 0; i < second.size(); i++) {
    second[i]->Data[0] = Frame(400, 400);
    second[i]->Samples = 1;
    second[i]->Ready = 1;
  }
  w.SignalBuffer();
  w.Stop(0);
  std::vector<DWORD> out = w.Written();
  ASSERT_EQ(out.size(), 2u + 16u);
  EXPECT_EQ(out[2], Frame(400, 400)) << "fades belong to the stream that set them";
}

TEST(RingStream, FastFillerSlowWriterKeepsOrder) {
  RecordingWriter w(4 * 24 * 2352);  // 4 elements
  w.onWrite = [](RecordingWriter&) { usleep(200); };
  ASSERT_TRUE(w.Start());

  std::vector<DWORD> expected;
  std::atomic<bool> done{false};
  std::atomic<int> fillerError{0};
  std::thread filler([&] {
    uint32_t next = 1;
    for (int i = 0; i < 300; i++) {
      int32_t count = 1 + (i * 37) % 2000;
      int32_t silence = (i % 7 == 0) ? 300 : 0;
      std::vector<DWORD> data = Sequence(next, size_t(count));
      next += uint32_t(count);
      expected.insert(expected.end(), size_t(silence), 0u);
      expected.insert(expected.end(), data.begin(), data.end());
      if (!HandOver(w, data.data(), count, silence)) {
        fillerError = -1;
        break;
      }
      if (int e = w.Lasterror()) {
        fillerError = e;
        break;
      }
    }
    done = true;
  });
  // Progress callbacks look at the ring from another thread meanwhile.
  double maxRatio = 0;
  while (!done) {
    double r = w.GetBufferFullRatio();
    EXPECT_GE(r, 0.0);
    EXPECT_LE(r, 100.0);
    maxRatio = std::max(maxRatio, r);
    (void)w.GetBytesInBuffer();
    std::this_thread::yield();
  }
  filler.join();
  EXPECT_EQ(fillerError, 0);
  EXPECT_EQ(w.Stop(0), 0);
  EXPECT_EQ(w.Lasterror(), 0);
  EXPECT_EQ(w.Written(), expected);
  EXPECT_GT(maxRatio, 0.0);
}

TEST(RingStop, WithoutAbortDrainsEveryReadyElement) {
  RecordingWriter w(8 * 24 * 2352);  // 8 elements
  w.onWrite = [](RecordingWriter&) { usleep(2000); };
  ASSERT_TRUE(w.Start());
  std::vector<DWORD> expected;
  for (int i = 0; i < 8; i++) {
    std::vector<DWORD> data = Sequence(uint32_t(i) * 100, 50);
    expected.insert(expected.end(), data.begin(), data.end());
    ASSERT_TRUE(HandOver(w, data.data(), 50));
  }
  EXPECT_EQ(w.Stop(0), 0);
  EXPECT_EQ(w.Lasterror(), 0);
  EXPECT_EQ(w.Written(), expected);
}

// A drain's wait ends with the ring empty, every element written, and
// reports a writer that is held with its elements still in the ring.
TEST(RingDrain, WaitForEmptyEndsOnceEveryElementIsWritten) {
  RecordingWriter w(8 * 24 * 2352);
  std::atomic<bool> release{false};
  w.onWrite = [&](RecordingWriter&) {
    while (!release.load()) usleep(1000);
  };
  ASSERT_TRUE(w.Start());
  std::vector<DWORD> expected;
  for (int i = 0; i < 6; i++) {
    std::vector<DWORD> data = Sequence(uint32_t(i) * 100, 50);
    expected.insert(expected.end(), data.begin(), data.end());
    ASSERT_TRUE(HandOver(w, data.data(), 50));
  }
  EXPECT_FALSE(w.WaitForEmpty(30)) << "the writer is held";
  EXPECT_GT(w.GetBufferFullRatio(), 0.0);
  std::thread releaser([&] {
    usleep(20000);
    release = true;
  });
  // Generous: the writer needs moments once released.
  EXPECT_TRUE(w.WaitForEmpty(20000));
  releaser.join();
  EXPECT_DOUBLE_EQ(w.GetBufferFullRatio(), 0.0);
  EXPECT_EQ(w.Written(), expected);
  EXPECT_TRUE(w.WaitForEmpty(0)) << "an empty ring does not wait";
  EXPECT_EQ(w.Stop(0), 0);
}

// A writer that keeps up: the filler's elements reuse the memory that the
// writer freed last, so a long stream touches the memory of a few elements
// and not the whole ring; the audio is written in order, whole. A writer
// that falls behind still has the whole ring: every element, each with
// memory of its own.
TEST(RingMemory, AWriterThatKeepsUpLeavesTheRestOfTheRingUntouched) {
  constexpr int kElements = 32;
  RecordingWriter w(kElements * 24 * 2352);
  ASSERT_TRUE(w.Start());
  std::set<const DWORD*> used;
  std::vector<DWORD> expected;
  for (int i = 0; i < 4 * kElements; i++) {
    WAVEBUFFER* b = TakeBuffer(w);
    ASSERT_NE(b, nullptr);
    used.insert(b->Data);
    std::vector<DWORD> data = Sequence(uint32_t(i) * 1000, 24 * 588);
    std::memcpy(b->Data, data.data(), data.size() * 4);
    expected.insert(expected.end(), data.begin(), data.end());
    b->Samples = int32_t(data.size());
    b->Ready = 1;
    w.SignalBuffer();
    ASSERT_TRUE(w.WaitForEmpty(20000)) << i;
  }
  EXPECT_LE(used.size(), 2u) << "the elements' memory was taken in ring order";
  EXPECT_EQ(w.Stop(0), 0);
  EXPECT_EQ(w.Written(), expected);

  // Falling behind: the writer is not running.
  RecordingWriter behind(kElements * 24 * 2352);
  ASSERT_TRUE(behind.Start());
  std::vector<WAVEBUFFER*> taken;
  ASSERT_EQ(TakeAll(behind, &taken), kElements);
  std::set<const DWORD*> distinct;
  for (WAVEBUFFER* b : taken) distinct.insert(b->Data);
  EXPECT_EQ(distinct.size(), size_t(kElements)) << "each element held has memory of its own";
  behind.Stop(1);
}

// Blocks the writer in its first call until the stop aborts it.
void HoldUntilAbort(RecordingWriter& w) {
  if (w.entered.load() != 1) return;
  while (!w.Aborting()) usleep(1000);
}

TEST(RingStop, AbortWritesAtMostTheElementInProgress) {
  RecordingWriter w(8 * 24 * 2352);
  w.onWrite = HoldUntilAbort;
  ASSERT_TRUE(w.Start());
  for (int i = 0; i < 8; i++) {
    std::vector<DWORD> data = Sequence(uint32_t(i) * 100, 50);
    ASSERT_TRUE(HandOver(w, data.data(), 50));
  }
  while (w.entered.load() == 0) usleep(1000);
  EXPECT_EQ(w.Stop(1), 0) << "an abort that was asked for is not a writer failure";
  EXPECT_EQ(w.Calls(), std::vector<int32_t>{50});
  EXPECT_DOUBLE_EQ(w.GetBufferFullRatio(), 0.0);
  EXPECT_EQ(w.Lasterror(), 0);
}

// A writer that makes no progress for 5 s is aborted; the audio left in the
// ring is lost, which the stop reports as a write failure. It returns only
// once the thread has ended, even when the element in progress takes longer
// than any of the stop's waits.
TEST(RingStop, NoProgressAbortReportsDroppedAudioAndWaitsForTheThread) {
  RecordingWriter w(8 * 24 * 2352);
  std::atomic<bool> left{false};
  w.onWrite = [&](RecordingWriter& self) {
    if (self.entered.load() != 1) return;
    while (!self.Aborting()) usleep(1000);
    usleep(5500 * 1000);
    left = true;
  };
  ASSERT_TRUE(w.Start());
  for (int i = 0; i < 8; i++) {
    std::vector<DWORD> data = Sequence(uint32_t(i) * 100, 50);
    ASSERT_TRUE(HandOver(w, data.data(), 50));
  }
  while (w.entered.load() == 0) usleep(1000);
  EXPECT_NE(w.Stop(0), 0);
  EXPECT_TRUE(left.load()) << "StopThread returned while the writer thread still ran";
  EXPECT_EQ(w.Calls().size(), 1u);
  EXPECT_EQ(w.Lasterror(), ERR_FILE_WRITE);
}

}  // namespace

// Fewer elements than the writer is woken for: however the filler then
// waits for them (a drain, a look at the ring's usage, a stop), they are
// written, whole and in order, and nothing more is written.
TEST(RingHandOver, ThePartOfABatchIsWrittenWhateverTheFillerWaitsFor) {
  enum How { kDrain, kPoll, kStop };
  for (How how : {kDrain, kPoll, kStop}) {
    for (int elements : {1, 3, 7, 17}) {
      SCOPED_TRACE(testing::Message() << "how " << how << ", " << elements << " elements");
      RecordingWriter w(64 * 24 * 2352);  // 64 elements
      ASSERT_TRUE(w.Start());
      std::vector<DWORD> expected;
      for (int i = 0; i < elements; i++) {
        std::vector<DWORD> data = Sequence(uint32_t(i) * 1000, 300);
        expected.insert(expected.end(), data.begin(), data.end());
        ASSERT_TRUE(HandOver(w, data.data(), 300));
      }
      if (how == kDrain) {
        EXPECT_TRUE(w.WaitForEmpty(5000));
      } else if (how == kPoll) {
        EXPECT_TRUE(WaitDrained(w));
      }
      EXPECT_EQ(w.Stop(0), 0);
      EXPECT_EQ(w.Written(), expected);
      EXPECT_EQ(w.Calls(), std::vector<int32_t>(size_t(elements), 300));
    }
  }
}
