// CCopyProgressDlg against the English resources: dialog 143 as the
// description gives it, every WM_COPYPROGRESS kind, the status list's
// horizontal extent, the Cancel button, the records' ownership, and posts
// and direct calls from copy threads while the user-interface thread pumps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "copy/copyprogressdlg.h"
#include "copy/progressreporter.h"
#include "platform/ui/keys.h"
#include "platform/ui/resources.h"

// The number of watched records freed so far (not counted under TSan).
#define EXPECT_FREED(n) EXPECT_EQ(kCountsFrees ? g_freedWatched.load() : (n), (n))

// ---- watching records being freed ------------------------------------------
// The global allocation functions are replaced so that a test can watch
// given blocks: each watched block counts once when it is freed.
namespace {
// Each slot holds one watched block or null. With 256 slots, Watch reports a failure once every
// slot is taken, and ClearWatches empties them all again.
constexpr int kWatchSlots = 256;
// The slots are atomic because watched records are freed on whatever thread handles or drops them:
// the user-interface thread, reader threads, or a thread whose queue ends.
std::atomic<void*> g_watched[kWatchSlots];
// Counts watched blocks freed since the last ClearWatches; EXPECT_FREED reads it.
std::atomic<int> g_freedWatched{0};

// Called from the replaced operator delete for every freed block, so it must stay cheap and must
// not allocate. It clears the matching slot, so a block counts once and a later block at the same
// address counts only if it is watched anew. Under ThreadSanitizer nothing calls it, hence the
// attribute.
[[maybe_unused]] void NoteFree(void* p) {
  // Deleting null frees nothing. Without this return, null would match the first empty slot and be
  // counted as a free.
  if (!p) return;
  for (auto& w : g_watched) {
    void* expected = p;
    // The relaxed load skips the compare-exchange for the many slots that do not hold p. The
    // exchange then lets only one caller clear the slot and count it.
    if (w.load(std::memory_order_relaxed) == p && w.compare_exchange_strong(expected, nullptr)) {
      g_freedWatched.fetch_add(1);
      return;
    }
  }
}

// Claims the first empty slot by compare-exchange from null, so two threads watching at once never
// share a slot.
void Watch(void* p) {
  for (auto& w : g_watched) {
    void* expected = nullptr;
    if (w.compare_exchange_strong(expected, p)) return;
  }
  // All 256 slots hold blocks not yet freed.
  ADD_FAILURE() << "no watch slot left";
}

// Empties every slot and resets the count. It is called from SetUp and between sections, when no
// watched free can be under way on another thread.
void ClearWatches() {
  for (auto& w : g_watched) w.store(nullptr);
  g_freedWatched = 0;
}
}  // namespace

// Under ThreadSanitizer the replacement stays out: Qt's own worker threads
// free through it, and those calls would count as ours (Qt is not
// instrumented). The counts are then not checked; the plain and the
// AddressSanitizer builds check them.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCountsFrees = false;
#else
// The replacement is in place: watched frees are counted and checked.
constexpr bool kCountsFrees = true;
// A request for zero bytes asks malloc for one, so each new still returns a distinct non-null
// block. A failed malloc throws as the standard operator does.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Array new shares the scalar path, so arrays come from malloc as well.
void* operator new[](std::size_t n) { return operator new(n); }
// The free is noted before std::free. Once freed, the address could be handed out and watched
// again before its old slot was cleared.
void operator delete(void* p) noexcept {
  NoteFree(p);
  std::free(p);
}
// Array delete goes through the scalar delete, so array frees are noted as well.
void operator delete[](void* p) noexcept { operator delete(p); }
// The sized forms forward to the unsized delete, so every delete reaches NoteFree whichever form
// the compiler picks.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Handles the user-interface thread's messages and Qt's events for a while.
void Pump(int rounds = 10) {
  // Several rounds, because handling a message or a Qt event can queue further ones.
  for (int i = 0; i < rounds; ++i) {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    QApplication::processEvents();
  }
}

