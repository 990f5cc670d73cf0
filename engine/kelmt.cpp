/*
 * Copies a range of CD audio sectors on a reader thread into the elements of a writer's ring. The
 * constructor prepares the drive: it sets the speed, allocates slots for voting reads and can run
 * an audio test. It then creates the thread suspended. Copy resumes the thread and serves the
 * calling thread's messages until it ends; the destructor lets a never-started thread exit, joins
 * it and restores the drive. On the thread, CopyMT sizes the block to the drive and to one ring
 * element, then picks one of two paths by the drive's mode. The burst copy keeps one read in
 * flight while the previous element is handed over; otherwise the shared block loop runs through
 * the Blocks adapter. Errors are kept in m_LastError, which Lasterror reads and clears, and every
 * element reaches the writer through HandOver.
 */
#include "engine/kelmt.h"

#include <algorithm>
#include <cstring>

#include "engine/cdsector.h"
#include "engine/driveinfo.h"
#include "engine/errors.h"
#include "engine/kel_shared.h"
#include "engine/scsicd.h"
#include "platform/os/kelos.h"

namespace {

// Bytes of each slot allocated for a paranoid-mode drive, one slot per try in the drive's record.
constexpr size_t kSlotBytes = 256 * 1024;
constexpr int kFirstReadAttempts = 300;
// Longest sleep of the reader on a full ring between two OnIdle(1) calls.
constexpr DWORD kRingWaitMs = 20;
// Longest wait of Copy's thread between two OnIdle(0) calls.
constexpr DWORD kIdleBoundMs = 100;

}  // namespace

// Failures here are recorded with Fail, not thrown. If allocating the slots fails, it returns
// before the drive is prepared and no thread exists, so Copy later returns at once.
CKelMT::CKelMT(CBaseCD* drive, CBaseWaveMT* writer, CCDAdress start, int32_t sectors, int skipSilence,
               int audioTest, uint32_t spinUpSeconds, int highPriority, int c2, int speedReduction,
               int readableEndProbe)
    : m_pDrive(drive),
      m_bSkipSilence(skipSilence),
      m_SpinUpSeconds(spinUpSeconds),
      m_pWriter(writer),
      m_bSpeedReduction(speedReduction),
      m_TotalSectors(sectors),
      m_bHighPriority(highPriority) {
  m_NextAdress = start;
  m_LastBlockStart = start;
  m_SectorsLeft = sectors;

  // Only a SCSI drive carries the record that asks for paranoid mode; any other drive leaves
  // m_Slots empty, which CopyBlocks turns into no voting.
  CSCSICD* scsi = dynamic_cast<CSCSICD*>(drive);
  const TDriveInfo* info = scsi ? &scsi->GetInfo() : nullptr;
  if (info && info->UseParanoidMode) {
    // At least one slot, whatever the record says.
    int tries = std::max(1, info->MaximumTries);
    try {
      m_Slots.assign(static_cast<size_t>(tries), std::vector<uint8_t>(kSlotBytes));
      m_SlotCounts.assign(static_cast<size_t>(tries), 0);
    } catch (const std::bad_alloc&) {
      m_Slots.clear();
      Fail(ERR_NO_READ_MEMORY);
      return;
    }
  }
  // The current speed is saved only when a fixed speed is configured, so that the destructor can
  // put it back after the copy.
  if (drive->GetSpeed() != 0) m_SavedSpeed = drive->GetCurrentSpeed();
  drive->PrepareCDDA();
  if (drive->GetSpeed() != 0) drive->SetCurrentSpeed(drive->GetSpeed());
  if (m_bSpeedReduction) drive->InitSpeedTable();
  // With the probe, the audio test reads only as far as ProbeTestLength finds readable; without
  // it, across the whole range.
  int32_t testLength = readableEndProbe ? ProbeTestLength() : sectors;
  if (audioTest) {
    AudioTest(testLength);
    if (m_LastError.load() != 0) return;
  }
  m_bC2 = c2;
  // Created suspended so that nothing is read before Copy runs; the destructor tells by m_bStarted
  // whether it ever did.
  m_hThread = CreateThread(nullptr, 0, &CKelMT::CopyThreadProc, this, CREATE_SUSPENDED, nullptr);
  // No reader thread: nothing can be copied, and the caller must not take
  // the copy for done.
  if (!m_hThread) Fail(ERR_NO_READ_MEMORY);
}

