// READ TOC formats 0, 2 (both forms) and 5, READ SUB-CHANNEL and READ
// CAPACITY of the stand-in drive against the disc image.
#include "devices/cue_image.h"
#include "tests/devices_drive/drive_fixture.h"

using namespace drivetest;
using keldev::DriveFaults;
using keldev::StandInDrive;

namespace {

// Each test gets its own disc in a fresh temporary directory; Drive builds a shared drive named
// after the personality and applies the faults, which default to none.
class TocTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<keldev::DiscImage> disc = MakeDisc(dir.Path());
  std::shared_ptr<StandInDrive> Drive(const char* personality, const DriveFaults& f = {}) {
    auto d = std::make_shared<StandInDrive>(personality, P(personality), disc);
    d->SetFaults(f);
    return d;
  }
};

// READ TOC: byte 1 carries the MSF bit (0x02), byte 2 the format, bytes 7 and 8 the allocation
// length big-endian and byte 9 the control byte; the same length is also passed as the expected
// data size.
Result Toc(StandInDrive& d, uint8_t byte1, uint8_t format, uint16_t length, uint8_t control = 0) {
  return Exec(d, {0x43, byte1, format, 0, 0, 0, 0, uint8_t(length >> 8), uint8_t(length), control}, length);
}

// Three MSF bytes become an LBA; for example 00:07:00 gives 7 * 75 - 150 = 375.
int Msf(const uint8_t* p) { return p[0] * 4500 + p[1] * 75 + p[2] - 150; }
// Packed BCD to binary; for example 0x44 gives 4 * 10 + 4 = 44.
int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

TEST_F(TocTest, StandardTocInLbaAndMsf) {
  auto d = Drive("toshiba");
  Result r = Toc(*d, 0, 0, 804);
  ASSERT_TRUE(r.Ok());
  // The data length leaves out its own two bytes: 2 header bytes plus 4 descriptors of 8 bytes
  // gives 34.
  EXPECT_EQ((r.data[0] << 8) | r.data[1], 2 + 4 * 8);
  // First track 1 and last track 3.
  EXPECT_EQ(r.data[2], 1);
  EXPECT_EQ(r.data[3], 3);
  // Expected descriptors for the three tracks and the lead-out (0xAA), each with its control
  // nibble and start LBA.
  struct {
    uint8_t number, control;
    int32_t start;
  } want[] = {{1, 0x02, 0}, {2, 0x00, 375}, {3, 0x04, kDataStart}, {0xAA, 0x04, kLeadout}};
  // The same request with the MSF bit set; its address field holds a zero byte followed by M, S,
  // F, hence the +5 below.
  Result m = Toc(*d, 0x02, 0, 804);
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = r.data.data() + 4 + 8 * i;
    // Byte 1 of each descriptor carries ADR 1 in its high nibble and the track's control bits in
    // its low nibble.
    EXPECT_EQ(e[1], 0x10 | want[i].control);
    EXPECT_EQ(e[2], want[i].number);
    EXPECT_EQ(int32_t((e[4] << 24) | (e[5] << 16) | (e[6] << 8) | e[7]), want[i].start);
    EXPECT_EQ(Msf(m.data.data() + 4 + 8 * i + 5), want[i].start);
  }
  // Of the 804 bytes requested, 4 + 4 * 8 = 36 are filled, leaving a residue of 768.
  EXPECT_EQ(r.residue, 804u - 36);
}

TEST_F(TocTest, AllocationOfFourGivesTheHeaderWithTheWholeLength) {
  auto d = Drive("mmc");
  for (uint8_t format : {0, 2, 5}) {
    SCOPED_TRACE(int(format));
    Result full = Toc(*d, 0, format, 2000);
    // With an allocation of 4, only the header comes back, but its length field still counts the
    // whole response, so it equals the full reply's filled size minus 2.
    Result head = Toc(*d, 0, format, 4);
    ASSERT_TRUE(head.Ok());
    EXPECT_EQ(head.residue, 0u);
    EXPECT_TRUE(std::equal(head.data.begin(), head.data.end(), full.data.begin()));
    EXPECT_EQ(size_t((head.data[0] << 8) | head.data[1]) + 2, full.data.size() - full.residue);
  }
}

