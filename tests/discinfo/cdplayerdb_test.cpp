// CDPLAYER.INI: round trips of disc entries, what the read refuses, the keys
// that a write leaves out, and damaged files that must survive a write.
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "discinfo/cdplayerdb.h"
#include "discinfo/inimanager.h"
#include "discinfo/trace.h"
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

// The save as it was made key by key: every read and every write of a key
// reads the whole file, every write rewrites it.
void SaveKeyByKey(const CCDInfo& info, uint32_t id) {
  char section[16], number[16];
  std::snprintf(section, sizeof section, "%X", id);
  const char* file = keldisc::kCDPlayerIni;
  auto unlessBothEmpty = [&](const char* key, const char* value) {
    char stored[260];
    IniReadString(section, key, "", stored, sizeof stored, file);
    if (value[0] || stored[0]) IniWriteString(section, key, value, file);
  };
  IniWriteString(section, "EntryType", "1", file);
  std::snprintf(number, sizeof number, "%d", info.m_nAudioTracks);
  IniWriteString(section, "numtracks", number, file);
  IniWriteString(section, "artist", info.m_szArtist, file);
  IniWriteString(section, "title", info.m_szTitle, file);
  unlessBothEmpty("extd", info.m_szExtended);
  unlessBothEmpty("category", info.m_szCategory);
  int i = 0;
  for (const TTrackName* node = info.m_pNames; node; node = node->Next, ++i) {
    const std::string name = std::to_string(i), extt = "extt" + std::to_string(i);
    IniWriteString(section, name.c_str(), node->Name, file);
    unlessBothEmpty(extt.c_str(), node->Artist);
  }
}

class CDPlayerSave : public DataFolderTest {
 protected:
  // Eight audio tracks.
  FakeCD cd_{Contiguous({15000, 16000, 17000, 18000, 19000, 20000, 21000, 22000})};
  CCDInfo info_{&cd_};
  std::string id_;

  void SetUp() override {
    DataFolderTest::SetUp();
    info_.Reload("Track", FALSE, -1, -1, -1);
    char s[16];
    std::snprintf(s, sizeof s, "%X", info_.GetCDPlayerId());
    id_ = s;
    std::snprintf(info_.m_szArtist, sizeof info_.m_szArtist, "Ärtist");
    std::snprintf(info_.m_szTitle, sizeof info_.m_szTitle, "New title");
    info_.SetTrackName(0, "Opening");
    info_.SetTrackName(5, "Sixth = six");
    info_.SetTrackArtist(2, "note on three");
  }
  // n other discs of eight tracks, as CD Player writes them.
  static std::string Discs(int n, int from = 0x10000) {
    std::string text;
    for (int d = 0; d < n; ++d) {
      char head[64];
      std::snprintf(head, sizeof head, "[%X]\nEntryType=1\nnumtracks=8\n", from + d);
      text += head;
      text += "artist=Artist " + std::to_string(d) + "\ntitle=Album " + std::to_string(d) + "\n";
      for (int t = 0; t < 8; ++t) text += std::to_string(t) + "=Song " + std::to_string(t) + "\n";
    }
    return text;
  }
};