CKelMT::~CKelMT() {
  if (m_hThread) {
    if (!m_bStarted.load()) {
      // Never copied: let the suspended thread end without doing anything.
      m_bCancelled.store(1);
      ResumeThread(m_hThread);
    }
    // The thread is joined before FinishCDDA, so the drive is never finished while the reader may
    // still use it.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  m_pDrive->FinishCDDA();
  if (m_pDrive->GetSpeed() != 0 && m_SavedSpeed != 0) m_pDrive->SetCurrentSpeed(m_SavedSpeed);
  m_pDrive->Lasterror();
}

void CKelMT::Fail(int code) { m_LastError.store(code); }

// Reading the error clears it: a second call returns 0 until a new failure is stored.
int CKelMT::Lasterror() { return m_LastError.exchange(0); }

CCDAdress CKelMT::GetFailedAdress() const {
  CCDAdress at;
  at.SetHSG(m_FailedSector.load());
  return at;
}

void CKelMT::NoteFailedRead(CCDAdress reported, CCDAdress start, long sectors) {
  long at = reported.GetHSG();
  // A reported address outside the read is replaced by the read's start. For a read at 1000 of 20
  // sectors, a report of 1025 becomes 1000, while 1010 stays.
  if (at < start.GetHSG() || at >= start.GetHSG() + sectors) at = start.GetHSG();
  m_FailedSector.store(at);
}

int32_t CKelMT::ProbeTestLength() { return kel_detail::ProbeTestLength(m_pDrive, m_NextAdress, m_TotalSectors); }

void CKelMT::AudioTest(int32_t testLength) {
  auto read = [this](CCDAdress at, long sectors, void* buffer) {
    return ReadCDDA(at, sectors, buffer) == 0 && m_LastError.load() == 0;
  };
  const int perRead = SektorsPerElement(m_pDrive->GetMaxSektors(), false, m_pDrive->GetMaxTransferBytes());
  if (int code = kel_detail::AudioReadTest(read, m_NextAdress, testLength, perRead)) Fail(code);
}

DWORD CKelMT::CopyThreadProc(LPVOID self) {
  auto* copy = static_cast<CKelMT*>(self);
  kelos::SetThreadName("kel-read");
  if (!copy->m_bCancelled.load()) copy->CopyMT();
  return 0;
}

void CKelMT::Copy() {
  if (!m_hThread) return;
  m_bStarted.store(1);
  ResumeThread(m_hThread);
  if (m_bHighPriority) SetThreadPriority(m_hThread, THREAD_PRIORITY_ABOVE_NORMAL);
  // OnIdle(0) serves the calling thread's messages: it runs when one
  // arrives and at least every kIdleBoundMs, not on a fixed short step (on
  // the user-interface thread, whose toolkit events bypass the queue, the
  // wait is cut to a few milliseconds).
  for (;;) {
    // Wakes when the thread ends, when a message arrives or after 100 ms. OnIdle runs each time,
    // also on the last pass, before the loop stops on the thread's end or a failed wait.
    DWORD result = MsgWaitForMultipleObjects(1, &m_hThread, FALSE, kIdleBoundMs, QS_ALLINPUT);
    OnIdle(0);
    if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) break;
  }
}

WAVEBUFFER* CKelMT::TakeBuffer(bool* underrun) {
  for (;;) {
    // The running flag is checked on every pass, so a stop returns nullptr even while the ring
    // stays full.
    if (!m_bRunning.load()) return nullptr;
    if (WAVEBUFFER* element = m_pWriter->GetBuffer()) return element;
    if (underrun) *underrun = true;
    // A full ring: sleep until the writer frees an element, but look at the
    // running flag and serve OnIdle at least every kRingWaitMs.
    m_pWriter->WaitForFreeBuffer(kRingWaitMs);
    OnIdle(1);
  }
}

void CKelMT::WaitForDrive() {
  kel_detail::WaitForRead(m_pDrive, m_bRunning, [this] { OnIdle(1); });
}

void CKelMT::CopyMT() {
  // The block follows the ring's rule for sectors per element, fits the
  // drive's transfer limit, and never holds more than one element of the
  // writer's ring takes.
  m_Block = SektorsPerElement(m_pDrive->GetMaxSektors(), m_bC2 != 0, m_pDrive->GetMaxTransferBytes());
  m_Synch = m_pDrive->GetSynchSektors();
  // With C2 the overlap is capped at half the block, e.g. a block of 10 with 12 synch sectors
  // keeps 5.
  if (m_bC2 && m_Block < 2 * m_Synch) m_Synch = m_Block / 2;
  const int fits = int(m_pWriter->ElementBytes() / (m_bC2 ? kSectorBytesWithC2 : kAudioSectorBytes));
  // The block is cut to what one element holds at the sector size in use; an element of 30 audio
  // sectors' bytes limits a block of 40 to 30. The synch count is then kept between 0 and one less
  // than the block.
  m_Block = std::clamp(m_Block, 1, std::max(1, fits));
  m_Synch = std::clamp(m_Synch, 0, std::max(0, m_Block - 1));

  WriteInit();
  WritePercent(0);

  if (m_SpinUpSeconds > 0) {
    kel_detail::SpinUp(m_pDrive, m_NextAdress, m_TotalSectors, m_Block, m_SpinUpSeconds, m_bRunning,
                       [this](CCDAdress at, long n, void* buffer) {
                         WriteReading();
                         m_pDrive->ReadCDDA(at, n, buffer, 0);
                         WaitForDrive();
                         WriteReadingEnd();
                         WritePercent(0);
                       });
  }

  // Mode 2 reads straight through without overlap; mode 1 runs the block loop with
  // synchronisation, and any other mode runs it without.
  switch (m_pDrive->GetMode()) {
    case 2:
      CopyBurst();
      break;
    case 1:
      CopyBlocks(true);
      break;
    default:
      CopyBlocks(false);
      break;
  }
  // A stop is stored last and so replaces any error set during the copy.
  if (!m_bRunning.load()) Fail(ERR_COPY_STOPPED);
}

