// The drive records in section "Settings": the round trip through the
// engine's drive list, the checks of stored values, and the counts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/aspi.h"
#include "engine/mapdrive.h"
#include "tests/app_settings/app_fixture.h"

namespace {

using kat::HasMessage;
using kelsettings::Messages;

// The drive list as the engine sees it with two ASPI host adapters.
class DriveListTest : public kat::StoreTest {
 protected:
  // Each test sees two host adapters through the engine's global count, so the save and load cover
  // adapters 0 and 1. Zeroed slots start every test with no visible and no busy slot.
  void SetUp() override {
    kat::StoreTest::SetUp();
    savedAdapters_ = g_nHostAdapters;
    g_nHostAdapters = 2;
    std::memset(slots_, 0, sizeof slots_);
  }
  // Restores the global count so tests that run later see the count they started with.
  void TearDown() override {
    g_nHostAdapters = savedAdapters_;
    kat::StoreTest::TearDown();
  }
  // Every field that is not stored is left at zero by the memset, so a whole-record memcmp after a
  // load also covers Reserved and Padding. Type 21 and 20 sectors with 4 synchronising sectors are
  // in range, as the cases below show. The names passed in must fit their arrays with the
  // terminator, since strcpy does not check.
  static TDriveInfo Drive(int id, const char* vendor, const char* product) {
    TDriveInfo d;
    std::memset(&d, 0, sizeof d);
    d.ID = id;
    d.LUN = 1;
    d.HostadapterNumber = 1;
    d.Type = 21;
    d.MaxSektors = 20;
    d.SynchSektors = 4;
    d.Mode = 1;
    std::strcpy(d.VendorID, vendor);
    std::strcpy(d.ProductID, product);
    d.Speed = 705600;
    d.PerformDATest = 2;
    d.SpinUpMode = 1;
    d.SpinUpTime = 9;
    d.UseC2ErrorInfo = 1;
    d.SpinDown = 1;
    d.SwapChannels = 1;
    d.UseParanoidMode = 1;
    d.MaximumTries = 8;
    d.MinimumTries = 3;
    d.CDTextMode = 0;
    d.ReadStandardTOC = 0;
    d.ExtendedTOCFormat = 2;
    return d;
  }
  // Loads the stored list as start-up does.
  void Load(CMapDrive& map, Messages* messages = nullptr, int disableSpeed = 0) {
    // The stored visibility lands in slots_. A nonzero disableSpeed sets every loaded speed to 0.
    kelsettings::LoadDriveList(map, slots_, disableSpeed, messages);
  }
  // Stores one drive written field by field, after `tweak` changed it.
  void StoreOneDrive(const std::function<void(TDriveInfo&)>& tweak) {
    // Each call rewrites MaxDrives as 1 and the Drive0 keys, so the next load sees only this
    // drive. Slot 0 is made visible so the saved slot is not all zero.
    CMapDrive map(0);
    TDriveInfo d = Drive(0, "PLEXTOR ", "CD-ROM PX-40TS");
    tweak(d);
    map.AppendInfo(d);
    slots_[0].Visible = 1;
    kelsettings::SaveDriveList(map, slots_);
  }

  // Filled by Load; SetUp zeroes it, and some tests overwrite it before a load to show that the
  // load wrote it.
  TDriveSlot slots_[kDriveSlotCount];
  int savedAdapters_ = 0;
};

}  // namespace

