// platform/os: child processes and command lines.
#include "platform/os/process.h"

#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/waitable.h"
#include "platform/path/path.h"

extern char** environ;

namespace kelos {

namespace {

// A child process as a waitable handle. A thread of its own waits for the
// child's end (so a child that nobody waits for is reaped too) and signals
// the handle; it holds a reference until then.
class Process : public WaitableObject {
 public:
  explicit Process(pid_t pid) : pid_(pid) {}
  bool SignaledLocked() const override { return ended_; }

  void Reap() {
    int status = 0;
    pid_t got;
    do {
      got = waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    std::lock_guard<std::mutex> lock(Lock());
    if (got == pid_ && WIFEXITED(status)) exitCode_ = DWORD(WEXITSTATUS(status));
    else if (got == pid_ && WIFSIGNALED(status)) exitCode_ = 128 + DWORD(WTERMSIG(status));
    else lost_ = true;  // the child could not be waited for
    ended_ = true;
    NotifyLocked();
  }

  // False when the child's end could not be learnt.
  bool ExitCode(DWORD* code) {
    std::lock_guard<std::mutex> lock(Lock());
    *code = ended_ ? exitCode_ : STILL_ACTIVE;
    return !lost_;
  }
  pid_t Pid() const { return pid_; }

 private:
  const pid_t pid_;
  bool ended_ = false;     // under Lock()
  bool lost_ = false;      // under Lock()
  DWORD exitCode_ = 0;     // under Lock()
};

// The primary thread of a child: a handle that CloseHandle takes and
// nothing else uses.
class ProcessThread : public KernelObject {};

DWORD Win32Error(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM: case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

bool IsExecutableFile(const std::string& path, int* why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (access(path.c_str(), X_OK) != 0) {
    *why = EACCES;
    return false;
  }
  return true;
}

// The file that a program name stands for: a name with a separator as it
// is (relative to the child's folder); a bare name in the program folder,
// the child's folder, then the folders of PATH. Empty when none; *err
// tells why.
std::string FindProgram(const std::string& name, const std::string& folder, int* err) {
  *err = ENOENT;
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return name;
  std::vector<std::string> folders = {kelpath::ProgramFolder(), folder};
  if (const char* path = std::getenv("PATH")) {
    std::string rest = path;
    size_t start = 0;
    for (;;) {
      const size_t end = rest.find(':', start);
      folders.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (std::string dir : folders) {
    if (dir.empty()) dir = folder;  // an empty PATH entry is the current folder
    const std::string candidate = kelpath::Join(dir, name);
    if (IsExecutableFile(candidate, err)) return candidate;
  }
  return std::string();
}

std::string CurrentFolder() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

}  // namespace

std::string CommandProcessor() {
  static const char kName[] = "comspec";
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq && size_t(eq - *e) == sizeof kName - 1 && strncasecmp(*e, kName, sizeof kName - 1) == 0)
      return eq + 1;
  }
  return "/bin/sh";
}

std::string CommandProcessorPrefix() { return CommandProcessor() + " -c "; }

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  const size_t n = line.size();
  size_t i = 0;
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (c == '\\') {
        size_t run = 0;
        while (i < n && line[i] == '\\') ++run, ++i;
        if (i < n && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2) arg += '"';
          else quoted = !quoted;
          ++i;
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
      } else if ((c == ' ' || c == '\t') && !quoted) {
        break;
      } else {
        arg += c;
      }
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace kelos

using kelos::Process;

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPVOID, LPVOID, BOOL, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION processInformation) {
  if (applicationName || !commandLine || !*commandLine || !processInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string line = commandLine;
  std::vector<std::string> args;
  if (creationFlags & CREATE_VIA_COMMAND_PROCESSOR) {
    const std::string prefix = kelos::CommandProcessorPrefix();
    if (line.compare(0, prefix.size(), prefix) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    args = {kelos::CommandProcessor(), "-c", line.substr(prefix.size())};
  } else {
    args = kelos::SplitCommandLine(line);
    if (args.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  const std::string folder = currentDirectory && *currentDirectory ? kelpath::ToPosix(currentDirectory)
                                                                   : kelos::CurrentFolder();
  int err = 0;
  const std::string program = kelos::FindProgram(args[0], folder, &err);
  if (program.empty()) {
    SetLastError(kelos::Win32Error(err));
    return FALSE;
  }

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A Windows environment block: "name=value" strings, each ended by a zero
  // byte, the block by one more.
  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  if (environment) {
    for (const char* e = static_cast<const char*>(environment); *e; e += std::strlen(e) + 1) envStrings.push_back(e);
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Only standard input, output and error reach the child: no drive, output
  // file, lock file or socket of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (currentDirectory && *currentDirectory) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The child starts with no blocked signal and every signal at its default.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(),
                              environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(kelos::Win32Error(rc));
    return FALSE;
  }

  auto* process = new Process(pid);
  process->AddRef();  // the reaper's reference
  try {
    std::thread([process] {
      process->Reap();
      process->Release();
    }).detach();
  } catch (...) {
    // No thread for the reaper: wait here rather than leave a zombie.
    process->Reap();
    process->Release();
  }
  processInformation->hProcess = process;
  processInformation->hThread = new kelos::ProcessThread();
  processInformation->dwProcessId = DWORD(pid);
  processInformation->dwThreadId = DWORD(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  auto* process = kelos::IsValid(handle) ? dynamic_cast<Process*>(handle) : nullptr;
  if (!process || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!process->ExitCode(exitCode)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}
