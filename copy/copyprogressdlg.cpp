// The "Copying data" window (dialog 143): see copyprogressdlg.h.
//
// Threads: the object may be constructed, called and deleted on any thread;
// its widgets live on the user-interface thread. The window's handle is
// moved to the user-interface thread's queue at construction, so that
// WM_COPYPROGRESS posted from the reader thread is handled there and the
// button's WM_COMMAND (a send from the user-interface thread) never waits
// for a copy thread. Every public call runs its work there through
// kelui::RunOnUiThread (the caller waits, handling sends to its own windows).
// Records of WM_COPYPROGRESS messages that are still queued when the window
// goes away are freed by the queue's discard hook.
#include "copy/copyprogressdlg.h"

#include <mutex>
#include <set>

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/ui/keys.h"
#include "platform/ui/resources.h"
#include "resources/progress_ids.h"

namespace {

// "%02d:%02d:%02d" of a millisecond count; the hours are not limited.
std::string ElapsedText(uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(v / 3600000u),
                static_cast<int>((v % 3600000u) / 60000u), static_cast<int>((v % 60000u) / 1000u));
  return buf;
}

// The single-precision factors of the design: 1/235.2 and 1/75.
constexpr float kPerSingleSpeed = 0.0042517008f;
constexpr float kPerSecondFrames = 0.013333334f;

// Speed of bytes × percent done in ms, in multiples of single speed; 0 for
// percent 0 or no time, never negative.
float Speed(int32_t bytes, float percent, uint32_t ms) {
  if (percent == 0.0f || ms == 0) return 0.0f;
  const float s = static_cast<float>(static_cast<double>(bytes) * percent * kPerSingleSpeed /
                                     static_cast<double>(ms) * kPerSecondFrames);
  return s < 0.0f || std::isnan(s) ? 0.0f : s;
}

// (ms × 100 as an unsigned 32-bit product) ÷ percent, truncated, minus ms,
// in unsigned 32-bit arithmetic; 0 for percent 0 or no time.
uint32_t Remaining(uint32_t ms, float percent) {
  if (percent == 0.0f || ms == 0) return 0;
  const uint32_t product = ms * 100u;
  double q = std::trunc(static_cast<double>(product) / static_cast<double>(percent));
  if (!std::isfinite(q)) q = 0;
  // Wraps like the 32-bit integer it becomes.
  q = std::fmod(q, 4294967296.0);
  if (q < 0) q += 4294967296.0;
  return static_cast<uint32_t>(q) - ms;
}

// The position a progress bar takes for a percent: truncated toward zero.
int Truncated(float v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int>(v);
}

QProgressBar* Bar(CWnd* c) { return c ? qobject_cast<QProgressBar*>(c->GetWidget()) : nullptr; }
QListWidget* List(CWnd* c) { return c ? qobject_cast<QListWidget*>(c->GetWidget()) : nullptr; }

// How long progress posts may gather before the window's thread takes them,
// and the shortest time between two draws of the window's figures.
constexpr DWORD kProgressLatencyMs = 100;
constexpr long kMinFlushIntervalMs = 100;

}  // namespace

namespace {

std::mutex g_liveLock;
std::set<CCopyProgressDlg*>& Live() {  // guarded by g_liveLock
  static auto* live = new std::set<CCopyProgressDlg*>();
  return *live;
}

}  // namespace

void CCopyProgressDlg::CancelAll() {
  std::lock_guard<std::mutex> lock(g_liveLock);
  for (CCopyProgressDlg* d : Live()) d->RaiseCancel();
}

void CCopyProgressDlg::RaiseCancel() {
  m_bCancel = 1;
  if (const DWORD waiter = m_dwCancelWaiter.load()) PostThreadMessage(waiter, WM_NULL, 0, 0);
}

