// platform/path: path rules, the program's and the user's folders, folder
// creation, temporary files, the folder trust rule, free space.
#include "platform/path/path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os/kelos.h"

namespace kelpath {

namespace {

// Keeps at least one character, so "/" stays "/" and "/a//" becomes "/a".
std::string StripTrailingSeparators(std::string p) {
  while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  return p;
}

// "$VAR/Tovel" when VAR holds an absolute path, else HomeFolder()/fallback.
std::string XdgFolder(const char* var, const char* fallback) {
  // A relative value is ignored and the home-folder fallback is used.
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return Join(StripTrailingSeparators(v), "Tovel");
  return Join(Join(HomeFolder(), fallback), "Tovel");
}

// Translates errno into a Win32 last-error code; any error not listed becomes ERROR_GEN_FAILURE.
DWORD ErrnoToWin32(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
  }
}

// Every prefix of an absolute path: "/", "/a", "/a/b".
std::vector<std::string> Prefixes(const std::string& abs) {
  // Repeated slashes add no extra prefix: "/a//b" gives "/", "/a", "/a//b". A trailing slash adds
  // nothing either.
  std::vector<std::string> out{"/"};
  for (size_t i = 1; i <= abs.size(); ++i) {
    if (i == abs.size() || abs[i] == '/') {
      if (abs[i - 1] != '/') out.push_back(abs.substr(0, i));
    }
  }
  return out;
}

// stat follows symbolic links, so a linked component is judged by its target. The owner must be
// root or the effective user. A group- or other-writable folder passes only as a non-target with
// the sticky bit set: /tmp (mode 1777) passes as a parent but fails as the target.
bool CheckTrustedDir(const std::string& dir, bool isTarget, std::string* why) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    if (why) *why = "'" + dir + "' cannot be examined: " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = "'" + dir + "' is not a folder";
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    if (why) *why = "'" + dir + "' is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (isTarget || !(st.st_mode & S_ISVTX)) {
      if (why) *why = "'" + dir + "' is writable by group or others";
      return false;
    }
  }
  return true;
}

bool CheckChain(const std::string& abs, std::string* why) {
  auto prefixes = Prefixes(abs);
  // The last prefix is the folder itself, and it alone is checked as the target.
  for (size_t i = 0; i < prefixes.size(); ++i)
    if (!CheckTrustedDir(prefixes[i], i + 1 == prefixes.size(), why)) return false;
  return true;
}

}  // namespace