TEST_F(TocTest, FullTocFormsAndCdTextPerPersonality) {
  // For each personality, whether it accepts the MMC full TOC (format 2), the older form (format
  // field 0 with control byte 0x80) and CD-Text (format 5); a refusal must be ILLEGAL REQUEST with
  // ASC 0x24.
  struct Row {
    const char* personality;
    bool mmcForm, oldForm, cdtext;
  } rows[] = {{"toshiba", false, true, false}, {"sony", true, true, false},   {"nec", false, false, false},
              {"philips", false, false, false}, {"atapi", true, false, true}, {"matshita", false, false, false},
              {"plextor", true, true, false},   {"mmc", true, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.personality);
    auto d = Drive(row.personality);
    Result mmc = Toc(*d, 0x02, 0x02, 1000);
    Result old = Toc(*d, 0x02, 0x00, 1000, 0x80);
    Result text = Toc(*d, 0, 0x05, 1000);
    for (auto [r, ok] : {std::pair{&mmc, row.mmcForm}, {&old, row.oldForm}, {&text, row.cdtext}}) {
      EXPECT_EQ(r->Ok(), ok);
      if (!ok) {
        EXPECT_EQ(r->Key(), kelscsi::kIllegalRequest);
        EXPECT_EQ(r->Asc(), 0x24);
      }
    }
    // Where a personality accepts both full-TOC forms, they must return identical bytes.
    if (row.mmcForm && row.oldForm) {
      EXPECT_EQ(mmc.data, old.data);
    }
  }
}

// One decoded full-TOC descriptor: session, POINT, and the PMIN, PSEC and PFRAME fields.
struct Point {
  int session, point, pm, ps, pf;
  bool operator==(const Point&) const = default;
};

// Walks 11-byte descriptors after the 4-byte header, up to the data length plus 2; POINT values
// below 0xA0 are track numbers and are BCD-decoded when asked, while 0xA0 and above are kept raw.
std::vector<Point> FullToc(const Result& r, bool bcd) {
  std::vector<Point> out;
  size_t size = size_t((r.data[0] << 8) | r.data[1]) + 2;
  for (size_t at = 4; at + 11 <= size; at += 11) {
    const uint8_t* e = r.data.data() + at;
    auto n = [bcd](uint8_t v) { return bcd ? FromBcd(v) : int(v); };
    int point = e[3] < 0xA0 ? n(e[3]) : e[3];
    // Byte 0 is the session and bytes 8 to 10 are PMIN, PSEC and PFRAME.
    out.push_back({e[0], point, n(e[8]), n(e[9]), n(e[10])});
  }
  return out;
}

TEST_F(TocTest, FullTocListsEverySessionAndItsBcdFormDecodesToTheSame) {
  auto d = Drive("mmc");
  Result r = Toc(*d, 0x02, 0x02, 1000);
  ASSERT_TRUE(r.Ok());
  // Header bytes 2 and 3 are the first and last session numbers, 1 and 2.
  EXPECT_EQ(r.data[2], 1);
  EXPECT_EQ(r.data[3], 2);
  // Lead-out of session 1 at 600 + 150 = 00:10:00, of session 2 at 12300 = 02:44:00;
  // track 2 at 525 = 00:07:00, track 3 at 12150 = 02:42:00.
  std::vector<Point> want = {{1, 0xA0, 1, 0, 0}, {1, 0xA1, 2, 0, 0}, {1, 0xA2, 0, 10, 0}, {1, 1, 0, 2, 0},
                             {1, 2, 0, 7, 0},    {2, 0xA0, 3, 0, 0}, {2, 0xA1, 3, 0, 0}, {2, 0xA2, 2, 44, 0},
                             {2, 3, 2, 42, 0}};
  // In each session, A0 holds the first track in PMIN, A1 the last track in PMIN, and A2 the
  // lead-out start.
  EXPECT_EQ(FullToc(r, false), want);
  EXPECT_EQ(r.data[4 + 1], 0x12);  // ADR 1, control of track 1

  DriveFaults f;
  f.bcdToc = true;
  // The bcdToc fault makes the drive send the same fields in BCD; decoded, they must give the same
  // list as the binary form.
  auto bcd = Drive("mmc", f);
  Result b = Toc(*bcd, 0x02, 0x02, 1000);
  ASSERT_TRUE(b.Ok());
  EXPECT_EQ(FullToc(b, true), want);
  // Descriptor index 7 is session 2's A2 entry, and offset 9 is its PSEC; 44 seconds in BCD is the
  // byte 0x44.
  EXPECT_EQ(b.data[4 + 7 * 11 + 9], 0x44);  // PSEC of session 2's lead-out
}

