// platform/path: every path rule of the program in POSIX terms.
//
// Both '/' and '\' count as separators where a path is split; names that go
// to the file system use '/' (ToPosix). Folders are returned without a
// trailing separator, except the root "/".
#pragma once
#include <cstdint>
#include <string>

namespace kelpath {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// '\' -> '/'.
std::string ToPosix(const std::string& path);

// Up to the last separator, without it: "/a/b/c.txt" -> "/a/b", "/c.txt" -> "/",
// "a\\b.txt" -> "a", "c.txt" -> "" (no folder).
std::string FolderOf(const std::string& path);
// After the last separator: "/a/b/c.txt" -> "c.txt".
std::string FileNameOf(const std::string& path);
// The extension with its dot (".txt"), or "" when the file name has none.
std::string ExtensionOf(const std::string& path);
// "/" for an absolute path, "" for a relative one (relative to the current
// folder).
std::string RootOf(const std::string& path);
// Starts with a separator.
bool IsAbsolute(const std::string& path);
// "a" + "b" -> "a/b"; an absolute b is returned as it is; an empty a gives b.
std::string Join(const std::string& a, const std::string& b);
// True for a Windows drive path such as "c:\x" or "C:".
bool HasDriveLetter(const std::string& path);
// A default that names a Windows drive path ("c:\\Playlist.m3u") becomes the
// same file name in the home folder; any other path is returned unchanged.
std::string MapDefaultPath(const std::string& path);

// ---- folders of the program and the user ---------------------------------
// The current folder when the program was loaded (before anything changed
// it); relative output names are taken from here.
std::string StartFolder();
// Tests only: the folder StartFolder returns from now on.
void SetStartFolderForTests(const std::string& folder);
// The folder of /proc/self/exe.
std::string ProgramFolder();
// $HOME, else the password database's home of the user, else "/".
std::string HomeFolder();
// $XDG_CONFIG_HOME/Tovel (an absolute value only), default ~/.config/Tovel.
std::string UserConfigFolder();
// $XDG_DATA_HOME/Tovel (an absolute value only), default ~/.local/share/Tovel;
// also the "Windows folder" of CDPLAYER.INI.
std::string UserDataFolder();
// $XDG_RUNTIME_DIR/Tovel, or /tmp/Tovel-<uid> when XDG_RUNTIME_DIR is not
// set; created mode 0700 when missing. A fallback folder that exists but is
// not a folder owned by the user with mode 0700 is refused: the result is
// then empty and *why (when given) says why.
std::string RuntimeFolder(std::string* why = nullptr);
// $TMPDIR when it names an existing folder, else /tmp (no trailing '/').
std::string TempFolder();

// ---- folders and files -----------------------------------------------------
bool IsFolder(const std::string& path);
bool Exists(const std::string& path);
// Creates every missing folder of the path (either separator; mode 0777 less
// the umask). True when the folder exists afterwards. Sets the last error
// (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS when a
// file is in the way) on failure.
bool CreateDirectoryRecursive(const std::string& path);
// Creates a new empty file, mode 0600, named prefix + a unique part + suffix
// in folder (default TempFolder()). True and *path on success.
bool CreateTempFile(const std::string& prefix, std::string* path, const std::string& folder = "",
                    const std::string& suffix = ".tmp");

// The trust rule for folders that libraries are loaded from: the folder and
// every parent up to "/" (both of the path as given and of its resolved
// form) are owned by root or the current user and are not writable by group
// or others; a parent (never the folder itself) with the sticky bit set,
// such as /tmp, may be writable by others. False with a reason in *why.
bool IsFolderTrusted(const std::string& folder, std::string* why = nullptr);
// The same rule for a file: a regular file owned by root or the current user,
// not writable by group or others, in a trusted folder.
bool IsFileTrusted(const std::string& file, std::string* why = nullptr);

// Free space: statvfs on the nearest existing folder of path (path itself
// when it is a folder). Bytes available to the caller, total bytes, free
// bytes. False when no folder of the path exists or statvfs fails.
bool DiskSpace(const std::string& path, uint64_t* availableToCaller, uint64_t* total,
               uint64_t* totalFree);

}  // namespace kelpath