// Reserved and Padding are set nonzero to show that they are not stored. The second product ID
// ends in a two-byte UTF-8 character. Slot 0 has both members set to 1; after the load only
// Visible is 1, so Busy is not kept.
TEST_F(DriveListTest, DrivesAndAdaptersSurviveSaveAndLoad) {
  {
    CMapDrive map(0);
    map.SetSupportedHostAdapterMemory(0, 131072);
    map.SetMaximumHostAdapterTargets(0, 16);
    map.SetSupportedHostAdapterMemory(1, 32768);
    map.SetMaximumHostAdapterTargets(1, 7);
    TDriveInfo a = Drive(3, "PLEXTOR ", "CD-ROM PX-40TS");
    a.Reserved = 77;  // not stored
    a.Padding[0] = 0x55;
    map.AppendInfo(a);
    map.AppendInfo(Drive(5, "TEAC", "CD-532E\xC3\xA4"));
    slots_[0] = {1, 1};
    slots_[1] = {0, 0};
    kelsettings::SaveDriveList(map, slots_);
  }
  // Flushes the store to its file and drops the in-memory copy, so everything below is read from
  // the file.
  Restart();
  // Filling the slots with 0xFF makes any slot value that the load did not write show up as a
  // failure.
  std::memset(slots_, 0xFF, sizeof slots_);
  EXPECT_EQ(kelsettings::StoredMaxDrives(), 2);
  EXPECT_EQ(kelsettings::StoredMaxHostAdapters(), 2);
  CMapDrive map(0);
  Messages messages;
  Load(map, &messages);
  // The streamed messages[0] is evaluated only when the expectation fails, that is, when the
  // vector is not empty.
  EXPECT_TRUE(messages.empty()) << messages[0];
  ASSERT_EQ(map.GetMaxDrives(), 2);
  TDriveInfo a = Drive(3, "PLEXTOR ", "CD-ROM PX-40TS");
  TDriveInfo b = Drive(5, "TEAC", "CD-532E\xC3\xA4");
  EXPECT_EQ(std::memcmp(&map.GetInfo(0), &a, sizeof a), 0) << "Reserved and padding load as 0";
  EXPECT_EQ(std::memcmp(&map.GetInfo(1), &b, sizeof b), 0);
  EXPECT_EQ(slots_[0].Visible, 1u);
  EXPECT_EQ(slots_[0].Busy, 0u);
  EXPECT_EQ(slots_[1].Visible, 0u);
  EXPECT_EQ(slots_[1].Busy, 0u);
  EXPECT_EQ(map.GetSupportedHostAdapterMemory(0), 131072);
  EXPECT_EQ(map.GetMaximumHostAdapterTargets(0), 16);
  EXPECT_EQ(map.GetSupportedHostAdapterMemory(1), 32768);
  EXPECT_EQ(map.GetMaximumHostAdapterTargets(1), 7);
  // The UTF-8 bytes are written to the store text unchanged.
  EXPECT_NE(StoreText().find("\"Drive1ProductID\"=\"CD-532E\xC3\xA4\""), std::string::npos);
}

// Only the two counts are stored, so every key of drive 0 is missing. The defaults are Mode 2, 27
// sectors, 3 synchronising sectors and a visible slot. Adapter 1 gets 65536 bytes of memory and 8
// targets.
TEST_F(DriveListTest, MissingDriveKeysGiveTheirDefaults) {
  WriteSettingsSection("\"MaxHostAdapters\"=dword:00000002\n\"MaxDrives\"=dword:00000001\n");
  CMapDrive map(0);
  Load(map);
  ASSERT_EQ(map.GetMaxDrives(), 1);
  const TDriveInfo& d = map.GetInfo(0);
  EXPECT_STREQ(d.ProductID, "");
  EXPECT_EQ(d.Mode, 2);
  EXPECT_EQ(d.MaxSektors, 27);
  EXPECT_EQ(d.SynchSektors, 3);
  EXPECT_EQ(d.Type, 1);
  EXPECT_EQ(d.PerformDATest, 1);
  EXPECT_EQ(d.SpinUpMode, 2);
  EXPECT_EQ(d.SpinUpTime, 5);
  EXPECT_EQ(d.MaximumTries, 20);
  EXPECT_EQ(d.MinimumTries, 5);
  EXPECT_EQ(d.CDTextMode, 1);
  EXPECT_EQ(d.ReadStandardTOC, 1);
  EXPECT_EQ(slots_[0].Visible, 1u);
  EXPECT_EQ(map.GetSupportedHostAdapterMemory(1), 65536);
  EXPECT_EQ(map.GetMaximumHostAdapterTargets(1), 8);
}

