// The program itself, started as a user starts it (offscreen, against a
// stand-in drive): SIGTERM, SIGHUP and SIGINT close it as its Exit command
// does, so that the settings and the layout are written.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/sample_disc.h"
#include "tests/platform/sandbox.h"

extern char** environ;

namespace {

using kt::AskSocket;

class RealProgram : public ::testing::TestWithParam<int> {};

TEST_P(RealProgram, ATerminationSignalClosesItAsExitDoes) {
  const int sig = GetParam();
  // Every path the program writes to lies under this temporary home, so runs do not share
  // settings, discs or a socket.
  kt::TempDir home;
  keldev::SampleDiscOptions options;
  options.folder = home / "discs";
  // Two tracks of two seconds each keep the written image small; WriteSampleDisc puts the path of
  // the cue sheet it wrote into cue, or a reason into error.
  options.tracks = 2;
  options.seconds = {2, 2};
  std::string cue, error;
  ASSERT_TRUE(keldev::WriteSampleDisc(options, cue, error)) << error;
  // The devices file names a single drive backed by that image; the child is pointed at it through
  // KEL_DEVICES below.
  kt::WriteFile(home / "devices.ini", "[drive one]\nroute = aspi 0:0:0\nimage = " + cue + "\n");
  // The XDG directories must exist before the start; 0700 keeps them owner-only, as XDG expects of
  // the runtime directory.
  for (const char* d : {"config", "data", "runtime", "tmp"}) mkdir((home / d).c_str(), 0700);

  // The child gets only this environment, not the test runner's: the offscreen platform needs no
  // display, and the XDG paths put the socket under runtime/Tovel and the settings under
  // config/Tovel inside the temporary home.
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                  "HOME=" + home.path(),
                                  "XDG_CONFIG_HOME=" + (home / "config"),
                                  "XDG_DATA_HOME=" + (home / "data"),
                                  "XDG_RUNTIME_DIR=" + (home / "runtime"),
                                  "TMPDIR=" + (home / "tmp"),
                                  "KEL_HIDE_PHYSICAL=1",
                                  "KEL_DEVICES=" + (home / "devices.ini"),
                                  std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = WINKEL32_PATH;
  // argv holds only the program path, as a plain start with no arguments.
  char* argv[] = {program.data(), nullptr};
  // The child starts with the signals at their defaults, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigemptyset(&all);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&all, s);
  // Resetting the three signals to their default action and clearing the mask matters when the
  // test runner ignores or blocks one of them, since the spawned child would otherwise inherit
  // that and the signal would not reach the program's own handling.
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn takes program as a path with no PATH search; on a nonzero result no child exists,
  // so nothing is left to kill.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, envp.data()), 0);
  posix_spawnattr_destroy(&attr);

  // Up once its main window answers on the socket (at most a minute).
  const std::string socketPath = home / "runtime/Tovel/winkel32.sock";
  bool up = false;
  // 600 tries 100 ms apart make the minute; each try also reaps an early exit, so a crash at
  // start-up fails at once instead of after the full wait.
  for (int i = 0; i < 600 && !up; ++i) {
    up = AskSocket(socketPath, "IDENTIFY 1 2") == "1";
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status;
    if (!up && waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the program ended at start-up";
  }
  // Kill before the assertion returns, so a child that never answered does not outlive the test.
  if (!up) kill(pid, SIGKILL);
  ASSERT_TRUE(up) << "the program did not come up";
  const std::string store = home / "config/Tovel/registry.txt";
  // A missing store reads as empty, so a first start passes the check below.
  const std::string before = access(store.c_str(), F_OK) == 0 ? kt::ReadFile(store) : "";
  EXPECT_EQ(before.find("\"Frequency\""), std::string::npos) << "the settings are written only at the close";

  ASSERT_EQ(kill(pid, sig), 0);
  int status = 0;
  bool ended = false;
  // The same minute-long bound for the shutdown; waitpid with WNOHANG returns pid only once the
  // child has exited and been reaped.
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A child that did not end is killed and reaped with a blocking wait, so no zombie is left
  // behind.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the program did not end";
  // WIFEXITED tells a close through the program's own exit path from death by the signal's default
  // action, whose number is then reported.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ASSERT_EQ(access(store.c_str(), F_OK), 0);
  const std::string after = kt::ReadFile(store);
  // These entries appear in the store only at a close, as the check before the signal showed for
  // Frequency.
  for (const char* written : {"\"Frequency\"=dword:00000004", "\"MaxDrives\"=dword:00000001", "\"MainWndCX\"=",
                              "\"Drive0IsVisible\"=dword:00000001"})
    EXPECT_NE(after.find(written), std::string::npos) << written << " is written as at a normal close";
  // Removing the socket file belongs to the same exit path as writing the settings.
  EXPECT_NE(access(socketPath.c_str(), F_OK), 0) << "the socket is gone with the program";
}

INSTANTIATE_TEST_SUITE_P(Signals, RealProgram, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Gives each instance a readable name, for example
                           // Signals/RealProgram.SIGHUP.
                           return std::string(info.param == SIGTERM ? "SIGTERM"
                                              : info.param == SIGHUP ? "SIGHUP"
                                                                     : "SIGINT");
                         });

}  // namespace
