// Win32 file calls of platform/path, with their Windows signatures.
// Paths may use either separator; drive-letter paths ("c:\x") are not
// mapped here (kelpath::MapDefaultPath does that for defaults).
#pragma once
#include "platform/os/kelos.h"
#include "platform/os/win32.h"

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;    // the status change time (Linux keeps no creation time here)
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];  // always empty
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  unsigned long long QuadPart;
};
typedef ULARGE_INTEGER* PULARGE_INTEGER;

// File listing. The pattern's last part may hold '*' and '?' (matched
// without regard to case, "*.*" matches every name); the folder part may
// not. Entries come in byte order of their names, after "." and ".." (which
// are listed, as Windows does, outside the root folder when the pattern
// matches them). No match: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND
// (ERROR_PATH_NOT_FOUND when the folder does not exist). The end:
// FindNextFileA returns FALSE with ERROR_NO_MORE_FILES. The handle is a
// kernel object (CloseHandle works as FindClose).
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// "$TMPDIR/" or "/tmp/" with the trailing separator. Returns the length
// without the terminator, or the size needed with it when size is too small.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
// path + the first 3 characters of prefix + hex number + ".TMP". With unique
// 0 a free number is chosen and the file is created (mode 0600); otherwise
// the name is only built. Returns the number used, 0 on failure. The output
// buffer must hold MAX_PATH characters.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);

// statvfs on the nearest existing folder of the path.
BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller,
                         PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes);
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters);

// One folder (the parent must exist); ERROR_ALREADY_EXISTS when it does.
BOOL CreateDirectoryA(LPCSTR path, LPVOID security);
BOOL DeleteFileA(LPCSTR path);
DWORD GetFileAttributesA(LPCSTR path);
