// The same commands through both routes, ASPI address and drive letter, to
// stand-in drives: what comes back must be what the image holds.
#include <cstring>
#include <vector>

#include "devices/cdtext_packs.h"
#include "transport_fixture.h"

namespace {

using kelt::StandInTest;

struct Route {
  const char* name;
  bool letter;
};

void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

class BothRoutes : public StandInTest, public ::testing::WithParamInterface<Route> {
 protected:
  // Both routes are configured in every run; the parameter only chooses which of the three pairs
  // (mmc, toshiba, faulty) the tests reach.
  void SetUp() override {
    ASSERT_TRUE(kelt::UseDevices(
        "[drive mmc]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\n"
        "[drive toshiba]\nroute = aspi 0:2:0\npersonality = toshiba\nimage = disc.cue\n"
        "[drive mmcletter]\nroute = letter\npersonality = mmc\nimage = disc.cue\nmax-transfer = 98304\n"
        "[drive toshibaletter]\nroute = letter\npersonality = toshiba\nimage = disc.cue\n"
        "[drive faulty]\nroute = aspi 0:3:0\npersonality = mmc\nimage = disc.cue\n" + kFaults +
            "[drive faultyletter]\nroute = letter\npersonality = mmc\nimage = disc.cue\n" + kFaults,
        folder_));
    ASSERT_EQ(LoadASPI(), 1);
    // The three letter drives give no ASPI adapter, so exactly one adapter means only the
    // configured aspi drives are on it.
    ASSERT_EQ(g_nHostAdapters, 1);
    for (int i = 0; i < 3; ++i) {
      Drive& d = drives_[i];
      if (GetParam().letter) {
        // Letter drives get letters from d in configuration order: d mmcletter, e toshibaletter, f
        // faultyletter.
        char letter = char('d' + i);
        // Letter adapters are numbered after the ASPI adapters, and the target is the letter's
        // index: d gives adapter 1, target 3.
        d.adapter = g_nHostAdapters + i;
        d.target = letter - 'a';
        d.lun = 0;
        std::string path = std::string("\\\\.\\") + letter + ":";
        d.handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(d.handle, INVALID_HANDLE_VALUE) << path;
        ASSERT_TRUE(IsPassThroughAdapter(d.adapter));
      } else {
        d.adapter = 0;
        // ASPI targets 1, 2 and 3 are the mmc, toshiba and faulty entries of the configuration.
        d.target = 1 + i;
        d.lun = 0;
        // A manual-reset event, unsignalled, for the SRB's completion notice on this route.
        d.handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_FALSE(IsPassThroughAdapter(d.adapter));
      }
    }
  }
  void TearDown() override {
    for (auto& d : drives_) CloseHandle(d.handle);
    StandInTest::TearDown();
  }

