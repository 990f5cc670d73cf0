// The output writer: plain and normalized files, the gain pass, and what a
// failed or stopped normalized copy leaves behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "copy/normalizewavemt.h"
#include "copy/waveoutput.h"
#include "engine/errors.h"
#include "tests/engine_writers/writer_util.h"

namespace {

using namespace writer_test;

TWaveOutputParams Params(const std::string& name, uint16_t maxLevel = 32767) {
  TWaveOutputParams p{};
  std::snprintf(p.FileName, sizeof p.FileName, "%s", name.c_str());
  p.Frequency = 4;
  p.Channels = 2;
  p.Bits = 16;
  p.WriteHeader = 1;
  p.MaxLevel = maxLevel;
  return p;
}

std::vector<DWORD> SamplesOf(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  std::vector<DWORD> frames;
  for (size_t at = 44; at + 4 <= b.size(); at += 4) frames.push_back(DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24);
  return frames;
}

// Copies frames through the output as a copy does: Init, fill, drain, Done.
int Write(CWaveOutput& out, const TWaveOutputParams& p, const std::vector<DWORD>& frames, int abort = 0) {
  out.Init(p);
  if (int e = out.Lasterror()) return e;
  int fed = Feed(*out.FillWriter(), frames, 24 * 588);
  WaitDrained(*out.FillWriter());
  out.Done(abort || fed != 0);
  int code = out.Lasterror();
  return code ? code : fed;
}

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names = tmp_.Names();
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("KEL", 0) != 0; }),
                names.end());
    return names;
  }
  ScratchDir dir_, tmp_;
};

