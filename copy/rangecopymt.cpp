#include "copy/rangecopymt.h"

#include "copy/copyprogress.h"
#include "copy/copyprogressdlg.h"
#include "engine/scsicd.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "platform/ui/winuser.h"
#include "resources/copyjob_ids.h"

namespace {

constexpr uint32_t kFlushOff = 256;  // the write indicator's off phase
constexpr DWORD kYieldEveryMs = 16;   // a frame of the screen

}  // namespace

CRangeCopyMT::CRangeCopyMT(CBaseCD* drive, CBaseWaveMT* writer, CCDAdress start, int32_t sectors,
                           int skipSilence, int audioTest, uint32_t spinUpSeconds, int highPriority, int c2,
                           int speedReduction, int readableEndProbe)
    : CKelMT(drive, writer, start, sectors, skipSilence, audioTest, spinUpSeconds, highPriority, c2, speedReduction,
             readableEndProbe) {}

CRangeCopyMT::~CRangeCopyMT() {
  if (!m_pProgressDlg) return;
  m_pProgressDlg->SetCancelText(AfxLoadString(IDS_CLOSE));
  if (!m_pProgressDlg->m_bCancel.load() && !m_bFailed.load() && m_LastError.load() == 0) {
    m_bFinishing.store(1);
    const int failures = Errors();
    std::string line;
    if (failures > 0) {
      line = AfxFormatString(IDS_SYNCH_FAILURES, failures);
      if (Live(LiveSetting::PlaySound)) MessageBeep(MB_ICONEXCLAMATION);
    } else {
      line = AfxLoadString(IDS_COPY_COMPLETED);
      if (Live(LiveSetting::PlaySound)) MessageBeep(MB_OK);
    }
    // Delivered after every line the copy posted.
    PumpMessages(0);
    m_pProgressDlg->AddStatusLine(line.c_str());
    // The wait for Close sleeps in the toolkit, woken by its next event (a
    // click on the window's button is one) or at the latest by a half-second
    // timer of this thread, whose messages go nowhere.
    const UINT_PTR bound = SetTimer(nullptr, 0, 500, nullptr);
    for (;;) {
      PumpMessages(0);
      if (m_pProgressDlg->m_bCancel.load()) break;
      if (bound)
        WaitMessage();
      else
        Sleep(20);
    }
    if (bound) KillTimer(nullptr, bound);
  }
  m_pProgressDlg->Show(SW_HIDE);
  m_pProgressDlg->Destroy();
  PumpMessages(0);
  delete m_pProgressDlg;
  m_pProgressDlg = nullptr;
}

bool CRangeCopyMT::Live(LiveSetting which) const {
  if (!m_pLiveSettings) return false;
  switch (which) {
    case LiveSetting::DisplayOverallPerformance: return m_pLiveSettings->DisplayOverallPerformance != 0;
    case LiveSetting::ReportBufferUnderruns: return m_pLiveSettings->ReportBufferUnderruns != 0;
    case LiveSetting::Normalize: return m_pLiveSettings->Normalize != 0;
    case LiveSetting::PlaySound: return m_pLiveSettings->PlaySound != 0;
  }
  return false;
}

void CRangeCopyMT::Post(int kind, TCopyProgress* record) {
  if (!m_pProgressDlg || !PostMessage(m_pProgressDlg->m_hWnd, WM_COPYPROGRESS, kind, reinterpret_cast<LPARAM>(record)))
    delete record;
}

void CRangeCopyMT::CancelCheck() {
  if (m_pProgressDlg && m_pProgressDlg->m_bCancel.load() && !m_bFinishing.load()) {
    m_bStopped.store(1);
    StopCopy();
  }
}