  struct Drive {
    int adapter = 0, target = 0, lun = 0;
    HANDLE handle = nullptr;
  };
  int Exec(const Drive& d, BYTE flags, std::vector<BYTE> cdb, void* data, DWORD length) {
    // The CDB length is the vector's size, so 6, 10 and 12 byte commands all pass through this one
    // helper.
    return ExecSCSICommand(d.adapter, d.target, d.lun, flags, cdb.data(), BYTE(cdb.size()), data,
                           length, d.handle);
  }
  // Runs a read through the asynchronous trio; returns the final status.
  BYTE ReadAsync(const Drive& d, std::vector<BYTE> cdb, void* data, DWORD length, SRB_ExecSCSICmd& srb) {
    FillExecSRB(d.adapter, d.target, d.lun, kDirIn, cdb.data(), BYTE(cdb.size()), data, length, &srb,
                d.handle);
    SendSRB(&srb, d.handle);
    BYTE status;
    // PollSRB with a zero wait returns at once, so this loop spins until the status leaves
    // SS_PENDING.
    while ((status = PollSRB(&srb, d.handle, 0)) == SS_PENDING) {
    }
    return status;
  }
  std::vector<BYTE> Expected(int lba, int count) {
    // One 2352-byte raw sector per block: count 3 gives 7056 bytes.
    std::vector<BYTE> out(size_t(count) * 2352);
    // Each sector is read from the image itself, so a failed read there fails the test as well.
    for (int i = 0; i < count; ++i) EXPECT_TRUE(image_->ReadSector(lba + i, &out[size_t(i) * 2352]));
    return out;
  }
  // Every second audio read of drives_[2] comes back one sector short; a
  // read touching sector 301 needed retries.
  static inline const std::string kFaults = "short-read-every = 2\nrecovered-errors = 301\n";
  // Index 0 is the mmc drive, 1 the toshiba drive, 2 the faulty drive, on either route.
  Drive drives_[3];
};

TEST_P(BothRoutes, Inquiry) {
  const char* names[2] = {"mmc", "toshiba"};
  for (int i = 0; i < 2; ++i) {
    const keldev::Personality* p = keldev::FindPersonality(names[i]);
    BYTE ansi = 0xFF;
    char vendor[9], product[17], revision[5];
    // Type 5 is the CD/DVD peripheral type; both personalities must report it on both routes.
    EXPECT_EQ(InquiryDevice(drives_[i].adapter, drives_[i].target, 0, &ansi, vendor, product, revision,
                            drives_[i].handle),
              5);
    // The C strings from InquiryDevice are compared with the personality's text padded with spaces
    // to the field width.
    EXPECT_EQ(vendor, kelt::Padded(p->vendor, 8));
    EXPECT_EQ(product, kelt::Padded(p->product, 16));
    EXPECT_EQ(ansi, p->ansiVersion);
  }
}

TEST_P(BothRoutes, StandardTableOfContents) {
  std::vector<BYTE> toc(804);
  // READ TOC (0x43) format 0 with allocation length 0x0324 = 804 bytes: a 4-byte header plus 100
  // descriptors of 8 bytes.
  ASSERT_EQ(Exec(drives_[0], kDirIn, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, toc.data(), 804), 1);
  const auto& tracks = image_->tracks;
  EXPECT_EQ(toc[2], tracks.front().number);
  EXPECT_EQ(toc[3], tracks.back().number);
  auto be32 = [](const BYTE* p) { return int32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]); };
  for (size_t i = 0; i < tracks.size(); ++i) {
    const BYTE* desc = &toc[4 + 8 * i];
    EXPECT_EQ(desc[2], tracks[i].number);
    EXPECT_EQ(desc[1] & 0x0F, tracks[i].control);
    // The start address is a big-endian logical block address because the MSF bit in byte 1 is
    // clear.
    EXPECT_EQ(be32(desc + 4), tracks[i].start);
  }
  // The lead-out descriptor follows the last track's descriptor and carries track number 0xAA.
  const BYTE* leadout = &toc[4 + 8 * tracks.size()];
  EXPECT_EQ(leadout[2], 0xAA);
  EXPECT_EQ(be32(leadout + 4), image_->Leadout());
}

