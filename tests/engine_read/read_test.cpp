// Audio reads of every command class against stand-in drives of the matching
// personality: the command bytes that reach the drive, and the audio that
// comes back.
#include <algorithm>
#include <vector>

#include "engine/errors.h"
#include "platform/os/kelos.h"
#include "tests/support/drive_fixture.h"

namespace {

class AudioRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("read");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 2;
    options.seconds = {6, 4};
    image_ = kelt::MakeDisc(options);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  // Resets the tick-count bias after each test, so the shifted clock of the timeout test does not
  // carry into later tests.
  void TearDown() override { kelos::SetTickCountBias(0); }

  // One stand-in per personality on adapter 0, target = its index.
  static void UseEveryPersonality(const std::string& extra = "") {
    std::string config = "[adapter 0]\nmax-transfer = 131072\n";
    const auto& all = keldev::Personalities();
    // Personality i is routed at target i % 8 and LUN i / 8; for example, index 10 becomes aspi
    // 0:2:1. InfoFor must split the index the same way, and extra is appended to every drive
    // section.
    for (size_t i = 0; i < all.size(); ++i)
      config += "[drive " + all[i].name + "]\nroute = aspi 0:" + std::to_string(i % 8) + ":" +
                std::to_string(i / 8) + "\npersonality = " + all[i].name + "\nimage = disc.cue\n" + extra;
    kelt::UseStandIns(config, folder_);
  }
  static TDriveInfo InfoFor(size_t index) {
    const auto& p = keldev::Personalities()[index];
    return kelt::MakeDriveInfo(0, int(index % 8), int(index / 8), kelt::TypeForClass(p.intendedClass));
  }
  static std::vector<uint8_t> ImageAudio(int lba, int count) {
    std::vector<uint8_t> out(size_t(count) * 2352);
    // Sectors are 2352 bytes and read back to back from the image; any sector the image cannot
    // read fails the expectation.
    for (int i = 0; i < count; ++i) EXPECT_TRUE(image_->ReadSector(lba + i, &out[size_t(i) * 2352]));
    return out;
  }
  // Reads through the drive object as the extraction engines do.
  static bool Read(CSCSICD& drive, int lba, int count, bool c2, std::vector<uint8_t>& buffer) {
    // Sized at 2646 bytes per sector, 2352 audio bytes plus 294 C2 bytes, so one buffer fits both
    // modes; zero-filled before each read.
    buffer.assign(size_t(count) * 2646, 0);
    CCDAdress start;
    start.SetHSG(lba);
    drive.ReadCDDA(start, count, buffer.data(), c2 ? 1 : 0);
    // Polls until WaitCDDA(0) reports completion; only then is Lasterror() read for the outcome.
    while (!drive.WaitCDDA(0)) {
    }
    return drive.Lasterror() == 0;
  }

  static std::string folder_;
  static std::shared_ptr<keldev::DiscImage> image_;
};
std::string AudioRead::folder_;
std::shared_ptr<keldev::DiscImage> AudioRead::image_;

// The read command that each class must send for 9 sectors at 0x012345.
std::vector<uint8_t> ExpectedReadCdb(int commandClass, int lun, bool c2) {
  const uint8_t L = uint8_t(lun << 5);
  switch (commandClass) {
    case 0:
    case 3:
    case 5:
      return {0x28, L, 0, 0x01, 0x23, 0x45, 0, 0, 9, 0};
    case 2:
      return {0xD4, L, 0, 0x01, 0x23, 0x45, 0, 0, 9, 0};
    case 7:
      return {0xD4, L, 0, 0x01, 0x23, 0x45, 0, 0, 0, 9, 0, 0};
    case 1:
    case 6:
    case 8:
      return {0xD8, L, 0, 0x01, 0x23, 0x45, 0, 0, 0, 9, uint8_t(c2 ? 0x04 : 0x00), 0};
    default:
      return {0xBE, uint8_t(L | 0x04), 0, 0x01, 0x23, 0x45, 0, 0, 9, uint8_t(c2 ? 0xF2 : 0xF0), 0, 0};
  }
}

// For classes outside this list, a C2 request still transfers 2352 bytes per sector.
bool ClassHasC2(int c) { return c == 1 || c == 4 || c == 6 || c == 8 || c == 9 || c == 10; }

