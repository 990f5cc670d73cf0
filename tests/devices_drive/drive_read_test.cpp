// Audio and data reads of the stand-in drive: which personality takes which
// read command, the data against the image, range and mode errors, read, C2,
// silent and recovered errors, jitter and sector jumps, short transfers,
// slow, hung and refused reads, removal during a read.
#include <thread>

#include "tests/devices_drive/drive_fixture.h"

using namespace drivetest;
using keldev::DriveFaults;
using keldev::StandInDrive;

namespace {

// Fixture holding one generated disc image per test. dir is declared before disc so it already
// exists when MakeDisc writes into its path.
class ReadTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<keldev::DiscImage> disc = MakeDisc(dir.Path());
  // Each call builds a fresh drive on the shared image with its own state; the tests rely on this
  // to compare two drives with the same seed.
  std::shared_ptr<StandInDrive> Drive(const char* personality, const DriveFaults& f = {}) {
    auto d = std::make_shared<StandInDrive>(personality, P(personality), disc);
    d->SetFaults(f);
    return d;
  }
};

// Read commands in the column order of the table below.
enum Cmd { kRead10, kNecD4, kVendorD4, kD8, kReadCd, kCmds };
// Maps each column to the class number passed to ReadAudio, so the class selects the read command
// it issues; any value past kVendorD4 other than kD8 uses class 4.
Result Send(StandInDrive& d, Cmd c, int32_t lba, int n) {
  switch (c) {
    case kRead10: return ReadAudio(d, 0, lba, n);
    case kNecD4: return ReadAudio(d, 2, lba, n);
    case kVendorD4: return ReadAudio(d, 7, lba, n);
    case kD8: return ReadAudio(d, 1, lba, n);
    default: return ReadAudio(d, 4, lba, n);
  }
}

// A: audio read accepted; O: invalid command operation code (20/00);
// M: illegal mode for this track (64/00); '-': not checked.
struct ReadRow {
  const char* personality;
  int cls;
  const char* cells;  // READ(10), NEC D4h, vendor D4h, D8h, READ CD
};
// Rows follow the Cmd columns. For example, nec "MA-OO" means READ(10) gives 64h, NEC D4h reads
// audio, and vendor D4h is not checked.
const ReadRow kReadRows[] = {
    {"toshiba", 0, "AOOOO"},      {"toshnew", 5, "AOOOO"},  {"sony", 1, "MOOAO"},
    {"nec", 2, "MA-OO"},          {"philips", 3, "AOOOO"},  {"philips2000", 3, "AOOOO"},
    {"atapi", 4, "MOOOA"},        {"ricoh", 6, "MOOAO"},    {"matshita", 7, "M-AOO"},
    {"plextor", 8, "MOOAO"},      {"plextor4x", 8, "MOOAO"}, {"plextorw4012", 8, "MOOAA"},
    {"cyberdrv", 9, "MOOOA"},     {"mmc", 10, "MOOOA"},
};

TEST_F(ReadTest, PersonalitiesTakeTheirReadCommandsAndRefuseOthers) {
  for (const auto& row : kReadRows) {
    auto d = Drive(row.personality);
    // Prepare runs once before all five commands of a row, so every cell describes the drive in
    // the state that class's preparation leaves it.
    Prepare(*d, row.cls);
    for (int c = 0; c < kCmds; ++c) {
      SCOPED_TRACE(std::string(row.personality) + " command " + std::to_string(c));
      // Three sectors from LBA 100, in the audio area; 'M' cells must name 100 in the information
      // field.
      Result r = Send(*d, Cmd(c), 100, 3);
      switch (row.cells[c]) {
        case 'A': {
          ASSERT_TRUE(r.Ok());
          auto want = ImageAudio(100, 3);
          // Class 3 personalities deliver the audio with the two bytes of each sample swapped.
          EXPECT_EQ(r.data, row.cls == 3 ? Swapped(want) : want);
          break;
        }
        case 'O':
          EXPECT_EQ(r.Key(), kelscsi::kIllegalRequest);
          EXPECT_EQ(r.Asc(), 0x20);
          break;
        case 'M':
          EXPECT_EQ(r.Key(), kelscsi::kIllegalRequest);
          EXPECT_EQ(r.Asc(), 0x64);
          EXPECT_TRUE(r.InfoValid());
          EXPECT_EQ(r.Info(), 100u);
          break;
        default:
          break;
      }
    }
  }
}