TEST_P(BothRoutes, FullTableOfContents) {
  BYTE header[4] = {};
  // A 4-byte first read only fetches the header, whose length field counts the bytes after itself;
  // hence the + 2 for the total.
  ASSERT_EQ(Exec(drives_[0], kDirIn, {0x43, 0x02, 0x02, 0, 0, 0, 0, 0, 4, 0}, header, 4), 1);
  int size = (header[0] << 8 | header[1]) + 2;
  // One spare byte beyond the reported size is allocated.
  std::vector<BYTE> full(size_t(size) + 1);
  ASSERT_EQ(Exec(drives_[0], kDirIn, {0x43, 0x02, 0x02, 0, 0, 0, 0, BYTE(size >> 8), BYTE(size), 0},
                 full.data(), DWORD(size)),
            1);
  int first = -1, last = -1, leadout = -1, seen = 0;
  // Full TOC descriptors are 11 bytes from offset 4; the bound stops before a partial descriptor
  // at the end.
  for (int at = 4; at + 11 <= size; at += 11) {
    const BYTE* d = &full[size_t(at)];
    // Minutes, seconds and frames become a block address at 75 frames a second, less the 150-frame
    // offset: 00:02:00 gives 150 - 150 = 0.
    int pos = d[8] * 4500 + d[9] * 75 + d[10] - 150;
    // Point 0xA0 holds the first track number in its minute byte, 0xA1 the last, and 0xA2 the
    // lead-out position.
    if (d[3] == 0xA0) first = d[8];
    if (d[3] == 0xA1) last = d[8];
    if (d[3] == 0xA2) leadout = pos;
    if (d[3] >= 1 && d[3] <= 99) {
      const keldev::ImageTrack* t = image_->FindTrack(d[3]);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(pos, t->start) << int(d[3]);
      ++seen;
    }
  }
  EXPECT_EQ(first, image_->tracks.front().number);
  EXPECT_EQ(last, image_->tracks.back().number);
  EXPECT_EQ(leadout, image_->Leadout());
  EXPECT_EQ(seen, int(image_->tracks.size()));
}

TEST_P(BothRoutes, CdTextPacksAreTheImagesWithValidCrcs) {
  BYTE header[4] = {};
  // Format 5 returns the CD-TEXT packs; the header gives the length as in the full TOC.
  ASSERT_EQ(Exec(drives_[0], kDirIn, {0x43, 0, 0x05, 0, 0, 0, 0, 0, 4, 0}, header, 4), 1);
  int size = (header[0] << 8 | header[1]) + 2;
  // After the 4-byte header the data must be whole 18-byte packs.
  ASSERT_EQ((size - 4) % 18, 0);
  std::vector<BYTE> all(static_cast<size_t>(size));
  ASSERT_EQ(Exec(drives_[0], kDirIn, {0x43, 0, 0x05, 0, 0, 0, 0, BYTE(size >> 8), BYTE(size), 0},
                 all.data(), DWORD(size)),
            1);
  size_t packs = size_t(size - 4) / 18;
  ASSERT_EQ(packs, image_->cdtextPacks.size());
  for (size_t i = 0; i < packs; ++i) {
    keldev::CdTextPack pack;
    std::memcpy(pack.data(), &all[4 + 18 * i], 18);
    // Each pack carries its own CRC, which must be valid as well as equal to the image's pack.
    EXPECT_TRUE(keldev::PackCrcValid(pack)) << i;
    EXPECT_EQ(pack, image_->cdtextPacks[i]) << i;
  }
}

TEST_P(BothRoutes, ReadCdMatchesTheImage) {
  const int lba = 300, count = 7;
  std::vector<BYTE> buffer(count * 2352);
  // READ CD (0xBE) of 7 sectors from block 300; byte 9 = 0xF0 asks for whole 2352-byte sectors.
  ASSERT_EQ(Exec(drives_[0], kDirIn, {0xBE, 0x04, 0, BYTE(lba >> 16), BYTE(lba >> 8), BYTE(lba), 0, 0, count, 0xF0, 0, 0},
                 buffer.data(), DWORD(buffer.size())),
            1);
  EXPECT_EQ(buffer, Expected(lba, count));
}