TEST_F(AudioRead, EveryCommandClassReadsTheImage) {
  UseEveryPersonality();
  const auto& all = keldev::Personalities();
  std::vector<bool> classesSeen(kCommandClassCount, false);
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& p = all[i];
    classesSeen[size_t(p.intendedClass)] = true;
    auto standIn = keldev::Registry::Instance().FindDrive(p.name);
    ASSERT_TRUE(standIn) << p.name;
    TDriveInfo info = InfoFor(i);
    CSCSICD drive(info);
    for (bool c2 : {false, true}) {
      SCOPED_TRACE(p.name + (c2 ? " with C2" : " without C2"));
      // Each pass prepares again, because the previous pass ended with FinishCDDA.
      drive.PrepareCDDA();
      ASSERT_EQ(drive.Lasterror(), 0);
      // The command bytes, recorded by the drive.
      standIn->ClearRecorded();
      std::vector<uint8_t> buffer;
      Read(drive, 0x012345, 9, c2, buffer);  // past the disc: only the bytes matter here
      auto recorded = standIn->RecordedCommands();
      ASSERT_FALSE(recorded.empty());
      const auto& cmd = recorded.back();
      EXPECT_EQ(std::vector<uint8_t>(cmd.cdb, cmd.cdb + cmd.cdbLength), ExpectedReadCdb(p.intendedClass, int(i / 8), c2));
      const bool withC2 = c2 && ClassHasC2(p.intendedClass);
      // With C2 this is 9 × 2646 = 23814 bytes; without C2 it is 9 × 2352 = 21168.
      EXPECT_EQ(cmd.dataLength, 9u * (withC2 ? 2646u : 2352u));

      // The audio, sorted into CD order. A drive of a C2 class that has no
      // C2 pointers refuses the request.
      const int lba = 200, count = 6;
      // FinishCDDA is still called here, so the next pass starts from a finished state.
      if (withC2 && !p.c2) {
        EXPECT_FALSE(Read(drive, lba, count, c2, buffer));
        drive.FinishCDDA();
        continue;
      }
      ASSERT_TRUE(Read(drive, lba, count, c2, buffer));
      // Sectors lie back to back at the transfer size, with 294 C2 bytes after each 2352 audio
      // bytes.
      const size_t stride = withC2 ? 2646 : 2352;
      std::vector<uint8_t> audio(size_t(count) * 2352);
      for (int s = 0; s < count; ++s) {
        std::copy_n(&buffer[size_t(s) * stride], 2352, &audio[size_t(s) * 2352]);
        if (withC2) {  // a clean disc has no C2 bits set
          EXPECT_TRUE(std::all_of(&buffer[size_t(s) * stride + 2352], &buffer[size_t(s) * stride + 2646],
                                  [](uint8_t b) { return b == 0; }));
        }
      }
      // 2352 / 4 = 588 four-byte stereo frames per sector; sorting applies the drive type's byte
      // and channel order before the comparison with the image.
      drive.SortWaveData(reinterpret_cast<DWORD*>(audio.data()), count * 588);
      EXPECT_EQ(audio, ImageAudio(lba, count));
      drive.FinishCDDA();
      EXPECT_EQ(drive.Lasterror(), 0);
    }
  }
  // Fails for every class that had no personality, since its command and audio checks above never
  // ran.
  for (int c = 0; c < kCommandClassCount; ++c) EXPECT_TRUE(classesSeen[size_t(c)]) << "no personality of class " << c;
}

// LBA 300000 is 0x0493E0 and 27 sectors is 0x1B, so the transfer is 27 × 2646 = 71442 bytes.
TEST_F(AudioRead, LongReadOnClassFourWithC2) {
  UseEveryPersonality();
  size_t atapi = 0;
  while (keldev::Personalities()[atapi].intendedClass != 4) ++atapi;
  auto standIn = keldev::Registry::Instance().FindDrive(keldev::Personalities()[atapi].name);
  TDriveInfo info = InfoFor(atapi);
  info.LUN = 0;
  CSCSICD drive(info);
  standIn->ClearRecorded();
  std::vector<uint8_t> buffer(27 * 2646);
  CCDAdress start;
  start.SetHSG(300000);
  drive.ReadCDDA(start, 27, buffer.data(), 1);
  while (!drive.WaitCDDA(0)) {
  }
  // The read lies past the disc; only its command is checked, not its result.
  drive.Lasterror();
  auto recorded = standIn->RecordedCommands();
  ASSERT_FALSE(recorded.empty());
  auto cmd = recorded.back();
  std::vector<uint8_t> expected = {0xBE, 0x04, 0x00, 0x04, 0x93, 0xE0, 0x00, 0x00, 0x1B, 0xF2, 0x00, 0x00};
  // A personality at index 8 or above sits on a nonzero LUN, whose bits go into the top of byte 1.
  if (atapi / 8) expected[1] |= uint8_t((atapi / 8) << 5);
  EXPECT_EQ(std::vector<uint8_t>(cmd.cdb, cmd.cdb + 12), expected);
  EXPECT_EQ(cmd.dataLength, 71442u);
}