TEST_F(ReadTest, C2ReadsCarryPointersOnlyWhereThePersonalityHasThem) {
  struct Row {
    const char* personality;
    int cls;
    bool c2;
  } rows[] = {{"sony", 1, true},   {"atapi", 4, true},     {"ricoh", 6, true},  {"plextor", 8, true},
              {"plextor4x", 8, false}, {"cyberdrv", 9, true}, {"mmc", 10, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.personality);
    auto d = Drive(row.personality);
    // The last argument asks for C2 data, so each sector takes 2646 bytes: 2352 of audio followed
    // by 294 bytes of C2 bits.
    Result r = ReadAudio(*d, row.cls, 200, 2, true);
    // A personality without C2 refuses the request as an invalid CDB field (24h).
    if (!row.c2) {
      EXPECT_EQ(r.Key(), kelscsi::kIllegalRequest);
      EXPECT_EQ(r.Asc(), 0x24);
      continue;
    }
    ASSERT_TRUE(r.Ok());
    auto want = ImageAudio(200, 2);
    for (int s = 0; s < 2; ++s) {
      EXPECT_TRUE(std::equal(want.begin() + s * 2352, want.begin() + (s + 1) * 2352, r.data.begin() + s * 2646));
      // With no faults set, every C2 byte must be zero.
      EXPECT_TRUE(std::all_of(r.data.begin() + s * 2646 + 2352, r.data.begin() + (s + 1) * 2646,
                              [](uint8_t b) { return b == 0; }));
    }
  }
}

TEST_F(ReadTest, AudioThroughRead10NeedsTheModeSwitchAndLosesItOnRestore) {
  struct Row {
    const char* personality;
    int cls;
  } rows[] = {{"toshiba", 0}, {"toshnew", 5}, {"philips", 3}, {"matshita", 7}, {"nec", 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.personality);
    auto d = Drive(row.personality);
    // Before the mode switch, audio through the class's command is refused as an illegal mode for
    // the track (64h).
    Result before = ReadAudio(*d, row.cls, 10, 1);
    EXPECT_EQ(before.Asc(), 0x64);
    auto saved = Prepare(*d, row.cls);
    EXPECT_TRUE(ReadAudio(*d, row.cls, 10, 1).Ok());
    // Finish restores the saved page, and the refusal returns with it.
    Finish(*d, row.cls, saved);
    EXPECT_EQ(ReadAudio(*d, row.cls, 10, 1).Asc(), 0x64);
  }
}

TEST_F(ReadTest, ToshnewNeedsItsPageBitBesideTheDensity) {
  auto d = Drive("toshnew");
  // A 4-byte header plus an 8-byte block descriptor with density 82h and block length 000930h
  // (2352 bytes). This personality also needs its page bit, which is not set here.
  std::vector<uint8_t> list = {0, 0, 0, 8, 0x82, 0, 0, 0, 0, 0x00, 0x09, 0x30};
  ASSERT_TRUE(ExecOut(*d, {0x15, 0, 0, 0, 12, 0}, list).Ok());
  EXPECT_EQ(ReadAudio(*d, 5, 10, 1).Asc(), 0x64);
}

TEST_F(ReadTest, ModeSelectRefusesUnknownDensitiesAndBlockLengths) {
  auto d = Drive("philips");
  // Density 82h with 2352-byte blocks, then density 0 with 0400h (1024-byte) blocks; philips
  // accepts neither (26h).
  for (auto [density, b1, b2] : {std::tuple{0x82, 0x09, 0x30}, std::tuple{0x00, 0x04, 0x00}}) {
    std::vector<uint8_t> list = {0, 0, 0, 8, uint8_t(density), 0, 0, 0, 0, 0x00, uint8_t(b1), uint8_t(b2)};
    Result r = ExecOut(*d, {0x15, 0, 0, 0, 12, 0}, list);
    EXPECT_EQ(r.Key(), kelscsi::kIllegalRequest);
    EXPECT_EQ(r.Asc(), 0x26);
  }
}

TEST_F(ReadTest, DataSectorsAndWrongSectorTypes) {
  auto d = Drive("mmc");
  uint8_t raw[2352];
  // Raw sector used as reference: the Mode 1 user data sits at bytes 16..2063, after sync and
  // header.
  ASSERT_TRUE(disc->ReadSector(kDataStart + 1, raw));
  const int32_t lba = kDataStart + 1;

  // READ(10) returns only the 2048 user bytes.
  Result r10 = Exec(*d, {0x28, 0, B(lba, 24), B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, 1, 0}, 2048);
  ASSERT_TRUE(r10.Ok());
  EXPECT_TRUE(std::equal(raw + 16, raw + 2064, r10.data.begin()));

  // READ CD with byte 9 set to F8h asks for every field, giving all 2352 raw bytes.
  Result rawRead = Exec(*d, {0xBE, 0, 0, B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, 1, 0xF8, 0, 0}, 2352);
  ASSERT_TRUE(rawRead.Ok());
  EXPECT_TRUE(std::equal(raw, raw + 2352, rawRead.data.begin()));

  // Byte 1 value 08h expects a Mode 1 sector; byte 9 value 10h asks for user data only.
  Result user = Exec(*d, {0xBE, 0x08, 0, B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, 1, 0x10, 0, 0}, 2048);
  ASSERT_TRUE(user.Ok());
  EXPECT_TRUE(std::equal(raw + 16, raw + 2064, user.data.begin()));

  // Audio expected on a data sector, data expected on an audio sector.
  Result cdda = ReadAudio(*d, 10, lba, 1);
  // CD-DA expected on a data sector gives 64h, with that sector in the information field.
  EXPECT_EQ(cdda.Asc(), 0x64);
  EXPECT_EQ(cdda.Info(), uint32_t(lba));
  // Mode 1 expected at LBA 5, an audio sector, fails the same way.
  Result mode1 = Exec(*d, {0xBE, 0x08, 0, 0, 0, 5, 0, 0, 1, 0x10, 0, 0}, 2048);
  EXPECT_EQ(mode1.Asc(), 0x64);
  EXPECT_EQ(ReadAudio(*Drive("plextor"), 8, lba, 1).Asc(), 0x64);
}