namespace {
using kel_detail::FramesOf;
using kel_detail::Percent;
}  // namespace

void CKelMT::CopyBurst() {
  // The first read is issued before the loop. Each pass waits for it, issues the next read into
  // the other element and only then hands over the filled one, so the drive reads while the writer
  // receives.
  long readLength = std::min<long>(m_Block, m_SectorsLeft);
  bool underrun = false;
  m_Buffers[m_Index] = TakeBuffer(&underrun);
  if (!m_Buffers[m_Index] || readLength <= 0) {
    WriteDone();
    return;
  }
  WriteReading();
  m_pDrive->ReadCDDA(m_NextAdress, readLength, m_Buffers[m_Index]->Data, 0);
  CCDAdress flightStart = m_NextAdress;  // the read in flight
  long flightLength = readLength;
  m_SectorsLeft -= readLength;
  m_NextAdress + readLength;
  bool inFlight = true;

  while (m_SectorsLeft > 0 && m_bRunning.load()) {
    readLength = std::min<long>(m_Block, m_SectorsLeft);
    underrun = m_pDrive->WaitCDDA(1) != 0;
    WAVEBUFFER* other = TakeBuffer(&underrun);
    if (!other) break;  // stopped: the read in flight is waited for below
    m_Buffers[1 - m_Index] = other;
    // A read still pending means the drive, not the writer, held things up. The underrun flag is
    // dropped and the thread waits for the drive.
    if (!m_pDrive->WaitCDDA(0)) {
      underrun = false;
      WaitForDrive();
    }
    inFlight = false;
    WriteReadingEnd();
    if (underrun) {
      CCDAdress at = m_NextAdress;
      WriteBufferUnderrun(at - readLength);
      underrun = false;
    }
    // The error address is taken before the drive's error is fetched.
    const CCDAdress reported = m_pDrive->GetErrorAdress();
    if (m_pDrive->Lasterror()) {
      // A read that a stop cut short did not fail.
      if (m_bRunning.load()) NoteFailedRead(reported, flightStart, flightLength);
      Fail(ERR_SCSI_COMMAND);
      WriteDone();
      return;
    }
    WriteReading();
    if (!m_bRunning.load()) break;
    m_pDrive->ReadCDDA(m_NextAdress, readLength, other->Data, 0);
    flightStart = m_NextAdress;
    flightLength = readLength;
    inFlight = true;
    m_SectorsLeft -= readLength;
    m_NextAdress + readLength;
    // Elements handed over inside the loop always count a full block; only the final one below
    // uses the last read's length.
    FlushSynch(m_Block * kFramesPerSector, m_Buffers[m_Index]);
    if (int code = m_pWriter->Lasterror()) {
      Fail(code);
      WaitForDrive();
      m_pDrive->Lasterror();
      WriteDone();
      return;
    }
    m_Index = 1 - m_Index;
    WritePercent(Percent(m_TotalSectors, m_SectorsLeft));
  }
  // Until this wait returns, the drive may still write into the element in flight.
  if (inFlight) {
    // Also after a stop: the drive must be done with the element first.
    WaitForDrive();
    WriteReadingEnd();
    const CCDAdress reported = m_pDrive->GetErrorAdress();
    if (m_pDrive->Lasterror() && m_bRunning.load()) {
      NoteFailedRead(reported, flightStart, flightLength);
      Fail(ERR_READ_FAILED);
      WriteDone();
      return;
    }
  }
  if (m_bRunning.load()) {
    // m_Index was swapped after the last read was issued, so it names the element that read
    // filled.
    FlushSynch(static_cast<int>(readLength * kFramesPerSector), m_Buffers[m_Index]);
    if (int code = m_pWriter->Lasterror()) Fail(code);
  }
  WriteDone();
}

