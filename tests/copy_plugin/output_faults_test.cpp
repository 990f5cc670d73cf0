// The three writers (WAVE, the MPEG Layer-3 codec, the FLAC plug-in) against
// the same faults of the output folder: a symbolic link planted at the
// incomplete or the final name, before or during the copy; a disk that fills
// up for real (a small tmpfs); the folder removed during the copy. Every
// writer treats each alike: the step that failed (open, or write, close,
// sync and rename), the system's reason, and the file where a link stands.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "copy/acmcodeclist.h"
#include "copy/plugin.h"
#include "engine/errors.h"
#include "engine/wavesavemt.h"
#include "platform/acm/msacm.h"
#include "platform/profile/registry.h"
#include "tests/copy_codec/codec_util.h"
#include "tests/platform/sandbox.h"
#include "tests/support/mounted_disk.h"

namespace output_faults {

using namespace codec_test;

constexpr uint32_t kFlacPlugInId = 0x464C4143u;

struct Writer {
  const char* name;
  int formatIndex;  // the Driver setting: 0 WAVE, 2 the MP3 codec, 8 the plug-in
  const char* extension;
};
// The program's codec list has 7 drivers (the MP3 encoder second); a
// format index above them is the plug-in.
const Writer kWriters[] = {{"WAVE", 0, ".wav"}, {"MP3", 2, ".mp3"}, {"FLAC", 8, ".flac"}};

class OutputFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
    kelprofile::ResetForTests();
    unsetenv("KEL_FAULTY_PLUGIN");
    SetProgramCodecList(&list_);
    ASSERT_EQ(ProgramCodecDriverCount(), 7);
  }
  void TearDown() override {
    SetProgramCodecList(nullptr);
    CPlugInEnum::SetFolderForTests("");
  }
  TWaveOutputParams ParamsFor(const Writer& w, const std::string& name) {
    TWaveOutputParams p = Params(name, 0, w.formatIndex == 2 ? 0 : 1);  // the bare MP3 stream
    p.PlugInUniqueID = int32_t(kFlacPlugInId);
    p.Mode = 0;
    p.TagInfo = &tag_;
    return p;
  }
  // Init, then `during` (the copy runs), the rest of the frames, Done: the
  // first code and what the output says of it.
  struct Outcome {
    int code = 0;
    TWriteFailure failure;
  };
  Outcome Copy(const Writer& w, const std::string& name, const std::vector<DWORD>& frames,
               const std::function<void()>& during = {}) {
    CWaveOutput out(w.formatIndex, 1, 0, 24, 0, 0);
    Outcome o;
    out.Init(ParamsFor(w, name));
    if ((o.code = out.Lasterror()) != 0) {
      o.failure = out.LastFailure();
      out.Done(1);
      return o;
    }
    const size_t half = frames.size() / 2 / (24 * 588) * (24 * 588);
    int fed = Feed(*out.FillWriter(), std::vector<DWORD>(frames.begin(), frames.begin() + long(half)), 24 * 588);
    WaitDrained(*out.FillWriter());
    if (during) during();
    if (fed == 0) fed = Feed(*out.FillWriter(), std::vector<DWORD>(frames.begin() + long(half), frames.end()), 24 * 588);
    WaitDrained(*out.FillWriter());
    out.Done(0);
    o.code = out.Lasterror();
    if (o.code == 0) o.code = fed;
    o.failure = out.LastFailure();
    return o;
  }
  static bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  CAcmCodecList list_;
  TPlugInTagInfo tag_{};
  kt::TempDir config_;
};

// A link at either name, planted before the copy: no writer opens the file;
// each names the file where the link stands and says a link is in the way
// (ELOOP); the link and its target stay as they were.
TEST_F(OutputFaults, ALinkPlantedBeforeTheCopyIsRefusedByEveryWriter) {
  const std::vector<DWORD> src = Tones(24 * 588 * 4);
  for (const Writer& w : kWriters) {
    for (bool atFinal : {false, true}) {
      for (bool targetExists : {true, false}) {
        SCOPED_TRACE(std::string(w.name) + (atFinal ? " final name" : " incomplete name") +
                     (targetExists ? "" : ", dangling"));
        ScratchDir dir, elsewhere;
        const std::string name = dir / (std::string("t") + w.extension);
        const std::string link = atFinal ? name : KelIncompleteFileName(name);
        const std::string target = elsewhere / "victim";
        if (targetExists) kt::WriteFile(target, "not yours");
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        const Outcome o = Copy(w, name, src);
        EXPECT_EQ(o.code, ERR_FILE_OPEN);
        EXPECT_EQ(o.failure.File, link);
        EXPECT_EQ(o.failure.SystemError, ELOOP);
        EXPECT_FALSE(o.failure.Removed);
        EXPECT_TRUE(IsLink(link)) << "the planted link stays";
        if (targetExists) {
          EXPECT_EQ(kt::ReadFile(target), "not yours");
        } else {
          EXPECT_FALSE(Exists(target)) << "the link's target was created";
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{std::filesystem::path(link).filename()});
      }
    }
  }
}