TEST_F(ReadTest, OutOfRangeAndPartialTransfers) {
  auto d = Drive("mmc");
  struct Row {
    int32_t lba;
    int count;
    int good;        // sectors delivered before the failure
    uint32_t info;   // first bad sector
  } rows[] = {
      {kAudioSectors, 1, 0, uint32_t(kAudioSectors)},         // lead-out of session 1
      {kAudioSectors - 2, 4, 2, uint32_t(kAudioSectors)},     // runs into the gap between sessions
      {kLeadout, 2, 0, uint32_t(kLeadout)},                  // past the disc
      {5000, 1, 0, 5000u},
  };
  // kAudioSectors is the first sector past the first session. The second row starts two sectors
  // before it, so two sectors arrive and the residue covers the other two.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lba);
    Result r = ReadAudio(*d, 10, row.lba, row.count);
    ASSERT_EQ(r.status, kelscsi::kStatusCheckCondition);
    EXPECT_EQ(r.Key(), kelscsi::kIllegalRequest);
    EXPECT_EQ(r.Asc(), 0x21);
    EXPECT_TRUE(r.InfoValid());
    EXPECT_EQ(r.Info(), row.info);
    // Residue counts undelivered bytes, e.g. (4 - 2) * 2352 = 4704 for the second row.
    EXPECT_EQ(r.residue, uint32_t((row.count - row.good) * 2352));
    // Transferred holds only the delivered prefix, which must match the image.
    EXPECT_EQ(r.Transferred(), ImageAudio(row.lba, row.good));
  }
}