// Pumps until done() or the time runs out.
template <class F>
bool PumpUntil(F done, int ms = 5000) {
  // The deadline is fixed once, so slow rounds do not extend it.
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    // Returns false on time-out, so the caller's ASSERT_TRUE fails instead of hanging.
    if (Clock::now() > end) return false;
    // One round, then a millisecond's sleep, so the wait does not spin a core while other threads
    // work.
    Pump(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Records come from new, so the replaced delete sees the window's handler free them. Once a record
// is sent or posted successfully, it is the window's to free.
TCopyProgress* Record() { return new TCopyProgress(); }

// Fills a COPYPROGRESS_PERCENT record. Times are in milliseconds and byte counts are 32-bit, as
// the record holds them.
TCopyProgress* Percent(float p, int32_t itemBytes, int32_t jobBytes, int32_t before, uint32_t itemMs, uint32_t jobMs) {
  auto* r = Record();
  r->Percent = p;
  r->ItemBytes = itemBytes;
  r->JobBytes = jobBytes;
  r->BytesBefore = before;
  r->ItemMilliseconds = itemMs;
  r->JobMilliseconds = jobMs;
  return r;
}

// Null when the dialog has no control with this id. Callers then fail on ASSERT_NE instead of
// dereferencing null.
QWidget* Widget(CCopyProgressDlg& d, int id) {
  CWnd* c = d.GetDlgItem(id);
  return c ? c->GetWidget() : nullptr;
}

// qobject_cast gives null if the status control is not a QListWidget.
QListWidget* List(CCopyProgressDlg& d) { return qobject_cast<QListWidget*>(Widget(d, IDC_STATUSLIST)); }

// ---- the resources ----------------------------------------------------------

struct ControlRow {
  // The control id; IDC_STATIC rows hold -1.
  int id;
  // The window class name the template gives the control.
  const char* cls;
  // Checked only for STATIC and BUTTON rows; the other rows keep 0 here.
  uint32_t type;  // SS_* / BS_* type bits, or the class's own
  // The initial text; "#n" names a resource by number.
  const char* text;
  // Position and size in dialog units, as the template stores them.
  int x, y, cx, cy;
};

// The table of the description, in order (-1: IDC_STATIC).
const ControlRow kControls[] = {
    {-1, "STATIC", 0x0, "read", 7, 7, 20, 8},
    {-1, "STATIC", 0x1, "write", 103, 7, 33, 8},
    {-1, "STATIC", 0x2, "synchronize", 182, 7, 51, 8},
    {1044, "STATIC", 0x3, "#148", 7, 15, 20, 20},
    {1045, "STATIC", 0x3, "#150", 109, 15, 20, 20},
    {1046, "STATIC", 0x3, "#154", 199, 15, 20, 20},
    {1031, "msctls_progress32", 0, "", 7, 38, 226, 14},
    {-1, "STATIC", 0x0, "currently done", 8, 56, 46, 8},
    {1035, "STATIC", 0x1, "0.0 %", 105, 56, 28, 8},
    {-1, "STATIC", 0x0, "time :", 149, 56, 20, 8},
    {1053, "STATIC", 0x0, "00:00:00", 204, 56, 29, 8},
    {-1, "STATIC", 0x0, "speed", 7, 64, 20, 8},
    {1088, "STATIC", 0x1, "0.0 X", 105, 64, 28, 8},
    {-1, "STATIC", 0x0, "remaining time :", 149, 64, 50, 8},
    {1052, "STATIC", 0x0, "00:00:00", 204, 64, 29, 8},
    {1032, "msctls_progress32", 0, "", 7, 76, 226, 14},
    {-1, "STATIC", 0x0, "totally done", 8, 93, 56, 8},
    {1036, "STATIC", 0x1, "0.0 %", 105, 93, 28, 8},
    {-1, "STATIC", 0x0, "time :", 149, 94, 17, 8},
    {1055, "STATIC", 0x0, "00:00:00", 204, 94, 29, 8},
    {-1, "STATIC", 0x0, "speed", 7, 102, 20, 8},
    {1089, "STATIC", 0x1, "0.0 X", 105, 102, 28, 8},
    {-1, "STATIC", 0x0, "remaining time :", 149, 102, 50, 8},
    {1054, "STATIC", 0x0, "00:00:00", 204, 102, 29, 8},
    {-1, "STATIC", 0x0, "status messages", 7, 115, 56, 8},
    {-1, "STATIC", 0x0, "Ringbuffer usage :", 130, 115, 59, 8},
    {1037, "STATIC", 0x1, "0.0 %", 198, 115, 32, 8},
    {1034, "LISTBOX", 0, "", 7, 125, 226, 49},
    {2, "BUTTON", 0x1, "Cancel", 94, 178, 50, 14},
};

// Walks the template's controls against kControls in the same order, so a control that is moved,
// added or dropped in the template fails here.
TEST(CopyProgressResources, DialogAsDescribed) {
  const kelres::DialogTemplate* t = AfxGetResourceSource()->Dialog(IDD_COPYPROGRESS);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->caption, "Copying data");
  EXPECT_EQ(t->cx, 240);
  EXPECT_EQ(t->cy, 199);
  EXPECT_EQ(t->fontName, "MS Sans Serif");
  EXPECT_EQ(t->fontSize, 8);
  // Only these bits are required; the template may carry more.
  const uint32_t want = WS_POPUP | WS_CAPTION | WS_SYSMENU | 0x00020000u /* WS_MINIMIZEBOX */ | DS_MODALFRAME;
  EXPECT_EQ(t->style & want, want);
  // The template must not be visible on creation; the owner shows the window with Show.
  EXPECT_EQ(t->style & WS_VISIBLE, 0u);
  // Asserted first, so the loop can index both arrays by the same i.
  ASSERT_EQ(t->controls.size(), std::size(kControls));
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const auto& c = t->controls[i];
    const auto& r = kControls[i];
    SCOPED_TRACE(testing::Message() << "control " << i << " (" << r.text << ")");
    // The low 16 bits are cast to int16_t, so a stored 0xFFFF compares equal to the -1 of
    // IDC_STATIC rows.
    EXPECT_EQ(static_cast<int16_t>(c.id & 0xFFFF), r.id);
    EXPECT_EQ(c.className, r.cls);
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ(c.x, r.x);
    EXPECT_EQ(c.y, r.y);
    EXPECT_EQ(c.cx, r.cx);
    EXPECT_EQ(c.cy, r.cy);
    // Every control must be a visible child window, whatever its class.
    EXPECT_TRUE(c.style & WS_CHILD);
    EXPECT_TRUE(c.style & WS_VISIBLE);
    // The mask keeps only the static type bits. With 0x0, 0x1 and 0x2 the three header labels are
    // checked as left-aligned, centred and right-aligned, and 0x3 is the icon type.
    if (std::string(r.cls) == "STATIC") {
      EXPECT_EQ(c.style & SS_TYPEMASK, r.type);
    }
    // Only the button's type bits are compared; 0x1 is the default push button.
    if (std::string(r.cls) == "BUTTON") {
      EXPECT_EQ(c.style & BS_TYPEMASK, r.type);
    }
    // Both scroll bars must be present. HorizontalExtentWidensOnly depends on the horizontal one.
    if (std::string(r.cls) == "LISTBOX") {
      const uint32_t lb = WS_BORDER | WS_VSCROLL | WS_HSCROLL | 0x100u /* LBS_NOINTEGRALHEIGHT */ | 0x1u /* LBS_NOTIFY */;
      EXPECT_EQ(c.style & lb, lb);
    }
  }
}

// Checks the format strings the status lines are built from, and seven 32×32 icons.
TEST(CopyProgressResources, StringsAndIcons) {
  const struct {
    UINT id;
    const char* text;
  } strings[] = {
      {147, "%4.01f %%"},
      {148, "Synchronisationfailure"},
      {149, "Rereading %d Sectors starting at %d "},
      {150, "Skipped %d Sectors starting at %d"},
      {207, "%4.01f X"},
      {225, "Read process has been interrupted at sector %d"},
      {415, "Only %d identical copies read for %d sectors starting at %d"},
  };
  // The texts must match exactly; StatusLineKinds relies on the trailing space in 149.
  for (const auto& s : strings) EXPECT_EQ(AfxLoadString(s.id), s.text) << s.id;
  // Each icon id must resolve to an image before its size is checked.
  for (UINT id : {148u, 149u, 150u, 151u, 152u, 154u, 157u}) {
    const kelres::Image* img = AfxGetResourceSource()->Icon(id);
    ASSERT_NE(img, nullptr) << id;
    EXPECT_EQ(img->width, 32);
    EXPECT_EQ(img->height, 32);
  }
  // The frames differ from each other, and so do the two drives.
  auto pixels = [](UINT id) { return AfxGetResourceSource()->Icon(id)->pixels; };
  // Pixels are compared pair by pair, so an icon that was copied over another one fails.
  EXPECT_NE(pixels(148), pixels(151));
  EXPECT_NE(pixels(151), pixels(152));
  EXPECT_NE(pixels(148), pixels(152));
  // Icons 149 and 150 must differ from each other as well.
  EXPECT_NE(pixels(149), pixels(150));
  // And so must 154 and 157.
  EXPECT_NE(pixels(154), pixels(157));
}

