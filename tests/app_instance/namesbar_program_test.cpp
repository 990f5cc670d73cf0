// The Names bar of the real program with two stand-in drives, worked with
// key events by the hand loaded into it (tools/uidriver): names typed for
// one drive window stay with that window's disc whatever switches the
// window, and reach "CDPLAYER.INI" when the program ends through its menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/app_instance/hand_fixture.h"

namespace names_in_program {

constexpr int kWindowMenu = 4;
// The Window menu's list of drive windows, in the order they were opened.
constexpr unsigned kFirstWindowInList = 0xFF00;

class NamesBarInProgram : public kelproc::ProgramWithHand {
 protected:
  void SetUp() override {
    ProgramWithHand::SetUp();
    keldev::SampleDiscOptions other;
    other.folder = home_ / "discs";
    other.name = "other";
    other.tracks = 3;
    other.seconds = {2, 2, 2};
    other.cdtext = false;
    std::string first = (home_ / "discs/disc.cue"), second, error;
    ASSERT_TRUE(keldev::WriteSampleDisc(other, second, error)) << error;
    // Two discs without CD-Text, told apart by their track counts.
    kt::WriteFile(home_ / "devices.ini", "[drive one]\nroute = aspi 0:0:0\nimage = " + first +
                                             "\n[drive two]\nroute = aspi 0:1:0\nimage = " + second + "\n");
  }
  keldev::SampleDiscOptions Disc() const override {
    keldev::SampleDiscOptions options = ProgramWithHand::Disc();
    options.cdtext = false;
    return options;
  }
  // The entries of "CDPLAYER.INI" by the number of tracks of their disc:
  // key -> value.
  std::map<std::string, std::map<std::string, std::string>> CDPlayerByTracks() const {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path())) {
      if (e.path().filename() != "CDPLAYER.INI") continue;
      const std::string text = kt::ReadFile(e.path());
      std::map<std::string, std::string> section;
      auto flush = [&] {
        if (section.count("numtracks")) out[section["numtracks"]] = section;
        section.clear();
      };
      size_t pos = 0;
      while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') flush();
        if (size_t eq = line.find('='); eq != std::string::npos) section[line.substr(0, eq)] = line.substr(eq + 1);
      }
      flush();
    }
    return out;
  }

};

TEST_F(NamesBarInProgram, TypedNamesStayWithTheirDiscWhateverSwitchesTheWindow) {
  const struct {
    const char* what;
    std::string switchCommand;  // to the hand
    std::string answer;
  } cases[] = {
      {"Ctrl+Tab", "key Ctrl+Tab", "sent"},
      {"Ctrl+F6", "key Ctrl+F6", "sent"},
      {"Window menu", "menu keys " + std::to_string(kWindowMenu) + " " + std::to_string(kFirstWindowInList),
       "chosen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path()))
      if (e.path().filename() == "CDPLAYER.INI") std::filesystem::remove(e.path());
    const pid_t pid = Start();
    ASSERT_TRUE(Ready(pid));
    // The artist of the window that is active at the start (the last one
    // opened), then the switch, then the title of the other window.
    ASSERT_EQ(Ask("key Alt+I"), "sent");
    ASSERT_EQ(Ask("type Typed Artist"), "sent");
    ASSERT_EQ(Ask(c.switchCommand), c.answer);
    ASSERT_EQ(Ask("key Alt+T"), "sent");
    ASSERT_EQ(Ask("type Typed Title"), "sent");
    ExitThroughMenu(pid);

    auto discs = CDPlayerByTracks();
    ASSERT_EQ(discs.size(), 2u) << "both discs are in the database" << ::testing::PrintToString(discs);
    const auto& first = discs["3"];   // drive two, opened last
    const auto& second = discs["2"];  // drive one
    EXPECT_EQ(first.count("artist") ? first.at("artist") : "", "Typed Artist");
    EXPECT_EQ(first.count("title") ? first.at("title") : "", "") << "the title went to the other disc";
    EXPECT_EQ(second.count("title") ? second.at("title") : "", "Typed Title");
    EXPECT_EQ(second.count("artist") ? second.at("artist") : "", "") << "the artist stayed with its disc";
  }
}

}  // namespace names_in_program