TEST_F(ReadTest, ReadErrorsStopAtTheBadSector) {
  DriveFaults f;
  // Ranges are inclusive, first to last.
  f.readErrors = {{310, 311}, {400, 400}};
  auto d = Drive("mmc", f);
  // The read of 305..314 crosses 310: sectors 305..309 arrive, then a medium error 11h/05h follows
  // with 310 as information.
  Result r = ReadAudio(*d, 10, 305, 10);
  EXPECT_EQ(r.Key(), kelscsi::kMediumError);
  EXPECT_EQ(r.Asc(), 0x11);
  EXPECT_EQ(r.Ascq(), 0x05);
  EXPECT_TRUE(r.InfoValid());
  EXPECT_EQ(r.Info(), 310u);
  EXPECT_EQ(r.Transferred(), ImageAudio(305, 5));
  EXPECT_EQ(ReadAudio(*d, 10, 400, 1).Info(), 400u);
  // 312..316 lies between the two ranges and reads without error.
  EXPECT_TRUE(ReadAudio(*d, 10, 312, 5).Ok());
  // The sense of the failure is there for REQUEST SENSE too.
  ReadAudio(*d, 10, 311, 1);
  Result sense = Exec(*d, {0x03, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(sense.data[2] & 0x0F, kelscsi::kMediumError);
  EXPECT_EQ(sense.data[12], 0x11);
}

TEST_F(ReadTest, C2BitsMarkExactlyTheDamagedBytes) {
  DriveFaults f;
  // LBAs 101 and 103 are damaged; seed 3 fixes the damage.
  f.c2Errors = {{101, 101}, {103, 103}};
  f.seed = 3;
  auto d = Drive("mmc", f);
  Result r = ReadAudio(*d, 10, 100, 5, true);
  ASSERT_TRUE(r.Ok());
  auto want = ImageAudio(100, 5);
  for (int s = 0; s < 5; ++s) {
    SCOPED_TRACE(s);
    const uint8_t* audio = r.data.data() + s * 2646;
    const uint8_t* c2 = audio + 2352;
    int flagged = 0;
    for (int b = 0; b < 2352; ++b) {
      // One C2 bit per audio byte, most significant bit first: byte 9 is bit 40h of C2 byte 1.
      bool bit = c2[b / 8] & (0x80 >> (b % 8));
      // A bit is set exactly where the byte differs from the image, and nowhere else.
      EXPECT_EQ(bit, audio[b] != want[s * 2352 + b]) << "byte " << b;
      flagged += bit;
    }
    // Only sectors 1 and 3 of the read, LBAs 101 and 103, have any bit flagged.
    EXPECT_EQ(flagged > 0, s == 1 || s == 3);
  }
  // Without C2 the same sectors still come back damaged, the same way.
  Result plain = ReadAudio(*d, 10, 100, 5);
  ASSERT_TRUE(plain.Ok());
  for (int s = 0; s < 5; ++s) {
    bool same = std::equal(want.begin() + s * 2352, want.begin() + (s + 1) * 2352, plain.data.begin() + s * 2352);
    EXPECT_EQ(same, s != 1 && s != 3);
    EXPECT_TRUE(std::equal(plain.data.begin() + s * 2352, plain.data.begin() + (s + 1) * 2352,
                           r.data.begin() + s * 2646));
  }
}

// Damaged C2 sectors that heal: each damaged read damages other samples.
TEST_F(ReadTest, C2DamageHealsAfterItsTriesAndDiffersEachTime) {
  DriveFaults f;
  f.c2Errors = {{101, 101}};
  // Two damaged reads, after which the sector comes back clean.
  f.c2ErrorTries = 2;
  auto d = Drive("mmc", f);
  auto want = ImageAudio(100, 3);
  std::vector<std::vector<uint8_t>> reads;
  for (int i = 0; i < 3; ++i) {
    Result r = ReadAudio(*d, 10, 100, 3, true);
    ASSERT_TRUE(r.Ok());
    // C2 bits of the middle sector, LBA 101: its audio starts at 2646 and its C2 bytes 2352 later.
    const uint8_t* c2 = r.data.data() + 2646 + 2352;
    bool flagged = std::any_of(c2, c2 + 294, [](uint8_t b) { return b != 0; });
    bool damaged = !std::equal(want.begin() + 2352, want.begin() + 4704, r.data.begin() + 2646);
    EXPECT_EQ(flagged, i < 2) << "read " << i;
    EXPECT_EQ(damaged, i < 2) << "read " << i;
    reads.push_back(r.data);
  }
  // The two damaged reads damage different samples.
  EXPECT_NE(reads[0], reads[1]);
}

// The read cache: a read of cached sectors comes back as first delivered
// (damage, shift and all) with the C2 bits clear; anything else reads the
// disc again.
TEST_F(ReadTest, ReadCacheAnswersCachedSectorsAsDeliveredWithoutC2) {
  auto c2Flagged = [](const Result& r, int sector) {
    const uint8_t* c2 = r.data.data() + sector * 2646 + 2352;
    return std::any_of(c2, c2 + 294, [](uint8_t b) { return b != 0; });
  };
  DriveFaults f;
  f.c2Errors = {{101, 101}};
  f.jitter = 40;
  f.seed = 5;
  f.cacheSectors = 6;
  // The same sequence runs with a 6-sector cache and without one; each pass overwrites the
  // cacheSectors set above.
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "cache" : "no cache");
    f.cacheSectors = cache ? 6 : 0;
    auto d = Drive("mmc", f);
    Result first = ReadAudio(*d, 10, 100, 4, true);
    ASSERT_TRUE(first.Ok());
    EXPECT_TRUE(c2Flagged(first, 1));
    // The same range again. With the cache, the first audio is repeated and C2 is cleared. Without
    // it, the disc is read anew with a new jump.
    Result again = ReadAudio(*d, 10, 100, 4, true);
    ASSERT_TRUE(again.Ok());
    if (cache) {
      for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(std::equal(first.data.begin() + s * 2646, first.data.begin() + s * 2646 + 2352,
                               again.data.begin() + s * 2646)) << s;
      EXPECT_FALSE(c2Flagged(again, 1));
    } else {
      EXPECT_TRUE(c2Flagged(again, 1));
      EXPECT_NE(first.data, again.data);  // a new jump, a new shift
    }
    if (!cache) continue;
    // Part of it, without C2: the same audio.
    Result part = ReadAudio(*d, 10, 101, 2);
    ASSERT_TRUE(part.Ok());
    EXPECT_TRUE(std::equal(part.data.begin(), part.data.begin() + 2352, first.data.begin() + 2646));
    // A read that goes on from the cached sectors reads the disc for them
    // all, and the oldest leave the cache: 102..105 and 106..107 remain.
    Result longer = ReadAudio(*d, 10, 101, 7, true);
    ASSERT_TRUE(longer.Ok());
    EXPECT_TRUE(c2Flagged(longer, 0));
    // This range lies within the kept sectors and is answered from the cache.
    EXPECT_TRUE(ReadAudio(*d, 10, 102, 6, true).Ok());
    // 101 has left the cache, so it is read from the disc and flagged.
    EXPECT_TRUE(c2Flagged(ReadAudio(*d, 10, 101, 1, true), 0));
    // A read elsewhere empties it.
    EXPECT_FALSE(c2Flagged(ReadAudio(*d, 10, 101, 1, true), 0));
    // Reading 250 drops the cached 101, so the next read of 101 is flagged again.
    EXPECT_TRUE(ReadAudio(*d, 10, 250, 1).Ok());
    EXPECT_TRUE(c2Flagged(ReadAudio(*d, 10, 101, 1, true), 0));
  }
}