// ---- the window ---------------------------------------------------------------

class CopyProgress : public ::testing::Test {
 protected:
  // Clears the watches so frees from an earlier test do not count. Each test gets a fresh dialog,
  // which must already have its widget.
  void SetUp() override {
    ClearWatches();
    dlg_ = new CCopyProgressDlg(nullptr);
    ASSERT_NE(dlg_->GetWidget(), nullptr);
  }
  // Pumps after the delete, so events queued by the destruction are handled here and not in the
  // next test.
  void TearDown() override {
    delete dlg_;
    Pump();
  }
  // SendMessage runs the handler before it returns, so a test can read the controls right after.
  // The record travels in LPARAM and passes to the handler.
  LRESULT Send(WPARAM kind, TCopyProgress* rec = nullptr) {
    return ::SendMessage(dlg_->m_hWnd, WM_COPYPROGRESS, kind, reinterpret_cast<LPARAM>(rec));
  }
  // The text the dialog holds for the control with this id.
  std::string Text(int id) { return dlg_->GetControlText(id); }
  CCopyProgressDlg* dlg_ = nullptr;
};

// Checks the state an owner finds before any message arrives: hidden, first read frame, idle icons
// that are loaded, and the template's texts.
TEST_F(CopyProgress, AfterConstruction) {
  EXPECT_FALSE(dlg_->IsWindowVisible());
  EXPECT_EQ(dlg_->GetWindowText(), "Copying data");
  EXPECT_EQ(dlg_->m_bCancel, 0);
  EXPECT_EQ(dlg_->m_nMaxLineWidth, 0);
  EXPECT_EQ(dlg_->m_nReadFrame, 1);
  EXPECT_EQ(dlg_->GetControlIcon(IDC_READICON), IDI_READ1);
  EXPECT_EQ(dlg_->GetControlIcon(IDC_WRITEICON), IDI_WRITEOFF);
  EXPECT_EQ(dlg_->GetControlIcon(IDC_SYNCHICON), IDI_SYNCHIDLE);
  for (int id : {IDC_READICON, IDC_WRITEICON, IDC_SYNCHICON}) {
    auto* l = qobject_cast<QLabel*>(Widget(*dlg_, id));
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->pixmap().isNull()) << id;
  }
  EXPECT_EQ(Text(IDC_ITEMPERCENT), "0.0 %");
  EXPECT_EQ(Text(IDC_BUFFERUSAGE), "0.0 %");
  EXPECT_EQ(Text(IDC_ITEMSPEED), "0.0 X");
  EXPECT_EQ(Text(IDC_TOTALREMAINING), "00:00:00");
  EXPECT_EQ(Text(IDCANCEL), "Cancel");
  EXPECT_EQ(dlg_->GetProgressPos(IDC_ITEMPROGRESS), 0);
  EXPECT_TRUE(dlg_->GetStatusLines().empty());
}

// One percent record's inputs with the progress positions and texts it must produce.
struct PercentCase {
  const char* name;
  float p;
  int32_t itemBytes, jobBytes, before;
  uint32_t itemMs, jobMs;
  int itemPos, totalPos;
  const char *itemPercent, *totalPercent, *itemSpeed, *totalSpeed;
  const char *itemTime, *totalTime, *itemRemaining, *totalRemaining;
};

// The expected numbers fit speed = bytes done ÷ elapsed seconds ÷ 176400. For P50, 50 % of 1764000
// bytes is 882000 bytes in 10 s, or 88200 bytes/s, which shows " 0.5 X". The remaining time is
// elapsed×100÷percent − elapsed: 10000×100÷50 − 10000 = 10 s. For SecondItem, (1764000 + 882000) ÷
// 3528000 gives 75 %, and 15 s×100÷75 − 15 s gives 5 s. Truncation gives position 99 from 99.96,
// while "%4.01f" rounds the text up to 100.0; 999600 bytes in 1 s shows 5.7 X.
const PercentCase kPercentCases[] = {
    {"P50", 50.0f, 1764000, 1764000, 0, 10000, 10000, 50, 50, "50.0 %", "50.0 %", " 0.5 X", " 0.5 X", "00:00:10",
     "00:00:10", "00:00:10", "00:00:10"},
    {"P0", 0.0f, 1764000, 1764000, 0, 10000, 10000, 0, 0, " 0.0 %", " 0.0 %", " 0.0 X", " 0.0 X", "00:00:10",
     "00:00:10", "00:00:00", "00:00:00"},
    {"ZeroTimes", 25.0f, 1764000, 1764000, 0, 0, 0, 25, 25, "25.0 %", "25.0 %", " 0.0 X", " 0.0 X", "00:00:00",
     "00:00:00", "00:00:00", "00:00:00"},
    // The second of two equal items half done: the job is at 75 %.
    {"SecondItem", 50.0f, 1764000, 3528000, 1764000, 5000, 15000, 50, 75, "50.0 %", "75.0 %", " 1.0 X", " 1.0 X",
     "00:00:05", "00:00:15", "00:00:05", "00:00:05"},
    // Hours beyond 24 as they are.
    {"Hours", 0.0f, 1764000, 1764000, 0, 90000000, 90000000, 0, 0, " 0.0 %", " 0.0 %", " 0.0 X", " 0.0 X",
     "25:00:00", "25:00:00", "00:00:00", "00:00:00"},
    // Truncated toward zero; 99.96 prints as 100.0.
    {"Truncation", 99.96f, 1000000, 1000000, 0, 1000, 1000, 99, 99, "100.0 %", "100.0 %", " 5.7 X", " 5.7 X",
     "00:00:01", "00:00:01", "00:00:00", "00:00:00"},
};

// All cases go to the same dialog in turn; each send must return 1 and overwrite every value the
// case before left.
TEST_F(CopyProgress, KindOnePercents) {
  for (const auto& c : kPercentCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(COPYPROGRESS_PERCENT, Percent(c.p, c.itemBytes, c.jobBytes, c.before, c.itemMs, c.jobMs)), 1);
    EXPECT_EQ(dlg_->GetProgressPos(IDC_ITEMPROGRESS), c.itemPos);
    EXPECT_EQ(dlg_->GetProgressPos(IDC_TOTALPROGRESS), c.totalPos);
    EXPECT_EQ(Text(IDC_ITEMPERCENT), c.itemPercent);
    EXPECT_EQ(Text(IDC_TOTALPERCENT), c.totalPercent);
    EXPECT_EQ(Text(IDC_ITEMSPEED), c.itemSpeed);
    EXPECT_EQ(Text(IDC_TOTALSPEED), c.totalSpeed);
    EXPECT_EQ(Text(IDC_ITEMTIME), c.itemTime);
    EXPECT_EQ(Text(IDC_TOTALTIME), c.totalTime);
    EXPECT_EQ(Text(IDC_ITEMREMAINING), c.itemRemaining);
    EXPECT_EQ(Text(IDC_TOTALREMAINING), c.totalRemaining);
  }
}

