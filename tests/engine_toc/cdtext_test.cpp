// CD-Text: names joined over packs, several names in one pack, repeats,
// blocks and character codes, damaged packs, tracks without records and the
// length limit of the name fields.
#include "tests/engine_toc/toc_fixture.h"

namespace toct {
namespace {

using keldev::CdTextPack;
using keldev::DiscImage;

// Text bytes with the terminators written into the literal.
template <size_t N>
std::string T(const char (&s)[N]) {
  // Takes all N-1 bytes of the literal, so embedded zeros stay in the text and only the literal's
  // own closing zero is dropped; T("A\0B") gives the three bytes 'A', 0, 'B', where a std::string
  // built from the pointer would stop after 'A'.
  return std::string(s, N - 1);
}

constexpr uint8_t kTitle = keldev::kPackTitle, kArtist = keldev::kPackPerformer, kGenre = keldev::kPackGenre;

class CdText : public TocTest {
 protected:
  // Reads the packs on a disc of four tracks (or the given layout).
  std::unique_ptr<Drive> ReadPacks(const std::vector<CdTextPack>& packs,
                                   std::shared_ptr<DiscImage> layout = LayoutDisc(1, 4)) {
    // Copies the layout so that the packs go onto a fresh image and the layout object passed in is
    // left as it was.
    auto disc = std::make_shared<DiscImage>(*layout);
    disc->cdtextPacks = packs;
    // Open resets faults and clears the recorded commands, so ReRead then reads the table and the
    // CD-Text of just this disc.
    auto drive = Open("mmc", disc);
    drive->cd->ReRead();
    EXPECT_EQ(drive->cd->Lasterror(), 0);
    return drive;
  }
  // Titles of tracks 1..tracks in order, empty where a track got no text, so a whole row is
  // compared in one step.
  static std::vector<std::string> Titles(CBaseCD& cd, int tracks = 4) {
    std::vector<std::string> out;
    for (int n = 1; n <= tracks; ++n) out.push_back(cd.GetTrackInfo(n).Title);
    return out;
  }
  static std::vector<std::string> Artists(CBaseCD& cd, int tracks = 4) {
    std::vector<std::string> out;
    for (int n = 1; n <= tracks; ++n) out.push_back(cd.GetTrackInfo(n).Artist);
    return out;
  }
};

TEST_F(CdText, NamesFromHandMadePacks) {
  using S = std::vector<std::string>;
  // The pack position byte counts the characters of the pack's first track name that earlier packs
  // already carried: in the first row, "Tre" ends pack 1 and pack 2 says track 3 at position 3, so
  // "s" completes "Tres". In the tab row, the tab for track 1 repeats the disc's "Album", and the
  // artist tab of track 2 and the one in the track-3 pack both repeat "Solo".
  struct Row {
    const char* what;
    std::vector<CdTextPack> packs;
    std::string discTitle, discArtist, category;
    S titles, artists;
  } rows[] = {
      {"two titles and the start of a third in one pack",
       {Pack(kTitle, 0, 0, "Disc"), Pack(kTitle, 1, 0, T("Uno\0Dose\0Tre")), Pack(kTitle, 3, 3, T("s\0Four\0"))},
       "Disc", "", "", S{"Uno", "Dose", "Tres", "Four"}, S{"", "", "", ""}},
      {"a title over three packs",
       {Pack(kTitle, 0, 0, T("D\0ABCDEFGHIJ")), Pack(kTitle, 1, 10, "KLMNOPQRSTUV"),
        Pack(kTitle, 1, 15, T("WXYZ\0Two\0"))},
       "D", "", "", S{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Two", "", ""}, S{"", "", "", ""}},
      {"a tab repeats the name before it; the first track repeats the disc's",
       {Pack(kTitle, 0, 0, T("Album\0\t\0Song")), Pack(kTitle, 2, 4, T("\0\t\0")),
        Pack(kArtist, 0, 0, T("Band\0Solo\0\t\0")), Pack(kArtist, 3, 0, T("\t\0")), Pack(kGenre, 0, 0, "Jazz")},
       "Album", "Band", "Jazz", S{"Album", "Song", "Song", ""}, S{"Solo", "Solo", "Solo", ""}},
      {"other text types leave the names alone",
       {Pack(kTitle, 0, 0, T("D\0One\0")), Pack(keldev::kPackComposer, 0, 0, T("C\0X\0Y\0")),
        Pack(keldev::kPackMessage, 0, 0, T("M\0Z\0"))},
       "D", "", "", S{"One", "", "", ""}, S{"", "", "", ""}},
      {"ISO 8859-1 (size pack says 00h)",
       {Pack(kTitle, 0, 0, T("Caf\xE9\0\xC6r\xF8\0")), SizePack(0, 0x00)},
       "Café", "", "", S{"Ærø", "", "", ""}, S{"", "", "", ""}},
      {"no size pack: ISO 8859-1",
       {Pack(kTitle, 0, 0, T("Caf\xE9\0"))}, "Café", "", "", S{"", "", "", ""}, S{"", "", "", ""}},
      {"ASCII (size pack says 01h): only ASCII bytes stay",
       {Pack(kTitle, 0, 0, T("Caf\xE9\0")), SizePack(0, 0x01)}, "Caf?", "", "", S{"", "", "", ""},
       S{"", "", "", ""}},
      {"two blocks: the first one is taken",
       {Pack(kTitle, 0, 0, T("English\0One\0"), 0), SizePack(0, 0x00), Pack(kTitle, 0, 0, T("Deutsch\0Eins\0"), 1),
        SizePack(1, 0x00)},
       "English", "", "", S{"One", "", "", ""}, S{"", "", "", ""}},
      {"a double-byte block first: the next single-byte block is taken, with its own code",
       {Pack(kTitle, 0, 0, T("\x82\xa0\x82\xa2\0"), 0, true), SizePack(0, 0x80, true),
        Pack(kTitle, 0, 0, T("Caf\xE9\0Eins\0"), 1), SizePack(1, 0x00)},
       "Café", "", "", S{"Eins", "", "", ""}, S{"", "", "", ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Sequence numbers the packs and gives each a valid CRC; without it every pack would be read
    // as damaged.
    auto drive = ReadPacks(Sequence(row.packs));
    CSCSICD& cd = *drive->cd;
    EXPECT_EQ(std::string(cd.GetCDName()), row.discTitle);
    EXPECT_EQ(std::string(cd.GetCDArtist()), row.discArtist);
    EXPECT_EQ(std::string(cd.GetCategory()), row.category);
    EXPECT_EQ(Titles(cd), row.titles);
    EXPECT_EQ(Artists(cd), row.artists);
  }
}

TEST_F(CdText, NamesTouchedByADamagedPackAreDropped) {
  using S = std::vector<std::string>;
  // Sequence runs first so the CRC is computed over the good text; flipping a text byte afterwards
  // makes only this pack fail its check. Damaging before sequencing would give the pack a matching
  // CRC again.
  auto damaged = [](std::vector<CdTextPack> packs, size_t index) {
    packs = Sequence(std::move(packs));
    packs[index] = Damaged(packs[index]);
    return packs;
  };
  // First row: with pack 1 damaged, "One" lies wholly in pack 0 and survives; "Two" starts in pack
  // 0 but ends in pack 1, "Three" lies in it, "Four" runs out of it, so all three are empty;
  // "Five" is for track 5, which the four-track disc lacks.
  struct Row {
    const char* what;
    std::vector<CdTextPack> packs;
    std::string discTitle;
    S titles;
  } rows[] = {
      // Track 2 began before the damaged pack, track 3 lies in it, track 4
      // ends after it (its first three letters would come through the carry).
      {"names running into, lying in and coming out of the pack",
       damaged({Pack(kTitle, 0, 0, T("Disco\0One\0Tw")), Pack(kTitle, 2, 2, T("o\0Three\0Four")),
                Pack(kTitle, 4, 4, T("\0Five\0"))},
               1),
       "Disco", S{"One", "", "", ""}},
      {"the middle of a name over three packs",
       damaged({Pack(kTitle, 0, 0, T("D\0ABCDEFGHIJ")), Pack(kTitle, 1, 10, "KLMNOPQRSTUV"),
                Pack(kTitle, 1, 15, T("WXYZ\0Two\0"))},
               1),
       "D", S{"", "Two", "", ""}},
      {"the first pack of a name over three packs",
       damaged({Pack(kTitle, 0, 0, "ABCDEFGHIJKL"), Pack(kTitle, 0, 12, "MNOPQRSTUVWX"),
                Pack(kTitle, 0, 15, T("YZ\0One\0"))},
               0),
       "", S{"One", "", "", ""}},
      {"the block is chosen among sound packs only",
       damaged({Pack(kTitle, 0, 0, T("Bad\0"), 1), Pack(kTitle, 0, 0, T("Good\0One\0"), 0)}, 0), "Good",
       S{"One", "", "", ""}},
  };
  // The packs are already numbered and carry their CRCs, so they go to ReadPacks as they are.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = ReadPacks(row.packs);
    EXPECT_EQ(std::string(drive->cd->GetCDName()), row.discTitle);
    EXPECT_EQ(Titles(*drive->cd), row.titles);
  }
}

// A drive that returns its packs without valid CRCs: with no sound pack in
// the answer at all, every pack is taken as it comes; with one sound pack
// among them, the others are damaged ones and are skipped.
TEST_F(CdText, PacksWithoutAnyValidCrcAreTakenUnchecked) {
  using S = std::vector<std::string>;
  const std::vector<CdTextPack> packs = Sequence({Pack(kTitle, 0, 0, T("Disco\0One\0Tw")),
                                                  Pack(kTitle, 2, 2, T("o\0Three\0Four")),
                                                  Pack(kArtist, 0, 0, T("Band\0")), Pack(kGenre, 0, 0, "Jazz")});
  // Zeroes bytes 16 and 17, the CRC bytes of an 18-byte pack.
  auto unset = [](CdTextPack p) {
    p[16] = p[17] = 0;
    return p;
  };
  // In the first two rows "Four" fills the last 4 bytes of pack 2 and no terminator follows, so
  // track 4 stays empty. In the third row only the artist pack keeps its CRC, so only "Band" is
  // read.
  struct Row {
    const char* what;
    std::vector<CdTextPack> packs;
    std::string discTitle, discArtist, category;
    S titles;
  } rows[] = {
      {"CRC bytes all zero", [&] {
         std::vector<CdTextPack> v;
         for (const auto& p : packs) v.push_back(unset(p));
         return v;
       }(), "Disco", "Band", "Jazz", S{"One", "Two", "Three", ""}},
      {"every CRC wrong", [&] {
         std::vector<CdTextPack> v;
         for (auto p : packs) {
           // XOR with a non-zero value makes the stored CRC differ from the right one in every
           // pack.
           p[17] ^= 0x5A;
           v.push_back(p);
         }
         return v;
       }(), "Disco", "Band", "Jazz", S{"One", "Two", "Three", ""}},
      {"one sound pack: the damaged ones are skipped", [&] {
         std::vector<CdTextPack> v;
         for (const auto& p : packs) v.push_back(unset(p));
         // Puts back the one sequenced artist pack, which keeps its valid CRC.
         v[2] = packs[2];
         return v;
       }(), "", "Band", "", S{"", "", "", ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = ReadPacks(row.packs);
    CSCSICD& cd = *drive->cd;
    EXPECT_EQ(std::string(cd.GetCDName()), row.discTitle);
    EXPECT_EQ(std::string(cd.GetCDArtist()), row.discArtist);
    EXPECT_EQ(std::string(cd.GetCategory()), row.category);
    EXPECT_EQ(Titles(cd), row.titles);
  }
}

TEST_F(CdText, StandInWithADamagedTitlePack) {
  // Each title pack of a sample disc in turn comes with a wrong CRC. A name
  // whose bytes (terminator included) share the damaged pack is dropped; the
  // others are whole.
  keldev::SampleDiscOptions o;
  o.tracks = 4;
  o.seconds = {5, 5, 5, 5};
  auto disc = Sample("damaged", o);
  std::vector<std::string> names = {keldev::SampleDiscTitle()};
  for (int n = 1; n <= 4; ++n) names.push_back(keldev::SampleTrackTitle(n));
  std::vector<std::pair<size_t, size_t>> ranges;  // each name's bytes in the stream of title packs
  size_t at = 0;
  for (const auto& name : names) {
    // Pack text is Latin-1, so each name takes its Latin-1 byte count plus one terminator in the
    // concatenated title stream; ranges holds the half-open interval [start, end) of the disc
    // title followed by each track title.
    const size_t length = keldev::Utf8ToLatin1(name).size() + 1;
    ranges.push_back({at, at + length});
    at += length;
  }
  std::vector<size_t> titlePacks;
  // Indices of the title packs within the full pack list, used to aim the fault at one of them.
  for (size_t i = 0; i < disc->cdtextPacks.size(); ++i)
    if (disc->cdtextPacks[i][0] == kTitle) titlePacks.push_back(i);
  ASSERT_GE(titlePacks.size(), 3u);

  for (size_t k = 0; k < titlePacks.size(); ++k) {
    SCOPED_TRACE("title pack " + std::to_string(k));
    auto drive = Open("mmc", disc);
    keldev::DriveFaults faults;
    faults.badCdTextPack = int(titlePacks[k]) + 1;
    StandIn("mmc")->SetFaults(faults);
    drive->cd->ReRead();
    // Each pack carries 12 text bytes, so title pack k holds bytes [12k, 12k+12) of the stream;
    // for k = 1 that is 12..24, and a name at [10, 17) overlaps it and must come back empty.
    const size_t from = 12 * k, to = from + 12;
    for (size_t s = 0; s < names.size(); ++s) {
      // Half-open overlap test: the name starts before the pack ends and ends after the pack
      // starts.
      const bool touched = ranges[s].first < to && from < ranges[s].second;
      const std::string got = s == 0 ? drive->cd->GetCDName() : drive->cd->GetTrackInfo(int(s)).Title;
      EXPECT_EQ(got, touched ? "" : names[s]) << "name " << s;
    }
    // The fault hits only a title pack, so the performer from the artist packs must stay whole.
    EXPECT_EQ(std::string(drive->cd->GetCDArtist()), keldev::SampleDiscPerformer());
  }
}

TEST_F(CdText, TextForTracksWithoutRecordsIsDropped) {
  // Tracks 2..4: names for tracks 1, 5 and 9 have nowhere to go. The record
  // handed out for missing tracks must stay all zero.
  auto disc = std::make_shared<DiscImage>(*LayoutDisc(2, 3));
  // "D" is the disc title, "One" is for track 1, "Two" through "Four" land on tracks 2..4 ("Th"
  // plus "ree" gives "Three"), and "Five" and "Six" belong to tracks 5 and 6, which the disc
  // lacks.
  disc->cdtextPacks = Sequence({Pack(kTitle, 0, 0, T("D\0One\0Two\0Th")), Pack(kTitle, 3, 2, T("ree\0Four\0Fiv")),
                                Pack(kTitle, 5, 3, T("e\0Six\0")), Pack(kArtist, 1, 0, T("Nobody\0")),
                                Pack(kArtist, 9, 0, T("Nobody\0\t\0"))});
  auto drive = Open("mmc", disc);
  // For a track the disc lacks, GetTrackInfo hands out one shared record; the reference is taken
  // before ReRead so the check below sees whether the reader wrote text into it.
  TTrackList& shared = drive->cd->GetTrackInfo(1);
  drive->cd->ReRead();
  // Looked at before anything asks for a missing track again (which clears it).
  TTrackList zero;
  // Compares the whole record byte by byte with a zero-filled one, so any stray character written
  // into it is caught.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&shared, &zero, sizeof zero), 0);
  EXPECT_EQ(Layout(*drive->cd).size(), 3u);
  EXPECT_EQ(std::string(drive->cd->GetCDName()), "D");
  EXPECT_EQ(Titles(*drive->cd), (std::vector<std::string>{"", "Two", "Three", "Four"}));
  EXPECT_EQ(Artists(*drive->cd), (std::vector<std::string>{"", "", "", ""}));
}

TEST_F(CdText, LongNamesAreCutAtACharacterBoundary) {
  // "é" is two UTF-8 bytes: e300 holds 600 bytes and ae300 holds 601, and the wanted results hold
  // 254 (e127) and 255 (ae127) bytes.
  std::string e300, ae300 = "a";
  for (int i = 0; i < 300; ++i) e300 += "é", ae300 += "é";
  std::string e127, ae127 = "a";
  for (int i = 0; i < 127; ++i) e127 += "é", ae127 += "é";
  // The name fields keep at most 255 bytes: 300 'a' are cut to 255, and 127 "é" (254 bytes) are
  // kept because the 128th would take 256, while "a" plus 127 "é" fills exactly 255.
  struct Row {
    const char* what;
    std::string title, want;
  } rows[] = {
      {"one-byte characters", std::string(300, 'a'), std::string(255, 'a')},
      {"two-byte characters, cut before the last that does not fit", e300, e127},
      {"two-byte characters that fill the field exactly", ae300, ae127},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    keldev::CdTextInput in;
    in.disc.title = row.title;
    // Four tracks with the long title on track 2, so the cut is checked on a track name as well as
    // on the disc name, with normal names on either side.
    for (const char* title : {"One", "", "Three", "Four"}) in.tracks.emplace_back().title = title;
    in.tracks[1].title = row.title;
    std::vector<CdTextPack> packs;
    std::string error;
    ASSERT_TRUE(keldev::BuildCdTextPacks(in, packs, error)) << error;
    auto drive = ReadPacks(packs);
    EXPECT_EQ(std::string(drive->cd->GetCDName()), row.want);
    EXPECT_EQ(Titles(*drive->cd), (std::vector<std::string>{"One", row.want, "Three", "Four"}));
  }
}

}  // namespace
}  // namespace toct
