#include "platform/scsi/sample_drive.h"

#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "platform/path/path.h"
#include "platform/scsi/device_table.h"

namespace kelscsi {

int CountDevices() {
  return static_cast<int>(DeviceTable::Instance().AspiDevices().size() + DeviceTable::Instance().Letters().size());
}

bool UseSampleDrive(std::string* cue, std::string* error) {
  keldev::SampleDiscOptions options;
  options.folder = kelpath::UserDataFolder() + "/sample";
  std::string written, why;
  if (!keldev::EnsureSampleDisc(options, written, why)) {
    *error = "cannot write the sample disc: " + why;
    return false;
  }
  std::string config = "[drive sample]\nroute = aspi 0:0:0\npersonality = mmc\nimage = " + written + "\n";
  if (!keldev::Registry::Instance().LoadText(config, options.folder)) {
    *error = keldev::Registry::Instance().LastError();
    return false;
  }
  // A scanned table keeps its lists until it is rescanned, so the new registry entry is only seen
  // after this call.
  DeviceTable::Instance().Rescan();
  *cue = written;
  return true;
}

}  // namespace kelscsi
