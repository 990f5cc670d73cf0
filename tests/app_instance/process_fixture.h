// The program itself as a child process in a home of its own (config,
// data, runtime and temporary folders) against a stand-in drive.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/sample_disc.h"
#include "tests/platform/sandbox.h"

// The global environment block of the process, declared for POSIX code; Spawn builds its own
// environment list and does not read it.
extern char** environ;

namespace kelproc {

using kt::AskSocket;

// Runs the program under test as a child process. Each test gets a fresh home_ holding a sample
// disc and a "devices.ini" that SetUp writes, and Spawn launches children whose environment points
// into home_. running_ lists the children not yet reaped, so TearDown can kill whatever a failed
// test left running.
class ProgramProcess : public ::testing::Test {
 protected:
  // The disc of the stand-in drive, and lines added to its section of the
  // device file.
  virtual keldev::SampleDiscOptions Disc() const {
    // The default disc has two tracks of two seconds each; subclasses override Disc to change it.
    keldev::SampleDiscOptions options;
    options.tracks = 2;
    options.seconds = {2, 2};
    return options;
  }
  // The text is appended right after the image line, so its lines fall inside the "[drive one]"
  // section.
  virtual std::string DriveLines() const { return ""; }

  void SetUp() override {
    keldev::SampleDiscOptions options = Disc();
    options.folder = home_ / "discs";
    std::string cue, error;
    // WriteSampleDisc puts the path of the cue sheet it wrote into cue. The test stops here with
    // the error text if it fails.
    ASSERT_TRUE(keldev::WriteSampleDisc(options, cue, error)) << error;
    kt::WriteFile(home_ / "devices.ini", "[drive one]\nroute = aspi 0:0:0\nimage = " + cue + "\n" + DriveLines());
    for (const char* d : {"config", "data", "runtime", "tmp"}) mkdir((home_ / d).c_str(), 0700);
    // Socket looks for the program's sockets in runtime/Tovel, so that folder exists before any
    // start.
    mkdir((home_ / "runtime/Tovel").c_str(), 0700);
  }
  void TearDown() override {
    // Any child still listed is killed with SIGKILL and reaped, so none outlives its test.
    // Children already reaped by Ended were removed from the list.
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // extra: "NAME=value" entries that replace or add to the environment.
  pid_t Spawn(const std::string& program = WINKEL32_PATH, const std::vector<std::string>& extra = {}) {
    // This list stands in for the test's environment instead of adding to it. Only PATH is taken
    // from the parent, with "/usr/bin:/bin" when PATH is unset.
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
      // The name keeps its '=', so "KEL_DEVICES=/x" removes only the base entry starting with
      // "KEL_DEVICES=" and then appends the new one; a name that is a prefix of a longer name is
      // not hit.
      const std::string name = x.substr(0, x.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(x);
    }
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change between here and posix_spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string p = program;
    char* argv[] = {p.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    // The child gets the default action for SIGTERM, SIGHUP and SIGINT and an empty signal mask,
    // whatever the test runner ignores or blocks. That way the SIGTERM from Close reaches it.
    sigemptyset(&all);
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&all, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // The path is used as given, with no PATH search. If the spawn fails, pid stays -1 and is not
    // recorded.
    posix_spawn(&pid, p.c_str(), nullptr, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    if (pid > 0) running_.push_back(pid);
    return pid;
  }

  // There is one socket per program base name, so a renamed copy answers on its own socket beside
  // the original.
  std::string Socket(const std::string& base = "winkel32") const { return home_ / ("runtime/Tovel/" + base + ".sock"); }

  // Up once its main window answers (within a minute); false when it ended.
  bool Up(pid_t pid, const std::string& base = "winkel32") {
    // 600 tries 100 ms apart give about a minute. The loop also stops early once the child has
    // ended.
    for (int i = 0; i < 600; ++i) {
      if (AskSocket(Socket(base), "IDENTIFY 1 2") == "1") return true;
      if (Ended(pid, 0)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Whether pid has ended within waitMs; its exit status in *status.
  bool Ended(pid_t pid, int waitMs, int* status = nullptr) {
    // Polls waitpid every 20 ms. The check runs before the time test, so waitMs 0 still makes one
    // check, and 60000 allows up to 3001 checks.
    for (int i = 0;; i += 20) {
      int s = 0;
      if (waitpid(pid, &s, WNOHANG) == pid) {
        // The reaped pid leaves running_, so TearDown does not signal it again.
        std::erase(running_, pid);
        if (status) *status = s;
        return true;
      }
      if (i >= waitMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Asks the program to end with SIGTERM and waits up to a minute for it to do so.
  void Close(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(Ended(pid, 60000, &status)) << "it did not end";
  }

  kt::TempDir home_;
  std::vector<pid_t> running_;
};

}  // namespace kelproc
