/*
 * Tests the process calls from platform/os/process.h by starting a recorder program that appends
 * its arguments and open descriptors to the file named by KEL_RECORD. The Child fixture points
 * that variable at a fresh temporary folder, so Runs() returns only this test's children, in the
 * order they started. Start waits for the child and closes its handles itself unless the caller
 * asks for the PROCESS_INFORMATION, so a record is complete before it is read. The tests cover how
 * a line is split or handed whole to the command processor, the COMSPEC lookup, exit codes and
 * signals, start errors, search order, inherited descriptors, timed waits and reaping.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/copy_script/recording.h"
#include "tests/platform/sandbox.h"

namespace {


class Child : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_ / "record";
    kt::SetEnv("KEL_RECORD", record_);
    // Both spellings are cleared so the command processor is the default /bin/sh unless a test
    // sets one; the lookup ignores case, as the ComSpec test shows.
    unsetenv("COMSPEC");
    unsetenv("comspec");
  }
  void TearDown() override { unsetenv("KEL_RECORD"); }

  // Starts the line; FALSE and the last error when it does not start.
  BOOL Start(const std::string& line, DWORD flags = 0, PROCESS_INFORMATION* pi = nullptr,
             const char* folder = nullptr) {
    // CreateProcessA takes a writable char buffer, so the line is copied and given its terminating
    // zero.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back(0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION own{};
    if (!pi) pi = &own;
    // Cleared first, so error_ reflects only this call.
    SetLastError(0);
    BOOL ok = CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, flags, nullptr, folder, &si, pi);
    error_ = GetLastError();
    // Only a child whose handles stay here is waited for; when the caller passed pi, the caller
    // owns the handles and the wait.
    if (ok && pi == &own) {
      EXPECT_EQ(WaitForSingleObject(own.hProcess, 30000), WAIT_OBJECT_0);
      CloseHandle(own.hThread);
      CloseHandle(own.hProcess);
    }
    return ok;
  }
  // The exit code of a started line, waited for.
  DWORD ExitOf(const std::string& line, DWORD flags = 0) {
    PROCESS_INFORMATION pi{};
    // A failed start returns 0xDEAD without touching handles, so it shows up as a mismatched exit
    // code.
    if (!Start(line, flags, &pi)) return 0xDEAD;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0xBAD;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }
  std::vector<kt::Run> Runs() { return kt::ReadRuns(record_); }

  kt::TempDir dir_;
  std::string record_;
  DWORD error_ = 0;
};

TEST_F(Child, ArgumentsBySplitOrWholeToTheCommandProcessor) {
  ASSERT_TRUE(Start(kt::kRecorder + " a \"b c\" d\\\"e"));
  // With the flag, everything after the "/bin/sh -c " prefix goes to the shell as one string, so
  // 'x  y' keeps both spaces and $((1+2)) becomes 3.
  ASSERT_TRUE(Start("/bin/sh -c " + kt::kRecorder + " 'x  y' \"$((1+2))\"", CREATE_VIA_COMMAND_PROCESSOR));
  // Without the flag the same line is split and run directly.
  ASSERT_TRUE(Start("/bin/sh -c \"" + kt::kRecorder + " q\" ignored"));
  std::vector<kt::Run> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"a", "b c", "d\"e"}));
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"x  y", "3"}));
  EXPECT_EQ(runs[2].args, (std::vector<std::string>{"q"}));
}

TEST_F(Child, CommandProcessorFromComspecWithoutRegardToCase) {
  const std::string shell = dir_ / "myshell";
  // A link with another name proves that the prefix comes from ComSpec and not from a fixed
  // /bin/sh.
  ASSERT_EQ(symlink("/bin/sh", shell.c_str()), 0);
  kt::SetEnv("ComSpec", shell);
  EXPECT_EQ(kelos::CommandProcessorPrefix(), shell + " -c ");
  EXPECT_TRUE(Start(shell + " -c " + kt::kRecorder + " one", CREATE_VIA_COMMAND_PROCESSOR));
  // The flag needs the line to start with the prefix.
  EXPECT_FALSE(Start("/bin/sh -c " + kt::kRecorder + " two", CREATE_VIA_COMMAND_PROCESSOR));
  EXPECT_EQ(error_, DWORD(ERROR_INVALID_PARAMETER));
  // Unset before the assertions, since a failed ASSERT returns early and TearDown clears only
  // KEL_RECORD.
  unsetenv("ComSpec");
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0].args, std::vector<std::string>{"one"});
}

TEST_F(Child, ExitCodesAndSignals) {
  struct Case {
    const char* arg;
    DWORD code;
  } cases[] = {{"", 0}, {"--exit=3", 3}, {"--exit=255", 255}, {"--signal=9", 128 + 9}, {"--signal=15", 128 + 15}};
  for (const Case& c : cases) EXPECT_EQ(ExitOf(kt::kRecorder + " " + c.arg), c.code) << c.arg;
  // Without the flag the quoted "exit 7" reaches -c as one argument; with it, the text after the
  // prefix is passed whole, so "exit 9" works unquoted.
  EXPECT_EQ(ExitOf("/bin/sh -c \"exit 7\""), 7u);
  EXPECT_EQ(ExitOf("/bin/sh -c exit 9", CREATE_VIA_COMMAND_PROCESSOR), 9u);
}

TEST_F(Child, FailuresToStart) {
  const std::string plain = dir_ / "plain";
  // A script with a valid first line but mode 0644 gives ERROR_ACCESS_DENIED; the 12-byte file
  // below is executable but gives ERROR_BAD_EXE_FORMAT.
  kt::WriteFile(plain, "#!/bin/sh\n");
  chmod(plain.c_str(), 0644);
  const std::string garbage = dir_ / "garbage";
  kt::WriteFile(garbage, std::string("\x7f" "ELF\x01\x02garbage", 12));
  chmod(garbage.c_str(), 0755);
  struct Case {
    std::string line;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"no-such-program-h19 x", 0, ERROR_FILE_NOT_FOUND},
      {dir_ / "missing", 0, ERROR_FILE_NOT_FOUND},
      {plain, 0, ERROR_ACCESS_DENIED},
      {garbage, 0, ERROR_BAD_EXE_FORMAT},
      {"", 0, ERROR_INVALID_PARAMETER},
      {"   ", 0, ERROR_INVALID_PARAMETER},
      {"ls", CREATE_VIA_COMMAND_PROCESSOR, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Start(c.line, c.flags)) << c.line;
    EXPECT_EQ(error_, c.error) << c.line;
  }
}

TEST_F(Child, SearchOrderProgramFolderCurrentFolderThenPath) {
  // The recorder is built into the program folder: a bare name finds it.
  ASSERT_TRUE(Start("kel_script_recorder from-program-folder"));

  // A program in the child's folder comes before one on PATH.
  kt::TempDir cwd, onPath;
  // Each script execs the recorder with its own tag, so the record shows which copy of a name was
  // found.
  auto script = [&](const std::string& path, const char* tag) {
    kt::WriteFile(path, "#!/bin/sh\nexec " + kt::kRecorder + " " + tag + "\n");
    chmod(path.c_str(), 0755);
  };
  script(cwd / "kelh19probe", "current");
  script(onPath / "kelh19probe", "path");
  script(onPath / "kelh19only", "path-only");
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // onPath is put first on PATH, so "current" in the record shows that the child's folder is
  // searched before PATH.
  kt::SetEnv("PATH", onPath.path() + ":" + oldPath);
  EXPECT_TRUE(Start("kelh19probe", 0, nullptr, cwd.path().c_str()));
  EXPECT_TRUE(Start("kelh19only", 0, nullptr, cwd.path().c_str()));
  // Restored before the assertions for the same reason as ComSpec above.
  kt::SetEnv("PATH", oldPath);
  std::vector<kt::Run> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"from-program-folder"});
  EXPECT_EQ(runs[1].args, std::vector<std::string>{"current"});
  EXPECT_EQ(runs[2].args, std::vector<std::string>{"path-only"});
}

TEST_F(Child, OnlyStandardDescriptorsReachTheChild) {
  // Descriptors of ours that a child could inherit: a file without
  // close-on-exec, a socket pair, a pipe.
  const int file = open((dir_ / "out.wav").c_str(), O_CREAT | O_WRONLY, 0600);
  int sv[2], pipefd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(pipefd), 0);
  ASSERT_GE(file, 3);
  ASSERT_TRUE(Start(kt::kRecorder));
  ASSERT_TRUE(Start("/bin/sh -c " + kt::kRecorder, CREATE_VIA_COMMAND_PROCESSOR));
  for (int fd : {file, sv[0], sv[1], pipefd[0], pipefd[1]}) close(fd);
  std::vector<kt::Run> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // The recorder leaves out the descriptor of its own /proc/self/fd listing, so only 0, 1 and 2
  // should remain, both for a direct start and via the shell.
  for (const kt::Run& r : runs) EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));
}

TEST_F(Child, WaitTimesOutWhileRunningAndEndsWhenTheChildEnds) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(kt::kRecorder + " --hang", 0, &pi));
  // After 200 ms the child is still running, so the wait times out and the exit code reads
  // STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 200), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  kill(pid_t(pi.dwProcessId), SIGTERM);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 128u + SIGTERM);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // A null handle makes GetExitCodeProcess fail.
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
}

TEST_F(Child, AChildNobodyWaitsForIsReaped) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(kt::kRecorder + " --exit=1", 0, &pi));
  const pid_t pid = pid_t(pi.dwProcessId);
  // Both handles are closed without any wait, so nothing here collects the exit status.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Gone from the process table (not left a zombie) within a generous bound.
  const std::string proc = "/proc/" + std::to_string(pid);
  bool gone = false;
  // Polls /proc/<pid> for up to 3000 × 10 ms, 30 seconds in all.
  for (int i = 0; i < 3000 && !gone; ++i) {
    struct stat st;
    gone = stat(proc.c_str(), &st) != 0;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
