// platform/path: path rules, folders, folder creation, temporary files, free
// space.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/path/fdio.h"
#include "platform/path/path.h"
#include "platform/path/win32_files.h"
#include "tests/platform/sandbox.h"

// Each row gives a path and what FolderOf, FileNameOf, RootOf and IsAbsolute must return for it.
// Both '/' and '\\' count as separators, so "a\\b\\c.wav" splits at the last backslash and "\\x"
// is absolute with root "/". A trailing separator, as in "dir/", leaves an empty file name and a
// folder without it. An empty path gives empty parts and is relative.
TEST(PathRules, Table) {
  struct {
    const char* path;
    const char* folder;
    const char* file;
    const char* root;
    bool absolute;
  } cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt", "/", true},
      {"/c.txt", "/", "c.txt", "/", true},
      {"/", "/", "", "/", true},
      {"a\\b\\c.wav", "a\\b", "c.wav", "", false},
      {"/music\\Artist/Track 01.wav", "/music\\Artist", "Track 01.wav", "/", true},
      {"c.txt", "", "c.txt", "", false},
      {"dir/", "dir", "", "", false},
      {"\\x", "/", "x", "/", true},
      {"", "", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelpath::FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(kelpath::FileNameOf(c.path), c.file) << c.path;
    EXPECT_EQ(kelpath::RootOf(c.path), c.root) << c.path;
    EXPECT_EQ(kelpath::IsAbsolute(c.path), c.absolute) << c.path;
  }
  // ExtensionOf looks only at the last file name: the dot in the folder "a.b" does not count, and
  // a name whose only dot is its first character (".hidden") has no extension.
  EXPECT_EQ(kelpath::ExtensionOf("/a.b/c.txt"), ".txt");
  EXPECT_EQ(kelpath::ExtensionOf("/a.b/c"), "");
  EXPECT_EQ(kelpath::ExtensionOf(".hidden"), "");
  // ToPosix turns every backslash into '/', the trailing one included.
  EXPECT_EQ(kelpath::ToPosix("a\\b/c\\"), "a/b/c/");
}

// A trailing separator of either kind on the first part is kept and no second one is added, so
// "/a\\" with "b" gives "/a\\b". An absolute second part replaces the first, and an empty part on
// either side gives the other unchanged.
TEST(PathRules, Join) {
  EXPECT_EQ(kelpath::Join("/a", "b"), "/a/b");
  EXPECT_EQ(kelpath::Join("/a/", "b"), "/a/b");
  EXPECT_EQ(kelpath::Join("/a\\", "b"), "/a\\b");
  EXPECT_EQ(kelpath::Join("/a", "/b"), "/b");
  EXPECT_EQ(kelpath::Join("", "b"), "b");
  EXPECT_EQ(kelpath::Join("a", ""), "a");
}

// MapDefaultPath sends a path that begins with a drive letter to the home folder and keeps only
// its file name, so "D:/Music/list.m3u" becomes home + "/list.m3u"; POSIX and relative paths pass
// unchanged. HasDriveLetter accepts a letter and colon on their own or followed by a separator,
// but not followed by other text or preceded by '/'.
TEST(PathRules, DefaultsOnDriveLetters) {
  std::string home = kelpath::HomeFolder();
  EXPECT_EQ(home, kt::SandboxDir() + "/home");
  EXPECT_EQ(kelpath::MapDefaultPath("c:\\Playlist.m3u"), home + "/Playlist.m3u");
  EXPECT_EQ(kelpath::MapDefaultPath("D:/Music/list.m3u"), home + "/list.m3u");
  EXPECT_EQ(kelpath::MapDefaultPath("/srv/list.m3u"), "/srv/list.m3u");
  EXPECT_EQ(kelpath::MapDefaultPath("Playlist.m3u"), "Playlist.m3u");
  EXPECT_TRUE(kelpath::HasDriveLetter("c:"));
  EXPECT_TRUE(kelpath::HasDriveLetter("C:\\"));
  EXPECT_FALSE(kelpath::HasDriveLetter("c:x"));
  EXPECT_FALSE(kelpath::HasDriveLetter("/c:"));
}

