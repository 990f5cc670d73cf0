// Helpers shared by the user-interface tests.
#pragma once
#include <functional>
#include <memory>

#include "platform/ui/resources.h"
#include "platform/ui/winuser.h"

// Style of a visible child control in the tests' dialog templates.
inline constexpr uint32_t kVis = WS_VISIBLE | WS_CHILD;

namespace uitest {

// Pumps the calling thread's queue (dispatching every message) until done()
// or a generous number of rounds passed; returns done().
bool PumpUntil(const std::function<bool()>& done, int rounds = 2000);

// Runs fn from inside the next modal loop (or pump) of the UI thread: a
// timer polls until check() holds, then fn runs once.
void WhenReady(const std::function<bool()>& check, const std::function<void()>& fn);

// Calls fn every period milliseconds from whatever loop the UI thread runs,
// until the object goes away. A fn that starts a nested loop (a click that
// runs a modal dialog) keeps getting ticks inside it, so fn must allow
// being entered again meanwhile; WhenReady, by contrast, arms its next step
// only when the step's code does.
class Ticker {
 public:
  Ticker(unsigned period, std::function<void()> fn);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  static void CALLBACK_Fire(HWND, UINT, UINT_PTR id, DWORD);
  UINT_PTR id_ = 0;
  std::shared_ptr<std::function<void()>> fn_;
};

// A plain image strip of n buttons w x h in n colours.
kelres::Image Strip(int n, int w, int h);

}  // namespace uitest