// The cases are consistent with these rules. Type 21 is kept, while 22 and -1 become 1. Sectors
// outside 2 to 27 become 26, but 1 is kept in mode 0. A synchronising count not below the maximum
// becomes 3, or 1 when the maximum is 2. The maximum is corrected first, so 99/26 gives 26/3.
TEST_F(DriveListTest, StoredValuesOutOfRangeAreCorrected) {
  struct Case {
    const char* what;
    std::function<void(TDriveInfo&)> stored;
    std::function<bool(const TDriveInfo&)> loaded;
    const char* message;  // a word of the message, or null for none
  } cases[] = {
      {"clean", [](TDriveInfo&) {}, [](const TDriveInfo& d) { return d.MaxSektors == 20; }, nullptr},
      {"type 22", [](TDriveInfo& d) { d.Type = 22; }, [](const TDriveInfo& d) { return d.Type == 1; }, "type"},
      {"type -1", [](TDriveInfo& d) { d.Type = -1; }, [](const TDriveInfo& d) { return d.Type == 1; }, "type"},
      {"sectors 0", [](TDriveInfo& d) { d.MaxSektors = 0; }, [](const TDriveInfo& d) { return d.MaxSektors == 26; },
       "sectors per read"},
      {"sectors -5", [](TDriveInfo& d) { d.MaxSektors = -5; },
       [](const TDriveInfo& d) { return d.MaxSektors == 26; }, "sectors per read"},
      {"sectors 40", [](TDriveInfo& d) { d.MaxSektors = 40; },
       [](const TDriveInfo& d) { return d.MaxSektors == 26; }, "sectors per read"},
      {"sectors 27", [](TDriveInfo& d) { d.MaxSektors = 27; },
       [](const TDriveInfo& d) { return d.MaxSektors == 27 && d.SynchSektors == 4; }, nullptr},
      {"one sector in synchronising mode", [](TDriveInfo& d) { d.Mode = 1, d.MaxSektors = 1; },
       [](const TDriveInfo& d) { return d.MaxSektors == 26; }, "outside 2 to 27"},
      {"one sector in normal mode", [](TDriveInfo& d) { d.Mode = 0, d.MaxSektors = 1, d.SynchSektors = 0; },
       [](const TDriveInfo& d) { return d.MaxSektors == 1; }, nullptr},
      {"synch = max", [](TDriveInfo& d) { d.SynchSektors = 20; },
       [](const TDriveInfo& d) { return d.SynchSektors == 3; }, "synchronisation"},
      {"synch above a small max", [](TDriveInfo& d) { d.MaxSektors = 2; },
       [](const TDriveInfo& d) { return d.SynchSektors == 1; }, "synchronisation"},
      {"synch against the corrected max", [](TDriveInfo& d) { d.MaxSektors = 99, d.SynchSektors = 26; },
       [](const TDriveInfo& d) { return d.MaxSektors == 26 && d.SynchSektors == 3; }, "synchronisation"},
      {"tries 0", [](TDriveInfo& d) { d.MaximumTries = 0; },
       [](const TDriveInfo& d) { return d.MaximumTries == 20; }, "reads of one block"},
      {"unterminated vendor", [](TDriveInfo& d) { std::memcpy(d.VendorID, "ABCDEFGHI", 9); },
       [](const TDriveInfo& d) { return std::string(d.VendorID) == "ABCDEFGH"; }, "\"Drive0VendorID\""},
  };
  // No Restart happens here: each case is saved and read back from the in-memory store, over the
  // previous case's keys.
  for (const Case& c : cases) {
    StoreOneDrive(c.stored);
    CMapDrive map(0);
    Messages messages;
    Load(map, &messages);
    // An ASSERT failure stops the whole loop, so the cases after the first drive that fails to
    // load are not run.
    ASSERT_EQ(map.GetMaxDrives(), 1) << c.what;
    EXPECT_TRUE(c.loaded(map.GetInfo(0))) << c.what;
    if (c.message)
      EXPECT_TRUE(HasMessage(messages, {c.message})) << c.what;
    else
      EXPECT_TRUE(messages.empty()) << c.what << ": " << messages[0];
  }
}