// The disc's entry saved in one edit leaves the bytes of the file and the
// trace lines that the key-by-key save leaves, and reads the file once and
// replaces it once.
TEST_F(CDPlayerSave, OneReadingAndOneRewriteLeaveWhatTheKeyByKeySaveLeft) {
  const std::string ours = "[" + id_ + "]\n";
  struct Row {
    const char* name;
    std::string before;  // bytes as they stand; "<none>": no file
  } rows[] = {
      {"new disc, no file", "<none>"},
      {"new disc, empty file", ""},
      {"new disc into many", Crlf(Discs(300))},
      {"new disc, no final line end", Crlf(Discs(3) + "[1]\nnumtracks=1\n0=last")},
      {"changed names in the middle of many",
       Crlf(Discs(150) + ours + "EntryType=1\nnumtracks=8\nartist=Old\ntitle=Old title\n0=One\n1=Two\n"
                        "2=Three\nextt2=old note\n3=Four\n4=Five\n5=Six\n6=Seven\n7=Eight\n" + Discs(150, 0x20000))},
      {"stored with more tracks",
       Crlf(ours + "EntryType=1\nnumtracks=10\n0=a\n1=b\n2=c\n3=d\n4=e\n5=f\n6=g\n7=h\n8=i\nextt8=x\n9=j\n" +
            Discs(2))},
      {"stored with fewer tracks",
       Crlf(Discs(2) + ours + "EntryType=1\nnumtracks=3\nartist=A\n0=a\n1=b\n2=c\n\n" + Discs(2, 0x30000))},
      {"keys in another order and case, doubled, a stored text to clear",
       Crlf(ours + "TITLE=T\n7=h\nExtt0=gone\nNumTracks=8\nEXTD=notes\n2=c\n2=shadow\nCategory=rock\nartist=A\n")},
      {"section named in small letters, then again",
       Crlf("[" + [&] {
         std::string l = id_;
         for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
         return l;
       }() + "]\nartist=A\n" + ours + "artist=B\n")},
      {"LF line ends, entry last without final line end", Discs(2) + ours + "numtracks=8\nartist=A\n0=a"},
      {"entry's header last without line end", Crlf(Discs(2)) + "[" + id_ + "]"},
      {"lone CR, odd lines and an overlong line around the entry",
       "junk\r line\r\n;comment\r\n" + ours + "0=" + std::string(9000, 'z') + "\r\nextt3=\r\r\nstray\r\n1=lost\r\n"},
  };
  InFolder cwd;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto start = [&] {
      std::remove(DataFile("CDPLAYER.INI").c_str());
      if (row.before != "<none>") Write("CDPLAYER.INI", row.before);
    };
    start();
    keldisc::SetTraceEnabled(true);
    SaveKeyByKey(info_, info_.GetCDPlayerId());
    keldisc::SetTraceEnabled(false);
    const std::string want = Read("CDPLAYER.INI"), wantTrace = cwd.TakeTrace();

    start();
    FileEvents events(kelpath::UserDataFolder());
    ASSERT_TRUE(events.Watching());
    info_.m_bModified = TRUE;
    keldisc::SetTraceEnabled(true);
    EXPECT_TRUE(info_.WriteCDPlayerIni(info_.GetCDPlayerId()));
    keldisc::SetTraceEnabled(false);
    EXPECT_FALSE(info_.m_bModified);
    const FileEvents::Counts counts = events.Take("CDPLAYER.INI");
    EXPECT_EQ(Read("CDPLAYER.INI"), want);
    EXPECT_EQ(cwd.TakeTrace(), wantTrace);
    EXPECT_EQ(counts.opens, row.before == "<none>" ? 0 : 1) << "readings of the file";
    EXPECT_EQ(counts.replaces, 1) << "rewrites of the file";
    EXPECT_EQ(kt::ListDir(kelpath::UserDataFolder()), std::vector<std::string>{"CDPLAYER.INI"});
  }
}

// The counts above come from the kernel: the key-by-key save of eight
// tracks with extended texts reads the file for each of its 20 writes and
// 10 reads.
TEST_F(CDPlayerSave, TheCountsSeeEveryReadingOfTheKeyByKeySave) {
  for (int i = 0; i < 8; ++i) info_.SetTrackArtist(i, "text");
  Write("CDPLAYER.INI", Crlf(Discs(2)));
  FileEvents events(kelpath::UserDataFolder());
  ASSERT_TRUE(events.Watching());
  SaveKeyByKey(info_, info_.GetCDPlayerId());
  const FileEvents::Counts counts = events.Take("CDPLAYER.INI");
  EXPECT_EQ(counts.opens, 30);
  EXPECT_EQ(counts.replaces, 20);
}

}  // namespace
}  // namespace dit
