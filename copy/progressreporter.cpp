#include "copy/progressreporter.h"

#include "copy/copyprogressdlg.h"
#include "engine/basewavemt.h"

void CCopyProgressReporter::Post(int kind, std::unique_ptr<TCopyProgress> record) const {
  if (m_pDlg && PostMessage(m_pDlg->m_hWnd, WM_COPYPROGRESS, kind, reinterpret_cast<LPARAM>(record.get())))
    record.release();  // the window's now
}

void CCopyProgressReporter::PostText(const std::string& text) const {
  auto record = std::make_unique<TCopyProgress>();
  record->Text = text;
  Post(COPYPROGRESS_TEXT, std::move(record));
}

void CCopyProgressReporter::Restart() const {
  m_rReadingCalls = 0;
  m_rFlushState = 0;
  m_rLastTenths = 0;
}

void CCopyProgressReporter::Reading() const {
  if (++m_rReadingCalls & 1) Post(COPYPROGRESS_READING);
}

void CCopyProgressReporter::Flushing() const {
  if (m_rFlushState & kFlushOff) return;
  if (m_rFlushState <= 2) {
    m_rFlushState += 1;
    Post(COPYPROGRESS_FLUSHING);
  } else {
    m_rFlushState |= kFlushOff;
  }
}

void CCopyProgressReporter::FlushingEnd() const {
  if (!(m_rFlushState & kFlushOff)) return;
  if (m_rFlushState > kFlushOff) {
    m_rFlushState -= 1;
    Post(COPYPROGRESS_FLUSHINGEND);
  } else {
    m_rFlushState = 0;
  }
}

void CCopyProgressReporter::Underrun(CCDAdress at) const {
  auto record = std::make_unique<TCopyProgress>();
  record->Sector = static_cast<int32_t>(at.GetHSG());
  Post(COPYPROGRESS_UNDERRUN, std::move(record));
}

void CCopyProgressReporter::PostSectors(int kind, CCDAdress start, long count) const {
  auto record = std::make_unique<TCopyProgress>();
  record->Sector = static_cast<int32_t>(start.GetHSG());
  record->Count = static_cast<int32_t>(count);
  Post(kind, std::move(record));
}

void CCopyProgressReporter::MinimumNotReached(CCDAdress start, long sectors, unsigned long copies) const {
  auto record = std::make_unique<TCopyProgress>();
  record->Sector = static_cast<int32_t>(start.GetHSG());
  record->Count = static_cast<int32_t>(sectors);
  record->JobMilliseconds = static_cast<uint32_t>(copies);
  Post(COPYPROGRESS_MINCOPIES, std::move(record));
}

void CCopyProgressReporter::PostUsage(double usage) const {
  auto record = std::make_unique<TCopyProgress>();
  record->BufferUsage = usage;
  Post(COPYPROGRESS_BUFFERUSAGE, std::move(record));
}

void CCopyProgressReporter::Percent(float percent, bool overall, CBaseWaveMT* writer, const TPercentFigures& figures,
                                    bool usageFirstAtFull) const {
  const double usage = writer ? writer->GetBufferFullRatio() : 0.0;
  if (overall) {
    // The item's bytes that still wait in the ring are not done yet.
    if (figures.ItemBytes > 0 && writer)
      percent -= float(double(writer->GetBytesInBuffer()) / double(figures.ItemBytes) * 100.0);
    if (percent < 0) percent = 0;
  } else if (usageFirstAtFull && percent >= 100.0f) {
    PostUsage(usage);
  }
  const uint32_t tenths = static_cast<uint32_t>(static_cast<int32_t>(percent * 10.0f));
  if (!(tenths > m_rLastTenths || (!overall && percent >= 100.0f))) return;
  m_rLastTenths = tenths;
  const DWORD now = GetTickCount();
  auto record = std::make_unique<TCopyProgress>();
  record->Percent = percent;
  record->JobBytes = static_cast<int32_t>(figures.JobBytes);
  record->BytesBefore = static_cast<int32_t>(figures.BytesBefore);
  record->ItemBytes = static_cast<int32_t>(figures.ItemBytes);
  record->ItemMilliseconds = now - figures.ItemStart;
  record->JobMilliseconds = now - figures.JobStart;
  Post(COPYPROGRESS_PERCENT, std::move(record));
  PostUsage(usage);
}