CCopyProgressDlg::CCopyProgressDlg(CWnd* parent) : CDialog(IDD_COPYPROGRESS, parent) {
  {
    std::lock_guard<std::mutex> lock(g_liveLock);
    Live().insert(this);
  }
  static std::once_flag hook;
  std::call_once(hook, [] {
    kelui::SetPostedMessageDiscard(WM_COPYPROGRESS, &CCopyProgressDlg::DiscardQueued);
    // Progress at drive speed comes in a stream: it is taken in batches a
    // few times a second, each message still handled, in order.
    kelui::SetPostedMessageLatency(WM_COPYPROGRESS, kProgressLatencyMs);
  });
  ON_MESSAGE(WM_COPYPROGRESS, &CCopyProgressDlg::OnCopyProgress);
  m_bCancel = 0;
  m_nMaxLineWidth = 0;
  m_nReadFrame = 1;
  kelui::MoveWindowToUiThread(m_hWnd);
  OnUi([this, parent] {
    if (const CResourceSource* r = AfxGetResourceSource()) {
      for (UINT id : {m_hIconRead1, m_hIconRead2, m_hIconRead3, m_hIconWriteOn, m_hIconWriteOff, m_hIconSynchIdle,
                      m_hIconNoSynch})
        if (const kelres::Image* img = r->Icon(id)) m_icons[id] = QPixmap::fromImage(kelui::ToQImage(*img));
    }
    if (!Create(IDD_COPYPROGRESS, parent)) return;
    m_flushTimer = new QTimer(widget_);
    m_flushTimer->setSingleShot(true);
    QObject::connect(m_flushTimer, &QTimer::timeout, [this] { FlushNow(); });
    DoDataExchange();
    FitLabels();
    // A speed figure holds "9999.9 X" whole (a fast drive or a short item
    // passes 1000x), widened about its centre when its place is narrower.
    for (int id : {IDC_ITEMSPEED, IDC_TOTALSPEED})
      if (CWnd* c = Control(id))
        if (QWidget* w = c->GetWidget()) {
          const QString widest = QString::fromUtf8(AfxFormatString(IDS_SPEED_FORMAT, 9999.9).c_str());
          const int need = QFontMetrics(w->font()).horizontalAdvance(widest) + 2;
          if (need > w->width()) w->setGeometry(w->x() - (need - w->width()) / 2, w->y(), need, w->height());
        }
    // The bars, figures and indicators change many times a second and never
    // move. The figures and indicators get their size fixed, so that a new
    // text or icon no longer asks the window to lay out its children again;
    // all of them fill their own background, in the colour of the window
    // under them, so that a new value repaints the control alone and not the
    // window and its children beneath it as well.
    for (int id : {IDC_ITEMPROGRESS, IDC_TOTALPROGRESS, IDC_ITEMPERCENT, IDC_TOTALPERCENT, IDC_BUFFERUSAGE, IDC_ITEMTIME,
                   IDC_TOTALTIME, IDC_ITEMREMAINING, IDC_TOTALREMAINING, IDC_ITEMSPEED, IDC_TOTALSPEED, IDC_READICON,
                   IDC_WRITEICON, IDC_SYNCHICON})
      if (CWnd* c = Control(id))
        if (QWidget* w = c->GetWidget()) {
          if (id != IDC_ITEMPROGRESS && id != IDC_TOTALPROGRESS) w->setFixedSize(w->size());
          w->setBackgroundRole(widget_->backgroundRole());
          w->setAutoFillBackground(true);
        }
    // The icons the template shows (from the resource) until changed.
    for (const auto& c : template_->controls) {
      const bool isStatic = QString::fromUtf8(c.className.c_str()).compare("STATIC", Qt::CaseInsensitive) == 0;
      if (isStatic && (c.style & SS_TYPEMASK) == SS_ICON && c.text.size() > 1 && c.text[0] == '#')
        m_shownIcons[static_cast<int16_t>(c.id & 0xFFFF)] = static_cast<UINT>(std::stoul(c.text.substr(1)));
    }
  });
}

CCopyProgressDlg::~CCopyProgressDlg() {
  {
    std::lock_guard<std::mutex> lock(g_liveLock);
    Live().erase(this);
  }
  // Widgets go on their thread; the handle goes there too, so that no
  // message is being handled while the object goes (the handle's queued
  // WM_COPYPROGRESS records are freed by the discard hook).
  OnUi([this] {
    controls_.clear();
    if (widget_) DestroyWindow();
    kelui::DestroyMessageWindow(m_hWnd);
  });
}