// The vendor keeps at most 8 bytes, as "ABCDEFGH" above shows. "T" plus three two-byte "ä" takes 7
// bytes, and a fourth would end at byte 9, so the cut falls on the character boundary at 7. The
// 20-character product ID keeps 16 characters.
TEST_F(DriveListTest, OverlongStoredNamesAreCut) {
  WriteSettingsSection("\"MaxHostAdapters\"=dword:00000002\n\"MaxDrives\"=dword:00000001\n"
                       "\"Drive0VendorID\"=\"T\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4X\"\n"
                       "\"Drive0ProductID\"=\"0123456789abcdefghij\"\n");
  CMapDrive map(0);
  Messages messages;
  Load(map, &messages);
  ASSERT_EQ(map.GetMaxDrives(), 1);
  EXPECT_STREQ(map.GetInfo(0).VendorID, "T\xC3\xA4\xC3\xA4\xC3\xA4");  // the fourth would split
  EXPECT_STREQ(map.GetInfo(0).ProductID, "0123456789abcdef");
  EXPECT_TRUE(HasMessage(messages, {"\"Drive0ProductID\"", "cut"}));
  EXPECT_TRUE(HasMessage(messages, {"\"Drive0VendorID\"", "cut"}));
}

// A stored speed of -1 loads as 0 when disableSpeed is 1.
TEST_F(DriveListTest, DisableSpeedClearsEverySpeed) {
  StoreOneDrive([](TDriveInfo& d) { d.Speed = -1; });
  CMapDrive map(0);
  Load(map, nullptr, 1);
  ASSERT_EQ(map.GetMaxDrives(), 1);
  EXPECT_EQ(map.GetInfo(0).Speed, 0);
}

// A count that is missing, out of range or not a dword reads as -1. The cases accept 0x3c (60)
// drives and 0x22 (34) adapters but reject 61, fffffffe (read as -2) and 35 adapters, so 60 and 34
// are the largest counts taken.
TEST_F(DriveListTest, CountsBeyondTheTablesAreNotUsed) {
  struct Case {
    std::string lines;
    int drives, adapters;
    const char* message;
  } cases[] = {
      {"", -1, -1, nullptr},
      {"\"MaxDrives\"=dword:0000003c\n\"MaxHostAdapters\"=dword:00000022\n", 60, 34, nullptr},
      {"\"MaxDrives\"=dword:0000003d\n", -1, -1, "61 drives"},
      {"\"MaxDrives\"=dword:fffffffe\n", -1, -1, "-2 drives"},
      {"\"MaxDrives\"=dword:00000000\n\"MaxHostAdapters\"=dword:00000023\n", 0, -1, "35 host adapters"},
      {"\"MaxDrives\"=\"2\"\n", -1, -1, "not a number"},
  };
  // Both calls add to the same messages, so the expected word may come from either count.
  for (const Case& c : cases) {
    WriteSettingsSection(c.lines);
    Messages messages;
    EXPECT_EQ(kelsettings::StoredMaxDrives(&messages), c.drives) << c.lines;
    EXPECT_EQ(kelsettings::StoredMaxHostAdapters(&messages), c.adapters) << c.lines;
    if (c.message)
      EXPECT_TRUE(HasMessage(messages, {c.message})) << c.lines;
    else
      EXPECT_TRUE(messages.empty()) << c.lines;
  }
  // A drive list claiming more drives than there are slots loads nothing.
  WriteSettingsSection("\"MaxDrives\"=dword:00000100\n\"MaxHostAdapters\"=dword:00000002\n");
  // 0x100 is 256 drives, more than the slot table has, so the whole list is skipped.
  CMapDrive map(0);
  Load(map);
  EXPECT_EQ(map.GetMaxDrives(), 0);
}

// The second save writes MaxDrives 1 and the Drive0 keys only. Drive1 and Drive2 stay in the store
// but are never read.
TEST_F(DriveListTest, FewerDrivesLeaveTheOldKeysInPlace) {
  CMapDrive three(0);
  for (int i = 0; i < 3; ++i) three.AppendInfo(Drive(i, "SONY", "CDU"));
  kelsettings::SaveDriveList(three, slots_);
  CMapDrive one(0);
  one.AppendInfo(Drive(0, "SONY", "CDU"));
  kelsettings::SaveDriveList(one, slots_);
  Restart();
  EXPECT_EQ(kelsettings::StoredMaxDrives(), 1);
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "Drive2ID", -1), 2u);
  CMapDrive map(0);
  Load(map);
  EXPECT_EQ(map.GetMaxDrives(), 1);
}