// A speed of a thousand times or more shows whole, its "X" included, in
// the window as it is laid out.
TEST_F(CopyProgress, FastSpeedsShowWhole) {
  // Shown and pumped first, so the labels have their laid-out size when they are measured.
  dlg_->ShowWindow(SW_SHOW);
  Pump();
  const struct {
    uint32_t ms;
    const char* speed;
  } cases[] = {{100000, "10.0 X"}, {1000, "1000.0 X"}, {933, "1071.8 X"}, {100, "10000.0 X"}};
  // 176400000 bytes at 100 % in 1000 ms gives 1000 X; in 933 ms, 176400000 ÷ 0.933 ÷ 176400 gives
  // 1071.8 X.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    Send(COPYPROGRESS_PERCENT, Percent(100.0f, 176400000, 176400000, 0, c.ms, c.ms));
    Pump();
    for (int id : {IDC_ITEMSPEED, IDC_TOTALSPEED}) {
      // The item and the total label show the same speed, since the item is the whole job here.
      EXPECT_EQ(Text(id), c.speed);
      auto* label = qobject_cast<QLabel*>(Widget(*dlg_, id));
      ASSERT_NE(label, nullptr);
      // "10000.0 X" has nine characters and skips the width check.
      if (std::string(c.speed).size() > 8) continue;  // beyond 9999.9 X: not promised
      // With two pixels to spare: a screen's hinting may draw the text a
      // pixel or two wider than it measures.
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2, label->contentsRect().width())
          << label->width();
    }
  }
}

TEST_F(CopyProgress, RemainingTimeWrapsInUnsigned32Bits) {
  // 50000000 × 100 wraps to 5000000000 - 2^32 = 705032704; ÷ 50 = 14100654,
  // minus 50000000 wraps to 4259067950 ms = 1183:04:27.
  Send(COPYPROGRESS_PERCENT, Percent(50.0f, 1764000, 1764000, 0, 50000000, 50000000));
  EXPECT_EQ(Text(IDC_ITEMREMAINING), "1183:04:27");
  // 50000000 ms is 50000 s, or 13 h 53 min 20 s.
  EXPECT_EQ(Text(IDC_ITEMTIME), "13:53:20");
}

// Each COPYPROGRESS_READING moves the frame on as 1→2→3→1, and the read icon follows the frame.
TEST_F(CopyProgress, ReadAnimation) {
  const UINT order[] = {IDI_READ2, IDI_READ3, IDI_READ1, IDI_READ2, IDI_READ3, IDI_READ1, IDI_READ2};
  const int frames[] = {2, 3, 1, 2, 3, 1, 2};
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(Send(COPYPROGRESS_READING), 1);
    EXPECT_EQ(dlg_->GetControlIcon(IDC_READICON), order[i]) << i;
    EXPECT_EQ(dlg_->m_nReadFrame, frames[i]) << i;
  }
}

// The two synchronisation kinds set the synch icon and the two flushing kinds set the write icon;
// each send returns 1.
TEST_F(CopyProgress, IndicatorKinds) {
  const struct {
    WPARAM kind;
    int control;
    UINT icon;
  } rows[] = {
      {COPYPROGRESS_SYNCH, IDC_SYNCHICON, IDI_READ1},       {COPYPROGRESS_SYNCHEND, IDC_SYNCHICON, IDI_SYNCHIDLE},
      {COPYPROGRESS_FLUSHING, IDC_WRITEICON, IDI_WRITEON},  {COPYPROGRESS_FLUSHINGEND, IDC_WRITEICON, IDI_WRITEOFF},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Send(r.kind), 1);
    EXPECT_EQ(dlg_->GetControlIcon(r.control), r.icon) << r.kind;
  }
  // The owner sets the no-synch icon directly, as a track copy does.
  dlg_->SetControlIcon(IDC_SYNCHICON, dlg_->m_hIconNoSynch);
  EXPECT_EQ(dlg_->GetControlIcon(IDC_SYNCHICON), IDI_NOSYNCH);
  auto* l = qobject_cast<QLabel*>(Widget(*dlg_, IDC_SYNCHICON));
  ASSERT_NE(l, nullptr);
  // Pixmaps are compared as QImages, pixel for pixel, against the resource icon converted the same
  // way.
  EXPECT_EQ(l->pixmap().toImage(), QPixmap::fromImage(kelui::ToQImage(*AfxGetResourceSource()->Icon(IDI_NOSYNCH))).toImage());
}

// Each kind appends one line and selects it. SYNCHERROR carries no record; the other five rows
// carry a watched record, and the MINCOPIES count travels in JobMilliseconds.
TEST_F(CopyProgress, StatusLineKinds) {
  const struct {
    WPARAM kind;
    int32_t sector, count;
    uint32_t copies;
    const char* text;  // null: the record's Text
  } rows[] = {
      {COPYPROGRESS_TEXT, 0, 0, 0, nullptr},
      {COPYPROGRESS_SYNCHERROR, 0, 0, 0, "Synchronisationfailure"},
      {COPYPROGRESS_UNDERRUN, 4711, 0, 0, "Read process has been interrupted at sector 4711"},
      {COPYPROGRESS_REREAD, 1000, 3, 0, "Rereading 3 Sectors starting at 1000 "},
      {COPYPROGRESS_SKIPPED, 2000, 7, 0, "Skipped 7 Sectors starting at 2000"},
      {COPYPROGRESS_MINCOPIES, 77, 5, 2, "Only 2 identical copies read for 5 sectors starting at 77"},
  };
  // The lines expected so far; the list must hold exactly these after each send.
  std::vector<std::string> want;
  for (const auto& r : rows) {
    TCopyProgress* rec = nullptr;
    if (r.kind != COPYPROGRESS_SYNCHERROR) {
      rec = Record();
      rec->Sector = r.sector;
      rec->Count = r.count;
      rec->JobMilliseconds = r.copies;
      if (!r.text) rec->Text = "Track 1: copying";
      Watch(rec);
    }
    // Checked after each send, so the lines come out in the order they were sent.
    EXPECT_EQ(Send(r.kind, rec), 1);
    want.push_back(r.text ? r.text : "Track 1: copying");
    EXPECT_EQ(dlg_->GetStatusLines(), want);
    // The newest line is the current row.
    EXPECT_EQ(List(*dlg_)->currentRow(), static_cast<int>(want.size()) - 1);
  }
  // Each of the five records was freed by its handler.
  EXPECT_FREED(5);
}

