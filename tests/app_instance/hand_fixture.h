// The real program started with the test hand loaded into it
// (tools/uidriver), and ended through its Kel menu.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app_instance/process_fixture.h"
#include "tools/uidriver/hand.h"

namespace kelproc {

class ProgramWithHand : public ProgramProcess {
 protected:
  void TearDown() override {
    hand_.Close();
    ProgramProcess::TearDown();
  }

  // Starts the program with the hand in it; extra as for Spawn.
  pid_t Start(std::vector<std::string> extra = {}) {
    const std::vector<std::string> hand = hand_.Prepare();
    EXPECT_FALSE(hand.empty()) << "no pipe for the hand";
    extra.insert(extra.end(), hand.begin(), hand.end());
    if (const char* lsan = getenv("LSAN_OPTIONS")) extra.push_back(std::string("LSAN_OPTIONS=") + lsan);
    if (const char* ubsan = getenv("UBSAN_OPTIONS")) extra.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    const pid_t pid = Spawn(WINKEL32_PATH, extra);
    hand_.Started();
    return pid;
  }
  // One command to the hand and its answer ("" when none came in a minute).
  std::string Ask(const std::string& command) { return hand_.Ask(command); }
  // Asks until the answer is what pred wants (within a minute), pauseMs apart.
  template <class Pred>
  std::string AskUntil(const std::string& command, Pred pred, int pauseMs = 100) {
    return hand_.AskUntil(command, pred, 60000 / pauseMs, pauseMs);
  }
  // Up, and its main window has the keyboard (as a user's first key finds it).
  bool Ready(pid_t pid) {
    return Up(pid) && AskUntil("active", [](const std::string& r) { return r == "main"; }) == "main";
  }
  // Kel > Exit by its keys, and the program ends with status 0.
  void ExitThroughMenu(pid_t pid) {
    constexpr unsigned kExit = 57665;
    ASSERT_EQ(Ask("menu keys 0 " + std::to_string(kExit)), "chosen");
    int status = -1;
    ASSERT_TRUE(Ended(pid, 60000, &status)) << "it did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    hand_.Close();
  }

  kelhand::Hand hand_{UIDRIVER_PATH};
};

}  // namespace kelproc
