#include "copy/acmwavesavemt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/errors.h"
#include "engine/wavesavemt.h"
#include "platform/path/fdio.h"
#include "platform/path/path.h"

CAcmWaveSaveMT::CAcmWaveSaveMT(uint32_t ringBytes, int highPriority, int sectorsPerElement, uint32_t extraPerSector)
    : CBaseWaveMT(ringBytes, highPriority, sectorsPerElement, extraPerSector) {}

CAcmWaveSaveMT::~CAcmWaveSaveMT() { Done(1); }

void CAcmWaveSaveMT::Fail(int code) {
  if (!m_nStreamError) m_nStreamError = code;
  m_LastError = code;
}

void CAcmWaveSaveMT::Release() {
  if (m_bPrepared) {
    m_Header.cbSrcLength = kOfferBytes;
    m_Header.cbDstLength = kDestBytes;
    acmStreamUnprepareHeader(m_hStream, &m_Header, 0);
    m_bPrepared = false;
  }
  delete[] m_pSource;
  delete[] m_pDest;
  m_pSource = nullptr;
  m_pDest = nullptr;
  if (m_hStream) acmStreamClose(m_hStream, 0);
  if (m_hDriver) acmDriverClose(m_hDriver, 0);
  m_hStream = nullptr;
  m_hDriver = nullptr;
  std::memset(&m_Header, 0, sizeof m_Header);
  m_nStaged = 0;
}

uint32_t CAcmWaveSaveMT::FactCount() const {
  return static_cast<uint32_t>(m_nSourceFrames * m_nDestRate / 44100u);
}