// "%4.01f" pads to width four and rounds 37.25 to 37.2.
TEST_F(CopyProgress, BufferUsage) {
  for (auto [v, text] : {std::pair{0.0, " 0.0 %"}, {37.25, "37.2 %"}, {100.0, "100.0 %"}}) {
    auto* r = Record();
    r->BufferUsage = v;
    EXPECT_EQ(Send(COPYPROGRESS_BUFFERUSAGE, r), 1);
    EXPECT_EQ(Text(IDC_BUFFERUSAGE), text);
  }
}

// Kinds the handler does not act on still return 1, and it frees their record.
TEST_F(CopyProgress, IgnoredKindsChangeNothingAndFreeTheirRecord) {
  for (WPARAM kind : {3u, 12u, 14u, 16u, 1000u}) {
    ClearWatches();
    auto* r = Record();
    r->Text = "a text long enough not to be kept in the string object itself";
    r->Percent = 50;
    // A new watch per kind after ClearWatches, so each kind must free its own record.
    Watch(r);
    EXPECT_EQ(Send(kind, r), 1) << kind;
    EXPECT_FREED(1) << kind;
  }
  // None of the ignored records left a line, a percent, a progress position or a read frame
  // behind.
  EXPECT_TRUE(dlg_->GetStatusLines().empty());
  EXPECT_EQ(Text(IDC_ITEMPERCENT), "0.0 %");
  EXPECT_EQ(dlg_->GetProgressPos(IDC_ITEMPROGRESS), 0);
  EXPECT_EQ(dlg_->GetControlIcon(IDC_READICON), IDI_READ1);
  EXPECT_EQ(dlg_->m_nReadFrame, 1);
  // Kinds without a record return 1 as well.
  EXPECT_EQ(Send(14, nullptr), 1);
}

// The extent is the widest line seen so far, measured in the list's font. A narrower line never
// shrinks it.
TEST_F(CopyProgress, HorizontalExtentWidensOnly) {
  dlg_->Show(SW_SHOW);
  Pump();
  QListWidget* l = List(*dlg_);
  ASSERT_NE(l, nullptr);
  const QFontMetrics fm(l->font());
  const std::string shortLine = "short";
  // The first line sets the extent from zero to its own width.
  dlg_->AddStatusLine(shortLine.c_str());
  const int shortWidth = fm.horizontalAdvance(QString::fromStdString(shortLine));
  // "short" measured in the list's font.
  EXPECT_EQ(dlg_->m_nMaxLineWidth, shortWidth);
  EXPECT_EQ(dlg_->GetHorizontalExtent(), shortWidth);
  std::string longLine = "Rereading 3 Sectors starting at 1000 ";
  while (fm.horizontalAdvance(QString::fromStdString(longLine)) < 2 * l->viewport()->width()) longLine += "and more ";
  // The long line is built to at least twice the viewport's width, so a horizontal scroll bar has
  // to appear.
  dlg_->AddStatusLine(longLine.c_str());
  const int longWidth = fm.horizontalAdvance(QString::fromStdString(longLine));
  EXPECT_EQ(dlg_->m_nMaxLineWidth, longWidth);
  EXPECT_EQ(dlg_->GetHorizontalExtent(), longWidth);
  // "tiny" is narrower, so the extent stays at the long line's width.
  dlg_->AddStatusLine("tiny");
  EXPECT_EQ(dlg_->m_nMaxLineWidth, longWidth);
  EXPECT_EQ(dlg_->GetHorizontalExtent(), longWidth);
  Pump();
  // The list scrolls horizontally to the end of the widest line.
  QScrollBar* h = l->horizontalScrollBar();
  EXPECT_GT(h->maximum(), 0);
  // The scroll range plus one viewport's width reaches the end of the widest line.
  EXPECT_GE(h->maximum() + l->viewport()->width(), longWidth);
  // The last line is selected and in view.
  EXPECT_EQ(l->currentRow(), 2);
  EXPECT_TRUE(l->item(2)->isSelected());
  // The selected last row lies at least partly inside the viewport.
  EXPECT_TRUE(l->viewport()->rect().intersects(l->visualItemRect(l->item(2))));
}

// Cancel only raises m_bCancel. The window stays shown, its values stay, and the button keeps its
// text; ending the copy is left to the owner.
TEST_F(CopyProgress, CancelOnlyRaisesTheFlag) {
  dlg_->Show(SW_SHOW);
  Pump();
  Send(COPYPROGRESS_PERCENT, Percent(50.0f, 1764000, 1764000, 0, 10000, 10000));
  auto* button = qobject_cast<QPushButton*>(Widget(*dlg_, IDCANCEL));
  ASSERT_NE(button, nullptr);
  button->click();
  Pump();
  EXPECT_EQ(dlg_->m_bCancel, 1);
  EXPECT_TRUE(dlg_->IsWindowVisible());
  EXPECT_EQ(Text(IDC_ITEMPERCENT), "50.0 %");
  EXPECT_EQ(Text(IDCANCEL), "Cancel");
  // An owner clears it; the close box raises it again and the window stays.
  dlg_->m_bCancel = 0;
  // Closing the widget acts like the close box: the flag goes up again and the widget survives.
  dlg_->GetWidget()->close();
  Pump();
  EXPECT_EQ(dlg_->m_bCancel, 1);
  EXPECT_TRUE(dlg_->IsWindowVisible());
  EXPECT_NE(dlg_->GetWidget(), nullptr);
  // The end of a copy: "Close", then the owner hides and destroys it.
  dlg_->SetCancelText("Close");
  // The button's text changes, and nothing else about the window.
  EXPECT_EQ(Text(IDCANCEL), "Close");
}

// SetItemRange(0, 200), then 150 %, gives position 150. The percent is used as the position as it
// is, not scaled to the range.
TEST_F(CopyProgress, OwnerCalls) {
  dlg_->SetCaption("Copying from PLEXTOR CD-R PX-W4012A - ID:1");
  EXPECT_EQ(dlg_->GetWindowText(), "Copying from PLEXTOR CD-R PX-W4012A - ID:1");
  dlg_->SetItemRange(0, 200);
  Send(COPYPROGRESS_PERCENT, Percent(150.0f, 1764000, 1764000, 0, 10000, 10000));
  EXPECT_EQ(dlg_->GetProgressPos(IDC_ITEMPROGRESS), 150);
  dlg_->Show(SW_SHOW);
  EXPECT_TRUE(dlg_->IsWindowVisible());
  // Show(SW_HIDE) hides the window again.
  dlg_->Show(SW_HIDE);
  EXPECT_FALSE(dlg_->IsWindowVisible());
}