TEST_F(Output, PlainWaveFile) {
  CWaveOutput out(0, 1, 0, 24, 0, 0);
  std::vector<DWORD> frames;
  for (int i = 0; i < 30000; ++i) frames.push_back(Frame(int16_t(i), int16_t(-i)));
  ASSERT_EQ(Write(out, Params(dir_ / "a.wav"), frames), 0);
  EXPECT_EQ(SamplesOf(dir_ / "a.wav"), frames);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Output, NormalizedSamples) {
  struct Case {
    const char* name;
    std::vector<DWORD> in;
    uint16_t maxLevel;
    std::vector<DWORD> out;
  } cases[] = {
      {"silence is written unchanged", {0, 0, 0}, 32767, {0, 0, 0}},
      {"half level to full", {Frame(16384, -16384), Frame(8192, 1)}, 32767, {Frame(32767, -32767), Frame(16383, 1)}},
      {"-32768 counts as 32768", {Frame(-32768, 100), Frame(16384, -7)}, 16384, {Frame(-16384, 50), Frame(8192, -3)}},
      {"scaled values clamp and truncate toward zero", {Frame(20000, -12), Frame(-9, 1)}, 40001, {Frame(32767, -24), Frame(-18, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveOutput out(0, 4, 0, 24, 0, 1);
    std::string name = dir_ / "n.wav";
    ASSERT_EQ(Write(out, Params(name, c.maxLevel), c.in), 0);
    EXPECT_EQ(SamplesOf(name), c.out);
    EXPECT_TRUE(TempFiles().empty()) << "the temporary file is removed";
  }
}

// The peak of a normalized file is the wanted level, or one below it where
// the scaling truncates; a level beyond the 16-bit range clamps every sample
// that would leave it.
TEST_F(Output, NormalizedPeakIsTheWantedLevel) {
  std::vector<DWORD> frames;
  for (int i = 0; i < 40000; ++i) {
    const int16_t wave = int16_t((i % 400) * 23 - 4600);  // peak magnitude 4600 at -4600
    frames.push_back(Frame(wave, int16_t(wave / 3)));
  }
  struct Case {
    uint16_t level;
    int low, high;  // the peak magnitude that may come out
  } cases[] = {{32767, 32766, 32767}, {16384, 16383, 16384}, {1000, 999, 1000}, {1, 0, 1}, {65535, 32768, 32768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    CWaveOutput out(0, 1, 0, 24, 0, 1);
    const std::string name = dir_ / "p.wav";
    ASSERT_EQ(Write(out, Params(name, c.level), frames), 0);
    int peak = 0;
    for (DWORD f : SamplesOf(name)) peak = std::max({peak, std::abs(int(FirstOf(f))), std::abs(int(SecondOf(f)))});
    EXPECT_GE(peak, c.low);
    EXPECT_LE(peak, c.high);
    EXPECT_TRUE(TempFiles().empty()) << "the temporary file is removed";
  }
}

TEST_F(Output, LongNormalizedFileKeepsEveryFrame) {
  CWaveOutput out(0, 2, 0, 24, 0, 1);
  std::vector<DWORD> frames;
  for (int i = 0; i < 200000; ++i) frames.push_back(Frame(int16_t((i % 2000) - 1000), int16_t(i % 3)));
  ASSERT_EQ(Write(out, Params(dir_ / "l.wav", 2000), frames), 0);
  auto written = SamplesOf(dir_ / "l.wav");
  ASSERT_EQ(written.size(), frames.size());
  EXPECT_EQ(FirstOf(written[0]), -2000);
  EXPECT_EQ(SecondOf(written[2]), 4);
}

TEST_F(Output, AbortedNormalizedCopyLeavesNothing) {
  CWaveOutput out(0, 1, 0, 24, 0, 1);
  std::vector<DWORD> frames(5000, Frame(100, 100));
  Write(out, Params(dir_ / "x.wav"), frames, 1);
  EXPECT_TRUE(dir_.Names().empty());
  EXPECT_TRUE(TempFiles().empty());
}

// Runs body in a child process and hands back the int it returns.
template <typename Body>
int InChild(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return -2;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int code = body();
    ssize_t n = write(fds[1], &code, sizeof code);
    _exit(n == sizeof code ? 0 : 1);
  }
  close(fds[1]);
  int code = -3;
  if (read(fds[0], &code, sizeof code) != ssize_t(sizeof code)) code = -4;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return code;
}

TEST_F(Output, TemporaryFileThatCannotBeMade) {
  // A temporary folder where no file can be made, not even by root.
  setenv("TMPDIR", "/proc", 1);
  CWaveOutput out(0, 1, 0, 24, 0, 1);
  out.Init(Params(dir_ / "t.wav"));
  EXPECT_EQ(out.Lasterror(), ERR_FILE_OPEN);
  out.Done(0);
  out.Lasterror();
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(Output, OutputThatCannotBeOpenedSkipsTheGainPass) {
  CWaveOutput out(0, 1, 0, 24, 0, 1);
  std::vector<DWORD> frames(5000, Frame(100, 100));
  EXPECT_EQ(Write(out, Params(dir_ / "no/such/folder/t.wav"), frames), ERR_FILE_OPEN);
  EXPECT_TRUE(TempFiles().empty());
}

// A full disk during the first pass: the output is never written from a
// temporary file that is short.
TEST_F(Output, FailedFirstPassGivesNoFinishedFile) {
  const std::string name = dir_ / "f.wav";
  int code = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{65536, 65536};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return -1;
    CWaveOutput out(0, 1, 0, 24, 0, 1);
    std::vector<DWORD> frames(100000, Frame(1000, -1000));
    return Write(out, Params(name), frames);
  });
  EXPECT_EQ(code, ERR_FILE_WRITE);
  for (const auto& n : dir_.Names()) EXPECT_NE(n, "f.wav") << "no file that looks finished";
  EXPECT_TRUE(TempFiles().empty());
}

// The temporary folder may be shared: a link planted at the temporary
// file's name is refused, for the first pass and for the gain pass, and its
// target stays as it was.
TEST_F(Output, PlantedLinkAtTheTemporaryNameIsNeverFollowed) {
  for (bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "link" : "dangling link");
    ScratchDir elsewhere;
    const std::string target = elsewhere / "victim", name = tmp_ / "KEL1234.TMP";
    if (targetExists) {
      FILE* f = std::fopen(target.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("not yours", f);
      std::fclose(f);
    }
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    CNormalizeWaveMT prePass(1048576, 0, 24, 0);
    prePass.Init(name.c_str());
    EXPECT_EQ(prePass.Lasterror(), ERR_FILE_OPEN);
    prePass.Done(1);
    EXPECT_EQ(CNormalizeWaveMT::OpenForGainPass(name.c_str()), nullptr);
    if (targetExists) {
      std::vector<uint8_t> t = ReadBytes(target);
      EXPECT_EQ(std::string(t.begin(), t.end()), "not yours");
    } else {
      EXPECT_EQ(access(target.c_str(), F_OK), -1) << "the link's target was created";
    }
    unlink(name.c_str());
  }
  // The plain file reserved for the copy is taken over.
  const std::string reserved = tmp_ / "KEL5678.TMP";
  FILE* f = std::fopen(reserved.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  CNormalizeWaveMT prePass(1048576, 0, 24, 0);
  prePass.Init(reserved.c_str());
  EXPECT_EQ(prePass.Lasterror(), 0);
  prePass.Done(1);
  unlink(reserved.c_str());
}

}  // namespace
