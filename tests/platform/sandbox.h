// Test helpers: every test process runs with HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR inside a private folder under
// /tmp (created before main, removed at exit), so that no test touches the
// user's real files.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace kt {

std::string SandboxDir();

// A fresh folder inside the sandbox, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(mode_t mode = 0700);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
mode_t FileMode(const std::string& path);  // permission bits only
std::vector<std::string> ListDir(const std::string& path);  // sorted, without . and ..
void SetEnv(const char* name, const std::string& value);
// One request line to a local socket; the answer line, or "" when none
// came within two seconds.
std::string AskSocket(const std::string& socketPath, const std::string& request);

}  // namespace kt
