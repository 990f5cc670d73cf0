/*
 * Turns a copy's events into progress records posted to its progress window, keeping the pacing
 * counters in the reporting object through references, and tallies the sectors that may differ
 * from the disc. Percent posts only when the tenths figure rises, always followed by the ring's
 * usage; the read and flush indicators use their counters to post on only some calls.
 * CCopyDifferences keeps half-open sector ranges merged under a lock, so the closing line counts
 * overlapping reports once.
 */
#include "copy/progressreporter.h"

#include <algorithm>
#include <iterator>

#include "copy/copyprogressdlg.h"
#include "engine/basewavemt.h"
#include "engine/cdsector.h"
#include "platform/ui/resources.h"
#include "resources/copyjob_ids.h"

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
  // Odd-numbered calls post: the 1st, 3rd and 5th reads advance the animation, the 2nd and 4th do
  // not.
  if (++m_rReadingCalls & 1) Post(COPYPROGRESS_READING);
}

// Trace from 0: three calls post and raise the state to 1, 2 and 3; the fourth call posts nothing
// and sets 256|3 = 259, the off phase. Further calls return at once until FlushingEnd has counted
// the phase down.
void CCopyProgressReporter::Flushing() const {
  if (m_rFlushState & kFlushOff) return;
  if (m_rFlushState <= 2) {
    m_rFlushState += 1;
    Post(COPYPROGRESS_FLUSHING);
  } else {
    m_rFlushState |= kFlushOff;
  }
}

// From 259, calls post at 258, 257 and 256; the next call finds no steps left and resets to 0, so
// Flushing can start a new round.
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
  // Example: ItemBytes 1,000,000 with 200,000 bytes still in the ring takes 20 points off the
  // percent.
  if (overall) {
    // The item's bytes that still wait in the ring are not done yet.
    if (figures.ItemBytes > 0 && writer)
      percent -= float(double(writer->GetBytesInBuffer()) / double(figures.ItemBytes) * 100.0);
    if (percent < 0) percent = 0;
  } else if (usageFirstAtFull && percent >= 100.0f) {
    PostUsage(usage);
  }
  const uint32_t tenths = static_cast<uint32_t>(static_cast<int32_t>(percent * 10.0f));
  // Only a rise by a full tenth posts, so 12.31 after 12.34 (both 123) posts nothing; an item-only
  // percent of 100 or more posts every time.
  if (!(tenths > m_rLastTenths || (!overall && percent >= 100.0f))) return;
  m_rLastTenths = tenths;
  const DWORD now = GetTickCount();
  auto record = std::make_unique<TCopyProgress>();
  record->Percent = percent;
  record->JobBytes = static_cast<int32_t>(figures.JobBytes);
  record->BytesBefore = static_cast<int32_t>(figures.BytesBefore);
  record->ItemBytes = static_cast<int32_t>(figures.ItemBytes);
  // The stamps come from GetTickCount, so the unsigned difference also holds across a counter
  // wrap.
  record->ItemMilliseconds = now - figures.ItemStart;
  record->JobMilliseconds = now - figures.JobStart;
  Post(COPYPROGRESS_PERCENT, std::move(record));
  PostUsage(usage);
}

// ---- what may differ from the disc -------------------------------------------

void CCopyDifferences::Add(Ranges& ranges, long first, long count) {
  // Ranges are half-open [first, end). A range that ends exactly where the new one starts is
  // joined: {10->20} with Add(20, 5) becomes {10->25}.
  if (count <= 0) return;
  long end = first + count;
  // upper_bound finds the first range starting after first; only the one before it can overlap
  // from the left.
  auto at = ranges.upper_bound(first);
  if (at != ranges.begin()) {
    auto before = std::prev(at);
    if (before->second >= first) {
      first = before->first;
      end = std::max(end, before->second);
      at = ranges.erase(before);
    }
  }
  // Every later range that starts at or before the new end is swallowed, and the end grows to
  // cover it.
  while (at != ranges.end() && at->first <= end) {
    end = std::max(end, at->second);
    at = ranges.erase(at);
  }
  ranges.emplace(first, end);
}

long CCopyDifferences::Size(const Ranges& ranges) {
  long size = 0;
  for (const auto& [first, end] : ranges) size += end - first;
  return size;
}

long CCopyDifferences::BlockSectors(int maxSektors, bool c2, uint32_t maxTransfer, uint32_t elementBytes,
                                    long rangeSectors) {
  long block = SektorsPerElement(maxSektors, c2, maxTransfer);
  const long fits = long(elementBytes / (c2 ? kSectorBytesWithC2 : kAudioSectorBytes));
  // The drive's block is cut to what fits an element, but never below one sector; then to the
  // range, which gives 0 for an empty range. Example: a drive block of 26 with 10 fitting in a
  // range of 4 gives 4.
  block = std::clamp(block, 1L, std::max(1L, fits));
  return std::max(0L, std::min(block, rangeSectors));
}

void CCopyDifferences::SynchFailure(long blockSectors) {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_nSynchFailures;
  m_nSynchSectors += std::max(0L, blockSectors);
}

void CCopyDifferences::Skipped(CCDAdress first, long count) {
  std::lock_guard<std::mutex> hold(m_lock);
  Add(m_skipped, first.GetHSG(), count);
}

void CCopyDifferences::BelowMinimum(CCDAdress start, long sectors) {
  std::lock_guard<std::mutex> hold(m_lock);
  Add(m_belowMinimum, start.GetHSG(), sectors);
}

bool CCopyDifferences::Clean() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_nSynchFailures == 0 && m_skipped.empty() && m_belowMinimum.empty();
}

std::string CCopyDifferences::ClosingLine(long copySectors) const {
  long failures, blockSectors, skipped, below, differ;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    failures = m_nSynchFailures;
    blockSectors = m_nSynchSectors;
    skipped = Size(m_skipped);
    below = Size(m_belowMinimum);
    // Skipped and below-minimum ranges are merged in a copy, so a sector in both counts once:
    // {100->110} and {105->115} give 15, while each count alone is 10.
    Ranges sectors = m_skipped;
    for (const auto& [first, end] : m_belowMinimum) Add(sectors, first, end - first);
    differ = Size(sectors) + blockSectors;
    if (copySectors > 0) differ = std::min(differ, copySectors);
  }
  if (failures == 0 && skipped == 0 && below == 0) return AfxLoadString(IDS_COPY_COMPLETED);
  if (skipped == 0 && below == 0) return AfxFormatString(IDS_SYNCH_FAILURES, int(failures));
  std::string counts;
  auto name = [&counts](const std::string& part) { counts += (counts.empty() ? "" : ", ") + part; };
  if (failures) name(AfxFormatString(IDS_DIFFER_SYNCH, int(failures), int(blockSectors)));
  if (skipped) name(AfxFormatString(IDS_DIFFER_SKIPPED, int(skipped)));
  if (below) name(AfxFormatString(IDS_DIFFER_MINIMUM, int(below)));
  return AfxFormatString(IDS_COPY_MAY_DIFFER, int(differ), counts.c_str());
}