TEST_F(CopyProgress, MessagesAfterDestroyAndQueuedAtDeletion) {
  // Posted, then the window is destroyed before they are handled: they
  // still reach the handler, which only frees them.
  for (int i = 0; i < 3; ++i) {
    auto* r = Record();
    r->Text = "line";
    Watch(r);
    ASSERT_TRUE(PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_TEXT, reinterpret_cast<LPARAM>(r)));
  }
  // Destroy removes the widget, but the three posts stay queued for the handle.
  dlg_->Destroy();
  EXPECT_EQ(dlg_->GetWidget(), nullptr);
  Pump();
  // Pumping delivers the three posts; each record is freed and adds no line.
  EXPECT_FREED(3);
  EXPECT_TRUE(dlg_->GetStatusLines().empty());
  // After Destroy, sends and direct calls are still accepted: sends return 1 and no line appears.
  EXPECT_EQ(Send(COPYPROGRESS_READING), 1);
  EXPECT_EQ(Send(COPYPROGRESS_PERCENT, Percent(50.0f, 1764000, 1764000, 0, 10000, 10000)), 1);
  dlg_->AddStatusLine("after the end");
  dlg_->SetControlIcon(IDC_READICON, IDI_READ2);
  dlg_->SetCancelText("Close");
  // Queued when the object goes: freed once by the queue's hook.
  ClearWatches();
  // Four posts carry a watched record and one carries null; deleting the object must free each of
  // the four exactly once.
  for (WPARAM kind : {0u, 1u, 2u, 10u, 16u}) {
    auto* r = kind == 2 ? nullptr : Record();
    if (r) Watch(r);
    ASSERT_TRUE(PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, kind, reinterpret_cast<LPARAM>(r)));
  }
  const HWND gone = dlg_->m_hWnd;
  delete dlg_;
  dlg_ = nullptr;
  // All four are freed by the delete itself.
  EXPECT_FREED(4);
  Pump();
  // Pumping afterwards frees nothing twice.
  EXPECT_FREED(4);
  EXPECT_FALSE(IsWindow(gone));
  // A post to the gone window fails; the record stays the sender's.
  auto* r = Record();
  // The failed post leaves the record with the sender, so the test deletes it.
  EXPECT_FALSE(PostMessage(gone, WM_COPYPROGRESS, COPYPROGRESS_TEXT, reinterpret_cast<LPARAM>(r)));
  delete r;
}

// The message is taken out of the queue before the delete, so the delete cannot reach the record.
TEST_F(CopyProgress, TakenButNotYetDispatchedWhenDeleted) {
  auto* r = Record();
  Watch(r);
  ASSERT_TRUE(PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_TEXT, reinterpret_cast<LPARAM>(r)));
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, dlg_->m_hWnd, WM_COPYPROGRESS, WM_COPYPROGRESS, PM_REMOVE));
  delete dlg_;
  dlg_ = nullptr;
  // Nothing freed yet: the record sits in the local MSG.
  EXPECT_FREED(0);
  DispatchMessage(&m);  // to a handle that is gone: the hook frees it
  // The hook freed it when the message was dispatched to the gone handle.
  EXPECT_FREED(1);
}

// ---- copy threads ---------------------------------------------------------------

TEST_F(CopyProgress, ReaderThreadPostsWhileTheUiThreadPumps) {
  // A reader thread posts 200 times 4 messages and calls AddStatusLine directly at i = 0, 50, 100
  // and 150, while this thread pumps.
  dlg_->Show(SW_SHOW);
  constexpr int kLines = 200;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < kLines; ++i) {
      auto* r = Record();
      r->Text = "posted " + std::to_string(i);
      // Four posts per step: a line, a read step, a percent and a buffer usage.
      PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_TEXT, reinterpret_cast<LPARAM>(r));
      PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_READING, 0);
      PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_PERCENT,
                  reinterpret_cast<LPARAM>(Percent(100.0f * (i + 1) / kLines, 1764000, 1764000, 0, 10 * (i + 1),
                                                   10 * (i + 1))));
      auto* usage = Record();
      usage->BufferUsage = 0.5 * (i + 1);
      PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_BUFFERUSAGE, reinterpret_cast<LPARAM>(usage));
      // Direct calls from the reader thread; these four lines may fall anywhere among the posted
      // ones.
      if (i % 50 == 0) dlg_->AddStatusLine(("direct " + std::to_string(i)).c_str());
    }
    dlg_->SetCancelText("Close");
    done = true;
  });
  // Waits for the reader to finish and for 200 posted plus 4 direct lines, since both kinds may
  // still be pending once the thread finishes.
  ASSERT_TRUE(PumpUntil([&] { return done && dlg_->GetStatusLines().size() == kLines + 4; }));
  reader.join();
  const auto lines = dlg_->GetStatusLines();
  // The posted lines keep their order.
  int next = 0;
  for (const auto& l : lines) {
    // rfind with position 0 tests for the prefix "posted ".
    if (l.rfind("posted ", 0) == 0) {
      EXPECT_EQ(l, "posted " + std::to_string(next++));
    }
  }
  // All 200 posted lines arrived, each in the order it was posted.
  EXPECT_EQ(next, kLines);
  EXPECT_EQ(dlg_->GetProgressPos(IDC_ITEMPROGRESS), 100);
  EXPECT_EQ(Text(IDC_ITEMPERCENT), "100.0 %");
  // The last usage is 0.5 × 200, or 100 %.
  EXPECT_EQ(Text(IDC_BUFFERUSAGE), "100.0 %") << "the last usage posted shows";
  EXPECT_EQ(Text(IDCANCEL), "Close");
  // 200 reads from frame 1: 200 mod 3 = 2 steps on, frame 3.
  EXPECT_EQ(dlg_->m_nReadFrame, 3);
}

