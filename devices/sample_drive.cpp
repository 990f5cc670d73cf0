#include "devices/sample_drive.h"

#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "platform/path/path.h"
#include "platform/scsi/device_table.h"

namespace keldev {

bool UseSampleDrive(std::string* cue, std::string* error) {
  SampleDiscOptions options;
  options.folder = kelpath::UserDataFolder() + "/sample";
  std::string written, why;
  if (!EnsureSampleDisc(options, written, why)) {
    *error = "cannot write the sample disc: " + why;
    return false;
  }
  std::string config = "[drive sample]\nroute = aspi 0:0:0\npersonality = mmc\nimage = " + written + "\n";
  if (!Registry::Instance().LoadText(config, options.folder)) {
    *error = Registry::Instance().LastError();
    return false;
  }
  // This runs only after the registry text has loaded, and *cue is set only on full success, so
  // any earlier failure leaves it untouched.
  kelscsi::DeviceTable::Instance().Rescan();
  *cue = written;
  return true;
}

}  // namespace keldev
