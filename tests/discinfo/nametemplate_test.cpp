// Template expansion, file names and folder paths, and names from a server
// or CD-Text that try to be paths.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "discinfo/disctext.h"
#include "discinfo/nametemplate.h"
#include "tests/support/english_text.h"
#include "tests/discinfo/fixture.h"

namespace dit {
namespace {

// The length of each sequence comes from its lead byte: below 0x80 is one byte, 110xxxxx two,
// 1110xxxx three, 11110xxx four; any other lead byte fails. Each byte that follows must be
// 10xxxxxx. For "é", C3 >> 5 is 6, so the sequence is 2 bytes, and A9 & 0xC0 is 0x80.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(NameTemplate, Expansion) {
  struct Row {
    const char* pattern;
    const char* number;
    const char* want;
  } rows[] = {
      {"%T - %N", "03", "Title - Name"},
      {"%t|%i|%n|%a|%c", "03", "Title|Artist|Name|TArtist|rock"},
      {"%U %Z %u %z", "01", "01 00 01 00"},
      {"%U %Z", "12", "12 11"},
      {"%U %Z", "00", "00 00"},
      {"%D %B %S %R", "03", "1A2B 3C4D 00 ISRC"},
      {"%x %5 %%", "03", "%x %5 %%"},
      {"end%", "03", "end"},
      {"%", "03", ""},
      {"no letters", "03", "no letters"},
      {"%T%%T", "03", "Title%%T"},
  };
  // The arguments after the pattern are the title, artist, name, track artist, number, %D, %B, %S,
  // category and %R. %Z is the number minus one and stops at "00", so "12" gives "11". Unknown
  // codes and "%%" stay as they are, and a lone '%' at the end is dropped.
  for (const Row& row : rows) {
    char out[kNameFieldSize];
    keldisc::ExpandNameTemplate(row.pattern, "Title", "Artist", "Name", "TArtist", row.number, "1A2B",
                                "3C4D", "00", "rock", "ISRC", out);
    EXPECT_STREQ(out, row.want) << row.pattern;
  }
}

TEST(NameTemplate, ValuesAreNotExpandedAgainAndTheFieldIsBounded) {
  char out[kNameFieldSize];
  // The title "%N" is inserted literally; inserted values are not scanned for codes again.
  keldisc::ExpandNameTemplate("%T", "%N", "", "Name", "", "01", "", "", "", "", "", out);
  EXPECT_STREQ(out, "%N");
  std::string longTitle;
  while (longTitle.size() < 400) longTitle += "ü";
  keldisc::ExpandNameTemplate("%T%T", longTitle.c_str(), "", "", "", "01", "", "", "", "", "", out);
  // The cut falls between two-byte letters, so no half "ü" remains.
  EXPECT_EQ(std::strlen(out), 258u);  // 129 whole signs of two bytes
}

// Three tracks of a fake disc are loaded into info_, and Set changes the disc's artist and title
// and track 0's name and artist.
class OutputNames : public ::testing::Test {
 protected:
  void SetUp() override {
    cd_.SetTracks({{0, 18000}, {18000, 15000}, {33000, 12000}});
    info_.Reload("Track", FALSE, -1, -1, -1);
    Set("Artist", "Title", "Name", "");
  }
  void Set(const std::string& artist, const std::string& title, const std::string& name,
           const std::string& trackArtist) {
    kelsettings::CopyTextField(info_.m_szArtist, artist);
    kelsettings::CopyTextField(info_.m_szTitle, title);
    info_.SetTrackName(0, name.c_str());
    info_.SetTrackArtist(0, trackArtist.c_str());
  }
  // The file name is built for track 0.
  std::string File(const char* pattern, bool replaceSpaces = false) {
    char out[kNameFieldSize];
    info_.BuildFileName(0, 0, pattern, replaceSpaces, out);
    return out;
  }
  std::string Path(const char* base, const char* pattern, bool replaceSpaces = false, int track = 0) {
    char out[kNameFieldSize];
    info_.BuildPathName(base, track, 0, pattern, replaceSpaces, out);
    return out;
  }
  FakeCD cd_;
  CCDInfo info_{&cd_};
};

TEST_F(OutputNames, FileNames) {
  struct Row {
    const char* title;
    const char* name;
    const char* pattern;
    bool replaceSpaces;
    const char* want;
  } rows[] = {
      {"A/B", "C:D", "%T - %N", false, "A_B - C_D"},
      {"Title", "Name", "%I\\%T", false, "Artist_Title"},
      {"Title", "Name", "%a - %n", false, "Artist - Name"},  // empty track artist: the disc artist
      {"Title", "Na me", "%N", true, "Na_me"},
      {"Title", "x*y?z\"<>|", "%N", false, "x_y_z____"},
      {"Title", "Name", "%U-%Z %D", false, nullptr},  // checked below
  };
  // A backslash in the pattern of a file name becomes '_', and so do '/', ':', '*', '?', '"', '<',
  // '>' and '|'. With replaceSpaces, blanks become '_' as well.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    Set("Artist", row.title, row.name, "");
    if (row.want) {
      EXPECT_EQ(File(row.pattern, row.replaceSpaces), row.want);
    }
  }
  char id[16];
  // The expected text of the last row depends on the disc's id, so it is built here in uppercase
  // hex. %U-%Z gives "01-00" for the first track.
  std::snprintf(id, sizeof id, "%X", info_.GetCDPlayerId());
  EXPECT_EQ(File("%U-%Z %D"), std::string("01-00 ") + id);
}

