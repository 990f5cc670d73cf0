// Multimedia file I/O over a file descriptor with a 64 KB write buffer.
#include "platform/mmio/mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/path/fdio.h"
#include "platform/path/path.h"

// The handle behind HMMIO. Writes gather in buffer while each one continues the previous; pos is
// the logical position and may lie inside or past the buffered bytes, so the buffer is flushed
// before reads and before any non-contiguous write.
struct KelMmioFile {
  int fd = -1;
  bool writable = false;
  std::vector<char> buffer;  // bytes written at position bufferStart, not yet in the file
  int64_t bufferStart = 0;
  int64_t pos = 0;
  bool failed = false;       // a buffered write that could not reach the file
  int error = 0;             // its errno
  std::string path;
};

namespace {

// A write that would grow the buffer beyond this size flushes it first; a single write of this
// size or more bypasses the buffer.
constexpr size_t kBufferBytes = 65536;

// The buffer is emptied whether or not the write succeeds. The first failure's errno (EIO when
// errno was 0) is kept in error, and an empty buffer reports that earlier failure again.
bool FlushBuffer(KelMmioFile& f) {
  if (f.buffer.empty()) {
    if (f.failed) errno = f.error;
    return !f.failed;
  }
  bool ok = kelpath::WriteAllAt(f.fd, f.buffer.data(), f.buffer.size(), uint64_t(f.bufferStart));
  const int saved = errno;
  f.buffer.clear();
  if (!ok) {
    f.failed = true;
    if (!f.error) f.error = saved ? saved : EIO;
  }
  errno = f.error;
  return ok;
}

// Appends when pos continues the buffer; after a seek elsewhere, flushes and starts a new buffer
// at pos. Example: 10 bytes buffered at 100 with pos 110 appends, but pos 50 flushes and restarts
// at 50.
bool WriteAt(KelMmioFile& f, const void* data, size_t size) {
  if (!f.buffer.empty() && f.bufferStart + int64_t(f.buffer.size()) != f.pos && !FlushBuffer(f)) return false;
  if (f.buffer.empty()) f.bufferStart = f.pos;
  // Example: 60000 bytes buffered plus a 8000-byte write gives 68000 > 65536, so the 60000 go to
  // the file and the 8000 start a fresh buffer at pos.
  if (f.buffer.size() + size > kBufferBytes) {
    if (!FlushBuffer(f)) return false;
    f.bufferStart = f.pos;
    if (size >= kBufferBytes) {
      if (!kelpath::WriteAllAt(f.fd, data, size, uint64_t(f.pos))) {
        f.failed = true;
        if (!f.error) f.error = errno ? errno : EIO;
        return false;
      }
      f.pos += int64_t(size);
      return true;
    }
  }
  f.buffer.insert(f.buffer.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
  f.pos += int64_t(size);
  return true;
}

// The flush makes earlier writes visible to the read; pos advances by the bytes actually read,
// which are fewer than size at the end of the file.
bool ReadAt(KelMmioFile& f, void* data, size_t size, size_t* got) {
  if (!FlushBuffer(f)) return false;
  size_t done = 0;
  if (!kelpath::ReadAt(f.fd, data, size, uint64_t(f.pos), &done)) return false;
  f.pos += int64_t(done);
  *got = done;
  return true;
}

// fstat does not yet count unflushed bytes, so the buffer's end is taken when it lies further; -1
// on failure, which mmioSeek rejects.
int64_t FileSize(KelMmioFile& f) {
  struct stat st;
  if (fstat(f.fd, &st) != 0) return -1;
  int64_t size = st.st_size;
  if (!f.buffer.empty()) size = std::max<int64_t>(size, f.bufferStart + int64_t(f.buffer.size()));
  return size;
}

// RIFF fields are little-endian 32-bit values.
void Put32(BYTE* p, DWORD v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
  p[2] = BYTE(v >> 16);
  p[3] = BYTE(v >> 24);
}

DWORD Get32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

}  // namespace

// CREATE truncates an existing file; CREATENEW also refuses an existing file or a symbolic link. A
// missing file without CREATE reports FILENOTFOUND; any other open failure reports CANNOTOPEN.
HMMIO mmioOpenA(LPSTR fileName, MMIOINFO* info, DWORD flags) {
  auto fail = [info](UINT code) -> HMMIO {
    if (info) info->wErrorRet = code;
    return nullptr;
  };
  if (!fileName || !*fileName) return fail(MMIOERR_FILENOTFOUND);
  const std::string path = kelpath::ToPosix(fileName);
  int mode = O_RDONLY;
  if (flags & MMIO_READWRITE)
    mode = O_RDWR;
  else if (flags & MMIO_WRITE)
    mode = O_WRONLY;
  if (flags & MMIO_CREATE) {
    mode |= O_CREAT | O_TRUNC;
    if (flags & MMIO_CREATENEW) mode |= O_EXCL | O_NOFOLLOW;
  }
  int fd = open(path.c_str(), mode | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno == ENOENT && !(flags & MMIO_CREATE) ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN);
  auto* f = new (std::nothrow) KelMmioFile();
  if (!f) {
    close(fd);
    return fail(MMIOERR_OUTOFMEMORY);
  }
  f->fd = fd;
  f->path = path;
  f->writable = (flags & (MMIO_READWRITE | MMIO_WRITE)) != 0;
  if (info) info->wErrorRet = 0;
  return f;
}

// Flush, then sync a writable file, then close. The handle is freed on every path, and a close
// failure is reported only when the earlier steps succeeded.
MMRESULT mmioClose(HMMIO file, UINT flags) {
  (void)flags;
  if (!file) return MMSYSERR_INVALHANDLE;
  bool ok = FlushBuffer(*file);
  // A written file reaches the disk before anyone renames it into place.
  if (ok && file->writable && !kelpath::SyncData(file->fd, file->path)) ok = false;
  int error = ok ? 0 : (errno ? errno : EIO);
  MMRESULT rc = ok ? 0 : MMIOERR_CANNOTWRITE;
  if (close(file->fd) != 0 && rc == 0) {
    rc = MMIOERR_CANNOTCLOSE;
    error = errno;
  }
  delete file;
  // The reason of a failure stays in errno for the caller.
  if (rc) errno = error;
  return rc;
}

LONG mmioRead(HMMIO file, char* buffer, LONG bytes) {
  // A negative count, or a null buffer with a positive count, returns -1.
  if (!file || bytes < 0 || (!buffer && bytes > 0)) return -1;
  size_t got = 0;
  if (!ReadAt(*file, buffer, size_t(bytes), &got)) return -1;
  return LONG(got);
}

LONG mmioWrite(HMMIO file, const char* buffer, LONG bytes) {
  if (!file || !file->writable || bytes < 0 || (!buffer && bytes > 0)) return -1;
  if (file->pos + bytes > 0xFFFFFFFFll) return -1;  // a RIFF file ends at 4 GB
  if (!WriteAt(*file, buffer, size_t(bytes))) return -1;
  return bytes;
}

// Nothing is flushed here; WriteAt notices the jump. The result must fit a LONG, so targets
// outside 0 to 0x7FFFFFFF fail, while positions past the file's end are allowed.
LONG mmioSeek(HMMIO file, LONG offset, int origin) {
  if (!file) return -1;
  int64_t base = 0;
  if (origin == SEEK_CUR)
    base = file->pos;
  else if (origin == SEEK_END)
    base = FileSize(*file);
  else if (origin != SEEK_SET)
    return -1;
  if (base < 0) return -1;
  const int64_t to = base + offset;
  if (to < 0 || to > 0x7FFFFFFFll) return -1;
  file->pos = to;
  return LONG(to);
}

MMRESULT mmioFlush(HMMIO file, UINT flags) {
  (void)flags;
  if (!file) return MMSYSERR_INVALHANDLE;
  return FlushBuffer(*file) ? 0 : MMIOERR_CANNOTWRITE;
}

// Writes the caller's cksize as a placeholder that mmioAscend replaces via MMIO_DIRTY.
// dwDataOffset is the header start plus 8, so the form type of RIFF or LIST counts as data: a RIFF
// created at 0 writes 12 bytes and gets offset 8.
MMRESULT mmioCreateChunk(HMMIO file, LPMMCKINFO chunk, UINT flags) {
  if (!file || !chunk) return MMSYSERR_INVALHANDLE;
  BYTE head[12];
  size_t size = 8;
  if (flags & MMIO_CREATERIFF) chunk->ckid = FOURCC_RIFF;
  if (flags & MMIO_CREATELIST) chunk->ckid = FOURCC_LIST;
  Put32(head, chunk->ckid);
  Put32(head + 4, chunk->cksize);
  if (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) {
    Put32(head + 8, chunk->fccType);
    size = 12;
  }
  const int64_t start = file->pos;
  if (mmioWrite(file, reinterpret_cast<const char*>(head), LONG(size)) != LONG(size)) return MMIOERR_CANNOTWRITE;
  chunk->dwDataOffset = DWORD(start + 8);
  chunk->dwFlags = MMIO_DIRTY;
  return 0;
}

// For a written chunk the size is pos minus dwDataOffset, stored at dwDataOffset - 4, then a zero
// pad byte follows an odd size without being counted. Example: offset 20 and pos 33 give size 13
// written at 16, pad at 33, pos 34.
MMRESULT mmioAscend(HMMIO file, LPMMCKINFO chunk, UINT flags) {
  (void)flags;
  if (!file || !chunk) return MMSYSERR_INVALHANDLE;
  if (chunk->dwFlags & MMIO_DIRTY) {
    const int64_t end = file->pos;
    if (end < int64_t(chunk->dwDataOffset)) return MMIOERR_CANNOTSEEK;
    const DWORD size = DWORD(end - chunk->dwDataOffset);
    BYTE field[4];
    Put32(field, size);
    file->pos = int64_t(chunk->dwDataOffset) - 4;
    if (!WriteAt(*file, field, 4)) return MMIOERR_CANNOTWRITE;
    file->pos = end;
    if (size & 1) {
      const char pad = 0;
      if (!WriteAt(*file, &pad, 1)) return MMIOERR_CANNOTWRITE;
    }
    chunk->cksize = size;
    chunk->dwFlags &= ~MMIO_DIRTY;
    return 0;
  }
  // A chunk that was read: past its data and its pad byte.
  file->pos = int64_t(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
  return 0;
}

// Scans headers from the current position, skipping each non-matching chunk with its pad, and
// fails once a header would pass the parent's data or the file ends. Without FIND flags the first
// chunk matches; with several, the last test decides. On a match pos stays just after the header,
// past the form type of RIFF or LIST.
MMRESULT mmioDescend(HMMIO file, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags) {
  if (!file || !chunk) return MMSYSERR_INVALHANDLE;
  const int64_t limit = parent ? int64_t(parent->dwDataOffset) + parent->cksize : INT64_MAX;
  const FOURCC wantId = chunk->ckid;
  const FOURCC wantType = chunk->fccType;
  for (;;) {
    if (file->pos + 8 > limit) return MMIOERR_CHUNKNOTFOUND;
    BYTE head[12];
    size_t got = 0;
    const int64_t start = file->pos;
    if (!ReadAt(*file, head, 8, &got)) return MMIOERR_CANNOTREAD;
    if (got < 8) return MMIOERR_CHUNKNOTFOUND;
    MMCKINFO found{};
    found.ckid = Get32(head);
    found.cksize = Get32(head + 4);
    found.dwDataOffset = DWORD(start + 8);
    const bool container = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
    if (container) {
      if (!ReadAt(*file, head + 8, 4, &got) || got < 4) return MMIOERR_CHUNKNOTFOUND;
      found.fccType = Get32(head + 8);
    }
    bool match = true;
    if (flags & MMIO_FINDCHUNK) match = found.ckid == wantId;
    if (flags & MMIO_FINDRIFF) match = found.ckid == FOURCC_RIFF && found.fccType == wantType;
    if (flags & MMIO_FINDLIST) match = found.ckid == FOURCC_LIST && found.fccType == wantType;
    if (match) {
      *chunk = found;
      return 0;
    }
    file->pos = int64_t(found.dwDataOffset) + found.cksize + (found.cksize & 1);
  }
}