// The shift in stereo samples between the data and the image, searched
// within ±limit; INT32_MIN when none fits.
int ShiftOf(const std::vector<uint8_t>& data, int32_t lba, int limit) {
  // One sector holds 588 stereo samples of 4 bytes each, so the margin is the limit in whole
  // sectors plus one: limit 40 gives 1, limit 1764 gives 4.
  const int32_t margin = limit / 588 + 1;
  // Image audio from margin sectors before lba to margin sectors past the data, so every shift
  // within ±limit stays inside it.
  auto around = ImageAudio(lba - margin, int32_t(data.size() / 2352) + 2 * margin);
  for (int k = -limit; k <= limit; ++k)
    if (std::equal(data.begin(), data.end(), around.begin() + margin * 2352 + k * 4)) return k;
  return INT32_MIN;
}

TEST_F(ReadTest, JitterIsBoundedSeededAndContinuousWithinAStream) {
  DriveFaults f;
  f.jitter = 40;
  f.seed = 11;
  auto a = Drive("plextor", f);
  // Two drives with identical faults and seed must stay in step, so every read sent to a is also
  // sent to b.
  auto b = Drive("plextor", f);
  std::vector<int> shifts;
  const int32_t starts[] = {50, 80, 20, 140, 200, 60};
  for (int32_t lba : starts) {
    Result ra = ReadAudio(*a, 8, lba, 4);
    Result rb = ReadAudio(*b, 8, lba, 4);
    ASSERT_TRUE(ra.Ok());
    EXPECT_EQ(ra.data, rb.data);  // same seed, same reads: same data
    int k = ShiftOf(ra.data, lba, 40);
    ASSERT_NE(k, INT32_MIN) << "read at " << lba << " is not the image shifted by at most 40 samples";
    shifts.push_back(k);
    // A read that continues the previous one continues the same stream.
    Result next = ReadAudio(*a, 8, lba + 4, 2);
    // b gets the same continuation read only to keep its stream in step with a's for the next
    // start.
    ReadAudio(*b, 8, lba + 4, 2);
    EXPECT_EQ(ShiftOf(next.data, lba + 4, 40), k);
  }
  // With jitter 40, at least one of the six jumps must land off the exact position.
  EXPECT_TRUE(std::any_of(shifts.begin(), shifts.end(), [](int k) { return k != 0; }));

  f.seed = 12;
  auto c = Drive("plextor", f);
  std::vector<int> other;
  for (int32_t lba : starts) {
    other.push_back(ShiftOf(ReadAudio(*c, 8, lba, 4).data, lba, 40));
    // The continuation read is repeated so that c sees the same sequence of commands as a.
    ReadAudio(*c, 8, lba + 4, 2);
  }
  // A different seed gives a different series of shifts.
  EXPECT_NE(other, shifts);
}

TEST_F(ReadTest, ExactAfterSeekLeavesTheFirstReadAfterASeekExact) {
  DriveFaults f;
  f.jitter = 30;
  f.seed = 5;
  f.exactAfterSeek = true;
  auto d = Drive("mmc", f);
  // The first read of a new drive counts as following a seek.
  EXPECT_EQ(ShiftOf(ReadAudio(*d, 10, 100, 2).data, 100, 30), 0);  // the very first read
  int jumped = 0;
  for (int32_t lba : {40, 150, 90, 250, 30, 170}) {
    // SEEK(10) to the LBA; the read right after it must be exact.
    ASSERT_TRUE(Exec(*d, {0x2B, 0, B(lba, 24), B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, 0, 0}).Ok());
    EXPECT_EQ(ShiftOf(ReadAudio(*d, 10, lba, 2).data, lba, 30), 0) << "after seeking to " << lba;
    // A jump of 20 sectors without a seek is treated like any other jump and may be shifted.
    int k = ShiftOf(ReadAudio(*d, 10, lba + 20, 2).data, lba + 20, 30);  // a jump without a seek
    ASSERT_NE(k, INT32_MIN);
    jumped += k != 0;
  }
  // At least one of the six unseeked jumps must be shifted, otherwise the exact reads above would
  // prove nothing.
  EXPECT_GT(jumped, 0);
}

