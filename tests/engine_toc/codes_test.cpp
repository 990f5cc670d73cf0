// The media catalogue number, the ISRCs and the last readable sector.
#include "tests/engine_toc/toc_fixture.h"

namespace toct {
namespace {

using keldev::DiscImage;

class Codes : public TocTest {
 protected:
  // Builds both discs once per suite: three audio tracks plus a data track in a second session,
  // "coded" with ISRCs, a catalogue number and CD-Text, and "plain" the same layout without them.
  static void SetUpTestSuite() {
    TocTest::SetUpTestSuite();
    keldev::SampleDiscOptions o;
    o.tracks = 3;
    o.seconds = {6, 5, 4};
    o.dataTrack = true;
    o.sessions = 2;
    coded_ = Sample("coded", o);
    o.isrc = o.catalog = o.cdtext = false;
    plain_ = Sample("plain", o);
  }
  static void TearDownTestSuite() {
    // Drops the images before the base teardown removes the suite's folder.
    coded_.reset();
    plain_.reset();
    TocTest::TearDownTestSuite();
  }
  // Answers READ SUB-CHANNEL with a 24-byte block: MCVal/TCVal in byte 8 and
  // the code bytes from byte 9; the data length says `length` bytes follow the header.
  static HookedDrive::Before SubChannel(bool valid, std::vector<uint8_t> code, int length = 20) {
    return [=](ScsiCommand& cmd) {
      if (cmd.cdb[0] != 0x42) return false;
      std::vector<uint8_t> d(24, 0);
      d[3] = uint8_t(length);
      d[4] = cmd.cdb[3];
      d[8] = valid ? 0x80 : 0;
      std::copy(code.begin(), code.end(), d.begin() + 9);
      Answer(cmd, d);
      return true;
    };
  }
  // Keeps only the READ SUB-CHANNEL commands, in the order sent.
  static std::vector<keldev::RecordedCommand> SubChannelCommands(const std::string& drive) {
    std::vector<keldev::RecordedCommand> out;
    for (const auto& c : Recorded(drive))
      if (c.Opcode() == 0x42) out.push_back(c);
    return out;
  }
  static std::shared_ptr<DiscImage> coded_, plain_;
};
std::shared_ptr<DiscImage> Codes::coded_, Codes::plain_;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(Codes, CatalogueNumber) {
  const std::string catalog = coded_->catalog;
  ASSERT_EQ(catalog.size(), 13u);
  // Code bytes given as the numbers 0..9 are turned into digits, and bytes outside ASCII become
  // '?'. A length of 4 ends the answer inside the header, before byte 9.
  struct Row {
    const char* what;
    std::shared_ptr<DiscImage> disc;
    HookedDrive::Before hook;
    std::string want;
  } rows[] = {
      // The 13 digits of bytes 9..21; bytes 22 (zero) and 23 (the frame) are not part of it.
      {"the cue sheet's catalogue", coded_, nullptr, catalog},
      {"a disc without one", plain_, nullptr, ""},
      {"no disc", nullptr, nullptr, ""},
      {"all thirteen bytes zero", coded_, SubChannel(true, std::vector<uint8_t>(15, 0)), ""},
      {"zero digits, a frame byte after them", coded_, SubChannel(true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 42}),
       ""},
      {"digits as numbers", coded_, SubChannel(true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 0, 17}),
       "1234567890123"},
      {"not marked valid", coded_, SubChannel(false, Bytes("1234567890123")), ""},
      {"an answer that ends before the code", coded_, SubChannel(true, Bytes("1234567890123"), 4), ""},
      {"bytes outside ASCII", coded_, SubChannel(true, Bytes("12345678901\xE9\xFF")), "12345678901??"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = Open("mmc", row.disc);
    Hooks("mmc").SetHooks(row.hook);
    char out[16];
    // Fills the buffer with 'x' so the result must be terminated by the call itself for
    // std::string(out) to match.
    std::memset(out, 'x', sizeof out);
    drive->cd->Get_MediaCatalogNumber(out);
    EXPECT_EQ(std::string(out), row.want);
  }
}

// Each CDB reads a 24-byte answer (bytes 7 and 8 give 0018h) with the sub-Q bit 40h in byte 2 and
// format 02h (catalogue) or 03h (ISRC) in byte 3; the ISRC read puts track 2 in byte 6. On the
// atapi drive, LUN 2 adds 40h to byte 1, giving 42h.
TEST_F(Codes, SubChannelCommandsByClass) {
  struct Row {
    const char* drive;
    std::vector<uint8_t> catalogue, isrc;
  } rows[] = {
      {"mmc", {0x42, 0x02, 0x40, 0x02, 0, 0, 0, 0x00, 0x18, 0}, {0x42, 0x02, 0x40, 0x03, 0, 0, 2, 0x00, 0x18, 0}},
      // Command class 4 sends 12 bytes; LUN 2.
      {"atapi",
       {0x42, 0x42, 0x40, 0x02, 0, 0, 0, 0x00, 0x18, 0, 0, 0},
       {0x42, 0x42, 0x40, 0x03, 0, 0, 2, 0x00, 0x18, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.drive);
    auto drive = Open(row.drive, coded_);
    // Twelve ISRC characters plus the terminator.
    char catalogue[16], isrc[13];
    drive->cd->Get_MediaCatalogNumber(catalogue);
    drive->cd->Get_ISRC_Number(2, isrc);
    auto commands = SubChannelCommands(row.drive);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(CdbOf(commands[0]), row.catalogue);
    EXPECT_EQ(CdbOf(commands[1]), row.isrc);
    EXPECT_EQ(commands[0].dataLength, 24u);
    EXPECT_EQ(commands[1].dataLength, 24u);
    EXPECT_EQ(std::string(isrc), coded_->FindTrack(2)->isrc);
  }
}

TEST_F(Codes, IsrcTakesUpToThreeTries) {
  // Not marked valid twice, then the code.
  auto tries = std::make_shared<std::atomic<int>>(0);
  auto valid = SubChannel(true, Bytes("DEKEL2499999"));
  auto invalid = SubChannel(false, {});
  HookedDrive::Before lateCode = [=](ScsiCommand& cmd) {
    if (cmd.cdb[0] != 0x42) return false;
    return tries->fetch_add(1) < 2 ? invalid(cmd) : valid(cmd);
  };
  // A valid code ends the tries at once (one command); an empty, missing or all-zero code uses all
  // three.
  struct Row {
    const char* what;
    std::shared_ptr<DiscImage> disc;
    int track;
    HookedDrive::Before hook;
    std::string want;
    size_t commands;
  } rows[] = {
      {"a track with an ISRC", coded_, 1, nullptr, coded_->FindTrack(1)->isrc, 1},
      {"a track without one", plain_, 2, nullptr, "", 3},
      {"a track that is not there", coded_, 9, nullptr, "", 3},
      {"no disc", nullptr, 1, nullptr, "", 3},
      {"all twelve bytes zero", coded_, 1, SubChannel(true, std::vector<uint8_t>(12, 0)), "", 3},
      {"found at the third try", coded_, 3, lateCode, "DEKEL2499999", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = Open("mmc", row.disc);
    Hooks("mmc").SetHooks(row.hook);
    char out[13];
    std::memset(out, 'x', sizeof out);
    drive->cd->Get_ISRC_Number(row.track, out);
    EXPECT_EQ(std::string(out), row.want);
    auto commands = SubChannelCommands("mmc");
    EXPECT_EQ(commands.size(), row.commands);
    // Every try asks for the same track in CDB byte 6.
    for (const auto& c : commands) EXPECT_EQ(c.cdb[6], row.track);
  }
}

TEST_F(Codes, LastReadableAddress) {
  const auto& t = coded_->tracks;
  ASSERT_EQ(t.size(), 4u);
  // Last sector of the third audio track, taken as the end of the first session's audio.
  const int32_t endOfAudio = t[2].start + t[2].length - 1;  // the first session's audio run
  // An address 100 sectors past the first session's lead-out; the drive refuses it, and the
  // address passed in comes back unchanged.
  const int32_t inGap = coded_->sessions[0].leadout + 100;
  struct Row {
    const char* what;
    std::shared_ptr<DiscImage> disc;
    int32_t from, want;
  } rows[] = {
      {"from the first track", coded_, 100, endOfAudio},
      {"from the last audio track", coded_, t[2].start, endOfAudio},
      {"from the data track", coded_, t[3].start + 5, t[3].start + t[3].length - 1},
      {"from the gap between the sessions: the drive refuses", coded_, inGap, inGap},
      {"no disc", nullptr, 1234, 1234},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = Open("atapi", row.disc);
    CCDAdress from;
    from.SetHSG(row.from);
    EXPECT_EQ(drive->cd->GetLastReadableAddress(from).GetHSG(), row.want);
    auto commands = Recorded("atapi");
    ASSERT_EQ(commands.size(), 1u);
    const uint32_t f = uint32_t(row.from);
    // Opcode 25h with 40h in byte 1 for LUN 2, the starting address big-endian in bytes 2..5 and
    // 01h in byte 8; the answer is 8 bytes.
    EXPECT_EQ(CdbOf(commands[0]), (std::vector<uint8_t>{0x25, 0x40, uint8_t(f >> 24), uint8_t(f >> 16),
                                                        uint8_t(f >> 8), uint8_t(f), 0, 0, 0x01, 0}));
    EXPECT_EQ(commands[0].dataLength, 8u);
  }
}

}  // namespace
}  // namespace toct
