#include "engine/kel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/cdsector.h"
#include "engine/driveinfo.h"
#include "engine/errors.h"
#include "engine/kel_shared.h"

namespace {

using kel_detail::Percent;

}  // namespace

CKel::CKel(CBaseCD* drive, CBaseWave* sink, CCDAdress start, long sectors, int skipSilence, int audioTest,
           uint32_t spinUpSeconds, int readableEndProbe)
    : m_pDrive(drive),
      m_bSkipSilence(skipSilence),
      m_SpinUpSeconds(spinUpSeconds),
      m_pSink(sink),
      m_TotalSectors(sectors) {
  m_NextAdress = start;
  m_LastBlockStart = start;
  m_SectorsLeft = sectors;
  m_BufferBlock = std::clamp(drive->GetMaxSektors(), 1, kMaxSektorsLimit);
  try {
    m_BufferA.assign(size_t(std::max(3, m_BufferBlock)) * kFramesPerSector, 0);
    m_BufferB.assign(size_t(m_BufferBlock) * kFramesPerSector, 0);
  } catch (const std::bad_alloc&) {
    m_BufferA.clear();
    m_BufferB.clear();
    m_LastError = ERR_NO_READ_MEMORY;
    return;
  }
  if (drive->GetSpeed() != 0) m_SavedSpeed = drive->GetCurrentSpeed();
  drive->PrepareCDDA();
  if (drive->GetSpeed() != 0) drive->SetCurrentSpeed(drive->GetSpeed());
  int32_t testLength = readableEndProbe ? kel_detail::ProbeTestLength(drive, start, sectors)
                                        : static_cast<int32_t>(sectors);
  if (audioTest) {
    auto read = [this](CCDAdress at, long n, void* buffer) {
      bool ok = ReadCDDA(at, n, buffer);
      m_LastError = 0;
      return ok;
    };
    const int perRead = SektorsPerElement(drive->GetMaxSektors(), false, drive->GetMaxTransferBytes());
    if (int code = kel_detail::AudioReadTest(read, start, testLength, perRead, reinterpret_cast<uint8_t*>(Buffer(0)))) {
      m_LastError = code;
      return;
    }
  }
  m_bReady = true;
}

CKel::~CKel() {
  // The drive must be done with a buffer before it is freed.
  if (m_bInFlight) WaitForDrive();
  m_pDrive->FinishCDDA();
  if (m_pDrive->GetSpeed() != 0 && m_SavedSpeed != 0) m_pDrive->SetCurrentSpeed(m_SavedSpeed);
  m_pDrive->Lasterror();
}

int CKel::Lasterror() {
  int code = m_LastError;
  m_LastError = 0;
  return code;
}

void CKel::WaitForDrive() {
  kel_detail::WaitForRead(m_pDrive, m_bRunning, [this] { OnIdle(); });
  m_bInFlight = false;
}

bool CKel::ReadCDDA(CCDAdress start, long sectors, void* buffer, bool fromDisc) {
  // Each sector may fail 6 reads; a reread, and a block read again (the
  // synchronisation's reread, the audio test's second read), first makes
  // the drive's cache forget the block, so that it reads the disc.
  kel_detail::RereadBudget budget(sectors);
  using kel_detail::Defeat;
  const bool repeats = m_Cache.Repeats(start.GetHSG(), sectors);
  Defeat first = fromDisc ? Defeat::Full : repeats ? Defeat::Light : Defeat::None;
  if (m_bAfterSeek) first = Defeat::None;  // it is to land as the first read after a seek
  for (Defeat defeat = first;; defeat = Defeat::Full) {
    if (defeat != Defeat::None) {
      m_Cache.Defeat(
          m_pDrive, start.GetHSG(), sectors,
          [this] {
            m_bInFlight = true;
            WaitForDrive();
          },
          defeat == Defeat::Full);
      if (!m_bRunning.load()) break;  // after a stop no read follows
    }
    WriteReading();
    m_pDrive->ReadCDDA(start, sectors, buffer, 0);
    m_bInFlight = true;
    WaitForDrive();
    WriteReadingEnd();
    const CCDAdress badAt = m_pDrive->GetErrorAdress();  // only while the drive's code is set
    if (m_pDrive->Lasterror() == 0) return true;
    const long at = badAt.GetHSG() - start.GetHSG();
    if (at >= 0 && at < sectors)
      budget.Fail(at);
    else
      budget.FailAll();
    if (budget.Spent() || !m_bRunning.load()) break;
    WriteReRead(start, sectors);
    if (!m_bRunning.load()) break;
  }
  m_LastError = ERR_READ_FAILED;
  return false;
}

