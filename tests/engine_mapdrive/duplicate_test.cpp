// A physical drive reached both as a SCSI generic device (ASPI) and as a
// CD-ROM block device (drive letter) is one device: the device table knows it
// from the sysfs address that both nodes sit below. The tree here is a fake
// sysfs; its nodes do not exist, so no command reaches anything.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/mapdrive_rules.h"
#include "mapdrive_fixture.h"

namespace {

class DuplicateDriveTest : public kelt::MapDriveTest {
 protected:
  void SetUp() override {
    MapDriveTest::SetUp();
    sys_ = folder_ + "/sys";
    // sg0 and sr0 are one device (1:0:0:0); sr1 has no generic node, sg1 no
    // block node.
    AddScsiDevice("1:0:0:0", "sg0", "sr0");
    AddScsiDevice("2:0:0:0", "", "sr1");
    AddScsiDevice("3:0:1:0", "sg1", "");
    setenv("KEL_SYSFS_ROOT", sys_.c_str(), 1);
    setenv("KEL_DEV_ROOT", (folder_ + "/dev").c_str(), 1);
    keldev::Registry::Instance().Clear();
    kelscsi::DeviceTable::SetHidePhysical(false);
    kelscsi::DeviceTable::Instance().Rescan();
  }
  void TearDown() override {
    unsetenv("KEL_SYSFS_ROOT");
    unsetenv("KEL_DEV_ROOT");
    kelscsi::DeviceTable::SetHidePhysical(true);
    MapDriveTest::TearDown();
  }

  void MakeDirs(const std::string& path) {
    ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
  }
  void Link(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  }
  // The layout of sysfs: the device folder below its host, the generic
  // node's "device" link to it, the block node inside it.
  void AddScsiDevice(const std::string& hctl, const std::string& sg, const std::string& sr) {
    const std::string host = "host" + hctl.substr(0, hctl.find(':'));
    const std::string dir = sys_ + "/devices/" + host + "/" + hctl;
    MakeDirs(dir);
    if (!sg.empty()) {
      MakeDirs(sys_ + "/class/scsi_generic/" + sg);
      Link(dir, sys_ + "/class/scsi_generic/" + sg + "/device");
    }
    if (!sr.empty()) {
      MakeDirs(dir + "/block/" + sr);
      Link("../../../" + hctl, dir + "/block/" + sr + "/device");
      MakeDirs(sys_ + "/class/block");
      Link(dir + "/block/" + sr, sys_ + "/class/block/" + sr);
    }
  }
  std::string sys_;
};

TEST_F(DuplicateDriveTest, DeviceTableMatchesNodesOfOneDevice) {
  auto& table = kelscsi::DeviceTable::Instance();
  ASSERT_EQ(table.AspiDevices().size(), 2u);
  ASSERT_EQ(table.Letters().size(), 2u);
  // sg0 is adapter 0 (host 1), target 0; sg1 adapter 1 (host 3), target 1.
  EXPECT_TRUE(table.SameDevice(0, 0, 0, 'd'));
  EXPECT_TRUE(table.SameDevice(0, 0, 0, 'D'));
  EXPECT_FALSE(table.SameDevice(0, 0, 0, 'e'));
  EXPECT_FALSE(table.SameDevice(1, 1, 0, 'd'));
  EXPECT_FALSE(table.SameDevice(1, 1, 0, 'e'));
  EXPECT_FALSE(table.SameDevice(0, 0, 1, 'd'));
  EXPECT_FALSE(table.SameDevice(0, 0, 0, 'f'));
}

TEST_F(DuplicateDriveTest, LetterOfAListedAspiDriveIsSkipped) {
  CMapDrive list(0);
  list.AppendInfo(kelt::MakeDriveInfo(0, 0, 0));  // sg0 listed by the ASPI scan
  EXPECT_TRUE(kelmap::LetterIsListedDrive(list, 2, 'd'));
  EXPECT_FALSE(kelmap::LetterIsListedDrive(list, 2, 'e'));
  // Without ASPI adapters adapter 0 is a letter drive, not sg0.
  EXPECT_FALSE(kelmap::LetterIsListedDrive(list, 0, 'd'));

  CMapDrive other(0);
  other.AppendInfo(kelt::MakeDriveInfo(1, 1, 0));  // sg1: no letter of its own
  EXPECT_FALSE(kelmap::LetterIsListedDrive(other, 2, 'd'));
}

TEST_F(DuplicateDriveTest, StandInsAreNeverTheSameDevice) {
  kelt::UseStandIns("[drive a]\nroute = aspi 0:0:0\n[drive l]\nroute = letter\n", folder_);
  auto& table = kelscsi::DeviceTable::Instance();
  ASSERT_EQ(table.Letters().size(), 1u);
  EXPECT_FALSE(table.SameDevice(0, 0, 0, 'd'));
  CMapDrive list;
  EXPECT_EQ(list.GetMaxDrives(), 2);
}

}  // namespace
