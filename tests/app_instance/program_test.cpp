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
#include "tests/app_instance/process_fixture.h"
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

class ProgramStarts : public kelproc::ProgramProcess {};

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