TEST_F(AudioRead, FailedReadKeepsSenseAndErrorSector) {
  kelt::UseStandIns("[drive bad]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\nread-errors = 305\n", folder_);
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  std::vector<uint8_t> buffer;
  // Before any failure there is nothing to report.
  EXPECT_TRUE(Read(drive, 100, 4, false, buffer));
  TSenseInfo none = drive.GetLastSenseInfo();
  // The first 19 sense bytes must all be zero.
  EXPECT_TRUE(std::all_of(none.Data, none.Data + 19, [](uint8_t b) { return b == 0; }));

  CCDAdress start;
  start.SetHSG(300);
  buffer.assign(10 * 2352, 0);
  // Sectors 300 to 309 include the failing sector 305.
  drive.ReadCDDA(start, 10, buffer.data(), 0);
  while (!drive.WaitCDDA(0)) {
  }
  // The error address must be read before Lasterror(), because that call clears it, as the next
  // two checks show.
  EXPECT_EQ(drive.GetErrorAdress().GetHSG(), 305);
  EXPECT_EQ(drive.Lasterror(), ERR_SCSI_COMMAND);
  EXPECT_EQ(drive.GetErrorAdress().GetHSG(), 0);  // the code is cleared now
  TSenseInfo sense = drive.GetLastSenseInfo();
  EXPECT_EQ(sense.SenseKey(), 0x03);  // MEDIUM ERROR
  EXPECT_EQ(sense.ASC(), 0x11);
  // The sense Information field holds the failing LBA.
  EXPECT_EQ(sense.Information(), 305u);
  EXPECT_TRUE(std::all_of(sense.Data + 14, sense.Data + 19, [](uint8_t b) { return b == 0; }));
  // A second fetch returns all zeros: the saved sense is handed out only once.
  TSenseInfo again = drive.GetLastSenseInfo();
  EXPECT_TRUE(std::all_of(again.Data, again.Data + 19, [](uint8_t b) { return b == 0; }));
}

TEST_F(AudioRead, RequestSenseOfADriveWithoutDisc) {
  // With no disc in the drive, the table of contents reports zero tracks and the disc name is
  // empty.
  kelt::UseStandIns("[drive empty]\nroute = aspi 0:1:0\npersonality = mmc\nimage = none\n", folder_);
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  EXPECT_EQ(drive.ReadMaxTracks(), 0);
  EXPECT_STREQ(drive.GetCDName(), "");
  TSenseInfo sense = drive.GetSense();
  EXPECT_EQ(sense.SenseKey(), 0x02);  // NOT READY
  EXPECT_EQ(sense.ASC(), 0x3A);       // medium not present
  // Byte 18 of the returned sense must be zero.
  EXPECT_EQ(sense.Data[18], 0);
}