// A copy at drive speed: a stream of posts to the user-interface thread
// while it waits for messages. Every message is handled, in order; the
// window ends with the values of the last ones; and it is drawn a bounded
// number of times for the whole stream, not once per message.
TEST_F(CopyProgress, AStreamOfProgressIsHandledInOrderAndDrawnInBatches) {
  // One thread posts 300 steps, a line every 60 steps, then an end mark to a second window on this
  // thread. This thread waits in GetMessage as an idle user-interface thread would.
  dlg_->Show(SW_SHOW);
  constexpr int kSteps = 300;
  // Flushes are counted from here, so drawing done by Show is left out.
  const int flushesBefore = dlg_->GetFlushCount();
  // A window for the end mark only. Its procedure ignores messages; the loop below picks the mark
  // out itself.
  HWND done = kelui::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  std::thread reader([&] {
    for (int i = 0; i < kSteps; ++i) {
      PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_READING, 0);
      PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_PERCENT,
                  reinterpret_cast<LPARAM>(Percent(100.0f * float(i + 1) / kSteps, 1764000, 3528000, 1764000,
                                                   uint32_t(20 * (i + 1)), uint32_t(10000 + 20 * (i + 1)))));
      auto* usage = Record();
      usage->BufferUsage = 100.0 * (i + 1) / kSteps;
      PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_BUFFERUSAGE, reinterpret_cast<LPARAM>(usage));
      // Lines at i = 0, 60, 120, 180 and 240: five in all.
      if (i % 60 == 0) {
        auto* r = Record();
        r->Text = "line " + std::to_string(i);
        PostMessage(dlg_->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_TEXT, reinterpret_cast<LPARAM>(r));
      }
    }
    // Posted after every progress message, so when this mark is taken, the messages posted before
    // it have been dispatched.
    PostMessage(done, WM_USER + 9, 0, 0);
  });
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0) && m.message != WM_USER + 9) DispatchMessage(&m);
  reader.join();
  // Everything posted before the end mark has been handled by now.
  const std::vector<std::string> lines = dlg_->GetStatusLines();
  // Five lines, in the order posted.
  ASSERT_EQ(lines.size(), 5u);
  for (size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k], "line " + std::to_string(60 * k));
  // 300 read steps from frame 1 is 300 mod 3 = 0 steps on, so frame 1.
  EXPECT_EQ(dlg_->m_nReadFrame, 1) << "300 steps from frame 1";
  EXPECT_EQ(dlg_->GetProgressPos(IDC_ITEMPROGRESS), 100);
  // The total reaches 100 %: (1764000 bytes before + 100 % of 1764000) ÷ 3528000.
  EXPECT_EQ(dlg_->GetProgressPos(IDC_TOTALPROGRESS), 100);
  EXPECT_EQ(Text(IDC_ITEMPERCENT), "100.0 %");
  EXPECT_EQ(Text(IDC_TOTALPERCENT), "100.0 %");
  // The last record has 20 × 300 = 6000 ms for the item and 10000 + 6000 ms for the job.
  EXPECT_EQ(Text(IDC_ITEMTIME), "00:00:06");
  EXPECT_EQ(Text(IDC_TOTALTIME), "00:00:16");
  EXPECT_EQ(Text(IDC_ITEMREMAINING), "00:00:00");
  EXPECT_EQ(Text(IDC_BUFFERUSAGE), "100.0 %");
  // Frame 1 shows the first read icon's handle.
  EXPECT_EQ(dlg_->GetControlIcon(IDC_READICON), dlg_->m_hIconRead1);
  // 900 and more messages: the window is drawn for batches of them (the
  // looks above draw what was still pending).
  const int flushes = dlg_->GetFlushCount() - flushesBefore;
  EXPECT_GE(flushes, 1);
  // At most 30 draws, a tenth of the steps, for more than 900 messages.
  EXPECT_LE(flushes, kSteps / 10) << "drawn per message";
  kelui::DestroyMessageWindow(done);
}

// A worker thread creates and drives the dialog and polls m_bCancel; this thread pumps and clicks
// Cancel. The worker then finishes the window and deletes it itself.
TEST(CopyProgressThreads, WorkerOwnsTheWindowLikeATrackCopy) {
  // The copy job's worker constructs, shows, feeds and polls the window and
  // destroys it; the user cancels on the user-interface thread meanwhile.
  std::atomic<CCopyProgressDlg*> shown{nullptr};
  std::atomic<bool> finished{false};
  std::atomic<int> polls{0};
  std::thread worker([&] {
    auto* dlg = new CCopyProgressDlg(nullptr);
    dlg->SetCaption("Copying from TEST DRIVE - ID:3");
    dlg->SetItemRange(0, 100);
    dlg->SetControlIcon(IDC_SYNCHICON, dlg->m_hIconNoSynch);
    dlg->Show(SW_SHOW);
    shown = dlg;
    // Polls the flag that a click on the user-interface thread raises, posting a 10 % record every
    // 2 ms until then.
    while (!dlg->m_bCancel) {
      auto* r = Record();
      r->Percent = 10;
      r->ItemBytes = r->JobBytes = 1764000;
      r->BytesBefore = 0;
      r->ItemMilliseconds = r->JobMilliseconds = 1000;
      PostMessage(dlg->m_hWnd, WM_COPYPROGRESS, COPYPROGRESS_PERCENT, reinterpret_cast<LPARAM>(r));
      ++polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    dlg->SetCancelText("Close");
    dlg->AddStatusLine("Copy cancelled");
    EXPECT_EQ(dlg->GetControlText(IDCANCEL), "Close");
    EXPECT_EQ(dlg->GetControlIcon(IDC_SYNCHICON), IDI_NOSYNCH);
    dlg->Show(SW_HIDE);
    // The worker hides, destroys and deletes the window itself, after the cancel.
    dlg->Destroy();
    delete dlg;
    finished = true;
  });
  // Waits until the dialog is shown and several records have been posted before it is used from
  // this thread.
  ASSERT_TRUE(PumpUntil([&] { return shown.load() != nullptr && polls > 5; }));
  CCopyProgressDlg* dlg = shown;
  EXPECT_EQ(dlg->GetWindowText(), "Copying from TEST DRIVE - ID:3");
  EXPECT_TRUE(dlg->IsWindowVisible());
  // The worker's posts are handled on this thread.
  ASSERT_TRUE(PumpUntil([&] { return dlg->GetControlText(IDC_ITEMPERCENT) == "10.0 %"; }));
  auto* button = qobject_cast<QPushButton*>(dlg->GetDlgItem(IDCANCEL)->GetWidget());
  // The click is handled here; the worker sees the raised flag on its next poll.
  button->click();
  ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  // Handles whatever the worker's teardown left queued.
  Pump();
}

// ---- the two additions to the message layer ---------------------------------------

TEST(CopyProgressLayer, MoveWindowToUiThreadTakesItsQueuedPostsAlong) {
  // The thread that handled the message, as seen from inside the window procedure.
  std::atomic<DWORD> handledOn{0};
  std::atomic<int> handled{0};
  HWND h = nullptr;
  std::thread worker([&] {
    h = kelui::CreateMessageWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_USER + 1) {
        handledOn = GetCurrentThreadId();
        ++handled;
      }
      return 0;
    });
    // Queued before the move, on the worker's queue; the move must take it along.
    PostMessage(h, WM_USER + 1, 0, 0);  // queued on the worker
    EXPECT_TRUE(kelui::MoveWindowToUiThread(h));
    // Queued after the move, straight to the user-interface thread.
    PostMessage(h, WM_USER + 1, 0, 0);  // queued on the user-interface thread
    EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), kelui::UiThreadId());
  });
  // When the worker ends, its own queue goes, but the moved window and both posts must survive.
  worker.join();  // the worker's queue goes; the moved window stays
  ASSERT_TRUE(IsWindow(h));
  ASSERT_TRUE(PumpUntil([&] { return handled == 2; }));
  // Both posts were handled on this thread.
  EXPECT_EQ(handledOn, GetCurrentThreadId());
  EXPECT_TRUE(kelui::DestroyMessageWindow(h));
  // Moving a window that is already destroyed returns false.
  EXPECT_FALSE(kelui::MoveWindowToUiThread(h));
}

