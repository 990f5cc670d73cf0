// winkel32: the program. When no drive is configured or found, a stand-in
// drive with a generated sample disc takes the place of one.
#include <cstdio>
#include <string>

#include "app/winkel32app.h"
#include "devices/registry.h"
#include "devices/sample_drive.h"
#include "platform/scsi/device_table.h"
#include "settings/langmodule.h"

namespace {

// The font configuration takes longer to read than all the start before the
// first window: its worker starts before the program reads its resources.
const bool g_fontsReadAhead = (kelui::StartReadingFontConfiguration(), true);
// So do the language modules, which start-up loads one by one to find the
// one of the user's language.
const bool g_languagesProbedAhead = (kellang::StartProbingLanguageModules(), true);
CWinKel32App theApp;

// Notes a bad drive configuration and, when no drive is reached, sets up
// the stand-in drive with the sample disc. Start-up runs it only once it
// knows it is the one instance, and tells the user in the window.
CWinKel32App::TDrivePreparation PrepareDrives() {
  CWinKel32App::TDrivePreparation found;
  found.refusedDevices = keldev::Registry::Instance().LastError();
  if (!found.refusedDevices.empty()) std::fprintf(stderr, "winkel32: %s\n", found.refusedDevices.c_str());
  if (kelscsi::CountDevices() == 0) {
    std::string cue, error;
    if (keldev::UseSampleDrive(&cue, &error)) {
      std::fprintf(stderr, "winkel32: no drive found, using a stand-in drive with the sample disc %s\n", cue.c_str());
      found.sampleCue = cue;
    } else {
      std::fprintf(stderr, "winkel32: %s\n", error.c_str());
      found.sampleError = error;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  theApp.m_lpCmdLine = commandLine;
  theApp.m_pfnPrepareDrives = PrepareDrives;
  return AfxWinMain(argc, argv);
}
