// Drive objects on stand-in drives for the player, tray, status and speed
// commands: the commands are read back from what each stand-in recorded.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/drive_fixture.h"

namespace kelt {

class StandInDriveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = TempFolder("player");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 2;
    options.seconds = {45, 20};  // long enough to play 4464 sectors from sector 150
    disc_ = MakeDisc(options);
  }
  static void TearDownTestSuite() {
    DropStandIns();
    RemoveFolder(folder_);
  }

  static std::shared_ptr<keldev::StandInDrive> StandIn(const std::string& name) {
    auto drive = keldev::Registry::Instance().FindDrive(name);
    EXPECT_TRUE(drive) << name;
    return drive;
  }

  // The record detection would make for the stand-in of that personality,
  // with its INQUIRY vendor and product fields.
  static TDriveInfo InfoFor(const std::string& personality, int adapter, int target, int lun = 0) {
    const keldev::Personality* p = keldev::FindPersonality(personality);
    EXPECT_TRUE(p) << personality;
    TDriveInfo info = MakeDriveInfo(adapter, target, lun, TypeForClass(p ? p->intendedClass : 10));
    if (p) {
      std::string vendor = p->vendor, product = p->product;
      vendor.resize(8, ' ');
      product.resize(16, ' ');
      std::memcpy(info.VendorID, vendor.data(), 8);
      std::memcpy(info.ProductID, product.data(), 16);
    }
    return info;
  }

  // The commands recorded since the last ClearRecorded with that opcode.
  static std::vector<keldev::RecordedCommand> Sent(const keldev::StandInDrive& drive, uint8_t opcode) {
    std::vector<keldev::RecordedCommand> out;
    for (const auto& c : drive.RecordedCommands())
      if (c.Opcode() == opcode) out.push_back(c);
    return out;
  }

  static std::vector<uint8_t> Bytes(const keldev::RecordedCommand& c) {
    return std::vector<uint8_t>(c.cdb, c.cdb + c.cdbLength);
  }

  static std::string folder_;
  static std::shared_ptr<keldev::DiscImage> disc_;
};

inline std::string StandInDriveTest::folder_;
inline std::shared_ptr<keldev::DiscImage> StandInDriveTest::disc_;

}  // namespace kelt
