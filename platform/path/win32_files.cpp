// platform/path: the Win32 file calls (listing, temporary files, free space,
// single folders and files).
#include "platform/path/win32_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/handle.h"
#include "platform/path/path.h"

namespace {

// Maps an errno from a POSIX call to the Win32 code given to SetLastError. Callers whose call
// works on a folder (opendir, mkdir, creating a temporary file) pass pathMissing, so ENOENT there
// reports ERROR_PATH_NOT_FOUND instead of ERROR_FILE_NOT_FOUND. Codes without a case become
// ERROR_GEN_FAILURE.
DWORD ErrnoToWin32(int e, bool pathMissing = false) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT: return pathMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EISDIR: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
  }
}

// Drops trailing separators but keeps a lone "/": "a/b//" becomes "a/b", and "/" stays "/".
std::string StripTrailing(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A clear owner write bit means read-only, and a name starting with a dot counts as hidden, except
// "." and "..". FILE_ATTRIBUTE_NORMAL is returned only when no other bit is set.
DWORD AttributesOf(const struct stat& st, const std::string& name) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

FILETIME ToFileTime(const struct timespec& ts) {
  // 100 ns intervals since 1601-01-01.
  uint64_t t = (uint64_t(ts.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
  return FILETIME{DWORD(t), DWORD(t >> 32)};
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// '*' any run, '?' one character; without regard to (ASCII) case.
bool WildMatch(const char* p, const char* s) {
  // star keeps the last '*' seen, and resume keeps the name position it was tried from; on a
  // mismatch, matching restarts after that star, one character further into the name. For "*.txt"
  // against "a.b.txt", the star absorbs nothing and then "a" (which fails at 'b' after the '.'),
  // then "a.", and finally "a.b", after which ".txt" matches. Without a star, a mismatch ends the
  // match.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p == '?' || (*p && Lower(*p) == Lower(*s))) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Stars left at the end match an empty rest, so "abc*" matches "abc".
  return *p == 0;
}

struct FoundEntry {
  std::string name;
  WIN32_FIND_DATAA data;
};

// A listing handle: FindFirstFileA gathers every matching entry, and next is the index that
// FindNextFileA hands out next.
class FindObject : public kelos::KernelObject {
 public:
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

// Folders report size 0, and the size is split into its high and low 32 bits. The name copy
// depends on FindFirstFileA having dropped names of MAX_PATH characters or more.
void Fill(const std::string& name, const struct stat& st, WIN32_FIND_DATAA* d) {
  std::memset(d, 0, sizeof *d);
  d->dwFileAttributes = AttributesOf(st, name);
  d->ftCreationTime = ToFileTime(st.st_ctim);
  d->ftLastAccessTime = ToFileTime(st.st_atim);
  d->ftLastWriteTime = ToFileTime(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  d->nFileSizeHigh = DWORD(size >> 32);
  d->nFileSizeLow = DWORD(size);
  std::memcpy(d->cFileName, name.c_str(), name.size() + 1);
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data || !*pattern) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p = kelpath::ToPosix(pattern);
  std::string folder = kelpath::FolderOf(p);
  std::string mask = kelpath::FileNameOf(p);
  // A pattern without a folder part lists the current folder.
  if (folder.empty()) folder = ".";
  // A pattern that ends in a separator has no name part and matches nothing.
  if (mask.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // "*.*" becomes "*" so that names without a dot match too; WildMatch would otherwise require a
  // '.'.
  if (mask == "*.*") mask = "*";
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    SetLastError(ErrnoToWin32(errno, true));
    return INVALID_HANDLE_VALUE;
  }
  char real[PATH_MAX];
  // Only at the root are "." and ".." left out. realpath resolves the folder, so "/tmp/.." also
  // counts as the root.
  const bool isRoot = realpath(folder.c_str(), real) && std::strcmp(real, "/") == 0;
  std::vector<std::string> names;
  while (struct dirent* de = readdir(dir)) {
    std::string name = de->d_name;
    if ((name == "." || name == "..") && isRoot) continue;
    if (name.size() >= MAX_PATH) continue;  // cannot be reported
    if (WildMatch(mask.c_str(), name.c_str())) names.push_back(name);
  }
  closedir(dir);
  // "." and ".." first, as Windows lists them; then byte order of the names.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int ra = a == "." ? 0 : a == ".." ? 1 : 2;
    int rb = b == "." ? 0 : b == ".." ? 1 : 2;
    if (ra != rb) return ra < rb;
    return a < b;
  });
  // The whole listing is taken now, so later changes to the folder do not show up in
  // FindNextFileA.
  auto* find = new FindObject();
  for (const auto& name : names) {
    std::string full = kelpath::Join(folder, name);
    struct stat st {};
    // When stat fails, lstat is tried, so a link whose target is missing is still listed with the
    // link's own data. A name that has gone since readdir is skipped.
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;  // vanished
    FoundEntry e;
    e.name = name;
    Fill(name, st, &e.data);
    find->entries.push_back(e);
  }
  if (find->entries.empty()) {
    find->Release();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0].data;
  // Entry 0 is returned here, so FindNextFileA starts at index 1.
  find->next = 1;
  return find;
}

BOOL FindNextFileA(HANDLE h, LPWIN32_FIND_DATAA data) {
  // dynamic_cast rejects valid handles of other kinds of kernel object.
  auto* find = kelos::IsValid(h) ? dynamic_cast<FindObject*>(h) : nullptr;
  if (!find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = find->entries[find->next++].data;
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  auto* find = kelos::IsValid(h) ? dynamic_cast<FindObject*>(h) : nullptr;
  if (!find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  find->Release();
  return TRUE;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  std::string t = kelpath::TempFolder();
  if (t.back() != '/') t += '/';
  const DWORD needed = DWORD(t.size() + 1);
  // With "/tmp/", needed is 6: a size of 5 returns 6 and copies nothing, while a size of 6 copies
  // "/tmp/" and returns 5.
  if (!buffer || size < needed) return needed;
  std::memcpy(buffer, t.c_str(), needed);
  return needed - 1;
}

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string dir = StripTrailing(kelpath::ToPosix(path));
  if (dir.empty()) dir = ".";
  // Only the first three characters of prefix are used.
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  auto build = [&](UINT n) {
    char num[16];
    // Only the low 16 bits of the number appear in the name, in upper-case hex: 0x12AB gives
    // "12AB".
    std::snprintf(num, sizeof num, "%X", n & 0xFFFFu);
    return kelpath::Join(dir, pre + num + ".TMP");
  };
  // With a given number, the name is built but no file is created or checked. unique 0x12345 gives
  // a name ending in "2345.TMP" and returns 0x2345.
  if (unique != 0) {
    std::string name = build(unique);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    return unique & 0xFFFFu;
  }
  // The starting number mixes the tick count with the process id to spread starting points, and it
  // is kept to 16 bits.
  UINT n = (GetTickCount() ^ static_cast<UINT>(getpid()) * 2654435761u) & 0xFFFFu;
  // At most 65536 tries walk through the numbers, wrapping after 0xFFFF and skipping 0, because 0
  // is the failure return. O_EXCL makes the create fail on an existing file, so two callers never
  // get the same name. Only EEXIST moves on to the next number; any other error stops at once.
  for (int tries = 0; tries < 0x10000; ++tries) {
    if (n == 0) n = 1;
    std::string name = build(n);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      std::memcpy(tempFileName, name.c_str(), name.size() + 1);
      return n;
    }
    if (errno != EEXIST) {
      SetLastError(ErrnoToWin32(errno, true));
      return 0;
    }
    n = (n + 1) & 0xFFFFu;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller,
                         PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes) {
  uint64_t avail = 0, total = 0, free = 0;
  if (!kelpath::DiskSpace(directory ? directory : ".", &avail, &total, &free)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (freeToCaller) freeToCaller->QuadPart = avail;
  if (totalBytes) totalBytes->QuadPart = total;
  if (totalFreeBytes) totalFreeBytes->QuadPart = free;
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters) {
  uint64_t avail = 0, total = 0, free = 0;
  if (!kelpath::DiskSpace(root ? root : ".", &avail, &total, &free)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // POSIX gives no disk geometry, so a fixed one is reported: 512-byte sectors, 8 per cluster, so
  // 4096-byte clusters. 100 GiB free gives 26214400 clusters. Counts above 0xFFFFFFFF, which means
  // more than 16 TiB, are clamped.
  const uint64_t sector = 512, perCluster = 8, cluster = sector * perCluster;
  auto clamp = [](uint64_t v) -> DWORD { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(v); };
  if (sectorsPerCluster) *sectorsPerCluster = DWORD(perCluster);
  if (bytesPerSector) *bytesPerSector = DWORD(sector);
  if (freeClusters) *freeClusters = clamp(avail / cluster);
  if (totalClusters) *totalClusters = clamp(total / cluster);
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPVOID) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string p = StripTrailing(kelpath::ToPosix(path));
  // The folder is created with 0777 less the umask. Only one level is made, so a missing parent
  // fails with ERROR_PATH_NOT_FOUND.
  if (mkdir(p.c_str(), 0777) != 0) {
    SetLastError(ErrnoToWin32(errno, true));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string p = kelpath::ToPosix(path);
  struct stat st {};
  // lstat is used so that a link to a folder is removed like a file. A real folder is refused with
  // ERROR_ACCESS_DENIED before unlink is tried.
  if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(p.c_str()) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string p = StripTrailing(kelpath::ToPosix(path));
  struct stat st {};
  // stat follows links, so a link reports its target's attributes. The hidden bit comes from the
  // last name part of the path, after trailing separators are removed.
  if (stat(p.c_str(), &st) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st, kelpath::FileNameOf(p));
}