TEST_P(BothRoutes, Read10AfterModeSelect) {
  const Drive& toshiba = drives_[1];
  const int lba = 400, count = 3;
  // READ(10) of 3 blocks from 400; its block size comes from the drive's current mode, so it fails
  // until the mode select below.
  std::vector<BYTE> read10 = {0x28, 0, 0, BYTE(lba >> 16), BYTE(lba >> 8), BYTE(lba), 0, 0, count, 0};
  std::vector<BYTE> buffer(count * 2352);
  SRB_ExecSCSICmd srb;
  // Audio needs the density switch first; until then the drive refuses it
  // and says why in its sense data, through either route.
  EXPECT_EQ(ReadAsync(toshiba, read10, buffer.data(), DWORD(buffer.size()), srb), SS_ERR);
  // Sense key 5 is ILLEGAL REQUEST; the additional sense code in byte 12 gives the reason.
  EXPECT_EQ(srb.SenseArea[2] & 0x0F, 0x05);
  EXPECT_EQ(srb.SenseArea[12], 0x64);

  // A 4-byte mode header whose last byte says an 8-byte block descriptor follows; the descriptor
  // holds the density byte 0x82 and a block length of 0x000930 = 2352.
  BYTE list[12] = {0, 0, 0, 8, 0x82, 0, 0, 0, 0, 0x00, 0x09, 0x30};
  ASSERT_EQ(ModeSelect6(toshiba.adapter, toshiba.target, 0, list, 12, toshiba.handle), 1);
  ASSERT_EQ(ReadAsync(toshiba, read10, buffer.data(), DWORD(buffer.size()), srb), SS_COMP);
  EXPECT_EQ(buffer, Expected(lba, count));
}

TEST_P(BothRoutes, SenseOfAFailingRead) {
  // Two blocks past the lead-out, so the drive must reject the address.
  int past = image_->Leadout() + 2;
  std::vector<BYTE> buffer(2352);
  SRB_ExecSCSICmd srb;
  EXPECT_EQ(ReadAsync(drives_[0], {0xBE, 0x04, 0, BYTE(past >> 16), BYTE(past >> 8), BYTE(past), 0, 0, 1, 0xF0, 0, 0},
                      buffer.data(), 2352, srb),
            SS_ERR);
  EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
  EXPECT_EQ(srb.SenseArea[2] & 0x0F, 0x05);
  // Sense code 0x21 is the logical block address out of range.
  EXPECT_EQ(srb.SenseArea[12], 0x21);
}

