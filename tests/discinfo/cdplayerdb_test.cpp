// CDPLAYER.INI: round trips of disc entries, what the read refuses, the keys
// that a write leaves out, and damaged files that must survive a write.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "discinfo/cdplayerdb.h"
#include "discinfo/inimanager.h"
#include "tests/discinfo/fixture.h"

namespace dit {
namespace {

class CDPlayerDb : public DataFolderTest {
 protected:
  // Three audio tracks and a data track.
  FakeCD cd_{{{0, 18000}, {18000, 15000}, {33000, 12000}, {56400, 30000, true}}};

  std::string Section(CCDInfo& info) {
    char s[16];
    std::snprintf(s, sizeof s, "%X", info.GetCDPlayerId());
    return s;
  }
  // "CDPLAYER.INI" holding file (with CR LF line ends), and an object of the
  // disc with no names yet, to be filled from it.
  std::unique_ptr<CCDInfo> EmptyInfoWith(const std::string& file) {
    Write("CDPLAYER.INI", Crlf(file));
    auto info = std::make_unique<CCDInfo>(&cd_);
    info->Reload("", FALSE, -1, -1, -1);
    info->Clear();
    return info;
  }
};

TEST_F(CDPlayerDb, RoundTripCoversEveryTrackAndCountsAudioTracks) {
  CCDInfo a(&cd_);
  a.Reload("Track", FALSE, -1, -1, -1);
  std::snprintf(a.m_szArtist, sizeof a.m_szArtist, "Ärtist");
  std::snprintf(a.m_szTitle, sizeof a.m_szTitle, "Title");
  std::snprintf(a.m_szExtended, sizeof a.m_szExtended, "Liner notes");
  a.SetTrackName(1, "Second");
  a.SetTrackArtist(3, "Data text");
  ASSERT_TRUE(a.m_bModified);
  ASSERT_TRUE(a.WriteCDPlayerIni(a.GetCDPlayerId()));
  EXPECT_FALSE(a.m_bModified);

  const std::string s = Section(a);
  EXPECT_EQ(Read("CDPLAYER.INI"),
            Crlf("\n[" + s + "]\nEntryType=1\nnumtracks=3\nartist=Ärtist\ntitle=Title\nextd=Liner notes\n"
                 "0=Track01\n1=Second\n2=Track03\n3=Track04\nextt3=Data text\n"));

  CCDInfo b(&cd_);
  b.Reload("Track", FALSE, 0, -1, -1);
  ASSERT_EQ(b.GetNamedTrackCount(), 4);
  EXPECT_STREQ(b.m_szArtist, "Ärtist");
  EXPECT_STREQ(b.m_szExtended, "Liner notes");
  EXPECT_STREQ(b.GetTrackName(1), "Second");
  EXPECT_STREQ(b.GetTrackName(3), "Track04");
  EXPECT_STREQ(b.GetTrackArtist(3), "Data text");
  EXPECT_STREQ(b.GetTrackArtist(0), "");
  EXPECT_FALSE(b.m_bModified);
}

TEST_F(CDPlayerDb, ReadRefuses) {
  CCDInfo probe(&cd_);
  probe.Reload("", FALSE, -1, -1, -1);
  const std::string s = Section(probe);
  struct Row {
    const char* name;
    std::string file;
  } rows[] = {
      {"no entry", "[1234]\nnumtracks=3\n"},
      {"numtracks counts the data track", "[" + s + "]\nnumtracks=4\n0=x\n"},
      {"numtracks missing", "[" + s + "]\n0=x\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fresh = EmptyInfoWith(row.file);
    CCDInfo& info = *fresh;
    EXPECT_FALSE(info.ReadCDPlayerIni(info.GetCDPlayerId(), "Track"));
    EXPECT_EQ(info.m_pNames, nullptr);
  }
  // An object that holds names already is never filled.
  Write("CDPLAYER.INI", Crlf("[" + s + "]\nnumtracks=3\n0=x\n"));
  CCDInfo named(&cd_);
  named.Reload("Track", FALSE, -1, -1, -1);
  EXPECT_FALSE(named.ReadCDPlayerIni(named.GetCDPlayerId(), "Track"));
  EXPECT_STREQ(named.GetTrackName(0), "Track01");
}

TEST_F(CDPlayerDb, EmptyTextsStayOutAndAStoredTextIsCleared) {
  CCDInfo a(&cd_);
  a.Reload("T", FALSE, -1, -1, -1);
  a.WriteCDPlayerIni(a.GetCDPlayerId());
  std::string file = Read("CDPLAYER.INI");
  EXPECT_EQ(file.find("extd"), std::string::npos);
  EXPECT_EQ(file.find("category"), std::string::npos);
  EXPECT_EQ(file.find("extt"), std::string::npos);

  a.SetTrackArtist(0, "note");
  std::snprintf(a.m_szCategory, sizeof a.m_szCategory, "rock");
  a.WriteCDPlayerIni(a.GetCDPlayerId());
  a.SetTrackArtist(0, "");
  a.m_szCategory[0] = 0;
  a.WriteCDPlayerIni(a.GetCDPlayerId());
  file = Read("CDPLAYER.INI");
  EXPECT_NE(file.find("\r\ncategory=\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\nextt0=\r\n"), std::string::npos);
  EXPECT_EQ(file.find("extt1"), std::string::npos);
}

TEST_F(CDPlayerDb, DamagedFileIsReadAndKeptWhole) {
  CCDInfo probe(&cd_);
  probe.Reload("", FALSE, -1, -1, -1);
  const std::string s = Section(probe);
  const std::string overlong(9000, 'z');
  // Another program's entries: an overlong line, a duplicate key, a line
  // without '=', no final line end; our entry with a duplicate name key.
  const std::string others = "[ABC]\nnumtracks=2\n0=" + overlong + "\n0=dup\nstray line\n";
  const std::string ours = "[" + s + "]\nnumtracks=3\n0=First\n0=Shadow\n2=" + overlong + "\n";
  const std::string tail = "[DEF]\nnumtracks=1\n0=end";
  Write("CDPLAYER.INI", Crlf(others + ours + tail));

  CCDInfo info(&cd_);
  info.Reload("Track", FALSE, 0, -1, -1);
  ASSERT_EQ(info.GetNamedTrackCount(), 4);
  EXPECT_STREQ(info.GetTrackName(0), "First");
  EXPECT_STREQ(info.GetTrackName(1), "Track02");
  EXPECT_EQ(std::string(info.GetTrackName(2)), overlong.substr(0, 511));

  info.SetTrackName(1, "Middle");
  info.WriteCDPlayerIni(info.GetCDPlayerId());
  const std::string after = Read("CDPLAYER.INI");
  EXPECT_EQ(after.substr(0, Crlf(others).size()), Crlf(others));
  EXPECT_EQ(after.substr(after.size() - Crlf(tail).size()), Crlf(tail));
  EXPECT_NE(after.find(Crlf("0=First\n0=Shadow\n")), std::string::npos);
  EXPECT_NE(after.find(Crlf("1=Middle\n")), std::string::npos);
  // The long name was written back cut to its field; the other program's
  // overlong line is still whole.
  EXPECT_NE(after.find(Crlf("\n2=" + overlong.substr(0, 511) + "\n")), std::string::npos);
  EXPECT_NE(after.find(Crlf("\n0=" + overlong + "\n")), std::string::npos);
}

TEST_F(CDPlayerDb, LongUtf8NamesAreCutAtACharacterBoundary) {
  CCDInfo a(&cd_);
  a.Reload("", FALSE, -1, -1, -1);
  std::string name;
  while (name.size() < 600) name += "€";  // three bytes each
  a.SetTrackName(0, name.c_str());
  EXPECT_EQ(std::strlen(a.GetTrackName(0)), 510u);  // 170 whole signs
  a.WriteCDPlayerIni(a.GetCDPlayerId());
  CCDInfo b(&cd_);
  b.Reload("", FALSE, 0, -1, -1);
  EXPECT_STREQ(b.GetTrackName(0), a.GetTrackName(0));
}

// The entry's keys come from one reading of the file; each must be what a
// read of that key alone gives: the first of two sections of the same name,
// keys in any order and case, the first of a doubled key, and nothing after
// a line that ends the section's keys.
TEST_F(CDPlayerDb, OneReadingGivesWhatEachKeyReadAloneGives) {
  CCDInfo probe(&cd_);
  probe.Reload("", FALSE, -1, -1, -1);
  const std::string s = Section(probe);
  std::string lower = s;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  struct Row {
    const char* name;
    std::string file;
    const char* artist;
    const char* first;  // track 0's name
  } rows[] = {
      {"keys in another order and case",
       "[" + s + "]\nTITLE=T\n2=Three\nExtt1=note\nNumTracks=3\nARTIST=A\n0=One\n", "A", "One"},
      {"a section named in small letters, then a second one of the same name",
       "[" + lower + "]\nnumtracks=3\nartist=First\n0=a\n[" + s + "]\nnumtracks=3\nartist=Second\n0=b\n", "First", "a"},
      {"a doubled key and a line that ends the keys",
       "[" + s + "]\nnumtracks=3\n0=One\n0=Shadow\nartist=A\nstray\n1=Lost\n", "A", "One"},
      {"the keys of the next section are not the entry's",
       "[" + s + "]\nnumtracks=3\n[1]\nartist=Other\n0=Other\n", "", "T01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fresh = EmptyInfoWith(row.file);
    CCDInfo& info = *fresh;
    ASSERT_TRUE(info.ReadCDPlayerIni(info.GetCDPlayerId(), "T"));
    EXPECT_STREQ(info.m_szArtist, row.artist);
    EXPECT_STREQ(info.GetTrackName(0), row.first);
    auto alone = [&](const std::string& key, const std::string& def) {
      char value[600];
      IniReadString(s.c_str(), key.c_str(), def.c_str(), value, sizeof value, keldisc::kCDPlayerIni);
      return std::string(value);
    };
    EXPECT_EQ(info.m_szArtist, alone("artist", ""));
    EXPECT_EQ(info.m_szTitle, alone("title", ""));
    EXPECT_EQ(info.m_szExtended, alone("extd", ""));
    EXPECT_EQ(info.m_szCategory, alone("category", ""));
    for (int i = 0; i < info.GetNamedTrackCount(); ++i) {
      char def[16];
      std::snprintf(def, sizeof def, "T%.2d", i + 1);
      EXPECT_EQ(info.GetTrackName(i), alone(std::to_string(i), def)) << "track " << i;
      EXPECT_EQ(info.GetTrackArtist(i), alone("extt" + std::to_string(i), "")) << "track " << i;
    }
  }
}

}  // namespace
}  // namespace dit