void CKel::Copy() {
  if (!m_bReady) return;
  // No read moves more than the drive's transfer limit allows.
  m_Block = SektorsPerElement(std::clamp(m_pDrive->GetMaxSektors(), 1, m_BufferBlock), false,
                              m_pDrive->GetMaxTransferBytes());
  m_Synch = std::clamp(m_pDrive->GetSynchSektors(), 0, std::max(0, m_Block - 1));
  std::memset(m_Zero, 0, sizeof m_Zero);
  WriteInit();
  WritePercent(0);
  if (m_SpinUpSeconds > 0) SpinUp();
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
  if (!m_bRunning.load()) m_LastError = ERR_COPY_STOPPED;
}

void CKel::SpinUp() {
  kel_detail::SpinUp(m_pDrive, m_NextAdress, m_TotalSectors, m_Block, m_SpinUpSeconds, m_bRunning,
                     [this](CCDAdress at, long n, void* buffer) {
                       WriteReading();
                       m_pDrive->ReadCDDA(at, n, buffer, 0);
                       m_bInFlight = true;
                       WaitForDrive();
                       WriteReadingEnd();
                       WritePercent(0);
                     });
}

void CKel::CopyBurst() {
  long readLength = std::min<long>(m_Block, m_SectorsLeft);
  if (readLength <= 0) {
    WriteDone();
    return;
  }
  WriteReading();
  m_pDrive->ReadCDDA(m_NextAdress, readLength, Buffer(m_Index), 0);
  m_bInFlight = true;
  m_SectorsLeft -= readLength;
  m_NextAdress + readLength;

  while (m_SectorsLeft > 0 && m_bRunning.load()) {
    readLength = std::min<long>(m_Block, m_SectorsLeft);
    bool underrun = m_pDrive->WaitCDDA(1) != 0;
    if (!m_pDrive->WaitCDDA(0)) {
      underrun = false;
      WaitForDrive();
    }
    m_bInFlight = false;
    WriteReadingEnd();
    if (underrun) {
      CCDAdress at = m_NextAdress;
      WriteBufferUnderrun(at - readLength);
    }
    if (m_pDrive->Lasterror()) {
      m_LastError = ERR_SCSI_COMMAND;
      WriteDone();
      return;
    }
    WriteReading();
    if (!m_bRunning.load()) break;
    m_pDrive->ReadCDDA(m_NextAdress, readLength, Buffer(1 - m_Index), 0);
    m_bInFlight = true;
    m_SectorsLeft -= readLength;
    m_NextAdress + readLength;
    FlushSynch(m_Block * kFramesPerSector, Buffer(m_Index));
    if (int code = m_pSink->Lasterror()) {
      m_LastError = code;
      WaitForDrive();
      m_pDrive->Lasterror();
      WriteDone();
      return;
    }
    m_Index = 1 - m_Index;
    WritePercent(Percent(m_TotalSectors, m_SectorsLeft));
  }
  if (m_bInFlight) {
    // Also after a stop: the drive must be done with the buffer first.
    WaitForDrive();
    WriteReadingEnd();
    if (m_pDrive->Lasterror() && m_bRunning.load()) {
      m_LastError = ERR_READ_FAILED;
      WriteDone();
      return;
    }
  }
  if (m_bRunning.load()) {
    FlushSynch(static_cast<int>(readLength * kFramesPerSector), Buffer(m_Index));
    if (int code = m_pSink->Lasterror()) m_LastError = code;
  }
  WriteDone();
}

