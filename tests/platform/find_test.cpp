// platform/path: FindFirstFileA / FindNextFileA.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/path/win32_files.h"
#include "tests/platform/sandbox.h"

namespace {

// Collects the names a pattern matches. On a failed start it stores GetLastError in error (when
// given) and returns an empty list. Otherwise it checks that the walk ended with
// ERROR_NO_MORE_FILES and closes the handle.
std::vector<std::string> List(const std::string& pattern, DWORD* error = nullptr) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return out;
  }
  // do-while, because FindFirstFileA has already filled d with the first entry.
  do out.push_back(d.cFileName);
  while (FindNextFileA(h, &d));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  return out;
}

}  // namespace

TEST(Find, ByteOrderAndDotEntries) {
  kt::TempDir dir;
  for (const char* n : {"b.wav", "B.wav", "a.WAV", "_x.txt", "Zed.mp3", "c.wav"}) kt::WriteFile(dir / n, "1234");
  mkdir((dir / "sub").c_str(), 0700);
  std::vector<std::string> all = List(dir / "*");
  // "." and ".." come first, then names in byte order: 'B' (66) and 'Z' (90) before '_' (95)
  // before 'a' (97). "*.*" also matches "sub", which has no dot.
  std::vector<std::string> expected = {".", "..", "B.wav", "Zed.mp3", "_x.txt", "a.WAV", "b.wav", "c.wav", "sub"};
  EXPECT_EQ(all, expected);
  EXPECT_EQ(List(dir / "*.*"), expected);
}

TEST(Find, PatternsIgnoreCase) {
  kt::TempDir dir;
  for (const char* n : {"Track01.WAV", "track02.wav", "Track03.mp3", "Track1.wav", "notes"}) kt::WriteFile(dir / n, "");
  EXPECT_EQ(List(dir / "*.wav"), (std::vector<std::string>{"Track01.WAV", "Track1.wav", "track02.wav"}));
  EXPECT_EQ(List(dir.path() + "\\TRACK??.*"), (std::vector<std::string>{"Track01.WAV", "Track03.mp3", "track02.wav"}));
  EXPECT_EQ(List(dir / "NOTES"), (std::vector<std::string>{"notes"}));
  DWORD err = 0;
  EXPECT_TRUE(List(dir / "*.flac", &err).empty());
  EXPECT_EQ(err, DWORD(ERROR_FILE_NOT_FOUND));
  // A missing folder gives ERROR_PATH_NOT_FOUND, unlike a pattern with no match, which gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_TRUE(List(dir / "missing/*", &err).empty());
  EXPECT_EQ(err, DWORD(ERROR_PATH_NOT_FOUND));
}

TEST(Find, DataFields) {
  kt::TempDir dir;
  kt::WriteFile(dir / "five.bin", "12345");
  mkdir((dir / "folder").c_str(), 0700);
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir / "five.bin").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(d.cFileName, "five.bin");
  EXPECT_EQ(d.nFileSizeLow, 5u);
  EXPECT_EQ(d.nFileSizeHigh, 0u);
  EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(d.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FindNextFileA(h, &d));
  FindClose(h);
  h = FindFirstFileA((dir / "FOLDER").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(CloseHandle(h));  // a find handle is a kernel object too
  // A null handle is refused with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(FindClose(nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Find, RootHasNoDotEntries) {
  auto names = List("/*");
  ASSERT_FALSE(names.empty());
  EXPECT_NE(names[0], ".");
  // The root listing has no dot entries and is strictly ascending in byte order.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]);
}
