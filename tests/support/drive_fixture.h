// Drive objects on stand-in drives, reached through the real transport: a
// test writes the stand-in configuration (devices.ini text), the fixture
// loads it, loads the ASPI layer and makes the drive records.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devices/cue_image.h"
#include "devices/personality.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "engine/aspi.h"
#include "engine/driveinfo.h"
#include "engine/mapinfo.h"
#include "engine/scsicd.h"
#include "platform/scsi/device_table.h"
#include "tests/support/shared_disc.h"

namespace kelt {

inline std::string TempFolder(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kel-" + tag + "-XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

inline void RemoveFolder(const std::string& folder) {
  if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
}

// Writes a sample disc into folder (name.cue / name.bin) and loads it.
inline std::shared_ptr<keldev::DiscImage> MakeDisc(const keldev::SampleDiscOptions& options,
                                                   std::string* cuePath = nullptr) {
  std::string cue, error;
  EXPECT_TRUE(WriteSharedSampleDisc(options, cue, error)) << error;
  auto image = std::make_shared<keldev::DiscImage>();
  EXPECT_TRUE(keldev::LoadCueImage(cue, *image, error)) << error;
  if (cuePath) *cuePath = cue;
  return image;
}

// Loads the stand-in configuration (relative images from folder), then the
// ASPI layer; physical drives stay hidden.
inline void UseStandIns(const std::string& config, const std::string& folder) {
  FreeASPI();
  kelscsi::DeviceTable::SetHidePhysical(true);
  ASSERT_TRUE(keldev::Registry::Instance().LoadText(config, folder))
      << keldev::Registry::Instance().LastError();
  kelscsi::DeviceTable::Instance().Rescan();
  LoadASPI();
}

inline void DropStandIns() {
  FreeASPI();
  keldev::Registry::Instance().Clear();
  kelscsi::DeviceTable::Instance().Rescan();
}

// The record that detection would make for a drive at that address with the
// type of that index (MMC when not given).
inline TDriveInfo MakeDriveInfo(int adapter, int target, int lun, int type = 21) {
  TDriveInfo info;
  std::memset(&info, 0, sizeof info);
  info.ID = target;
  info.LUN = lun;
  info.HostadapterNumber = adapter;
  info.Type = type;
  info.MaxSektors = 26;
  info.SynchSektors = 3;
  info.Mode = 2;
  info.PerformDATest = 1;
  info.SpinUpMode = 2;
  info.SpinUpTime = 5;
  info.MaximumTries = 20;
  info.MinimumTries = 5;
  info.CDTextMode = 1;
  return info;
}

// The type index whose command class a personality is meant for.
inline int TypeForClass(int commandClass) {
  CMapInfo map;
  return map.GetTypMappingRev(commandClass);
}

}  // namespace kelt
