// The README's first command, ./tools/start.sh, as a new user runs it: it
// builds the program (here a build that has just been made, so nothing is
// left to do unless the start script's build differs from it), writes the
// sample disc for the stand-in drive of a machine without drives and starts
// the program. The program shows the disc's tracks, offers the FLAC
// plug-in among its formats and ends through Kel > Exit with status 0 and
// its settings written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "devices/sample_disc.h"
#include "tests/app_instance/hand_fixture.h"

namespace {

constexpr unsigned kExit = 57665, kWaveFormat = 32775;
constexpr int kKelMenu = 0, kFormatList = 1089;

using StartScript = kelproc::ProgramWithHand;

TEST_F(StartScript, BuildsAndStartsTheProgramWithTheSampleDiscAndEndsThroughItsMenu) {
  std::vector<std::string> extra = hand_.Prepare();
  ASSERT_FALSE(extra.empty()) << "no pipe for the hand";
  // No devices file and no drive: the stand-in drive with the sample disc.
  extra.push_back("KEL_DEVICES=" + (home_ / "no-devices.ini"));
  const pid_t pid = Spawn(START_SCRIPT, extra);
  ASSERT_GT(pid, 0);
  hand_.Started();

  // The build may have work to do when a source changed since the tests
  // were built; its time is the start script's own.
  bool up = false;
  for (int i = 0; i < 15 * 60 * 10 && !up; ++i) {
    up = kt::AskSocket(Socket(), "IDENTIFY 1 2") == "1";
    if (!up && Ended(pid, 100)) break;
  }
  ASSERT_TRUE(up) << "the start script did not bring the program up";

  const int tracks = keldev::SampleDiscOptions().tracks;
  const std::string rows = hand_.AskUntil("rows", [&](const std::string& r) {
    return r.rfind(std::to_string(tracks) + " ", 0) == 0;
  });
  EXPECT_EQ(rows.substr(0, rows.find(' ')), std::to_string(tracks)) << rows;
  EXPECT_TRUE(std::filesystem::exists(home_ / "data/Tovel/sample/disc.cue"));

  ASSERT_EQ(hand_.Ask("menu mouse " + std::to_string(kKelMenu) + " " + std::to_string(kWaveFormat)), "chosen");
  const std::string formats =
      hand_.AskUntil("items " + std::to_string(kFormatList), [](const std::string& r) { return r != "missing"; });
  EXPECT_NE(formats.find("FLAC"), std::string::npos) << formats;
  EXPECT_EQ(hand_.Ask("key Escape"), "sent");
  EXPECT_EQ(hand_.AskUntil("modal", [](const std::string& r) { return r == "none"; }), "none");

  ASSERT_EQ(hand_.AskUntil("menu mouse " + std::to_string(kKelMenu) + " " + std::to_string(kExit),
                           [](const std::string& r) { return r == "chosen"; }),
            "chosen");
  int status = -1;
  ASSERT_TRUE(Ended(pid, 60000, &status)) << "it did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const std::string store = kt::ReadFile(home_ / "config/Tovel/registry.txt");
  EXPECT_NE(store.find("\n\"MaxDrives\"=dword:00000001"), std::string::npos) << store;
  EXPECT_NE(store.find("\n\"MainWndX\"="), std::string::npos) << store;
}

}  // namespace