void CRangeCopyMT::PumpMessages(int waiting) {
  MSG msg;
  if (waiting) {
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    CancelCheck();
    return;
  }
  if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    // The window lives on this thread, but its Cancel may have come in
    // through a Qt event that the look above handled.
    CancelCheck();
    return;
  }
  HANDLE self = GetCurrentThread();
  const int priority = GetThreadPriority(self);
  if (m_bHighPriority) SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL);
  // The look above let the toolkit run; the messages waiting behind it are
  // taken without a round of its events each (a repaint of the progress
  // window per post would cost more than the reads), but a backlog longer
  // than a frame lets it run again, so that the window and Cancel stay live.
  DWORD yielded = GetTickCount();
  for (;;) {
    UINT how = PM_REMOVE;
    if (GetTickCount() - yielded < kYieldEveryMs)
      how |= PM_NOYIELD;
    else
      yielded = GetTickCount();
    if (!PeekMessage(&msg, nullptr, 0, 0, how)) break;
    TranslateMessage(&msg);
    SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    CancelCheck();
  }
  if (m_bHighPriority) SetThreadPriority(self, priority);
  CancelCheck();
}

// ---- callbacks (reader thread) ---------------------------------------------

void CRangeCopyMT::WriteInit() {
  if (CCopyProgressDlg* dlg = m_pProgressDlg) {
    TDriveInfo info{};
    if (m_pDrive) info = m_pDrive->GetInfo();
    std::string caption = AfxFormatString(IDS_COPYING_FROM, info.VendorID, info.ProductID, int(info.ID));
    const UINT icon = m_nMode == 1 ? dlg->m_hIconSynchIdle : dlg->m_hIconNoSynch;
    // The window belongs to the user-interface thread, which looks at its
    // queue only every few milliseconds while Copy waits: its changes go
    // there as one queued call, ahead of every progress post, and the reads
    // start without waiting for it. A window gone by then is left alone.
    auto prepare = [dlg, hwnd = dlg->m_hWnd, caption = std::move(caption), icon] {
      if (!IsWindow(hwnd)) return;
      dlg->Show(SW_SHOW);
      dlg->SetCaption(caption);
      dlg->SetItemRange(0, 100);
      dlg->SetControlIcon(IDC_SYNCHICON, icon);
    };
    if (kelui::IsUiThread() || !kelui::PostToUiThread(prepare)) prepare();
  }
  m_dwStart = GetTickCount();
  m_bFinishing.store(0);
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  }
  m_nReadingCalls = 0;
  m_nFlushState = 0;
  m_nLastTenths = 0;
}

void CRangeCopyMT::WritePercent(float percent) {
  const double usage = m_pFedWriter ? m_pFedWriter->GetBufferFullRatio() : 0.0;
  const bool overall = Live(LiveSetting::DisplayOverallPerformance);
  if (overall) {
    if (m_nSectors > 0 && m_pFedWriter)
      percent -= float(m_pFedWriter->GetBytesInBuffer()) / float(m_nSectors) * 0.042517006f;
    if (percent < 0) percent = 0;
  }
  const uint32_t tenths = static_cast<uint32_t>(static_cast<int32_t>(percent * 10.0f));
  if (!(m_nLastTenths < tenths || (!overall && percent >= 100.0f))) return;
  m_nLastTenths = tenths;
  const uint32_t elapsed = GetTickCount() - m_dwStart;
  const int32_t bytes = static_cast<int32_t>(int64_t(m_nSectors) * 2352);
  auto* record = new TCopyProgress{};
  record->Percent = percent;
  record->JobBytes = bytes;
  record->ItemBytes = bytes;
  record->BytesBefore = 0;
  record->ItemMilliseconds = elapsed;
  record->JobMilliseconds = elapsed;
  Post(COPYPROGRESS_PERCENT, record);
  auto* use = new TCopyProgress{};
  use->BufferUsage = usage;
  Post(COPYPROGRESS_BUFFERUSAGE, use);
}

void CRangeCopyMT::WriteReading() {
  if (++m_nReadingCalls & 1) Post(COPYPROGRESS_READING, nullptr);
}

