// The stand-in devices of this process, as configured by a small file: the
// path in KEL_DEVICES, else "devices.ini" in the user's config folder
// ($XDG_CONFIG_HOME/Tovel, default ~/.config/Tovel). Both transport routes
// take their stand-ins from here; each device is reached by exactly one route.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scsi/scsi_device.h"

namespace keldev {

class StandInDrive;
class StandInChanger;

struct AspiAddress {
  int adapter = 0;  // stand-in adapter number, counted from 0 after the physical adapters
  int target = 0;
  int lun = 0;
};

// One stand-in host adapter of the ASPI route.
struct StandInAdapter {
  int number = 0;
  std::string identifier = "KELSTANDIN";  // up to 16 characters
  int maxTargets = 8;
  uint32_t maxTransfer = 65536;
};

struct DeviceEntry {
  std::string name;           // section name in the file
  bool letterRoute = false;   // true: reached as a drive letter; false: by ASPI address
  AspiAddress aspi;           // when !letterRoute
  std::shared_ptr<kelscsi::ScsiDevice> device;
};

class Registry {
 public:
  // The process-wide registry; loads the configured file on first use (a
  // missing file gives no devices; a bad one gives none and sets LastError).
  static Registry& Instance();

  // Replaces all devices by those of the file; false with a message naming
  // the line on a malformed file (and then no devices).
  bool Load(const std::string& path);
  // Replaces all devices by those of the given text (relative image paths are
  // taken from baseFolder).
  bool LoadText(const std::string& text, const std::string& baseFolder);
  void Clear();

  std::vector<DeviceEntry> Entries() const;
  std::vector<StandInAdapter> Adapters() const;  // sorted by number
  std::shared_ptr<StandInDrive> FindDrive(const std::string& name) const;
  std::shared_ptr<StandInChanger> FindChanger(const std::string& name) const;
  std::string LastError() const;

 private:
  mutable std::mutex mutex_;
  std::vector<DeviceEntry> entries_;
  std::vector<StandInAdapter> adapters_;
  std::vector<std::shared_ptr<StandInDrive>> drives_;
  std::vector<std::shared_ptr<StandInChanger>> changers_;
  std::string lastError_;
  bool loaded_ = false;
  friend struct RegistryAccess;
};

}  // namespace keldev
