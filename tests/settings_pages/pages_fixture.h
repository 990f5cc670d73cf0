// Helpers of the settings page tests: steps that run inside a modal loop,
// message boxes answered and recorded, buttons pressed by id.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QWidget;
class CPropertySheet;
class CPropertyPage;
class CResourceSource;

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

// Property sheets by their captions: the visible sheet of that title (none
// while a message box is open), and its page of an index made active.
CPropertySheet* OpenSheet(const char* title);
CPropertyPage* Page(const char* sheet, int index);
// A radio button of a page chosen as a click would.
void Choose(CWnd& page, int radio);
// The entry of the format list whose text starts with prefix (or -1), and
// choosing an entry as the user would.
int EntryNamed(CWnd& page, const std::string& prefix);
void Select(CWnd& page, int index);
// A message box is open.
bool BoxOpen();
// The page (or window) is up and no message box covers it.
inline bool Shows(CWnd& page) { return page.GetWidget() && page.GetWidget()->isVisible() && !BoxOpen(); }
// A command from a control of w, as its click (or another notice) sends it.
inline void Command(CWnd& w, int id, int code = BN_CLICKED) { w.SendMessage(WM_COMMAND, MAKEWPARAM(id, code), 0); }

// The language modules of the program folder, and the resources of one of
// them over the program's English ones (null when it does not load).
extern const char* const kLanguageModules[5];
std::unique_ptr<CResourceSource> LanguageResources(const char* module);

// The tabs of a shown sheet that do not fit its tab bar, with the reason
// (shown shorter than their text, outside the bar, or the bar scrolls);
// empty when every tab shows whole.
std::vector<std::string> TabsThatDoNotFit(CPropertySheet& sheet);

}  // namespace pagetest