TEST_F(ReadTest, JitterEveryReadMovesAlsoReadsThatContinueTheStream) {
  for (bool everyRead : {false, true}) {
    SCOPED_TRACE(everyRead ? "jitter on every read" : "jitter after jumps only");
    DriveFaults f;
    f.jitter = 40;
    f.seed = 11;
    f.jitterEveryRead = everyRead;
    auto a = Drive("mmc", f);
    auto b = Drive("mmc", f);
    std::vector<int> shifts;
    // Fifteen 4-sector reads, each starting where the last ended, so none of them is a jump.
    for (int32_t lba = 100; lba < 160; lba += 4) {
      Result r = ReadAudio(*a, 10, lba, 4);
      ASSERT_TRUE(r.Ok());
      EXPECT_EQ(r.data, ReadAudio(*b, 10, lba, 4).data);  // the seed decides
      const int k = ShiftOf(r.data, lba, 40);
      ASSERT_NE(k, INT32_MIN) << "read at " << lba << " is not the image shifted by at most 40 samples";
      shifts.push_back(k);
    }
    const bool allSame = std::all_of(shifts.begin(), shifts.end(), [&](int k) { return k == shifts[0]; });
    // Continuing reads keep the first shift unless jitterEveryRead is set; with it, the shifts
    // must not all match.
    EXPECT_EQ(allSame, !everyRead) << ::testing::PrintToString(shifts);
  }
}

TEST_F(ReadTest, SectorJumpLandsOnOtherWholeSectorsWithGoodStatus) {
  DriveFaults f;
  // Jumps of up to 3 whole sectors in either direction.
  f.sectorJump = 3;
  f.seed = 4;
  auto a = Drive("mmc", f);
  auto b = Drive("mmc", f);
  std::vector<int> jumps;
  for (int32_t lba : {40, 120, 60, 200, 90, 300, 150, 250, 20, 400}) {
    SCOPED_TRACE(lba);
    Result r = ReadAudio(*a, 10, lba, 3);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.residue, 0u);
    EXPECT_EQ(r.data, ReadAudio(*b, 10, lba, 3).data);
    // The search covers 3 sectors of samples; a whole-sector jump shows as a multiple of 588.
    const int k = ShiftOf(r.data, lba, 3 * 588);
    ASSERT_NE(k, INT32_MIN) << "not the image within 3 sectors";
    EXPECT_EQ(k % 588, 0) << "a jump of whole sectors only";
    jumps.push_back(k / 588);
    // The next read goes on where this one ended: the same sectors off.
    Result next = ReadAudio(*a, 10, lba + 3, 2);
    ReadAudio(*b, 10, lba + 3, 2);
    // The continuation carries the same offset as the read it continues.
    EXPECT_EQ(ShiftOf(next.data, lba + 3, 3 * 588), k);
  }
  EXPECT_TRUE(std::any_of(jumps.begin(), jumps.end(), [](int j) { return j != 0; }));
  EXPECT_TRUE(std::all_of(jumps.begin(), jumps.end(), [](int j) { return j >= -3 && j <= 3; }));
  // On top of the jitter: shifts that are not whole sectors, beyond one sector.
  f.jitter = 100;
  auto c = Drive("mmc", f);
  bool beyondASector = false, partSector = false;
  for (int32_t lba : {40, 120, 60, 200, 90, 300, 150, 250, 20, 400}) {
    const int k = ShiftOf(ReadAudio(*c, 10, lba, 3).data, lba, 3 * 588 + 100);
    ASSERT_NE(k, INT32_MIN) << lba;
    beyondASector = beyondASector || std::abs(k) > 588;
    partSector = partSector || k % 588 != 0;
  }
  EXPECT_TRUE(beyondASector);
  // Both effects must appear in the ten reads: some shift beyond 588 and some that is not a
  // multiple of 588.
  EXPECT_TRUE(partSector);
}

TEST_F(ReadTest, NoisyErrorsDamageSamplesDifferentlyOnEveryReadWithoutC2Bits) {
  DriveFaults f;
  // Only LBA 101 is noisy.
  f.noisyErrors = {{101, 101}};
  f.seed = 9;
  auto a = Drive("mmc", f);
  auto b = Drive("mmc", f);
  const auto want = ImageAudio(100, 3);
  // Cuts sector s out of data laid out at per bytes per sector: 2352 plain, 2646 with C2.
  auto sector = [](const std::vector<uint8_t>& data, int s, size_t per) {
    return std::vector<uint8_t>(data.begin() + long(s * per), data.begin() + long(s * per + 2352));
  };
  std::vector<std::vector<uint8_t>> damaged;
  for (bool c2 : {false, true, false, true}) {
    SCOPED_TRACE(c2 ? "with C2" : "without C2");
    const size_t per = c2 ? 2646 : 2352;
    Result r = ReadAudio(*a, 10, 100, 3, c2);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.data, ReadAudio(*b, 10, 100, 3, c2).data);  // the seed decides the damage
    for (int s = 0; s < 3; ++s) {
      const auto got = sector(r.data, s, per);
      // Sector 1 must differ from the image and the other sectors must match it.
      EXPECT_EQ(got == std::vector<uint8_t>(want.begin() + s * 2352, want.begin() + (s + 1) * 2352), s != 1) << s;
      if (c2) {
        // Noisy damage leaves every C2 bit zero.
        EXPECT_TRUE(std::all_of(r.data.begin() + long(s * per + 2352), r.data.begin() + long((s + 1) * per),
                                [](uint8_t x) { return x == 0; }))
            << "C2 bits of sector " << s;
      }
    }
    damaged.push_back(sector(r.data, 1, per));
  }
  // After sorting, equal copies would sit side by side. adjacent_find returning end therefore
  // means all four reads, with and without C2, damaged LBA 101 differently.
  std::sort(damaged.begin(), damaged.end());
  EXPECT_EQ(std::adjacent_find(damaged.begin(), damaged.end()), damaged.end()) << "the same damage twice";
}

