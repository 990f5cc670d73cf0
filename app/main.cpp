// winkel32: the program. When no drive is configured or found, a stand-in
// drive with a generated sample disc takes the place of one.
#include <cstdio>
#include <string>

#include "app/winkel32app.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "platform/path/path.h"
#include "platform/scsi/device_table.h"

namespace {

CWinKel32App theApp;

bool UseSampleDisc() {
  keldev::SampleDiscOptions options;
  options.folder = kelpath::UserDataFolder() + "/sample";
  std::string cue, error;
  if (!keldev::WriteSampleDisc(options, cue, error)) {
    std::fprintf(stderr, "winkel32: cannot write the sample disc: %s\n", error.c_str());
    return false;
  }
  std::string config = "[drive sample]\nroute = aspi 0:0:0\npersonality = mmc\nimage = " + cue + "\n";
  if (!keldev::Registry::Instance().LoadText(config, options.folder)) {
    std::fprintf(stderr, "winkel32: %s\n", keldev::Registry::Instance().LastError().c_str());
    return false;
  }
  std::fprintf(stderr, "winkel32: no drive found, using a stand-in drive with the sample disc %s\n", cue.c_str());
  kelscsi::DeviceTable::Instance().Rescan();
  return true;
}

int CountDrives() {
  return static_cast<int>(kelscsi::DeviceTable::Instance().AspiDevices().size() +
                          kelscsi::DeviceTable::Instance().Letters().size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  theApp.m_lpCmdLine = commandLine;
  if (!keldev::Registry::Instance().LastError().empty())
    std::fprintf(stderr, "winkel32: %s\n", keldev::Registry::Instance().LastError().c_str());
  if (CountDrives() == 0) UseSampleDisc();
  return AfxWinMain(argc, argv);
}
