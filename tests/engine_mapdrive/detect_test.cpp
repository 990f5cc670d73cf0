// Detection over stand-in drives through both routes: which devices are
// listed, in which order, with which type and record, and how the adapter
// tables and the 34 slots are filled.
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "devices/standin_drive.h"
#include "engine/mapinfo.h"
#include "mapdrive_fixture.h"

#include "tests/support/registry_access.h"

namespace {

// Answers INQUIRY with the given byte 0 and refuses everything else.
class FixedInquiryDevice : public kelscsi::ScsiDevice {
 public:
  // Byte 0 is returned as the first INQUIRY byte, so one class covers every qualifier and device
  // type that the detection test feeds it.
  explicit FixedInquiryDevice(uint8_t byte0) : byte0_(byte0) {}
  void Execute(kelscsi::ScsiCommand& cmd, const std::atomic<bool>*) override {
    // Any opcode other than INQUIRY gets ILLEGAL REQUEST sense, so detection learns nothing else
    // from this device and only byte 0 decides whether it is listed.
    if (cmd.cdb[0] != 0x12) {
      kelscsi::SetSense(cmd, kelscsi::kIllegalRequest, 0x20, 0x00);
      return;
    }
    // Standard INQUIRY layout: bit 7 of byte 1 marks removable media, bytes 2 and 3 give version
    // and response format, and byte 4 is the additional length, 31, making 36 bytes in all.
    // Vendor, product and revision fill bytes 8 to 35.
    uint8_t data[36] = {byte0_, 0x80, 0x02, 0x02, 31};
    std::memcpy(data + 8, "FAKE    DEVICE          1.00", 28);
    // Copies no more than the host asked for and reports the rest as residue. A 96-byte request
    // gets 36 bytes and a residue of 60; a 5-byte request gets 5 bytes and none.
    uint32_t n = std::min<uint32_t>(cmd.dataLength, sizeof data);
    std::memcpy(cmd.data, data, n);
    cmd.residue = cmd.dataLength - n;
  }
  uint32_t MaxTransferLength() const override { return 65536; }
  std::string Name() const override { return "fake"; }
  bool StandIn() const override { return true; }