void CCopyProgressDlg::OnUi(const std::function<void()>& fn) const {
  if (!kelui::RunOnUiThread(fn)) fn();
}

void CCopyProgressDlg::DiscardQueued(const MSG& msg) { delete reinterpret_cast<TCopyProgress*>(msg.lParam); }

void CCopyProgressDlg::DoDataExchange() {
  m_ctlTotalSpeed = GetDlgItem(IDC_TOTALSPEED);
  m_ctlItemSpeed = GetDlgItem(IDC_ITEMSPEED);
  m_ctlCancel = dynamic_cast<CButton*>(GetDlgItem(IDCANCEL));
  m_ctlTotalTime = GetDlgItem(IDC_TOTALTIME);
  m_ctlTotalRemaining = GetDlgItem(IDC_TOTALREMAINING);
  m_ctlItemTime = GetDlgItem(IDC_ITEMTIME);
  m_ctlItemRemaining = GetDlgItem(IDC_ITEMREMAINING);
  m_ctlWriteIcon = GetDlgItem(IDC_WRITEICON);
  m_ctlSynchIcon = GetDlgItem(IDC_SYNCHICON);
  m_ctlTotalPercent = GetDlgItem(IDC_TOTALPERCENT);
  m_ctlTotalProgress = GetDlgItem(IDC_TOTALPROGRESS);
  m_ctlReadIcon = GetDlgItem(IDC_READICON);
  m_ctlItemPercent = GetDlgItem(IDC_ITEMPERCENT);
  m_ctlItemProgress = GetDlgItem(IDC_ITEMPROGRESS);
  m_ctlStatusList = dynamic_cast<CListBox*>(GetDlgItem(IDC_STATUSLIST));
}

CWnd* CCopyProgressDlg::Control(int id) const {
  // The figures and indicators of every draw come from their bound
  // members, without a search among the window's children.
  switch (id) {
    case IDC_TOTALSPEED: return m_ctlTotalSpeed;
    case IDC_ITEMSPEED: return m_ctlItemSpeed;
    case IDC_TOTALTIME: return m_ctlTotalTime;
    case IDC_TOTALREMAINING: return m_ctlTotalRemaining;
    case IDC_ITEMTIME: return m_ctlItemTime;
    case IDC_ITEMREMAINING: return m_ctlItemRemaining;
    case IDC_WRITEICON: return m_ctlWriteIcon;
    case IDC_SYNCHICON: return m_ctlSynchIcon;
    case IDC_TOTALPERCENT: return m_ctlTotalPercent;
    case IDC_READICON: return m_ctlReadIcon;
    case IDC_ITEMPERCENT: return m_ctlItemPercent;
    default: return GetDlgItem(id);
  }
}

void CCopyProgressDlg::FitLabels() {
  const QList<QWidget*> all = widget_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* w : all) {
    auto* l = qobject_cast<QLabel*>(w);
    if (!l || l->text().isEmpty() || !(l->alignment() & Qt::AlignLeft)) continue;
    const int need = QFontMetrics(l->font()).horizontalAdvance(l->text()) + 1;
    const QRect g = l->geometry();
    if (need <= g.width()) continue;
    // The nearest control on the right that shares rows with the label.
    int limit = widget_->width() - g.left();
    for (QWidget* o : all) {
      const QRect r = o->geometry();
      if (o == w || r.left() <= g.left() || r.bottom() < g.top() || r.top() > g.bottom()) continue;
      limit = std::min(limit, r.left() - g.left() - 1);
    }
    l->setWordWrap(false);
    l->resize(std::max(g.width(), std::min(need, limit)), g.height());
  }
}

// ---- WM_COPYPROGRESS ----

LRESULT CCopyProgressDlg::OnCopyProgress(WPARAM kind, LPARAM record) {
  auto* rec = reinterpret_cast<TCopyProgress*>(record);
  OnUi([&] { ApplyProgress(kind, rec); });
  delete rec;  // whatever the kind, also for the ignored ones
  return 1;
}