TEST_F(ReadTest, ShortReadEveryNthAudioReadLeavesTheLastSectorUntouched) {
  struct Row {
    const char* personality;
    int cls;
    bool c2;
    int sectors;
  } rows[] = {{"mmc", 10, false, 4},  {"mmc", 10, true, 4},  {"plextor", 8, true, 3},
              {"toshiba", 0, false, 2}, {"mmc", 10, false, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.personality) + (row.c2 ? " with C2, " : ", ") + std::to_string(row.sectors) +
                 " sectors");
    DriveFaults f;
    // Every third counted audio read leaves out its last sector.
    f.shortReadEvery = 3;
    auto d = Drive(row.personality, f);
    Prepare(*d, row.cls);
    // Bytes per sector in the buffer; the residue of a shortened read equals this value.
    const uint32_t per = row.c2 ? 2646 : 2352;
    const auto want = ImageAudio(50, row.sectors);
    for (int read = 1; read <= 6; ++read) {
      SCOPED_TRACE("read " + std::to_string(read));
      // The INQUIRY before each read does not advance the count, so reads 3 and 6 are the
      // shortened ones.
      EXPECT_TRUE(Exec(*d, {0x12, 0, 0, 0, 36, 0}, 36).Ok());  // not an audio read: not counted
      Result r = ReadAudio(*d, row.cls, 50, row.sectors, row.c2);
      ASSERT_TRUE(r.Ok());
      const bool shortened = read % 3 == 0;
      EXPECT_EQ(r.residue, shortened ? per : 0u);
      // With a single sector, a shortened read delivers nothing and the whole buffer keeps its
      // 0xEE bytes.
      const int delivered = shortened ? row.sectors - 1 : row.sectors;
      for (int s = 0; s < delivered; ++s)
        EXPECT_TRUE(std::equal(want.begin() + s * 2352, want.begin() + (s + 1) * 2352, r.data.begin() + s * per))
            << "sector " << s;
      // Every byte past the delivered sectors must still hold 0xEE.
      EXPECT_TRUE(std::all_of(r.data.begin() + long(delivered * per), r.data.end(), [](uint8_t x) { return x == 0xEE; }))
          << "the caller's bytes of the sector not sent";
    }
  }
}

TEST_F(ReadTest, RecoveredErrorsDeliverEverythingAndSaySo) {
  DriveFaults f;
  // Sectors 205 and 206 are recovered errors.
  f.recoveredErrors = {{205, 206}};
  for (bool c2 : {false, true}) {
    SCOPED_TRACE(c2 ? "with C2" : "without C2");
    // A fresh drive per pass, so no state from the first pass reaches the second.
    auto d = Drive("mmc", f);
    const uint32_t per = c2 ? 2646 : 2352;
    // The read of 200..209 crosses 205. The status is CHECK CONDITION with a recovered error
    // 17h/01h, yet the residue is zero and all ten sectors equal the image.
    Result r = ReadAudio(*d, 10, 200, 10, c2);
    ASSERT_EQ(r.status, kelscsi::kStatusCheckCondition);
    EXPECT_EQ(r.Key(), kelscsi::kRecoveredError);
    EXPECT_EQ(r.Asc(), 0x17);
    EXPECT_EQ(r.Ascq(), 0x01);
    EXPECT_TRUE(r.InfoValid());
    // The information field names the first recovered sector, 205.
    EXPECT_EQ(r.Info(), 205u);
    EXPECT_EQ(r.residue, 0u);
    const auto want = ImageAudio(200, 10);
    for (int s = 0; s < 10; ++s)
      EXPECT_TRUE(std::equal(want.begin() + s * 2352, want.begin() + (s + 1) * 2352, r.data.begin() + s * per)) << s;
    // REQUEST SENSE still returns the recovered-error sense.
    Result sense = Exec(*d, {0x03, 0, 0, 0, 18, 0}, 18);
    EXPECT_EQ(sense.data[2] & 0x0F, kelscsi::kRecoveredError);
    EXPECT_EQ(sense.data[12], 0x17);
    // A read of 206 alone reports 206; a read from 207 on lies outside the range and succeeds.
    EXPECT_EQ(ReadAudio(*d, 10, 206, 1, c2).Info(), 206u);
    EXPECT_TRUE(ReadAudio(*d, 10, 207, 5, c2).Ok());
  }
}