TEST_F(OutputNames, FolderPaths) {
  struct Row {
    const char* base;
    const char* pattern;
    bool replaceSpaces;
    int track;
    const char* want;
  } rows[] = {
      {"/music", "%I\\%T", false, 0, "/music/Artist/Title/"},
      {"/music/", "%I\\\\%T", false, 0, "/music/Artist/Title/"},
      {"C:\\Music", "%I/%T", false, 0, "C:/Music/Artist/Title/"},
      {"\\\\server\\share", "%I", false, 0, "/server/share/Artist/"},
      {"/my music", "%I Best", true, 0, "/my music/Artist_Best/"},
      {"/m", "a:b\\%I", false, 0, "/m/a_b/Artist/"},
      {"/m", "", false, 0, "/m/"},
      {"/m", "%U %N %S", false, -1, "/m/12 Trackname 12/"},  // preview: strings 346 and 345
  };
  // Track -1 asks for a preview whose values come from the loaded texts. The loader is reset at
  // 768 so that other tests do not see it.
  keldisc::SetTextLoader(&kelt::EnglishText);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.base) + " + " + row.pattern);
    // Backslashes become '/', doubled separators collapse into one, and a trailing '/' is added.
    // "\\\\server\\share" becomes "/server/share". ':' in a level becomes '_', while the base's
    // "C:" stays. An empty pattern gives the base plus '/'.
    EXPECT_EQ(Path(row.base, row.pattern, row.replaceSpaces, row.track), row.want);
  }
  keldisc::SetTextLoader(nullptr);
}

// The levels of a folder below base: its parts after base + '/'.
std::vector<std::string> Levels(const std::string& folder, const std::string& base) {
  std::vector<std::string> levels;
  // The text after the last '/' is not added, which is empty for a folder ending in '/'. So
  // "/m/a/b/" with base "/m" gives {"a", "b"}.
  std::string rest = folder.substr(base.size() + 1), level;
  for (char c : rest) {
    if (c == '/') {
      levels.push_back(level);
      level.clear();
    } else {
      level += c;
    }
  }
  return levels;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  while (n--) out += s;
  return out;
}