void CCopyProgressDlg::ApplyProgress(WPARAM kind, const TCopyProgress* rec) {
  if (!widget_) return;  // destroyed: the record is only freed
  switch (kind) {
    case COPYPROGRESS_TEXT:
      if (rec) AddStatusLineNow(rec->Text);
      break;
    case COPYPROGRESS_PERCENT:
      // Only the last values before a frame show: they are turned into
      // texts when the frame is drawn.
      if (!rec) break;
      m_pendingPercent = *rec;
      m_pendingPercent->Text.clear();
      ScheduleFlush();
      break;
    case COPYPROGRESS_READING:
      if (++m_nReadFrame > 3) m_nReadFrame = 1;
      SetControlIconNow(IDC_READICON, m_nReadFrame == 1   ? m_hIconRead1
                                      : m_nReadFrame == 2 ? m_hIconRead2
                                                          : m_hIconRead3);
      break;
    case COPYPROGRESS_SYNCH: SetControlIconNow(IDC_SYNCHICON, m_hIconRead1); break;
    case COPYPROGRESS_SYNCHEND: SetControlIconNow(IDC_SYNCHICON, m_hIconSynchIdle); break;
    case COPYPROGRESS_FLUSHING: SetControlIconNow(IDC_WRITEICON, m_hIconWriteOn); break;
    case COPYPROGRESS_FLUSHINGEND: SetControlIconNow(IDC_WRITEICON, m_hIconWriteOff); break;
    case COPYPROGRESS_SYNCHERROR: AddStatusLineNow(AfxLoadString(IDS_SYNCH_FAILURE)); break;
    case COPYPROGRESS_UNDERRUN:
      if (rec) AddStatusLineNow(AfxFormatString(IDS_READ_INTERRUPTED, rec->Sector));
      break;
    case COPYPROGRESS_REREAD:
      if (rec) AddStatusLineNow(AfxFormatString(IDS_REREADING, rec->Count, rec->Sector));
      break;
    case COPYPROGRESS_SKIPPED:
      if (rec) AddStatusLineNow(AfxFormatString(IDS_SKIPPED, rec->Count, rec->Sector));
      break;
    case COPYPROGRESS_BUFFERUSAGE:
      if (!rec) break;
      m_pendingUsage = rec->BufferUsage;
      ScheduleFlush();
      break;
    case COPYPROGRESS_MINCOPIES:
      if (rec)
        AddStatusLineNow(AfxFormatString(IDS_TOO_FEW_IDENTICAL, static_cast<int>(rec->JobMilliseconds), rec->Count, rec->Sector));
      break;
    default: break;  // 3, 12, 14 and above 15: nothing
  }
}

// ---- status lines ----

void CCopyProgressDlg::AddStatusLine(const char* text) {
  const std::string t = text ? text : "";
  OnUi([&] { AddStatusLineNow(t); });
}

void CCopyProgressDlg::AddStatusLineNow(const std::string& text) {
  QListWidget* l = List(m_ctlStatusList);
  if (!l) return;
  m_ctlStatusList->AddString(text.c_str());
  m_ctlStatusList->SetCurSel(m_ctlStatusList->GetCount() - 1);
  l->scrollToItem(l->item(l->count() - 1));
  // The width on the list's font (the screen's metrics).
  const int width = QFontMetrics(l->font()).horizontalAdvance(QString::fromUtf8(text.c_str()));
  if (width > m_nMaxLineWidth) {
    m_nMaxLineWidth = width;
    // LB_SETHORIZONTALEXTENT: the list view scrolls to the end of its
    // widest item by itself; the extent is kept for the owners' checks.
    m_nHorizontalExtent = width;
  }
}

// ---- the button ----

void CCopyProgressDlg::OnCancel() { RaiseCancel(); }

// ---- direct calls ----

void CCopyProgressDlg::SetControlIconNow(int controlId, UINT icon) {
  m_pendingIcons[controlId] = icon;
  m_shownIcons[controlId] = icon;
  ScheduleFlush();
}

void CCopyProgressDlg::SetControlTextNow(int controlId, const std::string& text) {
  m_pendingTexts[controlId] = text;
  ScheduleFlush();
}

void CCopyProgressDlg::SetProgressNow(CWnd* bar, int pos) {
  if (!bar) return;
  m_pendingPositions[bar] = pos;
  ScheduleFlush();
}

