// kel-drives run as a program: a devices file that is refused ends it with
// the file's error; without a file it falls back to the sample disc.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tests/devices_drive/drive_fixture.h"

using namespace drivetest;

namespace {

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

ToolRun KelDrives(const TempDir& dir, const std::string& devicesFile) {
  const std::string out = dir.Path() + "/out.txt", err = dir.Path() + "/err.txt";
  const std::string command = "env KEL_HIDE_PHYSICAL=1 KEL_DEVICES='" + devicesFile + "' XDG_DATA_HOME='" +
                              dir.Path() + "/data' XDG_CONFIG_HOME='" + dir.Path() + "/config' '" +
                              KEL_DRIVES_PATH + "' >'" + out + "' 2>'" + err + "'";
  ToolRun r;
  const int status = std::system(command.c_str());
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

TEST(KelDrivesTool, ARefusedDevicesFileIsAnError) {
  TempDir dir;
  const std::string bad = dir.Path() + "/devices.ini";
  {
    std::ofstream f(bad);
    f << "[drive a]\nroute = letter\njitter = 99999999999\n";
  }
  ToolRun r = KelDrives(dir, bad);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("devices.ini: line 3: '99999999999' lies outside"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("sample disc"), std::string::npos) << r.out;

  // No file at all: the sample disc stands in.
  ToolRun sample = KelDrives(dir, dir.Path() + "/absent.ini");
  EXPECT_EQ(sample.exitCode, 0) << sample.out << sample.err;
  EXPECT_NE(sample.out.find("using a stand-in drive with the sample disc"), std::string::npos) << sample.out;
  EXPECT_NE(sample.out.find("1 CD drive(s)"), std::string::npos) << sample.out;
}

}  // namespace
