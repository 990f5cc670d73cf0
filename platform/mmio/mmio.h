// Multimedia file I/O for RIFF files: open, read, write, seek, and the chunk
// calls (create, descend with a search from any offset, ascend, which
// completes a written chunk's size and adds the pad byte of an odd chunk).
// Return conventions are those of the Windows calls.
#pragma once
#include <cstdint>

#include "platform/os/win32.h"

typedef UINT MMRESULT;
typedef DWORD FOURCC;
struct KelMmioFile;
typedef KelMmioFile* HMMIO;

#define mmioFOURCC(a, b, c, d) \
  (DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24))
#define FOURCC_RIFF mmioFOURCC('R', 'I', 'F', 'F')
#define FOURCC_LIST mmioFOURCC('L', 'I', 'S', 'T')

#define MMIO_READ 0x00000000u
#define MMIO_WRITE 0x00000001u
#define MMIO_READWRITE 0x00000002u
#define MMIO_CREATE 0x00001000u
#define MMIO_EXCLUSIVE 0x00000010u
// Not a Windows flag: with MMIO_CREATE the file must not exist yet and the
// last part of the name must not be a symbolic link (O_EXCL | O_NOFOLLOW);
// a file made so has mode 0644 before the umask.
#define MMIO_CREATENEW 0x40000000u

#define MMIO_FINDCHUNK 0x0010u
#define MMIO_FINDRIFF 0x0020u
#define MMIO_FINDLIST 0x0040u
#define MMIO_CREATERIFF 0x0020u
#define MMIO_CREATELIST 0x0040u
#define MMIO_DIRTY 0x10000000u

#ifndef MMSYSERR_INVALHANDLE
#define MMSYSERR_INVALHANDLE 5
#endif
#define MMIOERR_BASE 256
#define MMIOERR_FILENOTFOUND (MMIOERR_BASE + 1)
#define MMIOERR_OUTOFMEMORY (MMIOERR_BASE + 2)
#define MMIOERR_CANNOTOPEN (MMIOERR_BASE + 3)
#define MMIOERR_CANNOTCLOSE (MMIOERR_BASE + 4)
#define MMIOERR_CANNOTREAD (MMIOERR_BASE + 5)
#define MMIOERR_CANNOTWRITE (MMIOERR_BASE + 6)
#define MMIOERR_CANNOTSEEK (MMIOERR_BASE + 7)
#define MMIOERR_CANNOTEXPAND (MMIOERR_BASE + 8)
#define MMIOERR_CHUNKNOTFOUND (MMIOERR_BASE + 9)

#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;      // RIFF and LIST chunks
  DWORD dwDataOffset;  // file offset of the chunk's data
  DWORD dwFlags;       // MMIO_DIRTY: the size is to be completed by mmioAscend
};
typedef MMCKINFO* LPMMCKINFO;

struct MMIOINFO;
// Null on failure; the reason (MMIOERR_...) goes to info's wErrorRet when
// given. info is otherwise unused.
HMMIO mmioOpenA(LPSTR fileName, MMIOINFO* info, DWORD flags);
// 0 or MMIOERR_CANNOTWRITE / MMIOERR_CANNOTCLOSE (buffered data that could
// not be written, or a failing close). A written file's data are synced to
// the disk before it is closed. After a failed open, write or close errno
// holds the system's reason.
MMRESULT mmioClose(HMMIO file, UINT flags);
LONG mmioRead(HMMIO file, char* buffer, LONG bytes);
// Bytes written, or -1.
LONG mmioWrite(HMMIO file, const char* buffer, LONG bytes);
// The new position, or -1.
LONG mmioSeek(HMMIO file, LONG offset, int origin);
MMRESULT mmioFlush(HMMIO file, UINT flags);
MMRESULT mmioCreateChunk(HMMIO file, LPMMCKINFO chunk, UINT flags);
MMRESULT mmioDescend(HMMIO file, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags);
MMRESULT mmioAscend(HMMIO file, LPMMCKINFO chunk, UINT flags);

struct MMIOINFO {
  DWORD dwFlags;
  FOURCC fccIOProc;
  void* pIOProc;
  UINT wErrorRet;
};