void CAcmWaveSaveMT::Init(const char* fileName, CAcmCodecList* list, int driverIndex, int formatIndex, int quality,
                          int writeHeader) {
  if (m_hFile || m_hStream) Done(1);  // an Init without Done: that file stays incomplete
  m_bWriteHeader = writeHeader;
  m_LastError = 0;
  m_nStreamError = 0;
  m_nSystemError = 0;
  m_FailedFile.clear();
  m_hFile = nullptr;
  m_hStream = nullptr;
  m_hDriver = nullptr;
  std::memset(&m_Header, 0, sizeof m_Header);
  auto fail = [this](int code) {
    Release();
    m_LastError = code;
  };

  // The writer keeps its own copy of the format: the shared list may be
  // rebuilt by the format pages while this file is written.
  TAcmFormatEntry entry{};
  if (!list || !list->CopyFormat(driverIndex, formatIndex, &m_Format, &entry) ||
      m_Format.size() < sizeof(PCMWAVEFORMAT))
    return fail(ERR_CODEC_OPEN);
  WAVEFORMATEX dst{};
  std::memcpy(&dst, m_Format.data(), std::min(sizeof dst, m_Format.size()));
  if (m_Format.size() < sizeof dst) dst.cbSize = 0;
  m_nDestRate = dst.nSamplesPerSec ? dst.nSamplesPerSec : 44100;

  if (acmDriverOpen(&m_hDriver, list->m_drivers[driverIndex].DriverId, 0) != MMSYSERR_NOERROR) {
    m_hDriver = nullptr;
    return fail(ERR_CODEC_OPEN);
  }
  // A record shorter than WAVEFORMATEX (the 16-byte PCM record) is handed
  // over with its cbSize read as 0.
  std::vector<BYTE> dstRecord = m_Format;
  if (dstRecord.size() < sizeof(WAVEFORMATEX)) dstRecord.resize(sizeof(WAVEFORMATEX), 0);
  const WAVEFORMATEX src = AcmSourceFormat();
  if (acmStreamOpen(&m_hStream, m_hDriver, &src, reinterpret_cast<const WAVEFORMATEX*>(dstRecord.data()), nullptr,
                    0, 0, quality ? ACM_STREAMOPENF_NONREALTIME : 0) != MMSYSERR_NOERROR) {
    m_hStream = nullptr;
    return fail(ERR_CODEC_OPEN);
  }
  m_pSource = new (std::nothrow) BYTE[kSourceBytes];
  m_pDest = new (std::nothrow) BYTE[kDestBytes];
  if (!m_pSource || !m_pDest) return fail(ERR_NO_WAVE_MEMORY);
  m_Header.cbStruct = sizeof m_Header;
  m_Header.pbSrc = m_pSource;
  m_Header.cbSrcLength = kOfferBytes;
  m_Header.pbDst = m_pDest;
  m_Header.cbDstLength = kDestBytes;
  if (acmStreamPrepareHeader(m_hStream, &m_Header, 0) != MMSYSERR_NOERROR) return fail(ERR_CODEC_OPEN);
  m_bPrepared = true;

  m_Final = fileName ? fileName : "";
  if (m_Final.empty()) return fail(ERR_NO_FILENAME);
  m_Temp = KelIncompleteFileName(m_Final);
  const std::string posix = kelpath::ToPosix(m_Temp);
  // Output folders may be shared: nothing at either name is followed. An
  // earlier incomplete file goes; the new one is created exclusively.
  auto refused = [&] {
    NoteSystemError(errno);
    m_FailedFile = m_Output.FailedAt();
    fail(ERR_FILE_OPEN);
  };
  if (!m_Output.Prepare(kelpath::ToPosix(m_Final))) return refused();
  std::vector<char> name(posix.begin(), posix.end());
  name.push_back(0);
  m_hFile = mmioOpenA(name.data(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_CREATENEW);
  if (!m_hFile) {
    errno = m_Output.CreateRefused(errno ? errno : EIO);
    return refused();
  }
  if (!m_Output.Adopt()) {
    NoteSystemError(errno);
    m_FailedFile = m_Output.FailedAt();
    mmioClose(m_hFile, 0);
    m_hFile = nullptr;
    return fail(ERR_FILE_OPEN);
  }
  m_nSourceFrames = 0;

  auto abandon = [&](int code) {
    mmioClose(m_hFile, 0);
    m_hFile = nullptr;
    unlink(posix.c_str());
    fail(code);
  };
  if (m_bWriteHeader) {
    std::memset(&m_ckRiff, 0, sizeof m_ckRiff);
    m_ckRiff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    bool ok = mmioCreateChunk(m_hFile, &m_ckRiff, MMIO_CREATERIFF) == 0;
    std::memset(&m_ckSub, 0, sizeof m_ckSub);
    m_ckSub.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ok = ok && mmioCreateChunk(m_hFile, &m_ckSub, 0) == 0;
    ok = ok && mmioWrite(m_hFile, reinterpret_cast<const char*>(m_Format.data()), LONG(m_Format.size())) ==
                   LONG(m_Format.size());
    ok = ok && mmioAscend(m_hFile, &m_ckSub, 0) == 0;
    std::memset(&m_ckFact, 0, sizeof m_ckFact);
    m_ckFact.ckid = mmioFOURCC('f', 'a', 'c', 't');
    m_ckFact.cksize = 4;
    const DWORD zero = 0;
    ok = ok && mmioCreateChunk(m_hFile, &m_ckFact, 0) == 0;
    ok = ok && mmioWrite(m_hFile, reinterpret_cast<const char*>(&zero), 4) == 4;
    ok = ok && mmioAscend(m_hFile, &m_ckFact, 0) == 0;
    std::memset(&m_ckSub, 0, sizeof m_ckSub);
    m_ckSub.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ok = ok && mmioCreateChunk(m_hFile, &m_ckSub, 0) == 0;
    if (!ok) {
      NoteSystemError(errno);
      return abandon(ERR_FILE_WRITE);
    }
  }
  m_nStaged = 0;
  m_nDestAlign = dst.nBlockAlign ? dst.nBlockAlign : 1;
  if (!StartThread()) return abandon(ERR_NO_WAVE_MEMORY);
}

bool CAcmWaveSaveMT::ConvertOnce(bool blockAlign, bool* failed) {
  *failed = false;
  DWORD n = std::min<DWORD>(m_nStaged, kOfferBytes);
  if (blockAlign) n -= n % m_nDestAlign;
  if (n == 0 && blockAlign) return false;
  m_Header.cbSrcLength = n;
  m_Header.cbDstLength = kDestBytes;
  if (acmStreamConvert(m_hStream, &m_Header, blockAlign ? ACM_STREAMCONVERTF_BLOCKALIGN : 0) != MMSYSERR_NOERROR) {
    // The offered bytes are dropped; the rest stays staged.
    std::memmove(m_pSource, m_pSource + n, m_nStaged - n);
    m_nStaged -= n;
    Fail(ERR_CODEC_CONVERT);
    *failed = true;
    return false;
  }
  const DWORD used = std::min(m_Header.cbSrcLengthUsed, n);
  const DWORD produced = std::min(m_Header.cbDstLengthUsed, kDestBytes);
  if (produced && mmioWrite(m_hFile, reinterpret_cast<const char*>(m_pDest), LONG(produced)) != LONG(produced)) {
    NoteSystemError(errno);
    Fail(ERR_FILE_WRITE);
  }
  if (used) {
    std::memmove(m_pSource, m_pSource + used, m_nStaged - used);
    m_nStaged -= used;
  }
  return used || produced;
}

void CAcmWaveSaveMT::WritePuffer(int32_t frames, const DWORD* data) {
  if (!m_hStream || !m_hFile || frames <= 0) return;
  m_nSourceFrames += uint64_t(frames);
  const DWORD bytes = DWORD(frames) * 4;
  if (m_nStaged + bytes > kSourceBytes || bytes > kSourceBytes) {
    // Never reached while each call leaves less than one offer staged; a
    // block that still does not fit is refused whole and counted as lost.
    Fail(ERR_CODEC_CONVERT);
    return;
  }
  std::memcpy(m_pSource + m_nStaged, data, bytes);
  m_nStaged += bytes;
  // Convert until less than one offer is left staged.
  const DWORD fullOffer = kOfferBytes / m_nDestAlign * m_nDestAlign;
  for (;;) {
    const DWORD offered = std::min<DWORD>(m_nStaged, kOfferBytes) / m_nDestAlign * m_nDestAlign;
    bool failed = false;
    if (!ConvertOnce(true, &failed)) {
      // A whole offer that is neither taken nor turned into output is a
      // codec that stopped working; it is dropped like a failed convert.
      if (!failed && offered == fullOffer) {
        std::memmove(m_pSource, m_pSource + offered, m_nStaged - offered);
        m_nStaged -= offered;
        Fail(ERR_CODEC_CONVERT);
      }
      if (failed || m_nStaged < kOfferBytes) break;
      continue;
    }
    if (m_nStaged < kOfferBytes) break;
  }
}

void CAcmWaveSaveMT::Done(int abort) {
  const int dropped = StopThread(abort);
  if (!m_hFile) {
    Release();
    return;
  }
  if (!abort) {
    // The rest, then the encoder's tail: convert until everything is taken
    // and a convert gives nothing more.
    for (int guard = 0; guard < 1 << 20; ++guard) {
      bool failed = false;
      const DWORD before = m_nStaged;
      const bool progress = ConvertOnce(false, &failed);
      if (failed) break;
      if (!progress) {
        if (before) Fail(ERR_CODEC_CONVERT);
        break;
      }
    }
  }
  if (m_bWriteHeader) {
    // The sizes are completed also for a file that failed, so that what was
    // written plays; the fact count goes where its chunk was created.
    bool ok = mmioAscend(m_hFile, &m_ckSub, 0) == 0;
    const DWORD fact = FactCount();
    ok = ok && mmioSeek(m_hFile, LONG(m_ckFact.dwDataOffset), SEEK_SET) == LONG(m_ckFact.dwDataOffset);
    ok = ok && mmioWrite(m_hFile, reinterpret_cast<const char*>(&fact), 4) == 4;
    ok = ok && mmioSeek(m_hFile, 0, SEEK_END) >= 0;
    ok = ok && mmioAscend(m_hFile, &m_ckRiff, 0) == 0;
    if (!ok) {
      NoteSystemError(errno);
      Fail(ERR_FILE_WRITE);
    }
  }
  // The file's data reach the disk in the close, before the rename.
  const MMRESULT closed = mmioClose(m_hFile, 0);
  if (closed) NoteSystemError(errno);
  m_hFile = nullptr;
  // A failed flush, sync or close: the data did not all reach the file.
  if (closed) Fail(ERR_FILE_WRITE);
  Release();

  int code = m_nStreamError;
  if (!code && dropped) code = ERR_FILE_WRITE;
  if (!code && abort) code = ERR_COPY_STOPPED;
  if (!code && !m_Output.Commit()) {
    NoteSystemError(errno);
    m_FailedFile = m_Output.FailedAt();
    code = ERR_FILE_WRITE;
  }
  m_nStreamError = 0;
  if (code) m_LastError = code;
}