TEST_F(OutputNames, LongNamesKeepEveryFolderLevelCutToFit) {
  const std::string artist85 = Repeat("a", 85), title176 = Repeat("t", 176), umlauts = Repeat("Ä", 300);
  const std::string cyrillic = Repeat("Ж", 120), han = Repeat("日", 90), emoji = Repeat("\U0001F3B5", 60);
  struct Row {
    const char* what;
    std::string base;
    const char* pattern;
    std::string artist, title, name;
    std::vector<size_t> sizes;  // the levels' bytes, when the row names them
  } rows[] = {
      // 17 bytes of base leave 176 for two levels: the artist stays whole,
      // the longer title is cut to the rest.
      {"artist and title", "/home/user/Music", "%I\\%T", artist85, title176, "n", {85, 91}},
      {"both long", "/home/user/Music", "%I\\%T", title176, title176, "n", {88, 88}},
      {"two-byte letters", "/home/user/Music", "%I\\%T\\%N", artist85, umlauts, umlauts, {}},
      {"three-byte letters", "/m", "%T\\%N", "a", han, han, {}},
      {"four-byte letters", "/m", "%T\\%I\\%N", emoji, emoji, emoji, {}},
      {"Cyrillic", "/home/user/Музыка", "%I\\%T", cyrillic, cyrillic, "n", {}},
      {"a long base leaves one letter each", "/" + Repeat("b", 184), "%I\\%T\\%N", cyrillic, cyrillic, cyrillic,
       {2, 2, 2}},
      {"short names stay whole", "/m", "%I\\%T", "Artist", "Title", "n", {6, 5}},
  };
  // The "both long" row shares its room evenly, 88 and 88. A 185-byte base leaves one two-byte
  // Cyrillic letter per level.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Set(row.artist, row.title, row.name, "");
    char out[kNameFieldSize];
    ASSERT_TRUE(info_.BuildPathName(row.base.c_str(), 0, 0, row.pattern, FALSE, out));
    const std::string folder = out;
    EXPECT_LE(folder.size(), keldisc::kMaxFolderBytes);
    // The base and its '/' always come through whole; only the levels are cut.
    ASSERT_EQ(folder.rfind(row.base + "/", 0), 0u) << "the base folder is never cut";
    ASSERT_EQ(folder.back(), '/');
    const std::vector<std::string> levels = Levels(folder, row.base);
    // The levels uncut: the same pattern below a short base.
    char whole[kNameFieldSize];
    Set(row.artist, row.title, row.name, "");
    std::vector<std::pair<size_t, std::string>> found;
    // Each code is expanded uncut on its own, and the results are sorted by where the code stands
    // in the pattern, so ordered[i] belongs to levels[i].
    for (const char* code : {"%I", "%T", "%N"})
      if (const char* at = std::strstr(row.pattern, code)) {
        info_.BuildFileName(0, 0, code, FALSE, whole);
        found.push_back({size_t(at - row.pattern), whole});
      }
    std::sort(found.begin(), found.end());
    std::vector<std::string> ordered;
    for (const auto& f : found) ordered.push_back(f.second);
    ASSERT_EQ(levels.size(), ordered.size()) << "every level the pattern names is there: " << folder;
    for (size_t i = 0; i < levels.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(levels[i].empty());
      EXPECT_TRUE(ValidUtf8(levels[i])) << "cut inside a character";
      // Each level is the start of its uncut value, never a different text.
      EXPECT_EQ(ordered[i].rfind(levels[i], 0), 0u) << levels[i];
      if (!row.sizes.empty()) {
        EXPECT_EQ(levels[i].size(), row.sizes[i]) << levels[i];
      }
    }
    // Room enough is left for a file name.
    EXPECT_GE(keldisc::kMaxPathBytes - folder.size(), keldisc::kFileNameRoom);
  }
}

TEST_F(OutputNames, ABaseThatLeavesNoRoomForTheLevelsFails) {
  Set("Artist", "Title", "Name", "");
  const struct {
    std::string base;
    const char* pattern;
    bool fits;
  } rows[] = {
      {"/" + Repeat("b", 193), "", true},        // 195 with its '/'
      {"/" + Repeat("b", 194), "", false},       // 196
      {"/" + Repeat("b", 189), "%I\\%T", true},  // 191 + "A/" + "T/"
      {"/" + Repeat("b", 190), "%I\\%T", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.base.size());
    char out[kNameFieldSize];
    EXPECT_EQ(info_.BuildPathName(row.base.c_str(), 0, 0, row.pattern, FALSE, out), row.fits ? TRUE : FALSE);
    // Even when the call fails, out holds the folder it would have built, starting with the base.
    EXPECT_EQ(std::string(out).rfind(row.base + "/", 0), 0u) << "the folder it would be";
  }
}

TEST_F(OutputNames, IsrcIsAskedOnlyWhenTheTemplateNamesIt) {
  EXPECT_EQ(File("%N"), "Name");
  EXPECT_EQ(cd_.isrcCalls, 0);
  // FakeCD's default code is "DEA" followed by the track number in 9 digits, and the first track
  // is asked for as number 1.
  EXPECT_EQ(File("%r"), "DEA000000001");
  EXPECT_EQ(cd_.isrcCalls, 1);
}