// The first two expectations rely on XDG_CONFIG_HOME and XDG_DATA_HOME already pointing into the
// sandbox. A relative XDG_CONFIG_HOME is treated like an unset one, and both fall back to folders
// under home: ".config" and ".local/share". The variables are then set back to the sandbox values.
TEST(PathFolders, XdgFolders) {
  std::string box = kt::SandboxDir();
  EXPECT_EQ(kelpath::UserConfigFolder(), box + "/config/Tovel");
  EXPECT_EQ(kelpath::UserDataFolder(), box + "/data/Tovel");
  kt::SetEnv("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(kelpath::UserConfigFolder(), box + "/home/.config/Tovel");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(kelpath::UserDataFolder(), box + "/home/.local/share/Tovel");
  kt::SetEnv("XDG_CONFIG_HOME", box + "/config");
  kt::SetEnv("XDG_DATA_HOME", box + "/data");
  EXPECT_EQ(kelpath::TempFolder(), box + "/tmp");
}

// RuntimeFolder expects its folder to have mode 0700. After the test loosens it to 0755, the call
// returns an empty string and writes a reason into why. The mode is then restored so the folder
// can be used again.
TEST(PathFolders, RuntimeFolderIsPrivate) {
  std::string why;
  std::string rt = kelpath::RuntimeFolder(&why);
  EXPECT_EQ(rt, kt::SandboxDir() + "/runtime/Tovel") << why;
  EXPECT_EQ(kt::FileMode(rt), 0700u);
  chmod(rt.c_str(), 0755);
  EXPECT_EQ(kelpath::RuntimeFolder(&why), "");
  EXPECT_FALSE(why.empty());
  chmod(rt.c_str(), 0700);
}

// ProgramFolder must be absolute and must contain the running test binary, platform_tests.
TEST(PathFolders, ProgramFolderHoldsTheTest) {
  std::string folder = kelpath::ProgramFolder();
  EXPECT_TRUE(kelpath::IsAbsolute(folder));
  EXPECT_TRUE(kelpath::Exists(kelpath::Join(folder, "platform_tests")));
}

// Both separators split the path, so "a\\b/c\\d" makes a/b/c/d one level at a time. A path that
// already exists succeeds, even with a trailing backslash. A regular file in the way, an empty
// path and a drive-letter path fail, and the drive-letter case leaves ERROR_PATH_NOT_FOUND as the
// last error.
TEST(PathCreate, CreatesEveryMissingFolderWithEitherSeparator) {
  kt::TempDir dir;
  std::string deep = dir.path() + "/a\\b/c\\d";
  EXPECT_TRUE(kelpath::CreateDirectoryRecursive(deep));
  EXPECT_TRUE(kelpath::IsFolder(dir.path() + "/a/b/c/d"));
  EXPECT_TRUE(kelpath::CreateDirectoryRecursive(deep + "\\"));  // exists: fine
  kt::WriteFile(dir / "file", "x");
  EXPECT_FALSE(kelpath::CreateDirectoryRecursive(dir / "file/sub"));
  EXPECT_FALSE(kelpath::CreateDirectoryRecursive(""));
  EXPECT_FALSE(kelpath::CreateDirectoryRecursive("c:\\Music"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

// CreateDirectoryA makes one level only: a second call fails with ERROR_ALREADY_EXISTS, and a
// missing parent fails with ERROR_PATH_NOT_FOUND. A regular file reports exactly
// FILE_ATTRIBUTE_NORMAL, and a missing one INVALID_FILE_ATTRIBUTES. Deleting a file twice fails
// the second time with ERROR_FILE_NOT_FOUND.
TEST(PathCreate, Win32SingleFolderAndFiles) {
  kt::TempDir dir;
  EXPECT_TRUE(CreateDirectoryA((dir / "one").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA((dir / "one").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA((dir / "x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA((dir / "one").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            FILE_ATTRIBUTE_DIRECTORY);
  kt::WriteFile(dir / "f.txt", "x");
  EXPECT_EQ(GetFileAttributesA((dir / "f.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileA((dir / "f.txt").c_str()));
  EXPECT_EQ(GetFileAttributesA((dir / "f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(DeleteFileA((dir / "f.txt").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// GetTempPathA returns the sandbox tmp folder with a trailing '/' and its length without the
// terminator. A 3-byte buffer is too small, so the call returns the size it needs, which is the
// length plus one for the terminator.
TEST(PathTemp, GetTempPathAndFileName) {
  char buf[MAX_PATH];
  DWORD n = GetTempPathA(sizeof buf, buf);
  std::string expected = kt::SandboxDir() + "/tmp/";
  EXPECT_EQ(std::string(buf, n), expected);
  EXPECT_EQ(GetTempPathA(3, buf), DWORD(expected.size() + 1));

  char name1[MAX_PATH], name2[MAX_PATH];
  // With unique number 0, each call creates a new file and returns non-zero. Only the first three
  // characters of the prefix are used ("kelvin" gives "kel"), the extension is ".TMP", and the
  // file gets mode 0600.
  UINT u1 = GetTempFileNameA(buf, "kelvin", 0, name1);
  UINT u2 = GetTempFileNameA(buf, "kelvin", 0, name2);
  ASSERT_NE(u1, 0u);
  ASSERT_NE(u2, 0u);
  EXPECT_STRNE(name1, name2);
  EXPECT_EQ(kelpath::FolderOf(name1), kt::SandboxDir() + "/tmp");
  EXPECT_EQ(kelpath::FileNameOf(name1).substr(0, 3), "kel");
  EXPECT_EQ(kelpath::ExtensionOf(name1), ".TMP");
  EXPECT_TRUE(kelpath::Exists(name1));
  EXPECT_EQ(kt::FileMode(name1), 0600u);

  char built[MAX_PATH];
  // With a non-zero unique number the name is only built, so a folder that does not exist is
  // accepted: prefix "KEL" plus 0x1A2B in hex gives "KEL1A2B.TMP". With 0 the file must be
  // created, so a missing folder makes the call return 0.
  EXPECT_EQ(GetTempFileNameA("/nowhere", "KEL", 0x1A2B, built), 0x1A2Bu);
  EXPECT_STREQ(built, "/nowhere/KEL1A2B.TMP");
  EXPECT_EQ(GetTempFileNameA("/nowhere/at/all", "KEL", 0, built), 0u);
  // The two files made with unique number 0 stay behind unless they are removed here.
  unlink(name1);
  unlink(name2);
}

// CreateTempFile uses the whole prefix, not just its first three characters. Its further
// arguments, here "" and ".wav", set the extension of the second file. The file is created with
// mode 0600.
TEST(PathTemp, CreateTempFileWithPrefix) {
  std::string a, b;
  ASSERT_TRUE(kelpath::CreateTempFile("KEL", &a));
  ASSERT_TRUE(kelpath::CreateTempFile("KEL", &b, "", ".wav"));
  EXPECT_NE(a, b);
  EXPECT_EQ(kelpath::FileNameOf(a).substr(0, 3), "KEL");
  EXPECT_EQ(kelpath::ExtensionOf(b), ".wav");
  EXPECT_EQ(kt::FileMode(a), 0600u);
  unlink(a.c_str());
  unlink(b.c_str());
}

// The path's tail does not exist yet, and the call still succeeds. Available space is never above
// free space, and free space is never above total space.
TEST(PathDisk, FreeSpaceOfTheNearestExistingFolder) {
  kt::TempDir dir;
  ULARGE_INTEGER avail{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExA((dir / "not/yet/there/file.wav").c_str(), &avail, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(avail.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  uint64_t a2 = 0;
  ASSERT_TRUE(kelpath::DiskSpace(dir.path(), &a2, nullptr, nullptr));
  // The two readings are taken at different moments, so they only need to agree within 64 MiB.
  EXPECT_NEAR(double(a2), double(avail.QuadPart), 64.0 * 1024 * 1024);
  // The root form that the copy commands build from a POSIX output folder.
  EXPECT_TRUE(GetDiskFreeSpaceExA("/:\\", &avail, nullptr, nullptr));
  // A relative path that does not exist is accepted as well.
  EXPECT_TRUE(GetDiskFreeSpaceExA("relative/missing", &avail, nullptr, nullptr));
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  // GetDiskFreeSpaceA reports 512-byte sectors and a non-zero total cluster count for the folder.
  EXPECT_TRUE(GetDiskFreeSpaceA(dir.path().c_str(), &spc, &bps, &fc, &tc));
  EXPECT_EQ(bps, 512u);
  EXPECT_GT(tc, 0u);
}

// Whole reads and writes on a descriptor: where the file ends, where an
// offset write leaves the descriptor, and what an error gives.
TEST(FdIo, ReadsAndWritesWholeOrSayWhy) {
  kt::TempDir dir;
  const std::string path = dir / "ten";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // All 10 bytes are written, and the descriptor's offset moves to the end of the file.
  ASSERT_TRUE(kelpath::WriteAll(fd, "0123456789", 10));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);

  // Writing "ab" at offset 3 changes the file to "012ab56789" and leaves its length at 10.
  ASSERT_TRUE(kelpath::WriteAllAt(fd, "ab", 2, 3));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10) << "an offset write leaves the descriptor's offset";
  // Each row asks ReadAt for size bytes at offset at. Four bytes at 0 give "012a". Sixteen bytes
  // at 4 stop at the end after six bytes, "b56789". Reads at or past the end (10, 99) still return
  // true, with got set to 0.
  const struct {
    size_t size;
    uint64_t at;
    const char* read;  // what ReadAt gives
  } cases[] = {{4, 0, "012a"}, {16, 4, "b56789"}, {5, 10, ""}, {5, 99, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    char buffer[32] = {};
    size_t got = 99;
    EXPECT_TRUE(kelpath::ReadAt(fd, buffer, c.size, c.at, &got));
    EXPECT_EQ(std::string(buffer, got), c.read);
  }

  char buffer[16];
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  // ReadAll reads from the descriptor's current offset. At offset 6 only four bytes remain, so
  // asking for five returns false.
  EXPECT_TRUE(kelpath::ReadAll(fd, buffer, 10));
  EXPECT_EQ(std::string(buffer, 10), "012ab56789");
  ASSERT_EQ(lseek(fd, 6, SEEK_SET), 6);
  EXPECT_FALSE(kelpath::ReadAll(fd, buffer, 5)) << "the file ends first";
  close(fd);

  // got starts at 99, so the check below shows that a failed ReadAt sets it to 0. Every call on
  // the closed descriptor fails.
  size_t got = 99;
  EXPECT_FALSE(kelpath::ReadAt(fd, buffer, 4, 0, &got)) << "a closed descriptor";
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(kelpath::WriteAll(fd, "x", 1));
  EXPECT_FALSE(kelpath::WriteAllAt(fd, "x", 1, 0));
}