// The block loop's view of this engine: ring elements taken as the loop
// needs them.
class CKelMT::Blocks final : public kel_detail::BlockBuffers {
 public:
  explicit Blocks(CKelMT& copy) : k_(copy) { drive = copy.m_pDrive; }
  bool Running() override { return k_.m_bRunning.load() != 0; }
  bool Take(int index) override {
    WAVEBUFFER* element = k_.TakeBuffer(nullptr);
    if (!element) return false;
    k_.m_Buffers[index] = element;
    return true;
  }
  bool Read(CCDAdress at, long sectors, int index, bool fromDisc) override {
    // Success is judged only by this engine's stored error after the read.
    k_.ReadCDDA(at, sectors, k_.m_Buffers[index]->Data, fromDisc);
    return k_.m_LastError.load() == 0;
  }
  DWORD* Frames(int index) override { return FramesOf(k_.m_Buffers[index]); }
  bool ReadAfterSeek(CCDAdress at, long sectors, bool elsewhere, std::vector<DWORD>& frames) override {
    return k_.ReadAfterSeek(at, sectors, elsewhere, frames);
  }
  size_t ReadBytes(long sectors) override {
    return size_t(sectors) * (k_.m_bC2 ? kSectorBytesWithC2 : kAudioSectorBytes);
  }
  int Error() override { return k_.m_LastError.load(); }
  void SetError(int code) override { k_.m_LastError.store(code); }
  int WriterError() override { return k_.m_pWriter->Lasterror(); }
  void FlushWave(int count) override { k_.FlushWave(count); }
  void FlushSynch(int frames, int index) override { k_.FlushSynch(frames, k_.m_Buffers[index]); }
  // The element goes back with no samples and no leading silence, so the writer receives it as
  // empty.
  void Release(int index) override {
    WAVEBUFFER* element = k_.m_Buffers[index];
    element->Samples = 0;
    element->SilenceBefore = 0;
    element->Ready = 1;
    k_.m_pWriter->SignalBuffer();
  }
  void WritePercent(float percent) override { k_.WritePercent(percent); }
  void WriteSynch() override { k_.WriteSynch(); }
  void WriteSynchEnd() override { k_.WriteSynchEnd(); }
  void SynchError() override {
    k_.WriteSynchError();
    k_.m_nSynchErrors.fetch_add(1);
  }
  void WriteSektorsSkipped(CCDAdress first, long count) override { k_.WriteSektorsSkipped(first, count); }
  void WriteDone() override { k_.WriteDone(); }

 private:
  CKelMT& k_;
};

void CKelMT::CopyBlocks(bool synchronise) {
  Blocks blocks(*this);
  // The state points into this engine's fields, so the loop's progress (next address, sectors
  // left, index, drift, extra) is kept in this object.
  kel_detail::BlockState state{&m_NextAdress, &m_LastBlockStart, &m_LastBlockLength, &m_SectorsLeft, &m_ReadLength,
                               &m_Index,      m_Block,          m_Synch,           m_TotalSectors, kFirstReadAttempts};
  state.drift = &m_Drift;
  state.extra = &m_Extra;
  state.found = &m_bFound;
  // Voting reads are used exactly when the constructor allocated slots.
  state.voting = !m_Slots.empty();
  kel_detail::CopyBlocks(blocks, state, synchronise);
}

void CKelMT::FlushWave(int count) {
  WriteFlushing();
  for (int i = 0; i < count; ++i) {
    // Every element but the last holds a full block; the last holds m_LastBlockLength sectors.
    long sectors = (i == count - 1) ? m_LastBlockLength : m_Block;
    HandOver(m_Buffers[i], static_cast<int>(sectors * kFramesPerSector));
  }
  WriteFlushingEnd();
}

void CKelMT::FlushSynch(int frames, WAVEBUFFER* element) {
  WriteFlushing();
  HandOver(element, frames);
  WriteFlushingEnd();
}

void CKelMT::HandOver(WAVEBUFFER* element, int frames) {
  // The drive's sort runs before the silence rule, so silence is judged on sorted frames. Samples
  // is set before Ready is raised and the writer signalled.
  m_pDrive->SortWaveData(FramesOf(element), frames);
  if (m_bSkipSilence)
    ApplySilence(element, frames);
  else
    element->Samples = frames;
  element->Ready = 1;
  m_pWriter->SignalBuffer();
}

void CKelMT::ApplySilence(WAVEBUFFER* element, int frames) {
  DWORD* data = FramesOf(element);
  kel_detail::SilenceCut cut =
      kel_detail::ApplySilenceRule({&m_bBeforeSound, &m_bInSound, &m_HeldSilence}, data, frames);
  // The kept samples are moved to the element's front; SilenceBefore is written only when
  // something is kept.
  if (cut.first > 0) std::memmove(data, data + cut.first, size_t(cut.samples) * sizeof(DWORD));
  element->Samples = cut.samples;
  if (cut.samples > 0) element->SilenceBefore = cut.silenceBefore;
}