void CCopyProgressDlg::ScheduleFlush() {
  if (!m_flushTimer) {
    FlushNow();
    return;
  }
  if (m_flushTimer->isActive()) return;
  int ms = 16;
  if (widget_)
    if (QScreen* screen = widget_->screen(); screen && screen->refreshRate() >= 20.0)
      ms = std::clamp(int(1000.0 / screen->refreshRate()), 4, 50);
  // The window is drawn at most once every kMinFlushIntervalMs: at drive
  // speed the figures change with every message, and a reader cannot
  // follow more; the last values always show.
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           m_lastFlush).count();
  if (since < kMinFlushIntervalMs) ms = std::max<int>(ms, int(kMinFlushIntervalMs - since));
  m_flushTimer->start(ms);
}

void CCopyProgressDlg::ShowPercentNow(const TCopyProgress& rec) {
  const float p = rec.Percent;
  SetProgressNow(m_ctlItemProgress, Truncated(p));
  SetControlTextNow(IDC_ITEMPERCENT, AfxFormatString(IDS_PERCENT_FORMAT, static_cast<double>(p)));
  const float t = rec.JobBytes == 0
                      ? 0.0f
                      : static_cast<float>((static_cast<double>(rec.ItemBytes) * p * 0.01 + rec.BytesBefore) /
                                           rec.JobBytes * 100.0);
  SetProgressNow(m_ctlTotalProgress, Truncated(t));
  SetControlTextNow(IDC_TOTALPERCENT, AfxFormatString(IDS_PERCENT_FORMAT, static_cast<double>(t)));
  SetControlTextNow(IDC_ITEMTIME, ElapsedText(rec.ItemMilliseconds));
  SetControlTextNow(IDC_TOTALTIME, ElapsedText(rec.JobMilliseconds));
  SetControlTextNow(IDC_ITEMSPEED,
                    AfxFormatString(IDS_SPEED_FORMAT, static_cast<double>(Speed(rec.ItemBytes, p, rec.ItemMilliseconds))));
  SetControlTextNow(IDC_TOTALSPEED,
                    AfxFormatString(IDS_SPEED_FORMAT, static_cast<double>(Speed(rec.JobBytes, t, rec.JobMilliseconds))));
  SetControlTextNow(IDC_ITEMREMAINING, ElapsedText(Remaining(rec.ItemMilliseconds, p)));
  SetControlTextNow(IDC_TOTALREMAINING, ElapsedText(Remaining(rec.JobMilliseconds, t)));
}

void CCopyProgressDlg::FlushNow() {
  if (m_pendingPercent) {
    const TCopyProgress rec = std::move(*m_pendingPercent);
    m_pendingPercent.reset();
    ShowPercentNow(rec);
  }
  if (m_pendingUsage) {
    SetControlTextNow(IDC_BUFFERUSAGE, AfxFormatString(IDS_PERCENT_FORMAT, *m_pendingUsage));
    m_pendingUsage.reset();
  }
  if (m_flushTimer) m_flushTimer->stop();  // also when the lines above scheduled it
  if (m_pendingTexts.empty() && m_pendingIcons.empty() && m_pendingPositions.empty()) return;
  m_lastFlush = std::chrono::steady_clock::now();
  ++m_nFlushes;
  auto texts = std::move(m_pendingTexts);
  auto icons = std::move(m_pendingIcons);
  auto positions = std::move(m_pendingPositions);
  m_pendingTexts.clear();
  m_pendingIcons.clear();
  m_pendingPositions.clear();
  if (!widget_) return;
  // A progress bar repaints itself at once on a new value; here it is only
  // marked, so that the whole window is drawn in one pass.
  for (const auto& [bar, pos] : positions)
    if (auto* b = Bar(bar)) {
      if (b->value() == pos) continue;
      b->setUpdatesEnabled(false);
      b->setValue(pos);
      b->setUpdatesEnabled(true);
      b->update();
    }
  for (const auto& [id, text] : texts)
    if (CWnd* c = Control(id)) c->SetWindowText(text.c_str());
  for (const auto& [id, icon] : icons) {
    // A label given its own pixmap again repaints all the same.
    auto drawn = m_drawnIcons.find(id);
    if (drawn != m_drawnIcons.end() && drawn->second == icon) continue;
    m_drawnIcons[id] = icon;
    CWnd* c = Control(id);
    auto* l = c ? qobject_cast<QLabel*>(c->GetWidget()) : nullptr;
    if (!l) continue;
    auto it = m_icons.find(icon);
    if (it != m_icons.end()) {
      l->setPixmap(it->second);
    } else {
      const CResourceSource* r = AfxGetResourceSource();
      const kelres::Image* img = r ? r->Icon(icon) : nullptr;
      if (img)
        l->setPixmap(QPixmap::fromImage(kelui::ToQImage(*img)));
      else
        l->clear();
    }
  }
}