TEST_F(ReadTest, HungReadEndsByTimeOutOrAbort) {
  DriveFaults f;
  // A read that reaches LBA 205 hangs.
  f.timeoutAt = 205;
  auto d = Drive("mmc", f);
  // READ CD of 10 CD-DA sectors from 200 passes 205, so it ends only by the limit of 20 given to
  // Exec. The host result is TimedOut, with the whole length as residue.
  Result timed = Exec(*d, {0xBE, 4, 0, 0, 0, 200, 0, 0, 10, 0xF0, 0, 0}, 10 * 2352, nullptr, 20);
  EXPECT_EQ(timed.host, HostResult::TimedOut);
  EXPECT_EQ(timed.residue, 10u * 2352);

  // The second hung read, 204..205, is given 0 instead of 20 and is ended by the abort flag, which
  // another thread sets after 20 ms.
  std::atomic<bool> abort{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    abort = true;
  });
  Result aborted = Exec(*d, {0xBE, 4, 0, 0, 0, 204, 0, 0, 2, 0xF0, 0, 0}, 2 * 2352, &abort, 0);
  stopper.join();
  EXPECT_EQ(aborted.host, HostResult::Aborted);
  // The hang belongs to the sector: reads from 206 onward still work.
  EXPECT_TRUE(ReadAudio(*d, 10, 206, 5).Ok());  // reads that miss the sector work
}

TEST_F(ReadTest, DetachEndsARunningCommandAndAllLaterOnes) {
  DriveFaults f;
  // A read of LBA 10 hangs.
  f.timeoutAt = 10;
  auto d = Drive("mmc", f);
  Result inFlight;
  std::thread reader([&] { inFlight = Exec(*d, {0xBE, 4, 0, 0, 0, 10, 0, 0, 1, 0xF0, 0, 0}, 2352, nullptr, 0); });
  // Once the read hangs, the test thread keeps using the drive, as a UI thread would.
  while (d->RecordedCommands().empty()) std::this_thread::yield();
  // TEST UNIT READY keeps working on this thread while the read hangs on the other.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Exec(*d, {0x00, 0, 0, 0, 0, 0}).Ok());
  EXPECT_TRUE(d->OpenTray());
  // Detach ends the hung read with NoDevice, which lets join return; every later command gets
  // NoDevice too.
  d->Detach();
  reader.join();
  EXPECT_EQ(inFlight.host, HostResult::NoDevice);
  EXPECT_EQ(Exec(*d, {0x00, 0, 0, 0, 0, 0}).host, HostResult::NoDevice);
  EXPECT_EQ(Exec(*d, {0x12, 0, 0, 0, 36, 0}, 36).host, HostResult::NoDevice);
}

TEST_F(ReadTest, SlowReadsDeliverTheSameDataAndStopOnAbort) {
  DriveFaults f;
  // Slowed reads must still return the image unchanged.
  f.slowX = 100;
  auto d = Drive("mmc", f);
  Result r = ReadAudio(*d, 10, 30, 3);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.data, ImageAudio(30, 3));
  // At 0.01 minutes, 600 ms per sector, one sector cannot finish before the abort at 10 ms.
  f.slowX = 0.01;  // minutes per sector
  // SetFaults on the existing drive applies to its next read.
  d->SetFaults(f);
  std::atomic<bool> abort{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    abort = true;
  });
  Result stopped = Exec(*d, {0xBE, 4, 0, 0, 0, 30, 0, 0, 1, 0xF0, 0, 0}, 2352, &abort, 0);
  stopper.join();
  EXPECT_EQ(stopped.host, HostResult::Aborted);
}

TEST_F(ReadTest, RefuseRawFailsVendorCommandsAndModeSelectAtTheHost) {
  DriveFaults f;
  f.refuseRaw = true;
  auto plextor = Drive("plextor", f);
  // With refuseRaw, the Plextor audio read and MODE SELECT fail at the host level rather than with
  // sense, while INQUIRY still passes.
  EXPECT_EQ(ReadAudio(*plextor, 8, 10, 1).host, HostResult::Error);
  EXPECT_EQ(ExecOut(*plextor, {0x15, 0x10, 0, 0, 16, 0}, std::vector<uint8_t>(16)).host, HostResult::Error);
  EXPECT_TRUE(Exec(*plextor, {0x12, 0, 0, 0, 36, 0}, 36).Ok());
  auto nec = Drive("nec", f);
  // NEC's vendor command CAh fails at the host in the same way.
  EXPECT_EQ(Exec(*nec, {0xCA, 0x08, 0x0F, 0, 0, 0, 0, 0, 12, 0}, 12).host, HostResult::Error);
  auto mmc = Drive("mmc", f);
  // mmc's class 10 read and SET CD SPEED with a request of 705 are not affected.
  EXPECT_TRUE(ReadAudio(*mmc, 10, 10, 1).Ok());
  EXPECT_TRUE(Exec(*mmc, {0xBB, 0, 0x02, 0xC1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}).Ok());
}

}  // namespace