TEST_F(TocTest, CdTextPacksComeAsTheImageHoldsThemUnlessOneIsCorrupted) {
  auto d = Drive("mmc");
  Result r = Toc(*d, 0, 0x05, 1000);
  ASSERT_TRUE(r.Ok());
  // Three packs of 18 bytes each: 2 + 54 = 56.
  ASSERT_EQ((r.data[0] << 8) | r.data[1], 2 + 3 * 18);
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* p = r.data.data() + 4 + 18 * i;
    EXPECT_TRUE(std::equal(p, p + 18, disc->cdtextPacks[i].begin()));
    // The last two bytes of each pack are the CRC of its first 16 bytes, high byte first.
    EXPECT_EQ(CdTextCrc(p, 16), (p[16] << 8) | p[17]);
  }
  DriveFaults f;
  // A value of 2 spoils the pack at index 1, so only that pack's CRC fails to match below.
  f.badCdTextPack = 2;
  auto bad = Drive("mmc", f);
  Result b = Toc(*bad, 0, 0x05, 1000);
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* p = b.data.data() + 4 + 18 * i;
    EXPECT_EQ(CdTextCrc(p, 16) == ((p[16] << 8) | p[17]), i != 1) << "pack " << i;
  }
}

// The same READ SUB-CHANNEL as a 10-byte or 12-byte CDB; byte 6 selects the track for the ISRC
// format.
Result SubChannel(StandInDrive& d, uint8_t format, uint8_t track = 0, bool twelve = false) {
  if (twelve) return Exec(d, {0x42, 0x02, 0x40, format, 0, 0, track, 0, 24, 0, 0, 0}, 24);
  return Exec(d, {0x42, 0x02, 0x40, format, 0, 0, track, 0, 24, 0}, 24);
}

TEST_F(TocTest, CatalogueNumberAndIsrcAsAsciiDigits) {
  auto d = Drive("atapi");
  for (bool twelve : {false, true}) {
    Result mcn = SubChannel(*d, 2, 0, twelve);
    ASSERT_TRUE(mcn.Ok());
    // The MCVal bit 0x80 in byte 8 is set, the 13 catalogue digits follow as ASCII from byte 9,
    // and byte 22 is zero.
    EXPECT_EQ(mcn.data[8] & 0x80, 0x80);
    EXPECT_EQ(std::string(mcn.data.begin() + 9, mcn.data.begin() + 22), "0123456789012");
    EXPECT_EQ(mcn.data[22], 0);
    Result isrc = SubChannel(*d, 3, 1, twelve);
    ASSERT_TRUE(isrc.Ok());
    // For ISRC, the requested track comes back in byte 6 with TCVal set and 12 ASCII characters
    // from byte 9.
    EXPECT_EQ(isrc.data[6], 1);
    EXPECT_EQ(isrc.data[8] & 0x80, 0x80);
    EXPECT_EQ(std::string(isrc.data.begin() + 9, isrc.data.begin() + 21), "USXYZ9900001");
  }
  // Track 2 has no ISRC: the valid bit is clear and the code bytes are all zero.
  Result none = SubChannel(*d, 3, 2);
  ASSERT_TRUE(none.Ok());
  EXPECT_EQ(none.data[8] & 0x80, 0);
  EXPECT_TRUE(std::all_of(none.data.begin() + 9, none.data.begin() + 21, [](uint8_t b) { return b == 0; }));

  // A copy of the disc with an empty catalogue must report MCVal clear.
  auto plain = std::make_shared<keldev::DiscImage>(*disc);
  plain->catalog.clear();
  StandInDrive noCode("x", P("mmc"), plain);
  Result empty = SubChannel(noCode, 2);
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(empty.data[8] & 0x80, 0);
}

TEST_F(TocTest, CurrentPositionFollowsSeeksWithIndexAndRelativeTime) {
  auto d = Drive("mmc");
  // Each row is a seek target with its expected track, index and relative time; LBA 330 lies
  // before track 2's start at 375, so it is in index 0 and the relative time counts 375 - 330 = 45
  // down to the start.
  struct Row {
    int32_t lba;
    int track, index, relative;
  } rows[] = {{375, 2, 1, 0}, {400, 2, 1, 25}, {330, 2, 0, 45}, {10, 1, 1, 10}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lba);
    const int32_t lba = row.lba;
    ASSERT_TRUE(Exec(*d, {0x2B, 0, B(lba, 24), B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, 0, 0}).Ok());
    Result r = Exec(*d, {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 16, 0}, 16);
    ASSERT_TRUE(r.Ok());
    // After a seek nothing plays, so the status is 0x15; the data length is 12 and byte 4 repeats
    // format 1.
    EXPECT_EQ(r.data[1], 0x15);
    EXPECT_EQ((r.data[2] << 8) | r.data[3], 12);
    EXPECT_EQ(r.data[4], 0x01);
    EXPECT_EQ(r.data[6], row.track);
    EXPECT_EQ(r.data[7], row.index);
    EXPECT_EQ(Msf(r.data.data() + 9), lba);
    // Relative time has no 150-frame offset, so the 150 that Msf subtracts is added back.
    EXPECT_EQ(Msf(r.data.data() + 13) + 150, row.relative);
    // The same query without the MSF bit returns the absolute address as a big-endian LBA in bytes
    // 8 to 11.
    Result lbaForm = Exec(*d, {0x42, 0x00, 0x40, 0x01, 0, 0, 0, 0, 16, 0}, 16);
    EXPECT_EQ(int32_t((lbaForm.data[8] << 24) | (lbaForm.data[9] << 16) | (lbaForm.data[10] << 8) |
                      lbaForm.data[11]),
              lba);
  }
}

