#include "copy/rangecopymt.h"

#include "copy/copyprogress.h"
#include "copy/copyprogressdlg.h"
#include "copy/progressreporter.h"
#include "engine/scsicd.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "platform/ui/winuser.h"
#include "resources/copyjob_ids.h"

namespace {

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
    // A file that may differ from the disc is named in the last line and
    // sounds the warning.
    const std::string line = m_differences.ClosingLine(m_nSectors);
    if (Live(LiveSetting::PlaySound)) MessageBeep(m_differences.Clean() ? MB_OK : MB_ICONEXCLAMATION);
    // Delivered after every line the copy posted.
    PumpMessages(0);
    m_pProgressDlg->AddStatusLine(line.c_str());
    // The wait for Close sleeps in the toolkit until its next event: a click
    // on the window's button is one, and every other raise of the flag
    // (CancelAll) posts to this thread.
    m_pProgressDlg->SetCancelWaiter(GetCurrentThreadId());
    for (;;) {
      PumpMessages(0);
      if (m_pProgressDlg->m_bCancel.load()) break;
      WaitMessage();
    }
    m_pProgressDlg->SetCancelWaiter(0);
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

CCopyProgressReporter CRangeCopyMT::Reporter() {
  return CCopyProgressReporter(m_pProgressDlg, m_nReadingCalls, m_nFlushState, m_nLastTenths);
}

void CRangeCopyMT::CancelCheck() {
  if (m_pProgressDlg && m_pProgressDlg->m_bCancel.load() && !m_bFinishing.load()) {
    m_bStopped.store(1);
    StopCopy();
  }
}

void CRangeCopyMT::PumpMessages(int waiting) {
  // The window lives on this thread, but its Cancel may have come in through
  // a Qt event that the first look at the queue handled. The messages of a
  // backlog are taken without a round of the toolkit's events each (a
  // repaint of the progress window per post would cost more than the
  // reads), but a backlog longer than a frame lets it run again, so that the
  // window and Cancel stay live.
  kelcopy::PumpProgressMessages(waiting, m_bHighPriority != 0, kYieldEveryMs, [this] { CancelCheck(); });
}

// ---- callbacks (reader thread) ---------------------------------------------

void CRangeCopyMT::WriteInit() {
  if (CCopyProgressDlg* dlg = m_pProgressDlg) {
    TDriveInfo info{};
    if (m_pDrive) info = m_pDrive->GetInfo();
    if (m_pDrive)
      m_nBlockSectors.store(CCopyDifferences::BlockSectors(m_pDrive->GetMaxSektors(), info.UseC2ErrorInfo != 0,
                                                           m_pDrive->GetMaxTransferBytes(),
                                                           m_pFedWriter ? m_pFedWriter->ElementBytes() : 0,
                                                           m_nSectors));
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
  Reporter().Restart();
}

void CRangeCopyMT::WritePercent(float percent) {
  // The range is the whole job: both rows of the window show it.
  CCopyProgressReporter::TPercentFigures figures;
  figures.JobBytes = figures.ItemBytes = int64_t(m_nSectors) * 2352;
  figures.ItemStart = figures.JobStart = m_dwStart;
  Reporter().Percent(percent, Live(LiveSetting::DisplayOverallPerformance), m_pFedWriter, figures, false);
}

void CRangeCopyMT::WriteReading() { Reporter().Reading(); }
void CRangeCopyMT::WriteReadingEnd() {}
void CRangeCopyMT::WriteSynch() { Reporter().Post(COPYPROGRESS_SYNCH); }
void CRangeCopyMT::WriteSynchEnd() { Reporter().Post(COPYPROGRESS_SYNCHEND); }
void CRangeCopyMT::WriteFlushing() { Reporter().Flushing(); }
void CRangeCopyMT::WriteFlushingEnd() { Reporter().FlushingEnd(); }
void CRangeCopyMT::WriteSynchError() {
  Reporter().SynchError();
  m_differences.SynchFailure(m_nBlockSectors.load());
}

void CRangeCopyMT::WriteBufferUnderrun(CCDAdress at) {
  if (Live(LiveSetting::ReportBufferUnderruns)) Reporter().Underrun(at);
}

void CRangeCopyMT::WriteReRead(CCDAdress start, long sectors) { Reporter().ReRead(start, sectors); }
void CRangeCopyMT::WriteSektorsSkipped(CCDAdress first, long count) {
  Reporter().Skipped(first, count);
  m_differences.Skipped(first, count);
}

void CRangeCopyMT::WriteMinimumSektorsNotReached(CCDAdress start, long sectors, unsigned long copies) {
  Reporter().MinimumNotReached(start, sectors, copies);
  m_differences.BelowMinimum(start, sectors);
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
