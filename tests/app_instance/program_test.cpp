// The program itself started several times, each test in a home of its
// own (config, data, runtime and temporary folders), against a stand-in
// drive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devices/sample_disc.h"
#include "tests/platform/sandbox.h"

extern char** environ;

namespace {

using kt::AskSocket;

// Every file below a folder with its size and modification time, except
// the runtime folder (sockets and locks live there).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string p = it->path().string();
    if (p.find("/runtime") != std::string::npos) continue;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) continue;
    out[p] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

class ProgramStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    keldev::SampleDiscOptions options;
    options.folder = home_ / "discs";
    options.tracks = 2;
    options.seconds = {2, 2};
    std::string cue, error;
    ASSERT_TRUE(keldev::WriteSampleDisc(options, cue, error)) << error;
    kt::WriteFile(home_ / "devices.ini", "[drive one]\nroute = aspi 0:0:0\nimage = " + cue + "\n");
    for (const char* d : {"config", "data", "runtime", "tmp"}) mkdir((home_ / d).c_str(), 0700);
    mkdir((home_ / "runtime/Tovel").c_str(), 0700);
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // extra: "NAME=value" entries that replace or add to the environment.
  pid_t Spawn(const std::string& program = WINKEL32_PATH, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "HOME=" + home_.path(),
                                    "XDG_CONFIG_HOME=" + (home_ / "config"),
                                    "XDG_DATA_HOME=" + (home_ / "data"),
                                    "XDG_CACHE_HOME=" + (home_ / "cache"),
                                    "XDG_RUNTIME_DIR=" + (home_ / "runtime"),
                                    "TMPDIR=" + (home_ / "tmp"),
                                    "KEL_HIDE_PHYSICAL=1",
                                    "KEL_DEVICES=" + (home_ / "devices.ini"),
                                    std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    for (const std::string& x : extra) {
      const std::string name = x.substr(0, x.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(x);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string p = program;
    char* argv[] = {p.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigemptyset(&all);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&all, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    posix_spawn(&pid, p.c_str(), nullptr, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    if (pid > 0) running_.push_back(pid);
    return pid;
  }

  std::string Socket(const std::string& base = "winkel32") const { return home_ / ("runtime/Tovel/" + base + ".sock"); }

  // Up once its main window answers (within a minute); false when it ended.
  bool Up(pid_t pid, const std::string& base = "winkel32") {
    for (int i = 0; i < 600; ++i) {
      if (AskSocket(Socket(base), "IDENTIFY 1 2") == "1") return true;
      if (Ended(pid, 0)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Whether pid has ended within waitMs; its exit status in *status.
  bool Ended(pid_t pid, int waitMs, int* status = nullptr) {
    for (int i = 0;; i += 20) {
      int s = 0;
      if (waitpid(pid, &s, WNOHANG) == pid) {
        std::erase(running_, pid);
        if (status) *status = s;
        return true;
      }
      if (i >= waitMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void Close(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(Ended(pid, 60000, &status)) << "it did not end";
  }

  kt::TempDir home_;
  std::vector<pid_t> running_;
};

TEST_F(ProgramStarts, ASecondStartEndsWithoutWritingAndTheFirstRunsOn) {
  pid_t first = Spawn();
  ASSERT_TRUE(Up(first));
  const auto before = Tree(home_.path());
  const struct {
    const char* name;
    std::vector<std::string> env;
  } seconds[] = {
      {"with the same drive", {}},
      // It would set up the stand-in drive with the sample disc, but only
      // hands over to the first.
      {"without a drive", {"KEL_DEVICES=" + (home_ / "no-devices.ini")}},
  };
  for (const auto& c : seconds) {
    SCOPED_TRACE(c.name);
    pid_t second = Spawn(WINKEL32_PATH, c.env);
    int status = -1;
    ASSERT_TRUE(Ended(second, 60000, &status)) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Tree(home_.path()), before) << "the second start wrote something";
    EXPECT_EQ(AskSocket(Socket(), "IDENTIFY 1 2"), "1") << "the first still answers";
    EXPECT_FALSE(Ended(first, 0));
  }
  Close(first);
}

TEST_F(ProgramStarts, AStartDuringAnotherStartUpLongerThanTwoSecondsEndsSilently) {
  // The start-up lock held as by a first start that hangs before its window.
  const std::string lock = home_ / ("runtime/Tovel/winkel32_CRE-" + std::to_string(geteuid()) + ".lock");
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  pid_t start = Spawn();
  int status = -1;
  ASSERT_TRUE(Ended(start, 60000, &status));
  close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(home_ / "config/Tovel/registry.txt")) << "it wrote its settings";
  EXPECT_FALSE(std::filesystem::exists(Socket())) << "it made a window";
}

TEST_F(ProgramStarts, AfterAKilledRunTheNextStartRuns) {
  pid_t first = Spawn();
  ASSERT_TRUE(Up(first));
  kill(first, SIGKILL);
  ASSERT_TRUE(Ended(first, 60000));
  pid_t next = Spawn();
  EXPECT_TRUE(Up(next)) << "the killed run's locks were left held";
  Close(next);
}

TEST_F(ProgramStarts, SimultaneousStartsLeaveOneRunning) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<pid_t> starts;
    for (int i = 0; i < 3; ++i) starts.push_back(Spawn());
    // All but one end; the one answers.
    std::vector<pid_t> alive = starts;
    for (int i = 0; i < 3000 && alive.size() > 1; ++i) {
      std::erase_if(alive, [&](pid_t p) {
        int status = 0;
        if (!Ended(p, 0, &status)) return false;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(alive.size(), 1u);
    EXPECT_TRUE(Up(alive[0]));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Ended(alive[0], 0)) << "the one left ended too";
    Close(alive[0]);
  }
}

TEST_F(ProgramStarts, ARenamedCopyRunsBesideIt) {
  const std::string copy = home_ / "kelcopy";
  std::filesystem::copy_file(WINKEL32_PATH, copy);
  chmod(copy.c_str(), 0755);
  pid_t first = Spawn();
  ASSERT_TRUE(Up(first));
  pid_t renamed = Spawn(copy);
  EXPECT_TRUE(Up(renamed, "kelcopy")) << "the copy under another name did not come up";
  EXPECT_EQ(AskSocket(Socket(), "IDENTIFY 1 2"), "1");
  Close(renamed);
  Close(first);
}

// What a start maps: the libraries that only some commands need (the
// internet lookups, the secret service, the codecs) are loaded when first
// used, so a running window has none of them, nor what they bring along.
TEST_F(ProgramStarts, AReadyWindowHasNoNetworkSecretOrCodecLibraryLoaded) {
  pid_t pid = Spawn();
  ASSERT_TRUE(Up(pid));
  const std::string maps = kt::ReadFile("/proc/" + std::to_string(pid) + "/maps");
  ASSERT_NE(maps.find("libkel32.so"), std::string::npos) << "the maps were not read";
  for (const char* library : {"libcurl.so", "libgnutls.so", "libssl.so", "libcrypto.so", "libsecret-1.so",
                              "libgio-2.0.so", "libQt6Network.so", "libavcodec.so", "libswresample.so"})
    EXPECT_EQ(maps.find(std::string("/") + library), std::string::npos) << library;
  Close(pid);
}

}  // namespace
