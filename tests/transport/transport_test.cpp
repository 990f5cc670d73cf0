// CDB builders and the command paths of the ASPI route.
#include <thread>
#include <vector>

#include "platform/os/kelos.h"
#include "transport_fixture.h"

namespace {

using kelt::StandInTest;

TEST(CdbBuilders, LunGoesIntoByteOneOfEveryCommand) {
  struct Case {
    const char* name;
    TCdb cdb;
    BYTE byte1;
    BYTE length;
  } cases[] = {
      {"INQUIRY", BuildInquiry(3), 0x60, 6},
      {"TEST UNIT READY", BuildTestUnitReady(3), 0x60, 6},
      {"MODE SENSE(6)", BuildModeSense6(3, 0x2A, 34), 0x60, 6},
      {"MODE SENSE(10)", BuildModeSense10(3, 0x2A, 34), 0x60, 10},
      {"NEC mode sense", BuildNECModeSense(3, 12), 0x68, 10},
      {"MODE SELECT(6) 12", BuildModeSelect6(3, 12), 0x60, 6},
      {"MODE SELECT(6) 15", BuildModeSelect6(3, 15), 0x70, 6},
      {"MODE SELECT(6) 16", BuildModeSelect6(3, 16), 0x70, 6},
      {"MODE SELECT(6) 20", BuildModeSelect6(3, 20), 0x70, 6},
      {"NEC mode select", BuildNECModeSelect(3, 12), 0x70, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cdb.bytes[1], c.byte1) << c.name;
    EXPECT_EQ(c.cdb.length, c.length) << c.name;
  }
}

TEST(CdbBuilders, FieldsAndAllocationLengths) {
  TCdb inquiry = BuildInquiry(0);
  EXPECT_EQ(inquiry.bytes[0], 0x12);
  EXPECT_EQ(inquiry.bytes[4], 36);
  // 300 does not fit the one-byte allocation length, so 300 & 0xFF = 44 is stored.
  TCdb sense6 = BuildModeSense6(0, 0x2A, 300);  // cut to the low 8 bits
  EXPECT_EQ(sense6.bytes[0], 0x1A);
  EXPECT_EQ(sense6.bytes[2], 0x2A);
  EXPECT_EQ(sense6.bytes[4], 300 & 0xFF);
  TCdb sense10 = BuildModeSense10(0, 0x2A, 0x1234);
  EXPECT_EQ(sense10.bytes[0], 0x5A);
  // For 0x1234 the test expects a high byte of 0 and a low byte of 0x34: only the low byte is
  // kept.
  EXPECT_EQ(sense10.bytes[7], 0);
  EXPECT_EQ(sense10.bytes[8], 0x34);
  TCdb nec = BuildNECModeSense(0, 12);
  EXPECT_EQ(nec.bytes[0], 0xCA);
  EXPECT_EQ(nec.bytes[2], 0x0F);
  EXPECT_EQ(nec.bytes[8], 12);
  TCdb select = BuildModeSelect6(0, 15);
  EXPECT_EQ(select.bytes[0], 0x15);
  EXPECT_EQ(select.bytes[4], 15);
  EXPECT_EQ(BuildNECModeSelect(0, 12).bytes[0], 0xC5);
  EXPECT_EQ(BuildNECModeSelect(0, 12).bytes[8], 12);
}

class AspiRoute : public StandInTest {
 protected:
  // Polls a started SRB until it is no longer pending; its final status.
  BYTE PollUntilDone(SRB_ExecSCSICmd& srb) {
    BYTE status;
    // A zero wait makes PollSRB return at once, so this loop spins until the SRB finishes.
    while ((status = PollSRB(&srb, event_, 0)) == SS_PENDING) {
    }
    return status;
  }
  void SetUp() override {
    // The adapter reports 6 targets and a 131072-byte limit; the hang drive stops answering at
    // sector 10, the slow drive reads at 0.05 speed, and target 4 is a changer.
    ASSERT_TRUE(kelt::UseDevices(
        "[adapter 0]\nidentifier = KELTEST\ntargets = 6\nmax-transfer = 131072\n"
        "[drive mmc]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\n"
        "[drive lun2]\nroute = aspi 0:1:2\npersonality = sony\nimage = disc.cue\n"
        "[drive hang]\nroute = aspi 0:2:0\npersonality = mmc\nimage = disc.cue\ntimeout-at = 10\n"
        "[drive slow]\nroute = aspi 0:3:0\npersonality = mmc\nimage = disc.cue\nslow = 0.05\n"
        "[changer juke]\nroute = aspi 0:4:0\nvendor = XSTORE\nslots = 4\n",
        folder_));
    ASSERT_EQ(LoadASPI(), 1);
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    CloseHandle(event_);
    // Restored here because SynchronousTimeOutAbortsAndSaysSo shortens the time-out.
    SetAspiTimeoutForTests(kAspiTimeoutMs);
    kelos::SetDebugOutputHook({});
    StandInTest::TearDown();
  }
  static std::vector<BYTE> ReadCdCdb(int lba, int count) {
    // READ CD for count raw sectors from lba, with the address in bytes 3 to 5 and the count in
    // byte 8 only, so count must stay below 256.
    return {0xBE, 0x04, 0, BYTE(lba >> 16), BYTE(lba >> 8), BYTE(lba), 0, 0, BYTE(count), 0xF0, 0, 0};
  }
  HANDLE event_ = nullptr;
};

TEST_F(AspiRoute, AdaptersAndDeviceTypes) {
  EXPECT_EQ(CheckASPI(), 1);
  EXPECT_EQ(g_nHostAdapters, 1);
  char manager[17], identifier[17];
  DWORD unique[4];
  ASSERT_EQ(HostAdapterInquiry(0, manager, identifier, unique), 1);
  EXPECT_STREQ(manager, "ASPI for WIN32  ");
  EXPECT_EQ(std::string(identifier).substr(0, 7), "KELTEST");
  // The unique parameters are read as little-endian DWORDs, so unique byte 3 (the target count, 6)
  // is the top byte of the first one.
  EXPECT_EQ(unique[0] >> 24, 6u);     // maximum targets, unique byte 3
  EXPECT_EQ(unique[1], 131072u);      // maximum transfer, unique bytes 4..7
  EXPECT_EQ(HostAdapterInquiry(1, manager, identifier, unique), 0);

  struct Case {
    int adapter, target, lun, type;
  } cases[] = {{0, 1, 0, 5}, {0, 1, 2, 5}, {0, 4, 0, 8}, {0, 5, 0, 31}, {0, 1, 1, 31}, {3, 0, 0, 31}};
  for (const auto& c : cases)
    EXPECT_EQ(GetDeviceType(c.adapter, c.target, c.lun), c.type)
        << c.adapter << ":" << c.target << ":" << c.lun;
}

TEST_F(AspiRoute, InquiryOfEachLun) {
  BYTE ansi = 0xFF;
  char vendor[9], product[17], revision[5];
  EXPECT_EQ(InquiryDevice(0, 1, 2, &ansi, vendor, product, revision, event_), 5);
  EXPECT_EQ(vendor, kelt::Padded(keldev::FindPersonality("sony")->vendor, 8));
  // Lun 5 of target 1 has no device, so the inquiry reports 31.
  EXPECT_EQ(InquiryDevice(0, 1, 5, &ansi, vendor, product, revision, event_), 31);
}

TEST_F(AspiRoute, AsynchronousReadMatchesTheImage) {
  const int lba = 170, count = 5;
  std::vector<BYTE> buffer(count * 2352), expected(count * 2352);
  for (int i = 0; i < count; ++i) ASSERT_TRUE(image_->ReadSector(lba + i, &expected[i * 2352]));
  auto cdb = ReadCdCdb(lba, count);
  SRB_ExecSCSICmd srb;
  FillExecSRB(0, 1, 0, kDirIn, cdb.data(), 12, buffer.data(), DWORD(buffer.size()), &srb, event_);
  // FillExecSRB adds SRB_EVENT_NOTIFY to the direction flag, because the handle given is an event.
  EXPECT_EQ(srb.SRB_Flags, kDirIn | SRB_EVENT_NOTIFY);
  SendSRB(&srb, event_);
  const BYTE status = PollUntilDone(srb);
  EXPECT_EQ(status, SS_COMP);
  EXPECT_EQ(buffer, expected);
}

TEST_F(AspiRoute, FailedReadLeavesSenseInTheSrb) {
  int past = image_->Leadout() + 10;
  auto cdb = ReadCdCdb(past, 1);
  std::vector<BYTE> buffer(2352);
  SRB_ExecSCSICmd srb;
  FillExecSRB(0, 1, 0, kDirIn, cdb.data(), 12, buffer.data(), 2352, &srb, event_);
  SendSRB(&srb, event_);
  const BYTE status = PollUntilDone(srb);
  EXPECT_EQ(status, SS_ERR);
  EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
  // Masking bit 7 leaves response code 0x70, fixed-format current sense.
  EXPECT_EQ(srb.SenseArea[0] & 0x7F, 0x70);
  EXPECT_EQ(srb.SenseArea[2] & 0x0F, 0x05);  // ILLEGAL REQUEST
  EXPECT_EQ(srb.SenseArea[12], 0x21);        // logical block address out of range
  // The synchronous path reports the same failure as 0.
  EXPECT_EQ(ExecSCSICommand(0, 1, 0, kDirIn, cdb.data(), 12, buffer.data(), 2352, event_), 0);
}

TEST_F(AspiRoute, AbortEndsAHungRead) {
  // Sectors 8 to 11 include sector 10, where the hang drive stops answering.
  auto cdb = ReadCdCdb(8, 4);  // touches the sector that never answers
  std::vector<BYTE> buffer(4 * 2352);
  SRB_ExecSCSICmd srb;
  FillExecSRB(0, 2, 0, kDirIn, cdb.data(), 12, buffer.data(), DWORD(buffer.size()), &srb, event_);
  SendSRB(&srb, event_);
  // One poll right after sending must still find the read pending, so the abort below hits a live
  // command.
  EXPECT_EQ(PollSRB(&srb, event_, 0), SS_PENDING);
  EXPECT_EQ(AbortSRB(&srb), 1);
  const BYTE status = PollUntilDone(srb);
  EXPECT_EQ(status, SS_ABORTED);
  // Nothing is left to abort now.
  EXPECT_EQ(AbortSRB(&srb), 0);
}

// Once a read's status says it is done, the SRB is the caller's again: an
// abort of it finds nothing to abort, however soon it comes.
TEST_F(AspiRoute, ACompletedReadIsNoLongerAborted) {
  auto cdb = ReadCdCdb(170, 1);
  std::vector<BYTE> buffer(2352);
  int accepted = 0;
  // 300 rounds give an abort that follows completion closely many chances to find the SRB still
  // held.
  for (int i = 0; i < 300; ++i) {
    SRB_ExecSCSICmd srb;
    FillExecSRB(0, 1, 0, kDirIn, cdb.data(), 12, buffer.data(), 2352, &srb, event_);
    SendSRB(&srb, event_);
    const BYTE status = PollUntilDone(srb);
    ASSERT_EQ(status, SS_COMP);
    // AbortSRB returns 1 only when it found a command to abort, so the sum must stay 0.
    accepted += AbortSRB(&srb);
  }
  EXPECT_EQ(accepted, 0);
}

TEST_F(AspiRoute, SynchronousTimeOutAbortsAndSaysSo) {
  std::string said;
  std::mutex m;
  // The hook collects every debug line; the mutex serialises writes to said with the read at the
  // end.
  kelos::SetDebugOutputHook([&](const char* text) {
    std::lock_guard<std::mutex> lock(m);
    said += text;
  });
  // A 200 ms time-out lets the hung read end the synchronous call quickly, with the one debug line
  // checked below.
  SetAspiTimeoutForTests(200);
  auto cdb = ReadCdCdb(8, 4);
  std::vector<BYTE> buffer(4 * 2352);
  EXPECT_EQ(ExecSCSICommand(0, 2, 0, kDirIn, cdb.data(), 12, buffer.data(), DWORD(buffer.size()), event_), 0);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(said, "Execute Timed out\n");
}

TEST_F(AspiRoute, DeviceThatDisappearsFailsTheCommand) {
  auto drive = keldev::Registry::Instance().FindDrive("slow");
  ASSERT_TRUE(drive);
  // At 0.05 speed, 20 sectors take seconds, so the detach 50 ms in lands during the read.
  auto cdb = ReadCdCdb(0, 20);  // 20 sectors at 0.05x take seconds
  std::vector<BYTE> buffer(20 * 2352);
  std::thread unplug([&] {
    Sleep(50);
    drive->Detach();
  });
  EXPECT_EQ(ExecSCSICommand(0, 3, 0, kDirIn, cdb.data(), 12, buffer.data(), DWORD(buffer.size()), event_), 0);
  // Joined before the unit-ready check, so the detach has surely happened.
  unplug.join();
  // The detached drive fails later commands as well.
  EXPECT_EQ(TestUnitReady(0, 3, 0, event_), 0);
}

TEST_F(AspiRoute, RequestsTheLayerRefuses) {
  BYTE cdb[6] = {0x00};
  // More data than the adapter can move, and a target that is not there.
  std::vector<BYTE> big(131072 + 2352);
  // 131072 + 2352 bytes is one sector over the adapter's max-transfer, so the layer refuses it.
  EXPECT_EQ(ExecSCSICommand(0, 1, 0, kDirIn, cdb, 6, big.data(), DWORD(big.size()), event_), 0);
  // With 6 targets the valid numbers are 0 to 5, so target 7 is refused.
  EXPECT_EQ(ExecSCSICommand(0, 7, 0, kDirNone, cdb, 6, nullptr, 0, event_), 0);
  // The refusals leave the drive at 0:1:0 usable.
  EXPECT_EQ(TestUnitReady(0, 1, 0, event_), 1);
}

}  // namespace