void CRangeCopyMT::WriteReadingEnd() {}
void CRangeCopyMT::WriteSynch() { Post(COPYPROGRESS_SYNCH, nullptr); }
void CRangeCopyMT::WriteSynchEnd() { Post(COPYPROGRESS_SYNCHEND, nullptr); }

void CRangeCopyMT::WriteFlushing() {
  if (m_nFlushState & kFlushOff) return;
  if (m_nFlushState <= 2) {
    m_nFlushState += 1;
    Post(COPYPROGRESS_FLUSHING, nullptr);
  } else {
    m_nFlushState |= kFlushOff;
  }
}

void CRangeCopyMT::WriteFlushingEnd() {
  if (!(m_nFlushState & kFlushOff)) return;
  if (m_nFlushState > kFlushOff) {
    m_nFlushState -= 1;
    Post(COPYPROGRESS_FLUSHINGEND, nullptr);
  } else {
    m_nFlushState = 0;
  }
}

void CRangeCopyMT::WriteSynchError() { Post(COPYPROGRESS_SYNCHERROR, nullptr); }

void CRangeCopyMT::WriteBufferUnderrun(CCDAdress at) {
  if (!Live(LiveSetting::ReportBufferUnderruns)) return;
  auto* record = new TCopyProgress{};
  record->Sector = static_cast<int32_t>(at.GetHSG());
  Post(COPYPROGRESS_UNDERRUN, record);
}

void CRangeCopyMT::WriteReRead(CCDAdress start, long sectors) {
  auto* record = new TCopyProgress{};
  record->Sector = static_cast<int32_t>(start.GetHSG());
  record->Count = static_cast<int32_t>(sectors);
  Post(COPYPROGRESS_REREAD, record);
}

void CRangeCopyMT::WriteSektorsSkipped(CCDAdress first, long count) {
  auto* record = new TCopyProgress{};
  record->Sector = static_cast<int32_t>(first.GetHSG());
  record->Count = static_cast<int32_t>(count);
  Post(COPYPROGRESS_SKIPPED, record);
}

void CRangeCopyMT::WriteMinimumSektorsNotReached(CCDAdress start, long sectors, unsigned long copies) {
  auto* record = new TCopyProgress{};
  record->Sector = static_cast<int32_t>(start.GetHSG());
  record->Count = static_cast<int32_t>(sectors);
  record->JobMilliseconds = static_cast<uint32_t>(copies);
  Post(COPYPROGRESS_MINCOPIES, record);
}

void CRangeCopyMT::WriteDone() {
  // The ring drains while the window follows it; a writer that failed
  // writes nothing more, so the drain ends with it.
  while (m_LastError.load() == 0 && !m_bStopped.load() && m_pFedWriter && m_pFedWriter->PeekError() == 0 &&
         m_pFedWriter->GetBufferFullRatio() >= 0.01) {
    WritePercent(100.0f);
    // Steps of 20 ms, each ended as soon as the ring is empty, so that the
    // end of the copy does not wait for the rest of a step.
    m_pFedWriter->WaitForEmpty(20);
    PumpMessages(0);
    if (m_pProgressDlg && m_pProgressDlg->m_bCancel.load()) {
      CancelCheck();  // the copy ends as stopped, never as whole
      break;
    }
  }
  // Only a copy that read its whole range ends at 100 %: one that was
  // stopped or failed keeps the figures it had.
  if (m_LastError.load() == 0 && !m_bStopped.load()) WritePercent(100.0f);
  if (m_LastError.load() != 0) {
    if (m_pProgressDlg) m_pProgressDlg->m_bCancel.store(1);
  } else if (m_pProgressDlg && !m_pProgressDlg->m_bCancel.load() && Live(LiveSetting::Normalize)) {
    m_pProgressDlg->AddStatusLine(AfxLoadString(IDS_NORMALIZING).c_str());
    PumpMessages(0);
  }
}

void CRangeCopyMT::OnIdle(int waiting) { PumpMessages(waiting); }