// A link planted while the copy runs: at the final name it is not replaced
// by the finished file, at the incomplete name (in place of the copy's own
// file) it does not get the output's name. The failure is the last step's,
// with the link's file and its reason.
TEST_F(OutputFaults, ALinkPlantedDuringTheCopyNeverTakesTheOutputsPlace) {
  const std::vector<DWORD> src = Tones(24 * 588 * 8);
  for (const Writer& w : kWriters) {
    for (bool atFinal : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (atFinal ? " final name" : " incomplete name"));
      ScratchDir dir, elsewhere;
      const std::string name = dir / (std::string("t") + w.extension);
      const std::string incomplete = KelIncompleteFileName(name);
      const std::string link = atFinal ? name : incomplete;
      const std::string target = elsewhere / "victim";
      kt::WriteFile(target, "not yours");
      const Outcome o = Copy(w, name, src, [&] {
        if (!atFinal) {
          ASSERT_EQ(unlink(incomplete.c_str()), 0);
        }
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
      });
      EXPECT_EQ(o.code, ERR_FILE_WRITE);
      EXPECT_EQ(o.failure.File, link);
      EXPECT_EQ(o.failure.SystemError, ELOOP);
      EXPECT_TRUE(IsLink(link)) << "the planted link stays";
      EXPECT_EQ(kt::ReadFile(target), "not yours");
      if (atFinal) {
        struct stat st;
        ASSERT_EQ(lstat(incomplete.c_str(), &st), 0) << "the audio stays under the incomplete name";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_GT(st.st_size, 0);
      } else {
        EXPECT_FALSE(Exists(name)) << "the link got the output's name";
      }
    }
  }
}

// A disk that fills up for real, and a folder removed during the copy: the
// failure is a write failure with the system's reason in every writer, and
// no file looks finished.
TEST_F(OutputFaults, AFullDiskAndARemovedFolderAreWriteFailuresWithTheirReason) {
  const std::vector<DWORD> src = Tones(24 * 588 * 48);
  for (const Writer& w : kWriters) {
    // The whole file's size: a disk a page too small fills up only at the
    // end (where the plug-in's close writes its last part).
    ScratchDir plain;
    const std::string whole = plain / (std::string("t") + w.extension);
    ASSERT_EQ(Copy(w, whole, src).code, 0);
    struct stat wholeStat;
    ASSERT_EQ(stat(whole.c_str(), &wholeStat), 0);
    for (long long bytes : {64LL * 1024, (static_cast<long long>(wholeStat.st_size) - 1) / 4096 * 4096}) {
      SCOPED_TRACE(std::string(w.name) + ": a disk of " + std::to_string(bytes) + " bytes for " +
                   std::to_string(wholeStat.st_size));
      ScratchDir dir;
      kt::MountedDisk disk(dir.path(), "size=" + std::to_string(bytes));
      if (!disk.Works()) GTEST_SKIP() << "no tmpfs can be mounted here";
      const std::string name = dir / (std::string("t") + w.extension);
      const Outcome o = Copy(w, name, src);
      EXPECT_EQ(o.code, ERR_FILE_WRITE);
      EXPECT_EQ(o.failure.File, name);
      EXPECT_EQ(o.failure.SystemError, ENOSPC);
      EXPECT_TRUE(o.failure.Removed) << "the failed file does not keep the disk full";
      EXPECT_FALSE(Exists(name));
      EXPECT_FALSE(Exists(KelIncompleteFileName(name)));
    }
    {
      SCOPED_TRACE(std::string(w.name) + ": folder removed");
      ScratchDir dir;
      const std::string folder = dir / "album";
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      const std::string name = folder + "/t" + w.extension;
      const Outcome o = Copy(w, name, src, [&] { std::filesystem::remove_all(folder); });
      EXPECT_EQ(o.code, ERR_FILE_WRITE);
      EXPECT_EQ(o.failure.File, name);
      EXPECT_EQ(o.failure.SystemError, ENOENT);
      EXPECT_TRUE(dir.Names().empty()) << "the folder was made again";
    }
  }
}

}  // namespace output_faults
