/*
 * Drives the UI thread's message queue for tests. PumpUntil dispatches pending messages until a
 * condition holds, while WhenReady and Ticker attach work to thread timers with no window, so
 * their callbacks run from whichever loop is dispatching, modal ones included. Both keep their
 * work in file-level tables keyed by timer id, which the callbacks look up. Strip builds a
 * synthetic image of bordered buttons.
 */
#include "ui_fixture.h"

#include <map>
#include <memory>
#include <vector>

namespace uitest {

bool PumpUntil(const std::function<bool()>& done, int rounds) {
  MSG m;
  // It sleeps 1 ms only when the queue is empty, so rounds bounds idle waits rather than messages.
  for (int i = 0; i < rounds && !done(); ++i) {
    if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessage(&m);
      continue;
    }
    Sleep(1);
  }
  return done();
}

namespace {
struct Pending {
  std::function<bool()> check;
  std::function<void()> fn;
  UINT_PTR id;
};
std::vector<std::unique_ptr<Pending>> g_pending;

void CALLBACK_Tick(HWND, UINT, UINT_PTR id, DWORD) {
  for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
    // A false check leaves the entry and its timer in place, so the check is tried again at the
    // next 10 ms tick.
    if ((*it)->id != id || !(*it)->check()) continue;
    // The timer is killed and the entry erased before fn runs, so a nested loop started by fn
    // cannot fire this step again. Returning right after fn avoids using the iterator that erase
    // invalidated.
    KillTimer(nullptr, id);
    auto fn = std::move((*it)->fn);
    g_pending.erase(it);
    fn();
    return;
  }
}
}  // namespace

void WhenReady(const std::function<bool()>& check, const std::function<void()>& fn) {
  auto p = std::make_unique<Pending>(Pending{check, fn, 0});
  p->id = SetTimer(nullptr, 0, 10, &CALLBACK_Tick);
  g_pending.push_back(std::move(p));
}

namespace {
std::map<UINT_PTR, std::shared_ptr<std::function<void()>>> g_tickers;
}

Ticker::Ticker(unsigned period, std::function<void()> fn)
    : fn_(std::make_shared<std::function<void()>>(std::move(fn))) {
  id_ = SetTimer(nullptr, 0, period, &Ticker::CALLBACK_Fire);
  g_tickers[id_] = fn_;
}

Ticker::~Ticker() {
  KillTimer(nullptr, id_);
  // Removing the entry makes a tick that is already queued find nothing and return early.
  g_tickers.erase(id_);
}

void Ticker::CALLBACK_Fire(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = g_tickers.find(id);
  if (it == g_tickers.end()) return;
  // Held for the call: fn may end its ticker from inside a nested loop.
  std::shared_ptr<std::function<void()>> fn = it->second;
  (*fn)();
}

kelres::Image Strip(int n, int w, int h) {
  static const uint32_t colours[] = {0xFFD03030, 0xFF30A030, 0xFF3050D0, 0xFFD0A020, 0xFF9040C0, 0xFF20A0A0};
  kelres::Image img;
  img.width = n * w;
  img.height = h;
  img.pixels.resize(static_cast<size_t>(img.width) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < img.width; ++x) {
      int b = x / w, bx = x % w;
      // For w = 10, columns 1 and 8 of each button are the dark border, columns 2 to 7 take the
      // colour, and columns 0 and 9 stay transparent. Rows follow the same rule with h, and
      // colours repeat from the seventh button.
      bool edge = bx == 1 || bx == w - 2 || y == 1 || y == h - 2;
      bool inside = bx > 1 && bx < w - 2 && y > 1 && y < h - 2;
      img.pixels[static_cast<size_t>(y) * img.width + x] =
          edge ? 0xFF202020 : inside ? colours[b % 6] : 0x00000000;
    }
  return img;
}

}  // namespace uitest