TEST(CopyProgressLayer, RecordsQueuedForAThreadThatEndsAreFreed) {
  // Only needed to install the hook; the dialog is deleted at once.
  CCopyProgressDlg* dlg = new CCopyProgressDlg(nullptr);  // installs the hook
  delete dlg;
  // Cleared after the delete, so the dialog's own frees do not count.
  ClearWatches();
  std::thread worker([&] {
    // This window belongs to the worker, and nothing on that thread pumps its queue.
    HWND h = kelui::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    for (int i = 0; i < 3; ++i) {
      auto* r = Record();
      Watch(r);
      PostMessage(h, WM_COPYPROGRESS, COPYPROGRESS_TEXT, reinterpret_cast<LPARAM>(r));
    }
    // A kind without a record is queued as well, and it frees nothing.
    PostMessage(h, WM_COPYPROGRESS, COPYPROGRESS_READING, 0);
  });
  worker.join();
  // Ending the worker freed the three text records left in its queue.
  EXPECT_FREED(3);
}

}  // namespace


// The posts of the reporter that the track copy job and the range copy share:
// which kinds a percent sends and what its record carries.
class ProgressReporter : public CopyProgress {
 protected:
  // The posts waiting for the window, taken from the queue and freed; the
  // percent records are kept as copies.
  std::vector<int> Taken() {
    // The kinds in the order the reporter posted them.
    std::vector<int> kinds;
    MSG m;
    // Drains only WM_COPYPROGRESS for this dialog, so nothing reaches the dialog's handler.
    while (PeekMessage(&m, dlg_->m_hWnd, WM_COPYPROGRESS, WM_COPYPROGRESS, PM_REMOVE)) {
      kinds.push_back(int(m.wParam));
      auto* record = reinterpret_cast<TCopyProgress*>(m.lParam);
      // The record is copied before it is deleted, so percents_ keeps the figures.
      if (m.wParam == COPYPROGRESS_PERCENT && record) percents_.push_back(*record);
      // The test frees each record itself, as the window's handler would.
      delete record;
    }
    return kinds;
  }
  // The reporter is given these counters; after a percent of 42.5, tenths_ reads 425 here, so the
  // reporter updates it.
  uint32_t reading_ = 0, flush_ = 0, tenths_ = 0;
  // Copies of each percent record taken, in order.
  std::vector<TCopyProgress> percents_;
};

// Each case feeds its percents to a new reporter and compares the kinds posted. 10.05 is less than
// a tenth above 10.0 and posts nothing, while 10.2 posts. Without overall, each 100 % is posted
// again; with overall it is posted once.
TEST_F(ProgressReporter, PercentPostsTheKindsOfItsCaller) {
  const int P = COPYPROGRESS_PERCENT, U = COPYPROGRESS_BUFFERUSAGE;
  const struct {
    const char* what;
    bool overall, usageFirstAtFull;
    std::vector<float> percents;
    std::vector<int> kinds;
  } cases[] = {
      {"the job's end without overall: the usage first as well", false, true, {100.0f, 100.0f}, {U, P, U, U, P, U}},
      {"the range's end without overall", false, false, {100.0f, 100.0f}, {P, U, P, U}},
      {"a tenth of a percent more, or nothing", false, true, {10.0f, 10.05f, 10.2f}, {P, U, P, U}},
      {"with overall the end is posted once", true, true, {100.0f, 100.0f}, {P, U}},
  };
  for (const auto& c : cases) {
    // The counters are the fixture's and outlive each reporter. Restart comes before each case's
    // percents.
    CCopyProgressReporter reporter(dlg_, reading_, flush_, tenths_);
    reporter.Restart();
    for (float p : c.percents) reporter.Percent(p, c.overall, nullptr, {}, c.usageFirstAtFull);
    // Drains each case's posts before the next case starts.
    EXPECT_EQ(Taken(), c.kinds) << c.what;
  }
}

TEST_F(ProgressReporter, PercentRecordCarriesTheFiguresAsThirtyTwoBits) {
  CCopyProgressReporter reporter(dlg_, reading_, flush_, tenths_);
  CCopyProgressReporter::TPercentFigures figures;
  // 3000000000 is above INT32_MAX.
  figures.JobBytes = 3000000000LL;  // a job of more than 2 GiB
  figures.BytesBefore = 1234;
  figures.ItemBytes = 5678;
  // Both start times are now, so hardly any time has passed when the percent is sent.
  figures.ItemStart = figures.JobStart = GetTickCount();
  reporter.Percent(42.5f, true, nullptr, figures, true);
  Taken();
  ASSERT_EQ(percents_.size(), 1u);
  // With a null ring the percent is posted as given.
  EXPECT_FLOAT_EQ(percents_[0].Percent, 42.5f) << "nothing waits in a ring that is not there";
  // The record holds the 32-bit pattern: 3000000000 − 2^32 = −1294967296.
  EXPECT_EQ(percents_[0].JobBytes, static_cast<int32_t>(3000000000u));
  EXPECT_EQ(percents_[0].BytesBefore, 1234);
  EXPECT_EQ(percents_[0].ItemBytes, 5678);
  // 42.5 % is 425 tenths.
  EXPECT_EQ(tenths_, 425u);
}
