// Helpers shared by the user-interface tests.
#pragma once
#include <functional>

#include "platform/ui/resources.h"
#include "platform/ui/winuser.h"

namespace uitest {

// Pumps the calling thread's queue (dispatching every message) until done()
// or a generous number of rounds passed; returns done().
bool PumpUntil(const std::function<bool()>& done, int rounds = 2000);

// Runs fn from inside the next modal loop (or pump) of the UI thread: a
// timer polls until check() holds, then fn runs once.
void WhenReady(const std::function<bool()>& check, const std::function<void()>& fn);

// A plain image strip of n buttons w x h in n colours.
kelres::Image Strip(int n, int w, int h);

}  // namespace uitest