TEST_F(AudioRead, PendingReadTimesOutByTickDistance) {
  kelt::UseStandIns("[drive hang]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\ntimeout-at = 50\n", folder_);
  TDriveInfo info = kelt::MakeDriveInfo(0, 1, 0);
  CSCSICD drive(info);
  // The bias shifts the tick count. A pending read times out when the distance from its start
  // exceeds somewhere between 11000 and 12500 ticks. In the wrap cases, the start lies 3000 ticks
  // before 2^32, and the later tick wraps through zero, yet the distance is still 12500 or 5000.
  struct Case {
    const char* name;
    DWORD startBias;
    DWORD laterBias;
    bool timedOut;
  } cases[] = {
      {"well inside", 0, 11000, false},
      {"past 12 s", 0, 12500, true},
      {"past 12 s across the wrap", 0xFFFFFFFFu - 3000, 0xFFFFFFFFu - 3000 + 12500, true},
      {"inside across the wrap", 0xFFFFFFFFu - 3000, 0xFFFFFFFFu - 3000 + 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelos::SetTickCountBias(c.startBias);
    std::vector<uint8_t> buffer(4 * 2352);
    CCDAdress start;
    start.SetHSG(48);
    drive.ReadCDDA(start, 4, buffer.data(), 0);
    // Right after the start, the hung read is still pending.
    EXPECT_EQ(drive.WaitCDDA(1), 0);
    kelos::SetTickCountBias(c.laterBias);
    int done = drive.WaitCDDA(0);
    EXPECT_EQ(done, c.timedOut ? 1 : 0);
    if (c.timedOut) {
      EXPECT_EQ(drive.Lasterror(), ERR_READ_TIMEOUT);
    } else {
      // End the hung read before the next case.
      kelos::SetTickCountBias(c.laterBias + 20000);
      // The bias now lies 20000 past the later tick, for example 25000 ticks after the start in
      // the wrap-inside case, so the hung read ends by timing out.
      EXPECT_EQ(drive.WaitCDDA(0), 1);
      EXPECT_EQ(drive.Lasterror(), ERR_READ_TIMEOUT);
    }
  }
}

// For classes 0, 2 and 5, a prepare followed by a finish must send exactly two MODE SELECT
// commands (opcode 0x15 or 0xC5): one switches to audio and one restores the drive's setting.
TEST_F(AudioRead, ModeSwitchIsRestoredAfterTheCopy) {
  UseEveryPersonality();
  const auto& all = keldev::Personalities();
  for (size_t i = 0; i < all.size(); ++i) {
    const int c = all[i].intendedClass;
    if (c != 0 && c != 2 && c != 5) continue;
    SCOPED_TRACE(all[i].name);
    auto standIn = keldev::Registry::Instance().FindDrive(all[i].name);
    TDriveInfo info = InfoFor(i);
    CSCSICD drive(info);
    standIn->ClearRecorded();
    drive.PrepareCDDA();
    drive.FinishCDDA();
    EXPECT_EQ(drive.Lasterror(), 0);
    std::vector<std::vector<uint8_t>> selects;
    for (const auto& r : standIn->RecordedCommands())
      if (r.Opcode() == 0x15 || r.Opcode() == 0xC5) selects.push_back(r.dataOut);
    ASSERT_EQ(selects.size(), 2u);
    if (c == 2) {
      // The NEC audio bit is set for the copy and put back as it was (clear).
      EXPECT_EQ(selects[0][6] & 0x20, 0x20);
      EXPECT_EQ(selects[1][6] & 0x20, 0x00);
    } else {
      // Byte 4 holds the density code, and bytes 10 and 11 hold the block length big-endian.
      EXPECT_EQ(selects[0][4], 0x82);                    // audio density for the copy
      EXPECT_EQ(selects[0][10] << 8 | selects[0][11], 2352);
      EXPECT_EQ(selects[1][0], 0);                       // the saved data, length byte cleared
      EXPECT_NE(selects[1][4], 0x82);                    // the drive's own density again
    }
    if (c == 5) {
      // The class 5 parameter list is 15 bytes long.
      EXPECT_EQ(selects[0].size(), 15u);
    }
  }
}

// Frame 01 02 03 04. Type 8 swaps the bytes of each 16-bit sample (02 01 04 03) and, with
// SwapChannels set, also swaps the samples (04 03 02 01). Type 21 only swaps the channels.
TEST(SortWaveData, ByteSwapAndChannelSwap) {
  struct Case {
    int type;
    int swapChannels;
    uint8_t out[4];
  } cases[] = {
      {8, 1, {0x04, 0x03, 0x02, 0x01}},   // PHILIPS, class 3: bytes and channels
      {8, 0, {0x02, 0x01, 0x04, 0x03}},
      {21, 1, {0x03, 0x04, 0x01, 0x02}},  // MMC: channels only
      {21, 0, {0x01, 0x02, 0x03, 0x04}},
  };
  kelt::DropStandIns();
  for (const auto& c : cases) {
    TDriveInfo info = kelt::MakeDriveInfo(0, 0, 0, c.type);
    info.SwapChannels = c.swapChannels;
    CSCSICD drive(info);  // nothing at that address: only sorting is used
    uint8_t frame[4] = {0x01, 0x02, 0x03, 0x04};
    DWORD value;
    std::memcpy(&value, frame, 4);
    drive.SortWaveData(&value, 1);
    std::memcpy(frame, &value, 4);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 4), std::vector<uint8_t>(c.out, c.out + 4)) << c.type;
  }
}

// Types -1, 22 and 1 << 20 lie outside the drive-type table. Each step then reports
// ERR_SCSI_COMMAND, and WaitCDDA returns 1 at once.
TEST(StoredType, OutsideTheTableFailsInsteadOfIndexing) {
  kelt::DropStandIns();
  for (int type : {-1, 22, 1 << 20}) {
    TDriveInfo info = kelt::MakeDriveInfo(0, 0, 0, type);
    CSCSICD drive(info);
    drive.PrepareCDDA();
    EXPECT_EQ(drive.Lasterror(), ERR_SCSI_COMMAND) << type;
    uint8_t buffer[2352];
    CCDAdress start;
    start.SetHSG(0);
    drive.ReadCDDA(start, 1, buffer, 0);
    EXPECT_EQ(drive.WaitCDDA(0), 1);
    EXPECT_EQ(drive.Lasterror(), ERR_SCSI_COMMAND) << type;
    drive.FinishCDDA();
    EXPECT_EQ(drive.Lasterror(), ERR_SCSI_COMMAND) << type;
  }
}

}  // namespace
