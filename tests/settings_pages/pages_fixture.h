// Helpers of the settings page tests: steps that run inside a modal loop,
// message boxes answered and recorded, buttons pressed by id.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QWidget;

namespace pagetest {

// The top-level window that is visible and modal now, other than not.
QWidget* ActiveModal(QWidget* not_ = nullptr);

// Runs the steps one after the other from inside whatever modal loop runs:
// each waits until its condition holds (checked every few milliseconds).
struct Step {
  std::function<bool()> ready;
  std::function<void()> act;
};
class Script {
 public:
  explicit Script(std::vector<Step> steps);
  ~Script();
  bool Done() const { return next_ >= steps_.size(); }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  class Timer;
  Timer* timer_;
};

// Every message box that shows is recorded (its text) and answered with
// its default button.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  std::vector<std::string> texts;
  std::vector<int> icons;  // QMessageBox::Icon of each

 private:
  class Timer;
  Timer* timer_;
};

void Press(CWnd& wnd, int id);
// A message box is open.
bool BoxOpen();

}  // namespace pagetest
