// platform/path: text-mode files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/path/textfile.h"
#include "tests/platform/sandbox.h"

TEST(TextFile, WritesCrLfAndReadsLf) {
  kt::TempDir dir;
  std::string path = dir / "list.m3u";
  ASSERT_TRUE(kelpath::WriteTextFile(path, "#EXTM3U\nTrack 01.wav\n"));
  EXPECT_EQ(kt::ReadFile(path), "#EXTM3U\r\nTrack 01.wav\r\n");
  ASSERT_TRUE(kelpath::WriteTextFile(path, "Track 02.wav\n", true));
  EXPECT_EQ(kt::ReadFile(path), "#EXTM3U\r\nTrack 01.wav\r\nTrack 02.wav\r\n");
  std::string text;
  ASSERT_TRUE(kelpath::ReadTextFile(path, &text));
  EXPECT_EQ(text, "#EXTM3U\nTrack 01.wav\nTrack 02.wav\n");
}

TEST(TextFile, ReadsBothLineEndsAndKeepsLoneCr) {
  kt::TempDir dir;
  std::string path = dir / "mixed.ini";
  kt::WriteFile(path, "[Section]\r\nkey=unix\nodd=a\rb\r\nlast");
  std::vector<std::string> lines;
  ASSERT_TRUE(kelpath::ReadTextLines(path, &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"[Section]", "key=unix", "odd=a\rb", "last"}));
  std::string text;
  ASSERT_TRUE(kelpath::ReadTextFile(path, &text));
  EXPECT_EQ(text, "[Section]\nkey=unix\nodd=a\rb\nlast");
  EXPECT_FALSE(kelpath::ReadTextFile(dir / "missing", &text));
}

// A large file is read in pieces: a CR that ends one piece is dropped only
// when the next piece begins with its LF, and a CR that ends the file stays;
// the bytes as they are come back unchanged.
TEST(TextFile, ALargeFileReadsAsTextAcrossItsPieces) {
  kt::TempDir dir;
  constexpr size_t kPiece = size_t(1) << 20;
  for (const std::string& at : {std::string("\r\n"), std::string("\rx"), std::string("\r\r\n")}) {
    SCOPED_TRACE(testing::PrintToString(at));
    std::string bytes(kPiece - 1, 'a');
    for (size_t i = 100; i + 2 < bytes.size(); i += 1000) bytes.replace(i, 2, "\r\n");
    bytes += at + std::string(kPiece, 'b') + "\n\r";
    const std::string path = dir / "large.ini";
    kt::WriteFile(path, bytes);
    std::string text, raw;
    ASSERT_TRUE(kelpath::ReadTextFile(path, &text));
    EXPECT_TRUE(text == kelpath::FromTextMode(bytes)) << "size " << text.size();
    ASSERT_TRUE(kelpath::ReadFileBytes(path, &raw));
    EXPECT_TRUE(raw == bytes);
  }
}

TEST(TextFile, LineByLineRoundTrip) {
  kt::TempDir dir;
  std::string path = dir / "script.ksc";
  std::vector<std::string> in = {"first", "", "  spaced  ", "ümlaut äöü", "end"};
  {
    kelpath::TextFile f;
    ASSERT_TRUE(f.Open(path, kelpath::TextFile::ForWrite));
    for (const auto& l : in) ASSERT_TRUE(f.WriteLine(l));
    ASSERT_TRUE(f.Close());
  }
  EXPECT_EQ(kt::ReadFile(path), "first\r\n\r\n  spaced  \r\nümlaut äöü\r\nend\r\n");
  kelpath::TextFile f;
  ASSERT_TRUE(f.Open(path, kelpath::TextFile::ForRead));
  std::vector<std::string> out;
  std::string line;
  while (f.ReadLine(&line)) out.push_back(line);
  EXPECT_EQ(out, in);
  kelpath::TextFile moved = std::move(f);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_TRUE(kelpath::WriteTextLines(path, {"a", "b"}));
  EXPECT_EQ(kt::ReadFile(path), "a\r\nb\r\n");
  EXPECT_EQ(kelpath::FromTextMode(kelpath::ToTextMode("x\ny\n")), "x\ny\n");
}

// Playlists and the trace are written in folders that others may write to:
// a link planted at the name is never followed, for appending or writing,
// and its target (or a missing one) stays as it was.
TEST(TextFile, PlantedLinksAreNeverFollowed) {
  for (bool targetExists : {true, false}) {
    for (bool append : {true, false}) {
      SCOPED_TRACE(std::string(targetExists ? "link" : "dangling link") + (append ? ", append" : ", write"));
      kt::TempDir dir, elsewhere;
      const std::string target = elsewhere / "victim";
      if (targetExists) kt::WriteFile(target, "not yours");
      ASSERT_EQ(symlink(target.c_str(), (dir / "Playlist.m3u").c_str()), 0);
      EXPECT_FALSE(kelpath::WriteTextFile(dir / "Playlist.m3u", "Track 01.wav\n", append));
      EXPECT_EQ(errno, ELOOP);
      if (targetExists)
        EXPECT_EQ(kt::ReadFile(target), "not yours");
      else
        EXPECT_EQ(access(target.c_str(), F_OK), -1) << "the link's target was created";
    }
  }
}