TEST_F(OutputNames, UnsafeNamesStayInsideTheOutputFolder) {
  const std::string hundreds(700, 'n');
  std::string utf8;
  while (utf8.size() < 500) utf8 += "日本";
  const std::string unsafe[] = {"../../x", "../etc/x\\y", "..", ".", "/etc/passwd", "a\\b", "CON", "con.txt", "LPT1",
                                "", " ", "x. ", "tab\there", hundreds, utf8, "C:\\Windows"};
  const std::string base = "/out/music";
  for (const std::string& s : unsafe) {
    for (const char* pattern : {"%T", "%I\\%T", "%N", "%I\\%A\\%N", "..\\%T", "%I/%R", "%R\\%N %r"}) {
      // Folder levels come from the template's separators only.
      const long levels = 1 + std::count_if(pattern, pattern + std::strlen(pattern),
                                            [](char c) { return c == '/' || c == '\\'; });
      SCOPED_TRACE("name '" + s.substr(0, 40) + "' pattern " + pattern);
      Set(s, s, s, s);
      // A 13-byte buffer holds the code, so it is cut to 12 characters.
      cd_.isrc = s.substr(0, 12);  // the drive's code, as hostile as the names
      const std::string folder = Path(base.c_str(), pattern);
      const std::string file = File(pattern);
      // Every combination must stay below the base. It must have no more folder levels than the
      // pattern names, a non-empty file name with no separator, and a normalized full path that
      // still begins with the base.
      ASSERT_EQ(folder.substr(0, base.size() + 1), base + "/");
      ASSERT_EQ(folder.back(), '/');
      EXPECT_LE(std::count(folder.begin() + long(base.size()) + 1, folder.end(), '/'), levels) << folder;
      ASSERT_FALSE(file.empty());
      ASSERT_EQ(file.find_first_of("/\\"), std::string::npos);
      const std::filesystem::path full = std::filesystem::path(folder + file + ".wav").lexically_normal();
      ASSERT_EQ(full.string().substr(0, base.size() + 1), base + "/");
      for (const auto& part : std::filesystem::path(folder.substr(base.size()) + file + ".wav")) {
        const std::string p = part.string();
        if (p == "/" || p.empty()) continue;
        EXPECT_NE(p, ".");
        EXPECT_NE(p, "..");
        EXPECT_LE(p.size(), 255u);
        EXPECT_NE(p.back(), ' ');
        // Only the part before the first '.' is compared, so "con.txt" is checked as "CON".
        std::string upper = p.substr(0, p.find('.'));
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(upper != "CON" && upper != "LPT1") << p;
        for (char c : p) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << p;
        EXPECT_TRUE(ValidUtf8(p)) << p;  // never a cut sequence
      }
    }
  }
}

TEST_F(OutputNames, UnsafeNameExamples) {
  struct Row {
    const char* name;
    const char* file;
    const char* folder;  // below /o with pattern %N
  } rows[] = {
      {"../../x", ".._.._x", "/o/.._.._x/"},
      {"..", "__", "/o/__/"},
      {"/etc/passwd", "_etc_passwd", "/o/_etc_passwd/"},
      {"a\\b", "a_b", "/o/a_b/"},
      {"CON", "CON_", "/o/CON_/"},
      {"nul.wav", "nul_.wav", "/o/nul_.wav/"},
      {"", "_", "/o/"},
      {"end.", "end_", "/o/end_/"},
      {"two\nlines\tand a tab", "two_lines_and a tab", "/o/two_lines_and a tab/"},
  };
  // Separators, control characters and a trailing '.' become '_'. ".." becomes "__", and device
  // names get a '_' after the name. An empty name is "_" as a file but drops out as a folder
  // level, which leaves "/o/".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Set("Artist", "Title", row.name, "");
    EXPECT_EQ(File("%N"), row.file);
    EXPECT_EQ(Path("/o", "%N"), row.folder);
  }
}

TEST_F(OutputNames, DuplicateNames) {
  info_.SetTrackName(0, "Intro");
  info_.SetTrackName(1, "Song");
  info_.SetTrackName(2, "intro");
  const int all[] = {0, 1, 2}, notFirst[] = {1, 2}, pair[] = {0, 2};
  // Names are compared ignoring case, and the first of the matching pair is returned. Lists with
  // no match, or with zero entries, give null.
  EXPECT_STREQ(info_.FindDuplicateName(all, 3), "Intro");
  EXPECT_STREQ(info_.FindDuplicateName(pair, 2), "Intro");
  EXPECT_EQ(info_.FindDuplicateName(notFirst, 2), nullptr);
  EXPECT_EQ(info_.FindDuplicateName(all, 0), nullptr);
}

}  // namespace
}  // namespace dit