 private:
  uint8_t byte0_;
};

using kelt::Field;
using kelt::MapDriveTest;

// What detection should make of each personality besides its command class.
const std::map<std::string, int> kOldTocOf = {
    {"toshiba", 0}, {"toshnew", 0},  {"sony", 0},         {"nec", 1},          {"philips", 1},
    {"philips2000", 1}, {"atapi", 0}, {"ricoh", 1},       {"matshita", 1},     {"plextor", 0},
    {"plextor4x", 0},   {"plextorw4012", 0}, {"cyberdrv", 0}, {"mmc", 0},
};

// Every personality appears twice: once at ASPI target i of adapter 0 with a two-track image, and
// once as a letter drive without one. All ASPI drives must come first, in target order, then the
// letter drives. So index i < n is personality i by ASPI, and i >= n is personality i - n by
// letter.
TEST_F(MapDriveTest, EveryPersonalityThroughBothRoutes) {
  keldev::SampleDiscOptions disc;
  disc.folder = folder_;
  disc.tracks = 2;
  disc.seconds = {2, 2};
  kelt::MakeDisc(disc);
  const auto& personalities = keldev::Personalities();
  // Sixteen targets are scanned on adapter 0, one for each personality at target i.
  std::string config = "[adapter 0]\ntargets = 16\n";
  for (size_t i = 0; i < personalities.size(); ++i) {
    const std::string& p = personalities[i].name;
    config += "[drive a" + p + "]\nroute = aspi 0:" + std::to_string(i) + ":0\npersonality = " + p +
              "\nimage = disc.cue\n";
    config += "[drive l" + p + "]\nroute = letter\npersonality = " + p + "\n";
  }
  kelt::UseStandIns(config, folder_);
  ASSERT_EQ(g_nHostAdapters, 1);

  CMapDrive list;
  const int n = static_cast<int>(personalities.size());
  ASSERT_EQ(list.GetMaxDrives(), 2 * n);
  CMapInfo map;
  for (int i = 0; i < 2 * n; ++i) {
    const bool letter = i >= n;
    const keldev::Personality& p = personalities[static_cast<size_t>(i % n)];
    SCOPED_TRACE(p.name + (letter ? " by letter" : " by ASPI"));
    // Stops at once when a personality has no kOldTocOf entry, before at() below is reached.
    ASSERT_EQ(kOldTocOf.count(p.name), 1u) << "no expectation for this personality";
    const TDriveInfo& d = list.GetInfo(i);
    // Type holds the raw drive type; GetTypMapping turns it back into the command class that the
    // personality was built to show.
    EXPECT_EQ(map.GetTypMapping(d.Type), p.intendedClass);
    EXPECT_EQ(d.ReadStandardTOC, kOldTocOf.at(p.name));
    EXPECT_EQ(std::string(d.VendorID), Field(p.vendor, 8));
    EXPECT_EQ(std::string(d.ProductID), Field(p.product, 16));
    // Letter drives follow the one ASPI adapter, so the k-th letter drive has adapter 1 + k. Its
    // ID is its letter counted from 'a', the first being 'd' (3). Letters get Mode 0 and ASPI
    // drives Mode 2. A class-4 letter drive reads 26 sectors, every other drive 27.
    if (letter) {
      EXPECT_EQ(d.HostadapterNumber, 1 + (i - n));
      EXPECT_EQ(d.ID, 'd' + (i - n) - 'a');
      EXPECT_EQ(d.Mode, 0);
      EXPECT_EQ(d.MaxSektors, p.intendedClass == 4 ? 26 : 27);
    } else {
      EXPECT_EQ(d.HostadapterNumber, 0);
      EXPECT_EQ(d.ID, i);
      EXPECT_EQ(d.Mode, 2);
      EXPECT_EQ(d.MaxSektors, 27);
    }
    // The remaining fields are the values detection writes for each drive, whatever the route or
    // personality.
    EXPECT_EQ(d.LUN, 0);
    EXPECT_EQ(d.SynchSektors, 3);
    EXPECT_EQ(d.Speed, 0);
    EXPECT_EQ(d.PerformDATest, 1);
    EXPECT_EQ(d.SpinUpMode, 2);
    EXPECT_EQ(d.SpinUpTime, 5);
    EXPECT_EQ(d.Reserved, 0);
    EXPECT_EQ(d.UseC2ErrorInfo, 0);
    EXPECT_EQ(d.SpinDown, 0);
    EXPECT_EQ(d.SwapChannels, 0);
    EXPECT_EQ(d.UseParanoidMode, 0);
    EXPECT_EQ(d.MaximumTries, 20);
    EXPECT_EQ(d.MinimumTries, 5);
    EXPECT_EQ(d.CDTextMode, 1);
    EXPECT_EQ(d.ExtendedTOCFormat, 0);
  }
}

// An ATAPI personality must be typed without the capability page. So neither MODE SENSE(10) (5Ah)
// nor MODE SENSE(6) (1Ah) may show in the recorded commands of either drive.
TEST_F(MapDriveTest, AtapiDriveGetsNoModeSense) {
  kelt::UseStandIns("[drive a]\nroute = aspi 0:0:0\npersonality = atapi\n"
                    "[drive l]\nroute = letter\npersonality = atapi\n",
                    folder_);
  CMapDrive list;
  ASSERT_EQ(list.GetMaxDrives(), 2);
  for (const char* name : {"a", "l"}) {
    SCOPED_TRACE(name);
    for (const auto& c : keldev::Registry::Instance().FindDrive(name)->RecordedCommands())
      EXPECT_TRUE(c.Opcode() != 0x5A && c.Opcode() != 0x1A) << "opcode " << int(c.Opcode());
  }
}

// The changer at 1:0:0 holds slots and bays but is not listed as a drive itself, so three entries
// remain, ordered by adapter then target. The expected types are the raw values for the plextor,
// mmc and toshiba personalities.
TEST_F(MapDriveTest, ChangerDrivesAreListedAndTheChangerIsNot) {
  kelt::UseStandIns("[adapter 1]\nidentifier = JUKEBUS\n"
                    "[drive solo]\nroute = aspi 0:3:0\npersonality = plextor\n"
                    "[drive bay1]\nroute = aspi 1:1:0\npersonality = mmc\n"
                    "[drive bay2]\nroute = aspi 1:2:0\npersonality = toshiba\n"
                    "[changer jb]\nroute = aspi 1:0:0\nslots = 4\ndrives = bay1,bay2\n",
                    folder_);
  ASSERT_EQ(g_nHostAdapters, 2);
  CMapDrive list;
  ASSERT_EQ(list.GetMaxDrives(), 3);
  struct Expected {
    int adapter, target, type;
  } expected[] = {{0, 3, 7}, {1, 1, 21}, {1, 2, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.GetInfo(i).HostadapterNumber, expected[i].adapter) << i;
    EXPECT_EQ(list.GetInfo(i).ID, expected[i].target) << i;
    EXPECT_EQ(list.GetInfo(i).Type, expected[i].type) << i;
  }
}

// Byte 0 holds the peripheral qualifier in bits 5-7 and the device type in bits 0-4. Only 05h and
// 04h, with qualifier 0, are taken. 25h and 24h carry qualifier 1, 08h and 00h are other types,
// and 7Fh is qualifier 3 with type 1Fh.
TEST_F(MapDriveTest, OnlyCdRomAndWriteOnceDevicesWithoutQualifierAreTaken) {
  struct Case {
    uint8_t byte0;
    bool taken;
  } cases[] = {{0x05, true}, {0x04, true}, {0x25, false}, {0x24, false}, {0x08, false},
               {0x00, false}, {0x7F, false}};
  // Empties the registry, then places seven fake devices at targets 0 to 6 of adapter 0. The
  // device table is rescanned and ASPI reloaded so that detection sees the fakes.
  keldev::Registry::Instance().LoadText("", folder_);
  for (int t = 0; t < int(std::size(cases)); ++t)
    keldev::RegistryAccess::Add("fake" + std::to_string(t), {0, t, 0},
                                std::make_shared<FixedInquiryDevice>(cases[t].byte0));
  kelscsi::DeviceTable::Instance().Rescan();
  LoadASPI();
  CMapDrive list;
  std::set<int> listed;
  // Collects the listed target IDs; a case counts as taken exactly when its target index is among
  // them.
  for (int i = 0; i < list.GetMaxDrives(); ++i) listed.insert(list.GetInfo(i).ID);
  for (int t = 0; t < int(std::size(cases)); ++t)
    EXPECT_EQ(listed.count(t) == 1, cases[t].taken) << "byte 0 = " << std::hex << int(cases[t].byte0);
}

// Adapter 0 reports 0 targets and so gets the 8-target scan, which reaches t7. Adapter 1 reports
// 2, so 'beyond' at target 2 is never asked. Adapter 3, identified as FastCDMP, is passed over
// entirely.
TEST_F(MapDriveTest, AdapterTablesAndTargetsScanned) {
  kelt::UseStandIns("[adapter 0]\ntargets = 0\nmax-transfer = 65536\n"
                    "[adapter 1]\ntargets = 2\nmax-transfer = 32768\n"
                    "[adapter 2]\nmax-transfer = 2000\n"
                    "[adapter 3]\nidentifier = FastCDMP\n"
                    "[drive t7]\nroute = aspi 0:7:0\n"
                    "[drive lun5]\nroute = aspi 0:2:5\n"
                    "[drive half]\nroute = aspi 1:1:0\n"
                    "[drive tiny]\nroute = aspi 2:0:0\n"
                    "[drive skipped]\nroute = aspi 3:0:0\n",
                    folder_);
  // A drive at a target that its adapter does not report is not looked for.
  keldev::RegistryAccess::Add("beyond", {1, 2, 0}, std::make_shared<FixedInquiryDevice>(0x05));
  kelscsi::DeviceTable::Instance().Rescan();
  ASSERT_EQ(g_nHostAdapters, 4);
  CMapDrive list;
  // Drives come out ordered by target within an adapter, so lun5 at target 2 precedes t7 at target
  // 7. Sectors follow the transfer size: 65536 / 2352 gives 27 and 32768 / 2352 gives 13. 2000,
  // below one 2352-byte sector, gives 26.
  struct Expected {
    int adapter, target, lun, sectors;
  } expected[] = {{0, 2, 5, 27}, {0, 7, 0, 27}, {1, 1, 0, 13}, {2, 0, 0, 26}};
  ASSERT_EQ(list.GetMaxDrives(), int(std::size(expected)));
  for (int i = 0; i < list.GetMaxDrives(); ++i) {
    const TDriveInfo& d = list.GetInfo(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(d.HostadapterNumber, expected[i].adapter);
    EXPECT_EQ(d.ID, expected[i].target);
    EXPECT_EQ(d.LUN, expected[i].lun);
    EXPECT_EQ(d.MaxSektors, expected[i].sectors);
  }
  EXPECT_EQ(list.GetMaximumHostAdapterTargets(0), 8);  // 0 reported: 8 scanned
  EXPECT_EQ(list.GetMaximumHostAdapterTargets(1), 2);
  EXPECT_EQ(list.GetSupportedHostAdapterMemory(1), 32768);
  EXPECT_EQ(list.GetSupportedHostAdapterMemory(3), 0);  // the skipped adapter keeps its entry
  EXPECT_EQ(list.GetMaxSektors(0), 27);
  EXPECT_EQ(list.GetMaxSektors(1), 13);
  // The count taken from the table for adapter 2 is 2000 / 2352 = 0, even though its drive was
  // given 26.
  EXPECT_EQ(list.GetMaxSektors(2), 0);
  // Indexes outside the adapter range read as -1.
  EXPECT_EQ(list.GetSupportedHostAdapterMemory(4), -1);
  EXPECT_EQ(list.GetSupportedHostAdapterMemory(-1), -1);
  list.SetSupportedHostAdapterMemory(4, 1);  // not an ASPI adapter: ignored
  list.SetMaximumHostAdapterTargets(0, 3);
  EXPECT_EQ(list.GetMaximumHostAdapterTargets(0), 3);
  // The count stays 4 although adapter 3 was skipped.
  EXPECT_EQ(list.GetMaxHostAdapters(), 4);
}

// Letter drives are numbered as adapters after the last ASPI adapter: with none they start at 0,
// and after one ASPI adapter they start at 1. Under the Windows 95 platform no letter drives are
// listed, only the ASPI drive.
TEST_F(MapDriveTest, LetterDrivesAreNumberedFromTheAspiCount) {
  struct Case {
    const char* name;
    DWORD platform;
    bool aspiDrive;
    std::vector<int> adapters;  // of the listed drives, in order
  } cases[] = {
      {"NtWithoutAspi", VER_PLATFORM_WIN32_NT, false, {0, 1}},
      {"NtWithOneAdapter", VER_PLATFORM_WIN32_NT, true, {0, 1, 2}},
      {"Win95ListsNoLetters", VER_PLATFORM_WIN32_WINDOWS, true, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Major version 5 for NT and 4 for the Windows 95 platform; the fixture's TearDown clears the
    // override.
    kelos::SetVersionOverride(c.platform, c.platform == VER_PLATFORM_WIN32_NT ? 5 : 4, 0);
    std::string config = "[drive l1]\nroute = letter\npersonality = mmc\nmax-transfer = 32768\n"
                         "[drive l2]\nroute = letter\npersonality = atapi\n";
    if (c.aspiDrive) config += "[drive a]\nroute = aspi 0:1:0\npersonality = sony\n";
    kelt::UseStandIns(config, folder_);
    CMapDrive list;
    ASSERT_EQ(list.GetMaxDrives(), int(c.adapters.size()));
    for (int i = 0; i < list.GetMaxDrives(); ++i)
      EXPECT_EQ(list.GetInfo(i).HostadapterNumber, c.adapters[size_t(i)]) << i;
    if (c.platform == VER_PLATFORM_WIN32_NT) {
      // The letter drives follow the ASPI drive when there is one, so l1 sits at index 1 in that
      // case and at index 0 otherwise.
      const TDriveInfo& l1 = list.GetInfo(c.aspiDrive ? 1 : 0);
      EXPECT_EQ(l1.ID, 'd' - 'a');
      EXPECT_EQ(l1.MaxSektors, 13);  // from the letter's maximum transfer
      EXPECT_EQ(list.GetInfo(c.aspiDrive ? 2 : 1).ID, 'e' - 'a');
    }
  }
}

TEST_F(MapDriveTest, NothingBeyondThe34TableSlots) {
  // 32 ASPI adapters leave two slots for letter drives.
  std::string config = "[adapter 31]\ntargets = 1\n"
                       "[drive last]\nroute = aspi 31:0:0\n";
  // Four letter drives with limits of 32768 + 2352 * i bytes; only l0 and l1 fit, in slots 32 and
  // 33.
  for (int i = 0; i < 4; ++i)
    config += "[drive l" + std::to_string(i) + "]\nroute = letter\nmax-transfer = " +
              std::to_string(32768 + 2352 * i) + "\n";
  kelt::UseStandIns(config, folder_);
  // Declaring adapter 31 makes 32 adapters, numbered 0 to 31.
  ASSERT_EQ(g_nHostAdapters, 32);
  CMapDrive list;
  ASSERT_EQ(list.GetMaxDrives(), 3);
  EXPECT_EQ(list.GetInfo(0).HostadapterNumber, 31);
  EXPECT_EQ(list.GetInfo(1).HostadapterNumber, 32);
  EXPECT_EQ(list.GetInfo(2).HostadapterNumber, 33);
  // Slot 33 holds l1, whose 35120 bytes give 35120 / 2352 = 14 sectors.
  EXPECT_EQ(list.GetInfo(2).MaxSektors, 14);
  EXPECT_EQ(list.GetMaxSektors(33), 14);
  // Slot 34 lies past the 34-entry table and reads as 0.
  EXPECT_EQ(list.GetMaxSektors(34), 0);
}

TEST_F(MapDriveTest, ResetReplacesTheList) {
  kelt::UseStandIns("[drive a]\nroute = aspi 0:0:0\n", folder_);
  // Built from a null path, the list does no detection and starts empty. Each Reset detects anew
  // and replaces the list, so two Resets still give one drive, not two.
  CMapDrive list(0);
  EXPECT_EQ(list.GetMaxDrives(), 0);
  list.Reset();
  list.Reset();
  EXPECT_EQ(list.GetMaxDrives(), 1);
}

// AppendInfo adds at the end. GetInfoEx gives the first entry for -1 and returns 0 for an index
// past the end. DeleteInfo ignores indexes out of range and closes the gap that a removed entry
// leaves.
TEST_F(MapDriveTest, ListEditing) {
  CMapDrive list(0);
  for (int i = 0; i < 3; ++i) list.AppendInfo(kelt::MakeDriveInfo(0, i, 0));
  TDriveInfo* out = nullptr;
  ASSERT_EQ(list.GetInfoEx(-1, out), 1);
  EXPECT_EQ(out->ID, 0);
  EXPECT_EQ(list.GetInfoEx(3, out), 0);

  TDriveInfo changed = kelt::MakeDriveInfo(2, 9, 1);
  list.SetInfo(1, changed);
  // SetInfo replaces the whole record byte for byte and leaves the neighbouring records alone.
  EXPECT_EQ(std::memcmp(&list.GetInfo(1), &changed, sizeof changed), 0);
  EXPECT_EQ(list.GetInfo(2).ID, 2);

  list.DeleteInfo(3);
  list.DeleteInfo(-1);
  EXPECT_EQ(list.GetMaxDrives(), 3);
  list.DeleteInfo(1);
  ASSERT_EQ(list.GetMaxDrives(), 2);
  EXPECT_EQ(list.GetInfo(0).ID, 0);
  EXPECT_EQ(list.GetInfo(1).ID, 2);
  list.DeleteInfo(0);
  list.DeleteInfo(0);
  EXPECT_EQ(list.GetMaxDrives(), 0);
  list.AppendInfo(changed);
  EXPECT_EQ(list.GetInfo(0).ID, 9);
}

}  // namespace