// An audio read that moved less than its block failed, whatever its status
// says: the end of the buffer holds old bytes. A recovered error with all
// the data is the drive's word that the data is good; a short answer to
// another command is the device's to give.
TEST_P(BothRoutes, AShortAudioReadFailsAShortAnswerDoesNot) {
  // The faulty drive: every second audio read is one sector short, and any read touching sector
  // 301 reports a recovered error.
  const Drive& d = drives_[2];
  struct Step {
    const char* what;
    int lba;
    bool shortened;   // the drive leaves out the last sector
    bool recovered;   // the read touches sector 301
    BYTE status;
    BYTE haStat;
  } steps[] = {
      {"whole, recovered", 300, false, true, SS_ERR, HASTAT_OK},
      {"short, recovered", 300, true, true, SS_ERR, HASTAT_DO_DU},
      {"whole", 400, false, false, SS_COMP, HASTAT_OK},
      {"short", 400, true, false, SS_ERR, HASTAT_DO_DU},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The buffer is filled with 0xEE first, so bytes the drive did not write stay visible after
    // the read.
    std::vector<BYTE> buffer(3 * 2352, 0xEE);
    SRB_ExecSCSICmd srb;
    const int lba = step.lba;
    EXPECT_EQ(ReadAsync(d, {0xBE, 0x04, 0, BYTE(lba >> 16), BYTE(lba >> 8), BYTE(lba), 0, 0, 3, 0xF0, 0, 0},
                        buffer.data(), DWORD(buffer.size()), srb),
              step.status);
    EXPECT_EQ(srb.SRB_HaStat, step.haStat);
    EXPECT_EQ(srb.SRB_TargStat, step.recovered ? STATUS_CHKCOND : STATUS_GOOD);
    EXPECT_EQ(srb.SenseArea[2] & 0x0F, step.recovered ? 0x01 : 0x00);
    if (step.recovered) {
      // Sense code 0x17 with qualifier 0x01: data recovered with retries, the fault kFaults sets
      // up for sector 301.
      EXPECT_EQ(srb.SenseArea[12], 0x17);
      EXPECT_EQ(srb.SenseArea[13], 0x01);
    }
    const auto want = Expected(lba, 3);
    // A short read moves two of the three sectors, so the first 4704 bytes must match and the rest
    // must still be 0xEE.
    const size_t good = step.shortened ? 2 * 2352 : 3 * 2352;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + long(good), want.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + long(good), buffer.end(), [](BYTE b) { return b == 0xEE; }));
  }
  // The synchronous path fails the short read as well (the next read is the
  // fifth: whole; the sixth short).
  std::vector<BYTE> buffer(3 * 2352);
  // READ CD of 3 sectors from block 0x01F4 = 500, away from sector 301, so only the short-read
  // rule applies.
  std::vector<BYTE> read = {0xBE, 0x04, 0, 0, 1, 0xF4, 0, 0, 3, 0xF0, 0, 0};
  // The four reads above were the first four audio reads of this drive; this is the fifth and
  // whole, so 1.
  EXPECT_EQ(Exec(d, kDirIn, read, buffer.data(), DWORD(buffer.size())), 1);
  // The sixth read is short, so the synchronous path returns 0.
  EXPECT_EQ(Exec(d, kDirIn, read, buffer.data(), DWORD(buffer.size())), 0);
  // INQUIRY answers its 36 bytes into a larger buffer: that is no failure.
  std::vector<BYTE> inquiry(96, 0xEE);
  // INQUIRY is not an audio read, so a 36-byte answer into a 96-byte buffer still returns 1.
  EXPECT_EQ(Exec(d, kDirIn, {0x12, 0, 0, 0, 96, 0}, inquiry.data(), DWORD(inquiry.size())), 1);
  EXPECT_EQ(inquiry[0], 0x05);
  SRB_ExecSCSICmd srb;
  FillExecSRB(d.adapter, d.target, d.lun, kDirIn, std::vector<BYTE>{0x12, 0, 0, 0, 96, 0}.data(), 6, inquiry.data(),
              DWORD(inquiry.size()), &srb, d.handle);
  SendSRB(&srb, d.handle);
  BYTE status;
  while ((status = PollSRB(&srb, d.handle, 0)) == SS_PENDING) {
  }
  // The same INQUIRY through the asynchronous path must complete with host status OK, not
  // underrun.
  EXPECT_EQ(status, SS_COMP);
  EXPECT_EQ(srb.SRB_HaStat, HASTAT_OK);
}

// A physical device does not let go of a command it holds, so each command
// reaches the device with the time-out its caller waits for: 12 s for an
// audio read, 180 s for any other command.
TEST_P(BothRoutes, CommandsCarryTheTimeOutOfTheirBound) {
  auto standIn = keldev::Registry::Instance().FindDrive(GetParam().letter ? "mmcletter" : "mmc");
  // Cleared first so only the three commands below are counted.
  standIn->ClearRecorded();
  std::vector<BYTE> buffer(3 * 2352);
  SRB_ExecSCSICmd srb;
  // READ CD of 3 sectors from block 0x012C = 300 on the mmc drive, which has no faults.
  ASSERT_EQ(ReadAsync(drives_[0], {0xBE, 0x04, 0, 0, 1, 0x2C, 0, 0, 3, 0xF0, 0, 0}, buffer.data(),
                      DWORD(buffer.size()), srb),
            SS_COMP);
  BYTE inquiry[36];
  ASSERT_EQ(Exec(drives_[0], kDirIn, {0x12, 0, 0, 0, 36, 0}, inquiry, sizeof inquiry), 1);
  BYTE toc[804];
  ASSERT_EQ(Exec(drives_[0], kDirIn, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, toc, sizeof toc), 1);
  const auto recorded = standIn->RecordedCommands();
  // Three commands sent, three recorded: no command is split or repeated on either route.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].timeoutMs, 12000u) << "the audio read";
  EXPECT_EQ(recorded[1].timeoutMs, 180000u) << "INQUIRY";
  EXPECT_EQ(recorded[2].timeoutMs, 180000u) << "READ TOC";
}

