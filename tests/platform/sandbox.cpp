/*
 * Sets up a private folder tree under /tmp once per test process and points HOME, the XDG folders
 * and TMPDIR into it before main runs, then offers helpers that work inside it: temporary folders,
 * whole-file reads and writes, mode and listing queries, and a one-line socket exchange. The
 * sandbox is a function-local static built from a namespace-scope initializer, so it exists before
 * any test starts. Its destructor removes the tree at exit, but only in the process that built it.
 * A gtest listener, appended the same way, prints a marker line when every test that ran was
 * skipped.
 */
#include "tests/platform/sandbox.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kt {
namespace {

struct Sandbox {
  std::string dir;
  // Records the pid of the process that built the folder, so the destructor can tell the builder
  // apart from a forked child that inherits this object.
  pid_t owner = getpid();
  Sandbox() {
    char templ[] = "/tmp/kelplatform-test-XXXXXX";
    // A failure aborts the process, because this runs during static initialization, before any
    // test could report it.
    if (!mkdtemp(templ)) std::abort();
    dir = templ;
    // mkdir results are not checked; each subfolder gets mode 0700.
    for (const char* sub : {"home", "config", "data", "runtime", "tmp"})
      mkdir((dir + "/" + sub).c_str(), 0700);
    // The last argument 1 replaces values already set in the environment.
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  }
  ~Sandbox() {
    if (getpid() != owner) return;  // a forked child (death test) leaves it to the parent
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing at exit when removal fails.
    std::filesystem::remove_all(dir, ec);
  }
};

// A function-local static is built by its first caller, so code in other files that runs during
// static initialization still finds the sandbox ready.
Sandbox& TheSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

// Set up before main, so that no library code sees the real environment.
const bool kSandboxReady = (TheSandbox(), true);

// ctest runs the tests of a suite in one process and shows the run as
// skipped when this line comes (tests/support/suite_tests.cmake): every test
// that ran was skipped (a drive or a tool that is not there), so none failed.
constexpr char kEverySkipped[] = "kel-test: every test that ran was skipped";

class SkippedRunNote : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    // The count check keeps a run that selects no tests (0 skipped of 0) from being reported as
    // skipped.
    if (unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count()) {
      std::printf("%s\n", kEverySkipped);
      std::fflush(stdout);
    }
  }
};

// gtest takes ownership of the appended listener.
const bool kSkippedRunNote =
    (testing::UnitTest::GetInstance()->listeners().Append(new SkippedRunNote), true);

}  // namespace

std::string SandboxDir() { return TheSandbox().dir; }

TempDir::TempDir(mode_t mode) {
  std::string templ = SandboxDir() + "/dirXXXXXX";
  // mkdtemp rewrites the XXXXXX in place through data() and creates the folder with mode 0700.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  path_ = templ;
  // The requested mode is applied after creation; chmod's result is not checked.
  chmod(path_.c_str(), mode);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first, so that a folder made with a restrictive mode such as
  // 0500 can still be emptied and removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode writes the bytes unchanged, and trunc replaces any earlier content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

mode_t FileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: a
  // regular file of mode 0100644 gives 0644. A failed stat returns 0.
  return st.st_mode & 07777;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> out;
  // A folder that cannot be opened yields an empty list.
  if (DIR* d = opendir(path.c_str())) {
    while (auto* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  // readdir's order is unspecified, so the list is sorted to make comparisons stable.
  std::sort(out.begin(), out.end());
  return out;
}

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::string AskSocket(const std::string& socketPath, const std::string& request) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket that cannot be made gives "", the same result as no answer.
  if (fd < 0) return "";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf truncates a path longer than sun_path instead of overrunning it.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  std::string answer;
  timeval tv{2, 0};
  // The receive timeout makes read return -1 after two seconds instead of blocking forever.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      write(fd, (request + "\n").data(), request.size() + 1) == ssize_t(request.size() + 1)) {
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  }
  close(fd);
  return answer;
}

}  // namespace kt