void CCopyProgressDlg::SetControlIcon(int controlId, UINT icon) {
  OnUi([&] { SetControlIconNow(controlId, icon); });
}

void CCopyProgressDlg::SetItemRange(int low, int high) {
  OnUi([&] {
    FlushNow();
    if (auto* b = Bar(m_ctlItemProgress)) b->setRange(low, high);
  });
}

void CCopyProgressDlg::SetCaption(const std::string& text) {
  OnUi([&] {
    if (widget_) SetWindowText(text.c_str());
  });
}

void CCopyProgressDlg::SetCancelText(const std::string& text) {
  OnUi([&] {
    if (m_ctlCancel && m_ctlCancel->GetWidget()) m_ctlCancel->SetWindowText(text.c_str());
  });
}

void CCopyProgressDlg::OfferClose(const std::string& text) {
  // The button's clicks are handled on the window's thread: none comes
  // between the clear and the new text.
  OnUi([&] {
    m_bCancel.store(0);
    if (m_ctlCancel && m_ctlCancel->GetWidget()) m_ctlCancel->SetWindowText(text.c_str());
  });
}

void CCopyProgressDlg::Show(int cmd) {
  OnUi([&] { ShowWindow(cmd); });
}

void CCopyProgressDlg::Destroy() {
  OnUi([&] {
    FlushNow();
    if (!widget_) return;
    widget_->hide();
    m_ctlTotalSpeed = m_ctlItemSpeed = m_ctlTotalTime = m_ctlTotalRemaining = m_ctlItemTime = m_ctlItemRemaining =
        m_ctlWriteIcon = m_ctlSynchIcon = m_ctlTotalPercent = m_ctlTotalProgress = m_ctlReadIcon = m_ctlItemPercent =
            m_ctlItemProgress = nullptr;
    m_ctlCancel = nullptr;
    m_ctlStatusList = nullptr;
    DestroyWindow();
  });
}

// ---- what the window shows ----

std::vector<std::string> CCopyProgressDlg::GetStatusLines() const {
  std::vector<std::string> lines;
  OnUi([&] {
    const_cast<CCopyProgressDlg*>(this)->FlushNow();
    if (QListWidget* l = List(m_ctlStatusList))
      for (int i = 0; i < l->count(); ++i) lines.push_back(l->item(i)->text().toStdString());
  });
  return lines;
}

UINT CCopyProgressDlg::GetControlIcon(int controlId) const {
  UINT icon = 0;
  OnUi([&] {
    const_cast<CCopyProgressDlg*>(this)->FlushNow();
    auto it = m_shownIcons.find(controlId);
    if (it != m_shownIcons.end()) icon = it->second;
  });
  return icon;
}

std::string CCopyProgressDlg::GetControlText(int controlId) const {
  std::string text;
  OnUi([&] {
    const_cast<CCopyProgressDlg*>(this)->FlushNow();
    text = widget_ ? GetDlgItemText(controlId) : std::string();
  });
  return text;
}

int CCopyProgressDlg::GetProgressPos(int controlId) const {
  int pos = 0;
  OnUi([&] {
    const_cast<CCopyProgressDlg*>(this)->FlushNow();
    if (auto* b = Bar(widget_ ? GetDlgItem(controlId) : nullptr)) pos = b->value();
  });
  return pos;
}

int CCopyProgressDlg::GetFlushCount() const {
  int n = 0;
  OnUi([&] { n = m_nFlushes; });
  return n;
}

int CCopyProgressDlg::GetHorizontalExtent() const {
  int extent = 0;
  OnUi([&] { extent = m_nHorizontalExtent; });
  return extent;
}