TEST_F(TocTest, ReadCapacityWithAndWithoutPmi) {
  auto d = Drive("mmc");
  // READ CAPACITY takes the LBA in bytes 2 to 5 and the PMI bit in byte 8; without PMI it returns
  // the disc's last block, and with PMI the last block before the end of the area that holds the
  // given LBA.
  auto capacity = [&](int32_t lba, bool pmi) {
    return Exec(*d, {0x25, 0, B(lba, 24), B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, uint8_t(pmi), 0}, 8);
  };
  auto last = [](const Result& r) {
    return int32_t((r.data[0] << 24) | (r.data[1] << 16) | (r.data[2] << 8) | r.data[3]);
  };
  EXPECT_EQ(last(capacity(0, false)), kLeadout - 1);
  EXPECT_EQ(last(capacity(10, true)), kAudioSectors - 1);    // audio runs to session 1's lead-out
  EXPECT_EQ(last(capacity(380, true)), kAudioSectors - 1);
  EXPECT_EQ(last(capacity(kDataStart + 5, true)), kLeadout - 1);
  // An LBA in the gap past the audio area lies in no area and is refused with ASC 0x21.
  Result gap = capacity(kAudioSectors + 10, true);
  EXPECT_EQ(gap.Asc(), 0x21);
}

// A CD-Text pack file as large as READ TOC's 16-bit data length can count
// comes back whole; one pack more is refused on the CDTEXTFILE line, before
// the length could wrap.
TEST(CdTextFileTest, AsManyPacksAsTheDataLengthCounts) {
  // 3640 packs of 18 bytes make 65520 bytes, and the data length of 65522 still fits in 16 bits;
  // 3641 packs would need 65540, which does not fit.
  TempDir dir;
  const std::vector<uint8_t> audio = ImageAudio(0, 10);
  FILE* bin = std::fopen((dir.Path() + "/audio.bin").c_str(), "wb");
  ASSERT_NE(bin, nullptr);
  std::fwrite(audio.data(), 1, audio.size(), bin);
  std::fclose(bin);
  auto writePacks = [&](size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
      auto p = Pack(0x80, uint8_t(i % 100), uint8_t(i), ("pack " + std::to_string(i)).c_str());
      bytes.append(reinterpret_cast<const char*>(p.data()), p.size());
    }
    FILE* f = std::fopen((dir.Path() + "/text.cdt").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return bytes;
  };
  const std::string cue =
      "REM COMMENT \"packs\"\nCDTEXTFILE \"text.cdt\"\nFILE \"audio.bin\" BINARY\n"
      "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";

  const std::string packs = writePacks(3640);
  auto disc = std::make_shared<keldev::DiscImage>();
  std::string error;
  ASSERT_TRUE(keldev::ParseCueText(cue, dir.Path(), *disc, error)) << error;
  StandInDrive d("mmc", P("mmc"), disc);
  // An allocation of 0xFFFF is the most the two-byte allocation field can ask for.
  Result r = Exec(d, {0x43, 0, 5, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 0xFFFF);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ((r.data[0] << 8) | r.data[1], 3640 * 18 + 2);
  // The filled part of the reply is the 4-byte header followed by every pack, byte for byte as
  // written.
  EXPECT_EQ(r.data.size() - r.residue, 4u + 3640 * 18);
  EXPECT_TRUE(std::equal(packs.begin(), packs.end(), r.data.begin() + 4,
                         [](char a, uint8_t b) { return uint8_t(a) == b; }));

  // Rewriting the pack file with one pack more makes the same cue sheet fail to parse.
  writePacks(3641);
  keldev::DiscImage refused;
  EXPECT_FALSE(keldev::ParseCueText(cue, dir.Path(), refused, error));
  EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  EXPECT_NE(error.find("3641 CD-Text packs"), std::string::npos) << error;
  EXPECT_NE(error.find("3640"), std::string::npos) << error;
}

}  // namespace