std::string ToPosix(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string FolderOf(const std::string& path) {
  size_t pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return "";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string FileNameOf(const std::string& path) {
  size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExtensionOf(const std::string& path) {
  std::string name = FileNameOf(path);
  size_t dot = name.find_last_of('.');
  // A dot at position 0 is not an extension, so ".bashrc" gives "".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

std::string RootOf(const std::string& path) { return IsAbsolute(path) ? "/" : ""; }

bool IsAbsolute(const std::string& path) { return !path.empty() && IsSeparator(path[0]); }

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty() || IsAbsolute(b)) return b;
  if (b.empty()) return a;
  return IsSeparator(a.back()) ? a + b : a + "/" + b;
}

bool HasDriveLetter(const std::string& path) {
  // A letter and a colon count only at the end or before a separator, so "c:foo" is not a drive
  // path.
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path.size() == 2 || IsSeparator(path[2]));
}

std::string MapDefaultPath(const std::string& path) {
  if (!HasDriveLetter(path)) return path;
  // Keeps only the file name after the drive: "c:\dir\Playlist.m3u" becomes HOME/Playlist.m3u,
  // while "C:" or "c:\" becomes the home folder itself.
  std::string name = FileNameOf(path.substr(2));
  return name.empty() ? HomeFolder() : Join(HomeFolder(), name);
}

namespace {
std::string CurrentFolderNow() {
  char buf[PATH_MAX + 1];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}
// Read while the library loads, before the program's start-up enters the
// output folder.
std::string& StartFolderValue() {
  // The function-local static is computed once. g_startFolderRead forces that during this file's
  // static initialisation, so the value is fixed before main runs.
  static std::string folder = CurrentFolderNow();
  return folder;
}
[[maybe_unused]] const bool g_startFolderRead = !StartFolderValue().empty();
}  // namespace

std::string StartFolder() { return StartFolderValue(); }
void SetStartFolderForTests(const std::string& folder) { StartFolderValue() = folder; }

std::string ProgramFolder() {
  char buf[PATH_MAX + 1];
  // readlink does not NUL-terminate, so reading at most PATH_MAX leaves room for the terminator in
  // a buffer of PATH_MAX + 1. A failure gives ".".
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return ".";
  buf[n] = 0;
  return FolderOf(buf);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated as unset.
  if (home && *home) return StripTrailingSeparators(home);
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
    return StripTrailingSeparators(result->pw_dir);
  return "/";
}

std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string RuntimeFolder(std::string* why) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = (xdg && xdg[0] == '/')
                           ? Join(StripTrailingSeparators(xdg), "Tovel")
                           : "/tmp/Tovel-" + std::to_string(geteuid());
  // An existing entry is accepted here; lstat then checks it without following a link. It must be
  // a folder owned by this user with no group or other permission bits, whether it came from
  // XDG_RUNTIME_DIR or the /tmp fallback.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot create '" + folder + "': " + std::strerror(errno);
    return "";
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    if (why) *why = "'" + folder + "' is not a private folder of this user (mode 0700)";
    return "";
  }
  return folder;
}

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t && IsFolder(t)) return StripTrailingSeparators(t);
  return "/tmp";
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(ToPosix(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(ToPosix(path).c_str(), &st) == 0;
}

bool CreateDirectoryRecursive(const std::string& path) {
  if (path.empty() || HasDriveLetter(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string p = StripTrailingSeparators(ToPosix(path));
  if (IsFolder(p)) return true;
  // Creates each prefix in turn, so "/a/b/c" tries "/a", "/a/b", then "/a/b/c". Empty components
  // from repeated slashes are skipped.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    if (p[i - 1] == '/') continue;
    std::string prefix = p.substr(0, i);
    if (mkdir(prefix.c_str(), 0777) == 0) continue;
    int e = errno;
    if (e == EEXIST && IsFolder(prefix)) continue;
    if ((e == EACCES || e == EPERM) && IsFolder(prefix)) continue;  // an existing parent we may not write
    SetLastError(ErrnoToWin32(e));
    return false;
  }
  if (IsFolder(p)) return true;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

bool CreateTempFile(const std::string& prefix, std::string* path, const std::string& folder,
                    const std::string& suffix) {
  std::string dir = folder.empty() ? TempFolder() : StripTrailingSeparators(ToPosix(folder));
  // mkstemps replaces the six X's, and the suffix length tells it where they end: prefix "cd" with
  // ".tmp" gives "/tmp/cdXXXXXX.tmp".
  std::string templ = Join(dir, prefix + "XXXXXX" + suffix);
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));  // mode 0600
  if (fd < 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  // Only the name is returned. The empty file stays on disk for the caller to reopen.
  close(fd);
  if (path) *path = buf.data();
  return true;
}

bool IsFolderTrusted(const std::string& folder, std::string* why) {
  std::string p = StripTrailingSeparators(ToPosix(folder));
  if (p.empty() || p[0] != '/') {
    if (why) *why = "'" + folder + "' is not an absolute path";
    return false;
  }
  if (!CheckChain(p, why)) return false;
  char real[PATH_MAX];
  if (!realpath(p.c_str(), real)) {
    if (why) *why = "'" + folder + "' cannot be resolved: " + std::strerror(errno);
    return false;
  }
  // When resolving symbolic links changes the path, the resolved chain must pass as well, so both
  // the spelled path and the real one are checked.
  return std::string(real) == p || CheckChain(real, why);
}

bool IsFileTrusted(const std::string& file, std::string* why) {
  std::string p = ToPosix(file);
  // Checks the folder as spelled, then the folder of the resolved file if it differs, then the
  // file itself at its resolved path.
  if (!IsFolderTrusted(FolderOf(p), why)) return false;
  char real[PATH_MAX];
  if (!realpath(p.c_str(), real)) {
    if (why) *why = "'" + file + "' cannot be resolved: " + std::strerror(errno);
    return false;
  }
  if (std::string(real) != p && !IsFolderTrusted(FolderOf(real), why)) return false;
  struct stat st {};
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why) *why = "'" + file + "' is not a regular file";
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    if (why) *why = "'" + file + "' is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (why) *why = "'" + file + "' is writable by group or others";
    return false;
  }
  return true;
}

bool DiskSpace(const std::string& path, uint64_t* availableToCaller, uint64_t* total,
               uint64_t* totalFree) {
  std::string p = StripTrailingSeparators(ToPosix(path));
  if (p.empty()) p = ".";
  // Climbs to the nearest existing folder: "/data/new/x.iso" tries "/data/new", then "/data". A
  // relative path ends at ".". The loop fails once FolderOf no longer changes p, as for "/" or
  // ".".
  while (!IsFolder(p)) {
    std::string up = FolderOf(p);
    if (up.empty()) up = ".";
    if (up == p) return false;
    p = up;
  }
  struct statvfs vfs {};
  if (statvfs(p.c_str(), &vfs) != 0) return false;
  // Block counts are in units of f_frsize, with f_bsize used when that is zero. f_bavail leaves
  // out blocks reserved for root, so availableToCaller can be smaller than totalFree.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (availableToCaller) *availableToCaller = uint64_t(vfs.f_bavail) * unit;
  if (total) *total = uint64_t(vfs.f_blocks) * unit;
  if (totalFree) *totalFree = uint64_t(vfs.f_bfree) * unit;
  return true;
}

}  // namespace kelpath