// Two instances, named "aspi" and "letter" by the third argument so test names show the route.
INSTANTIATE_TEST_SUITE_P(Transport, BothRoutes,
                         ::testing::Values(Route{"aspi", false}, Route{"letter", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class LetterRoute : public StandInTest {};

TEST_F(LetterRoute, DriveLettersAndCapabilities) {
  // Two letter drives, d with a disc and a 98304-byte transfer limit, and e without a disc.
  ASSERT_TRUE(kelt::UseDevices(
      "[drive a]\nroute = letter\npersonality = mmc\nimage = disc.cue\nmax-transfer = 98304\n"
      "[drive b]\nroute = letter\npersonality = atapi\nimage = none\n",
      folder_));
  char list[64];
  DWORD n = GetLogicalDriveStringsA(sizeof list, list);
  // Three roots of 4 characters each ("C:\" and its terminator) make 12; the final extra
  // terminator makes 13 with the call's returned count excluding it.
  ASSERT_EQ(n, 12u);
  EXPECT_EQ(std::string(list, n + 1), std::string("C:\\\0D:\\\0E:\\\0\0", 13));
  // A 4-byte buffer is too small, so the call returns the 13 bytes it would need.
  EXPECT_EQ(GetLogicalDriveStringsA(4, list), 13u);  // too small: the size needed
  EXPECT_EQ(GetDriveTypeA("C:\\"), UINT(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeA("d:\\"), UINT(DRIVE_CDROM));
  EXPECT_EQ(GetDriveTypeA("E:\\"), UINT(DRIVE_CDROM));
  // f is past the configured letters and so has no root.
  EXPECT_EQ(GetDriveTypeA("f:\\"), UINT(DRIVE_NO_ROOT_DIR));

  EXPECT_EQ(CreateFileA("\\\\.\\f:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("\\\\.\\c:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("d:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // Letters are matched without regard to case: "D:" opens the same drive as "d:".
  HANDLE d = CreateFileA("\\\\.\\D:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(d, INVALID_HANDLE_VALUE);
  int max = 0;
  EXPECT_EQ(GetMaxTransferLength(d, &max), 1);
  // The limit is the drive's max-transfer value from the configuration.
  EXPECT_EQ(max, 98304);

  // A malformed request never reaches the device.
  SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER req{};
  req.spt.Length = 12;
  req.spt.CdbLength = 6;
  DWORD returned = 0;
  // A pass-through request with only these two fields set must be refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(DeviceIoControl(d, IOCTL_SCSI_PASS_THROUGH_DIRECT, &req, sizeof req, &req, sizeof req, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // An unknown control code is refused as well.
  EXPECT_FALSE(DeviceIoControl(d, 0x12345, &req, sizeof req, &req, sizeof req, &returned, nullptr));
  EXPECT_EQ(GetMaxTransferLength(INVALID_HANDLE_VALUE, &max), 0);

  // A drive whose check condition fails the command: status 2 counts as failure.
  HANDLE e = CreateFileA("\\\\.\\e:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(e, INVALID_HANDLE_VALUE);
  // With only letter drives LoadASPI returns 0, and letter adapters are numbered from 0: d is
  // adapter 0, e adapter 1.
  ASSERT_EQ(LoadASPI(), 0);  // no ASPI adapter at all
  // The drive without a disc answers with a check condition, which TestUnitReady turns into 0.
  EXPECT_EQ(TestUnitReady(1, 'e' - 'a', 0, e), 0);  // no disc
  EXPECT_EQ(TestUnitReady(0, 'd' - 'a', 0, d), 1);
  // The device goes away: the call fails instead of hanging.
  keldev::Registry::Instance().FindDrive("a")->Detach();
  // After Detach the same handle's command returns 0 rather than waiting on a device that is gone.
  EXPECT_EQ(TestUnitReady(0, 'd' - 'a', 0, d), 0);
  CloseHandle(d);
  CloseHandle(e);
}

}  // namespace
