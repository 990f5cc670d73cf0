// Loading the ASPI layer: where it is taken from, and what the platform
// family changes.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "transport_fixture.h"

namespace {

using kelt::StandInTest;

class LoadAspi : public StandInTest {
 protected:
  void TearDown() override {
    kelos::ClearVersionOverride();
    StandInTest::TearDown();
  }
};

// A letter-only configuration has no ASPI adapter, so LoadASPI reports 0 on both families; only
// the drive-letter pass-through differs between them.
TEST_F(LoadAspi, WithoutAdaptersOnlyThePassThroughRemains) {
  ASSERT_TRUE(kelt::UseDevices("[drive a]\nroute = letter\npersonality = mmc\nimage = disc.cue\n", folder_));
  struct Case {
    DWORD platform;
    int nt;
  } cases[] = {{VER_PLATFORM_WIN32_NT, 1}, {VER_PLATFORM_WIN32_WINDOWS, 0}};
  for (const auto& c : cases) {
    // The override gives version 5.1 on the NT family and 4.10 on the other; only the platform
    // field decides g_bNT here.
    kelos::SetVersionOverride(c.platform, c.nt ? 5 : 4, c.nt ? 1 : 10);
    EXPECT_EQ(LoadASPI(), 0);
    EXPECT_EQ(CheckASPI(), 0);
    EXPECT_EQ(g_bNT, c.nt);
    EXPECT_EQ(g_nHostAdapters, 0);
    // Adapter 0 is the first drive letter on the NT family only.
    EXPECT_EQ(IsPassThroughAdapter(0), c.nt == 1);
    HANDLE d = CreateFileA("\\\\.\\d:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    // The first letter drive is d, so its target is 'd' - 'a' = 3 on adapter 0; the command
    // succeeds only where a pass-through adapter exists, which is the NT family.
    EXPECT_EQ(TestUnitReady(0, 'd' - 'a', 0, d), c.nt);
    CloseHandle(d);
    FreeASPI();
  }
}

TEST_F(LoadAspi, FreeAspiUnloadsAndClears) {
  ASSERT_TRUE(kelt::UseDevices("[drive a]\nroute = aspi 0:0:0\npersonality = mmc\nimage = disc.cue\n", folder_));
  ASSERT_EQ(LoadASPI(), 1);
  EXPECT_EQ(CheckASPI(), 1);
  EXPECT_EQ(FreeASPI(), 1);
  EXPECT_EQ(CheckASPI(), 0);
  // After FreeASPI no device is known, so the lookup gives 31, the value an empty address gets.
  EXPECT_EQ(GetDeviceType(0, 0, 0), 31);
  // FreeASPI reports 1 even when nothing is loaded, so a second call is harmless.
  EXPECT_EQ(FreeASPI(), 1);  // nothing loaded
}

// The "NeroAPI" folder is a second place to load the layer from, taken only
// when nobody but root and this user can write to it. Each case runs the
// probe program from a folder without the layer of its own.
TEST_F(LoadAspi, NeroApiFolderMustNotBeWritableByOthers) {
  const std::string bin = kelpath::ProgramFolder();
  const std::string root = kelt::MakeTempFolder("nero");
  const std::string app = root + "/app", nero = root + "/nero", config = root + "/config";
  // The probe and the platform library go into app, and the layer library only into nero, so the
  // probe can load the layer only through the NeroAPI value.
  ASSERT_EQ(std::system(("mkdir -p '" + app + "' '" + nero + "' '" + config + "' && cp '" + bin +
                         "/aspi_probe' '" + bin + "/libkelplatform.so' '" + app + "/' && cp '" + bin +
                         "/libwnaspi32.so' '" + nero + "/'")
                            .c_str()),
            0);
  std::ofstream(root + "/devices.ini") << "[drive a]\nroute = aspi 0:0:0\npersonality = mmc\n";
  // The root folder stays private, so only the nero folder's mode changes from case to case.
  chmod(root.c_str(), 0700);
  auto probe = [&](const std::string& arg) {
    std::string out = root + "/out.txt";
    // XDG_CONFIG_HOME points the child's stored registry into config, and KEL_DEVICES gives it the
    // one ASPI drive at 0:0:0.
    std::string cmd = "XDG_CONFIG_HOME='" + config + "' KEL_DEVICES='" + root + "/devices.ini' '" + app +
                      "/aspi_probe' " + arg + " > '" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  struct Case {
    const char* name;
    mode_t mode;
    std::string arg;
    std::string expected;
  } cases[] = {
      {"no value", 0700, "", "loaded=0 adapters=0 nt=1\n"},
      {"private folder", 0700, "'" + nero + "'", "loaded=1 adapters=1 nt=1\n"},
      {"folder others may read", 0755, "'" + nero + "'", "loaded=1 adapters=1 nt=1\n"},
      {"world-writable folder", 0777, "'" + nero + "'", "loaded=0 adapters=0 nt=1\n"},
      {"group-writable folder", 0770, "'" + nero + "'", "loaded=0 adapters=0 nt=1\n"},
  };
  for (const auto& c : cases) {
    chmod(nero.c_str(), c.mode);
    // Deleting the stored registry before each case keeps a NeroAPI value written by an earlier
    // case from reaching the next one, above all the "no value" case.
    std::system(("rm -f '" + config + "/Tovel/registry.txt'").c_str());
    EXPECT_EQ(probe(c.arg), c.expected) << c.name;
  }
  kelt::RemoveTree(root);
}

TEST(PhysicalDrive, AnswersInquiryWhenPresent) {
  kelscsi::DeviceTable::SetHidePhysical(false);
  keldev::Registry::Instance().Clear();
  kelscsi::DeviceTable::Instance().Rescan();
  auto letters = kelscsi::DeviceTable::Instance().Letters();
  if (letters.empty()) {
    // The hidden state is restored before skipping, or later tests would see the machine's drives.
    kelscsi::DeviceTable::SetHidePhysical(true);
    kelscsi::DeviceTable::Instance().Rescan();
    GTEST_SKIP() << "no physical CD drive on this machine";
  }
  std::string path = std::string("\\\\.\\") + letters[0].letter + ":";
  HANDLE d = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(d, INVALID_HANDLE_VALUE) << "cannot open " << letters[0].node;
  FreeASPI();
  // The layer is loaded afresh after the rescan; the first letter drive is the adapter right after
  // the ASPI ones, hence g_nHostAdapters as its adapter number.
  LoadASPI();
  BYTE ansi;
  char vendor[9], product[17], revision[5];
  int type = InquiryDevice(g_nHostAdapters, letters[0].letter - 'a', 0, &ansi, vendor, product, revision, d);
  // A real drive answers with peripheral type 5 (CD/DVD) or 4 (write-once).
  EXPECT_TRUE(type == 5 || type == 4) << type;
  CloseHandle(d);
  FreeASPI();
  kelscsi::DeviceTable::SetHidePhysical(true);
  kelscsi::DeviceTable::Instance().Rescan();
}

}  // namespace
