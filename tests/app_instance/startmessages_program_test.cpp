// What the real program says in its window at start when it cannot use
// what it was given: a stand-in drives file that names a cue sheet the
// stand-in drive refuses (the sample disc then stands in, and says so), and
// a stored plug-in output format whose plug-in no library offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app_instance/hand_fixture.h"

namespace start_messages {

constexpr int kIdOk = 1;

class StartMessages : public kelproc::ProgramWithHand {
 protected:
  // The message box that start-up shows, read and closed.
  std::string TakeMessage() {
    const std::string text = AskUntil("message", [](const std::string& r) { return r != "none"; });
    EXPECT_EQ(Ask("answer " + std::to_string(kIdOk)), "pressed");
    return text;
  }
};

TEST_F(StartMessages, ARefusedCueSheetIsNamedWithItsReasonAndTheSampleDiscStandsIn) {
  const struct {
    const char* what;
    std::string cue;
    std::string reason;  // part of the refusal
  } cases[] = {
      {"an index beyond the image", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 70:00:00\n",
       "lies beyond the end of"},
      {"garbage", "\x01\x02 this is no cue sheet\n", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kt::WriteFile(home_ / "discs/refused.cue", c.cue);
    kt::WriteFile(home_ / "devices.ini", "[drive one]\nroute = aspi 0:0:0\nimage = " + (home_ / "discs/refused.cue") + "\n");
    const pid_t pid = Start();
    ASSERT_TRUE(Up(pid));
    const std::string text = TakeMessage();
    for (const std::string& part :
         {home_ / "devices.ini", home_ / "discs/refused.cue", c.reason, std::string("generated sample disc")})
      EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
    ASSERT_EQ(AskUntil("modal", [](const std::string& r) { return r == "none"; }), "none");
    ExitThroughMenu(pid);
  }
}

TEST_F(StartMessages, AStoredPlugInThatNoLibraryOffersIsNamedAndTheWaveWriterTakesItsPlace) {
  mkdir((home_ / "config/Tovel").c_str(), 0700);
  kt::WriteFile(home_ / "config/Tovel/registry.txt",
                "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tovel\\WinKel32\\Settings]\n"
                "\"Driver\"=dword:00000063\n\"PlugInUniqueID\"=dword:00001092\n");
  const pid_t pid = Start();
  ASSERT_TRUE(Up(pid));
  const std::string text = TakeMessage();
  for (const char* part : {"(id 4242)", "integrated wave writer", "No plug-in library"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
  ASSERT_EQ(AskUntil("modal", [](const std::string& r) { return r == "none"; }), "none");
  ExitThroughMenu(pid);
  const std::string store = kt::ReadFile(home_ / "config/Tovel/registry.txt");
  EXPECT_NE(store.find("\n\"Driver\"=dword:00000000"), std::string::npos) << "the reset is stored";
}

}  // namespace start_messages
