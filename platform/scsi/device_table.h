// The SCSI devices that this process can reach and how each route numbers
// them. The ASPI route sees host adapters, targets and LUNs: the physical
// SCSI generic devices (/dev/sg*) sorted by their sysfs host:channel:target:lun
// (one adapter per host and channel), then the stand-in adapters. The drive
// letter route sees the CD-ROM block devices (/dev/sr*) in sorted sysfs order
// as the letters 'd', 'e', ..., then the stand-in drives configured for it.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scsi/scsi_device.h"

namespace kelscsi {

struct AdapterInfo {
  std::string identifier;  // up to 16 characters
  int maxTargets = 8;
  uint32_t maxTransfer = 65536;
  bool standIn = false;
};

struct AspiDevice {
  int adapter = 0, target = 0, lun = 0;
  std::shared_ptr<ScsiDevice> device;
  std::string physicalId;  // sysfs "host:channel:target:lun" of a physical device, else empty
};

struct LetterDevice {
  char letter = 'd';
  std::string node;                     // device node of a physical drive, else empty
  std::shared_ptr<ScsiDevice> standIn;  // a stand-in drive, else null
  uint32_t maxTransfer = 65536;
  std::string physicalId;  // sysfs "host:channel:target:lun" of a physical drive, else empty
};

// The devices that no sysfs lists: the stand-ins, which register their
// source from above. ASPI adapters are numbered from 0 after the physical ones.
struct StandInAdapterInfo {
  int number = 0;
  AdapterInfo info;
};
struct StandInDeviceInfo {
  bool letterRoute = false;        // reached as the next drive letter, else by ASPI address
  int adapter = 0, target = 0, lun = 0;
  std::shared_ptr<ScsiDevice> device;
};
struct StandInDevices {
  std::vector<StandInAdapterInfo> adapters;  // sorted by number
  std::vector<StandInDeviceInfo> devices;
};

class DeviceTable {
 public:
  static DeviceTable& Instance();

  // The source that each scan asks for the stand-ins (none without one);
  // the next look scans again.
  void SetStandInSource(std::function<StandInDevices()> source);

  // Scans again: sysfs (below $KEL_SYSFS_ROOT, default "/sys"; nodes below
  // $KEL_DEV_ROOT, default "/dev") and the stand-in registry. Physical devices
  // are left out while hidden: as $KEL_HIDE_PHYSICAL says (1 hides) until
  // SetHidePhysical decides it for the process.
  void Rescan();
  static void SetHidePhysical(bool hide);

  int AdapterCount();
  bool Adapter(int adapter, AdapterInfo* out);
  std::shared_ptr<ScsiDevice> Find(int adapter, int target, int lun);
  std::vector<AspiDevice> AspiDevices();
  std::vector<LetterDevice> Letters();
  bool Letter(char letter, LetterDevice* out);  // letter in either case
  // True when the ASPI address and the drive letter reach the same physical
  // device (the same sysfs host:channel:target:lun). Stand-ins never match.
  bool SameDevice(int adapter, int target, int lun, char letter);

 private:
  void EnsureScanned();
  std::mutex mutex_;
  bool scanned_ = false;
  std::function<StandInDevices()> standIns_;
  std::vector<AdapterInfo> adapters_;
  std::vector<AspiDevice> aspi_;
  std::vector<LetterDevice> letters_;
};

// The number of devices both routes reach.
int CountDevices();

}  // namespace kelscsi
