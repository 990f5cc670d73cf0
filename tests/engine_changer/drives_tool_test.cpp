// kel-drives run as a child process on a stand-in configuration: the
// changers it finds, their elements and bays.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "devices/sample_disc.h"
#include "tests/support/drive_fixture.h"

namespace {

// Runs a shell command and returns everything it writes to stdout, read in 4 KiB blocks until end
// of file; the result is empty if popen fails.
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

TEST(DrivesTool, ListsChangersWithElementsAndBays) {
  std::string folder = kelt::TempFolder("drivestool");
  keldev::SampleDiscOptions options;
  options.folder = folder;
  options.tracks = 2;
  options.seconds = {2, 2};
  kelt::MakeDisc(options);
  {
    std::ofstream ini(folder + "/devices.ini");
    ini << "[adapter 0]\n[adapter 1]\n[drive d1]\nroute = aspi 1:2:0\npersonality = mmc\n"
           "[drive d2]\nroute = aspi 0:3:0\npersonality = mmc\nimage = disc.cue\n"
           "[changer jb]\nroute = aspi 1:0:0\nvendor = xstore\nslots = 3\nimport-export = 1\n"
           "drives = d1, d2\nslot2 = disc.cue\n";
  }
  // Changes into the folder that holds disc.cue before running the tool; 2>&1 folds error output
  // into the captured text, so a failure shows in the assertion message.
  std::string out = RunTool("cd '" + folder + "' && KEL_HIDE_PHYSICAL=1 KEL_DEVICES='" + folder +
                        "/devices.ini' '" KEL_DRIVES_PATH "' 2>&1");
  // The vendor is printed in upper case and padded to eight characters, followed by the start
  // address of each element range.
  EXPECT_NE(out.find("Changer 1:0:0: type \"XSTORE  \" (class 1): 3 slot(s) from 100h, 1 import/export from 10h, "
                     "2 bay(s) from 20h, transport 0h"),
            std::string::npos)
      << out;
  // Only slot 2 was given disc.cue, so it alone reads full.
  EXPECT_NE(out.find("    slot 1             empty\n    slot 2             full\n    slot 3             empty\n"),
            std::string::npos)
      << out;
  // d1 answers on the changer's bus; d2 (holding a disc) does not.
  EXPECT_NE(out.find("    bay 0              empty, drive 1:2:0 \""), std::string::npos) << out;
  EXPECT_NE(out.find("    bay 1              full, no drive of the list\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1 changer(s)"), std::string::npos) << out;
  kelt::RemoveFolder(folder);
}

}  // namespace
