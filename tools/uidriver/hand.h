// The other end of the hand's pipe (uidriver.cpp): the pipes and the
// environment entries that load the hand into a program started next, and
// its commands with their one-line answers.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kelhand {

class Hand {
 public:
  // library: the path of the hand's shared library.
  explicit Hand(std::string library) : library_(std::move(library)) {}
  ~Hand() { Close(); }
  Hand(const Hand&) = delete;
  Hand& operator=(const Hand&) = delete;

  // New pipes (the old ones closed); the entries ("NAME=value") that the
  // program's environment needs for the hand. Empty when no pipe could be
  // made.
  std::vector<std::string> Prepare();
  // Once the program has started (or failed to): this side's copies of the
  // program's ends go.
  void Started();
  void Close();

  // One command and its answer; "" when none came within timeoutMs.
  std::string Ask(const std::string& command, int timeoutMs = 60000);
  // Asks until pred takes the answer, pauseMs apart, at most `tries` times;
  // the last answer.
  std::string AskUntil(const std::string& command, const std::function<bool(const std::string&)>& pred,
                       int tries = 600, int pauseMs = 100);

 private:
  std::string library_;
  int to_ = -1, from_ = -1;                 // this side's ends
  int childIn_ = -1, childOut_ = -1;        // the program's, until Started
  std::string buffer_;
};

}  // namespace kelhand
