// Both disc ids of a table of tables of contents; libdiscid's freedb id as
// the outside check. Then a whole CCDInfo on a stand-in drive: ids and the
// CD-Text take-over of an enhanced disc.
#include <discid/discid.h>

#include <cstdio>

#include "discinfo/cdinfo.h"
#include "tests/discinfo/fixture.h"
#include "tests/support/drive_fixture.h"

namespace dit {
namespace {

// libdiscid's freedb id of the layout: offsets count the 150 lead-in frames.
uint32_t LibDiscidFreedbId(const std::vector<Track>& tracks, int first = 1) {
  std::vector<int> offsets(100, 0);
  const Track& last = tracks.back();
  offsets[0] = last.start + last.length + 150;
  for (size_t i = 0; i < tracks.size(); ++i) offsets[size_t(first) + i] = tracks[i].start + 150;
  DiscId* d = discid_new();
  uint32_t id = 0;
  if (discid_put(d, first, first + int(tracks.size()) - 1, offsets.data()))
    id = uint32_t(std::strtoul(discid_get_freedb_id(d), nullptr, 16));
  else
    ADD_FAILURE() << discid_get_error_msg(d);
  discid_free(d);
  return id;
}

TEST(DiscIds, AgreeWithLibDiscidAndTheCDPlayerRule) {
  std::vector<int> lengths99(99, 4000);
  // Enhanced disc: three audio tracks in session 1, the data track in
  // session 2 one gap (11400 sectors) after the first lead-out.
  const std::vector<Track> enhanced = {{0, 18000}, {18000, 15000}, {33000, 12000},
                                       {33000 + 12000 + 11400, 30000, true}};
  struct Row {
    const char* name;
    std::vector<Track> tracks;
    int audio;         // expected m_nAudioTracks
    uint32_t cdPlayer; // 0: not checked here
  } rows[] = {
      {"one track", {{0, 20000}}, 1, 0x5020},
      {"two tracks, not at 0", {{10, 4500}, {4510, 3000}}, 2, 0x12174},
      {"99 tracks", Contiguous(lengths99), 99, 0},
      {"pregaps: irregular starts", {{0, 15320}, {15320, 18187}, {33507, 26704}, {60211, 9999}}, 4, 0},
      {"hidden pregap before track 1", Contiguous({20000, 13000, 9000}, 182), 3, 0},
      {"data track last", {{0, 4350}, {4350, 4650}, {9000, 3000}, {23400, 5000, true}}, 3, 0x30400},
      {"enhanced, two sessions", enhanced, 3, 0},
      {"two audio sessions", {{0, 9000}, {9000, 9000}, {18000 + 11400, 9000}}, 3, 0},
      {"only a data track", {{0, 1000, true}}, 0, 0x3E8},
      {"80 minutes", Contiguous({100000, 110000, 90000, 59000}), 4, 0},
      // Every start and the end on the last frame of a second: an offset one
      // frame late moves each into the next second. Starts 0:02.74, 0:03.74
      // and 0:04.74 packed and summed.
      {"starts on frame 74", {{74, 75}, {149, 75}, {224, 4275}}, 3, 0x200 + 74 + 0x300 + 74 + 0x400 + 74},
      {"one track on frame 74", {{299, 7500}}, 1, 0x500 + 74 + 299 % 75 + 299 + 7500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCD cd(row.tracks);
    CCDInfo info(&cd);
    info.Reload("Track", FALSE, -1, -1, -1);
    EXPECT_EQ(info.m_nTracks, int(row.tracks.size()));
    EXPECT_EQ(info.m_nAudioTracks, row.audio);
    EXPECT_EQ(info.GetFreedbId(), LibDiscidFreedbId(row.tracks));
    if (row.cdPlayer) {
      EXPECT_EQ(info.GetCDPlayerId(), row.cdPlayer);
    }
    EXPECT_NE(info.GetCDPlayerId(), 0u);
  }
}

TEST(DiscIds, CDPlayerIdSumsAudioTracksOnly) {
  FakeCD a({{0, 4350}, {4350, 4650}, {9000, 3000}, {23400, 5000, true}});
  FakeCD b({{0, 4350}, {4350, 4650}, {9000, 3000}, {25000, 9000, true}});
  CCDInfo ia(&a), ib(&b);
  ia.Reload("", FALSE, -1, -1, -1);
  ib.Reload("", FALSE, -1, -1, -1);
  EXPECT_EQ(ia.GetCDPlayerId(), ib.GetCDPlayerId());
  EXPECT_NE(ia.GetFreedbId(), ib.GetFreedbId());  // freedb counts the data track
}

TEST(DiscIds, EmptyDiscGivesZeroAndNoNames) {
  FakeCD cd;
  CCDInfo info(&cd);
  info.Reload("Track", FALSE, 0, 1, 2);
  EXPECT_EQ(info.GetCDPlayerId(), 0u);
  EXPECT_EQ(info.GetFreedbId(), 0u);
  EXPECT_EQ(info.GetNamedTrackCount(), 0);
  EXPECT_EQ(info.GetTrackName(0), nullptr);
}

TEST(DiscIds, QueryCommandListsOffsetsAndSeconds) {
  FakeCD cd({{0, 18000}, {18000, 15000}, {33000, 12000, true}});
  CCDInfo info(&cd);
  info.Reload("", FALSE, -1, -1, -1);
  char command[1040];
  info.BuildQueryCommand(0x1F02A803, command);
  EXPECT_STREQ(command, "cddb+query+1F02A803+3+150+18150+33150+602");

  // Starts and the end on frame 74 of a second: the offsets are exact
  // frames, the disc's length whole seconds rounded down (4649 / 75).
  FakeCD late({{74, 75}, {149, 75}, {224, 4275}});
  CCDInfo lateInfo(&late);
  lateInfo.Reload("", FALSE, -1, -1, -1);
  lateInfo.BuildQueryCommand(lateInfo.GetFreedbId(), command);
  char want[80];
  std::snprintf(want, sizeof want, "cddb+query+%08X+3+224+299+374+61", lateInfo.GetFreedbId());
  EXPECT_STREQ(command, want);
}

// A table of contents may hold any 32-bit addresses: the ids and the query
// command add to them in 64 bits.
TEST(DiscIds, AddressesNearTheTopOf32BitsDoNotOverflow) {
  const int64_t s1 = INT32_MAX - 100, s2 = s1 + 40, end = s2 + 50;
  FakeCD cd({{int(s1), 40}, {int(s2), 50}});
  CCDInfo info(&cd);
  info.Reload("", FALSE, -1, -1, -1);
  const int64_t sum = DigitSum(int((s1 + 150) / 75)) + DigitSum(int((s2 + 150) / 75));
  const uint32_t freedb = uint32_t(sum % 255) << 24 | uint32_t((end + 150) / 75 - (s1 + 150) / 75) << 8 | 2u;
  EXPECT_EQ(info.GetFreedbId(), freedb);
  char command[1040];
  info.BuildQueryCommand(freedb, command);
  char want[200];
  std::snprintf(want, sizeof want, "cddb+query+%08X+2+%lld+%lld+%lld", freedb, static_cast<long long>(s1 + 150),
                static_cast<long long>(s2 + 150), static_cast<long long>((end + 150) / 75));
  EXPECT_STREQ(command, want);
  uint32_t player = 0;
  for (int64_t x : {s1 + 150, s2 + 150}) player += uint32_t(x / 4500) << 16 | uint32_t((x / 75) % 60) << 8 | uint32_t(x % 75);
  player += uint32_t(s1 % 75) + uint32_t(end);
  EXPECT_EQ(info.GetCDPlayerId(), player);
}

TEST(DiscIds, DigitSumAndContainsIndex) {
  EXPECT_EQ(DigitSum(0), 0);
  EXPECT_EQ(DigitSum(-12), 0);
  EXPECT_EQ(DigitSum(4096), 19);
  const int v[] = {3, 5};
  EXPECT_EQ(ContainsIndex(v, 2, 5), 1);
  EXPECT_EQ(ContainsIndex(v, 1, 5), 0);
  EXPECT_EQ(ContainsIndex(v, 0, 3), 0);
}

// A real drive object on a stand-in drive with an enhanced CD-Text disc.
class StandInDisc : public DataFolderTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("discinfo");
    kelt::UseStandIns("[drive mmc]\nroute = aspi 0:0:0\npersonality = mmc\n", folder_);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  static std::string folder_;
};
std::string StandInDisc::folder_;

TEST_F(StandInDisc, IdsAndCdTextOfAnEnhancedDisc) {
  keldev::SampleDiscOptions o;
  o.folder = folder_;
  o.tracks = 3;
  o.seconds = {12, 10, 8};
  o.dataTrack = true;
  o.sessions = 2;
  auto disc = kelt::MakeDisc(o);
  auto standIn = keldev::Registry::Instance().FindDrive("mmc");
  ASSERT_TRUE(standIn);
  standIn->InsertDisc(disc);
  const auto* personality = keldev::FindPersonality("mmc");
  TDriveInfo driveInfo = kelt::MakeDriveInfo(0, 0, 0, kelt::TypeForClass(personality->intendedClass));
  CSCSICD cd(driveInfo);
  cd.ReRead();
  ASSERT_EQ(cd.Lasterror(), 0);

  CCDInfo info(&cd);
  info.Reload("Track", FALSE, -1, -1, 0);
  EXPECT_EQ(info.m_nTracks, 4);
  EXPECT_EQ(info.m_nAudioTracks, 3);
  std::vector<Track> layout;
  for (const auto& t : disc->tracks) layout.push_back({t.start, 0});
  for (size_t i = 0; i + 1 < layout.size(); ++i) layout[i].length = layout[i + 1].start - layout[i].start;
  layout.back().length = disc->Leadout() - layout.back().start;
  EXPECT_EQ(info.GetFreedbId(), LibDiscidFreedbId(layout));

  EXPECT_EQ(std::string(info.m_szArtist), keldev::SampleDiscPerformer());
  EXPECT_EQ(std::string(info.m_szTitle), keldev::SampleDiscTitle());
  ASSERT_EQ(info.GetNamedTrackCount(), 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(info.GetTrackName(i)), keldev::SampleTrackTitle(i + 1));
    EXPECT_EQ(std::string(info.GetTrackArtist(i)), keldev::SampleDiscPerformer());
  }
  EXPECT_TRUE(info.m_bModified);  // CD-Text names are written at the next save
  standIn->RemoveDisc();
}

// A disc whose first track is 4: the list, the names, both ids, the query
// and the output names count the two tracks the disc has, from either
// table-of-contents reader.
TEST_F(StandInDisc, ADiscWhoseFirstTrackIsFour) {
  auto disc = std::make_shared<keldev::DiscImage>();
  for (int i = 0; i < 2; ++i) {
    keldev::ImageTrack t;
    t.number = 4 + i;
    t.start = t.pregapStart = 150 * i;
    t.length = 150;
    disc->tracks.push_back(t);
  }
  keldev::ImageSession session;
  session.firstTrack = 4;
  session.lastTrack = 5;
  session.leadout = 300;
  disc->sessions.push_back(session);
  auto standIn = keldev::Registry::Instance().FindDrive("mmc");
  ASSERT_TRUE(standIn);
  standIn->InsertDisc(disc);
  const auto* personality = keldev::FindPersonality("mmc");
  for (int standardToc : {0, 1}) {
    SCOPED_TRACE(standardToc ? "standard table" : "full table");
    TDriveInfo driveInfo = kelt::MakeDriveInfo(0, 0, 0, kelt::TypeForClass(personality->intendedClass));
    driveInfo.ReadStandardTOC = standardToc;
    CSCSICD cd(driveInfo);
    cd.ReRead();
    ASSERT_EQ(cd.Lasterror(), 0);
    EXPECT_EQ(cd.ReadTrackCount(), 2);
    EXPECT_EQ(cd.ReadMaxTracks(), 5);
    EXPECT_EQ(cd.ReadTrackNumberAt(0), 4);
    EXPECT_EQ(cd.ReadTrackNumberAt(1), 5);
    EXPECT_EQ(cd.ReadTrackNumberAt(2), 0);
    EXPECT_EQ(cd.ReadTrackNumberAt(-1), 0);

    CCDInfo info(&cd);
    info.Reload("Track", FALSE, -1, -1, -1);
    EXPECT_EQ(info.m_nTracks, 2);
    EXPECT_EQ(info.m_nAudioTracks, 2);
    ASSERT_EQ(info.GetNamedTrackCount(), 2);
    EXPECT_STREQ(info.GetTrackName(0), "Track04");
    EXPECT_STREQ(info.GetTrackName(1), "Track05");
    EXPECT_EQ(info.GetTrackName(2), nullptr);
    EXPECT_EQ(info.GetTrackNumber(1), 5);

    // Digit sums 2 + 4, 4 seconds from the first track's start to the
    // lead-out, 2 tracks. (libdiscid puts the last track's number, 5, in
    // the low byte.)
    EXPECT_EQ(info.GetFreedbId(), 0x06000402u);
    // Starts 150 and 300 (+150) packed as 0:02.00 and 0:04.00, then, for
    // fewer than three audio tracks, the first start mod 75 and the disc's end.
    EXPECT_EQ(info.GetCDPlayerId(), 0x200u + 0x400u + 0u + 300u);
    char command[1040];
    info.BuildQueryCommand(info.GetFreedbId(), command);
    EXPECT_STREQ(command, "cddb+query+06000402+2+150+300+6");

    char name[kNameFieldSize];
    info.BuildFileName(0, 0, "%U %N", FALSE, name);
    EXPECT_STREQ(name, "04 Track04");
  }
  standIn->RemoveDisc();
}

}  // namespace
}  // namespace dit