// The block loop's view of this engine: its own two buffers, always free.
class CKel::Blocks final : public kel_detail::BlockBuffers {
 public:
  explicit Blocks(CKel& copy) : k_(copy) { drive = copy.m_pDrive; }
  bool Running() override { return k_.m_bRunning.load() != 0; }
  bool Take(int) override { return k_.m_bRunning.load() != 0; }
  bool Read(CCDAdress at, long sectors, int index, bool fromDisc) override {
    return k_.ReadCDDA(at, sectors, k_.Buffer(index), fromDisc);
  }
  DWORD* Frames(int index) override { return k_.Buffer(index); }
  size_t ReadBytes(long sectors) override { return size_t(sectors) * kAudioSectorBytes; }
  bool ReadAfterSeek(CCDAdress at, long sectors, bool elsewhere, std::vector<DWORD>& frames) override {
    if (elsewhere)
      k_.m_Cache.Defeat(
          k_.m_pDrive, at.GetHSG(), sectors,
          [this] {
            k_.m_bInFlight = true;
            k_.WaitForDrive();
          },
          false);
    kel_detail::SeekTo(k_.m_pDrive, at);
    frames.assign(size_t(sectors) * kFramesPerSector, 0);
    k_.m_bAfterSeek = true;
    const bool ok = k_.ReadCDDA(at, sectors, frames.data());
    k_.m_bAfterSeek = false;
    k_.m_LastError = 0;
    return ok;
  }
  int Error() override { return k_.m_LastError; }
  void SetError(int code) override { k_.m_LastError = code; }
  int WriterError() override { return k_.m_pSink->Lasterror(); }
  void FlushWave(int count) override { k_.FlushWave(count); }
  void FlushSynch(int frames, int index) override { k_.FlushSynch(frames, k_.Buffer(index)); }
  void Release(int) override {}
  void WritePercent(float percent) override { k_.WritePercent(percent); }
  void WriteSynch() override { k_.WriteSynch(); }
  void WriteSynchEnd() override { k_.WriteSynchEnd(); }
  void SynchError() override {
    k_.WriteSynchError();
    ++k_.m_nSynchErrors;
  }
  void WriteSektorsSkipped(CCDAdress first, long count) override { k_.WriteSektorsSkipped(first, count); }
  void WriteDone() override { k_.WriteDone(); }

 private:
  CKel& k_;
};

void CKel::CopyBlocks(bool synchronise) {
  Blocks blocks(*this);
  // No limit on the first read's attempts: the range bounds them.
  kel_detail::BlockState state{&m_NextAdress, &m_LastBlockStart, &m_LastBlockLength, &m_SectorsLeft, &m_ReadLength,
                               &m_Index,      m_Block,          m_Synch,           m_TotalSectors, 0};
  state.drift = &m_Drift;
  state.extra = &m_Extra;
  state.found = &m_bFound;
  kel_detail::CopyBlocks(blocks, state, synchronise);
}

void CKel::FlushWave(int count) {
  WriteFlushing();
  for (int i = 0; i < count; ++i) {
    long sectors = (i == count - 1) ? m_LastBlockLength : m_Block;
    HandOver(Buffer(i), static_cast<int>(sectors * kFramesPerSector));
  }
  WriteFlushingEnd();
}

void CKel::FlushSynch(int frames, DWORD* buffer) {
  WriteFlushing();
  HandOver(buffer, frames);
  WriteFlushingEnd();
}

void CKel::WriteZeros(int frames) {
  for (int k = frames / 256; k > 0; --k) m_pSink->WritePuffer(256, m_Zero);
  if (frames % 256) m_pSink->WritePuffer(frames % 256, m_Zero);
}

void CKel::HandOver(DWORD* buffer, int frames) {
  m_pDrive->SortWaveData(buffer, frames);
  if (!m_bSkipSilence) {
    m_pSink->WritePuffer(frames, buffer);
    return;
  }
  kel_detail::SilenceCut cut =
      kel_detail::ApplySilenceRule({&m_bBeforeSound, &m_bInSound, &m_HeldSilence}, buffer, frames);
  if (cut.samples <= 0) return;
  // Silence between sounds is written whole, just before the next sound.
  WriteZeros(cut.silenceBefore);
  m_pSink->WritePuffer(cut.samples, buffer + cut.first);
}
