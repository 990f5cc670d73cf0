// platform/path: text-mode files.
#include "platform/path/textfile.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/path/path.h"

namespace kelpath {

// Both copy the runs between line feeds whole: these files can be megabytes
// ("CDPLAYER.INI" of many discs), rewritten at every save.
std::string ToTextMode(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t at = 0;
  for (size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
    out.append(text, at, lf - at);
    out += "\r\n";
  }
  out.append(text, at, std::string::npos);
  return out;
}

std::string FromTextMode(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  for (size_t lf; (lf = bytes.find('\n', at)) != std::string::npos; at = lf + 1) {
    const size_t end = lf > at && bytes[lf - 1] == '\r' ? lf - 1 : lf;  // a CR before the LF goes
    out.append(bytes, at, end - at);
    out += '\n';
  }
  out.append(bytes, at, std::string::npos);
  return out;
}

namespace {

// Makes the pages of a large new buffer present with one call instead of a
// page fault for each 4 KB on first touch; where the system cannot, they
// come one by one as before.
void PrefaultBuffer(char* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kLarge = size_t(1) << 20;
  if (size < kLarge) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

// Appends bytes with every CR that an LF follows left out; a CR at the end
// of the bytes waits in *heldCr for the next piece.
void AppendFromTextMode(std::string& out, const char* data, size_t size, bool* heldCr) {
  size_t at = 0;
  if (*heldCr && size > 0) {
    if (data[0] != '\n') out += '\r';
    *heldCr = false;
  }
  while (at < size) {
    const char* cr = static_cast<const char*>(std::memchr(data + at, '\r', size - at));
    if (!cr) {
      out.append(data + at, size - at);
      return;
    }
    const size_t end = size_t(cr - data);
    out.append(data + at, end - at);
    if (end + 1 == size) {
      *heldCr = true;
      return;
    }
    if (data[end + 1] != '\n') out += '\r';
    at = end + 1;
  }
}

bool ReadFile(const std::string& path, std::string* text, bool textMode) {
  const int fd = open(ToPosix(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Read in pieces and made LF-only on the way into one buffer of the
  // file's size: a large file is written into memory once.
  std::string bytes;
  struct stat st;
  if (text && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Room for a few lines more: a caller that adds a line to the text
    // does not copy it whole.
    bytes.reserve(size_t(st.st_size) + 4096);
    PrefaultBuffer(bytes.data(), bytes.capacity());
  }
  constexpr size_t kPiece = size_t(1) << 20;
  std::unique_ptr<char[]> piece(new char[kPiece]);
  bool ok = true, heldCr = false;
  for (;;) {
    const ssize_t n = read(fd, piece.get(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (text && textMode)
      AppendFromTextMode(bytes, piece.get(), size_t(n), &heldCr);
    else if (text)
      bytes.append(piece.get(), size_t(n));
  }
  close(fd);
  if (!ok) return false;
  if (heldCr) bytes += '\r';
  if (text) *text = std::move(bytes);
  return true;
}

}  // namespace

bool ReadTextFile(const std::string& path, std::string* text) { return ReadFile(path, text, true); }

bool ReadFileBytes(const std::string& path, std::string* bytes) { return ReadFile(path, bytes, false); }

bool ReadTextLines(const std::string& path, std::vector<std::string>* lines) {
  TextFile f;
  if (!f.Open(path, TextFile::ForRead)) return false;
  std::vector<std::string> out;
  std::string line;
  while (f.ReadLine(&line)) out.push_back(line);
  if (lines) *lines = std::move(out);
  return true;
}

bool WriteTextFile(const std::string& path, const std::string& text, bool append) {
  TextFile f;
  if (!f.Open(path, append ? TextFile::ForAppend : TextFile::ForWrite)) return false;
  f.Write(text);
  return f.Close();
}

bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines, bool append) {
  TextFile f;
  if (!f.Open(path, append ? TextFile::ForAppend : TextFile::ForWrite)) return false;
  for (const auto& l : lines) f.WriteLine(l);
  return f.Close();
}

TextFile::TextFile(TextFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), failed_(std::exchange(other.failed_, false)) {}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = std::exchange(other.file_, nullptr);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

bool TextFile::Open(const std::string& path, Mode mode) {
  Close();
  failed_ = false;
  const std::string name = ToPosix(path);
  if (mode == ForRead) {
    file_ = std::fopen(name.c_str(), "rb");
    return file_ != nullptr;
  }
  // Written files never follow a link at their name (playlists and the trace
  // live in folders that others may write to): a new file is created
  // exclusively, an existing one opened without following a link.
  int fd;
  if (mode == ForAppend) {
    fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) fd = open(name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  } else {
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  }
  if (fd < 0) return false;
  file_ = fdopen(fd, mode == ForAppend ? "ab" : "wb");
  if (!file_) close(fd);
  return file_ != nullptr;
}

bool TextFile::ReadLine(std::string* line) {
  if (!file_) return false;
  std::string out;
  int c;
  bool any = false;
  while ((c = std::fgetc(file_)) != EOF) {
    any = true;
    if (c == '\n') break;
    out += static_cast<char>(c);
  }
  if (!any) return false;
  if (c == '\n' && !out.empty() && out.back() == '\r') out.pop_back();
  if (line) *line = std::move(out);
  return true;
}

bool TextFile::Write(const std::string& text) {
  if (!file_) return false;
  std::string bytes = ToTextMode(text);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
  return !failed_;
}

bool TextFile::WriteLine(const std::string& line) { return Write(line + "\n"); }

bool TextFile::Flush() {
  if (!file_) return false;
  if (std::fflush(file_) != 0) failed_ = true;
  return !failed_;
}

bool TextFile::Close() {
  if (!file_) return !failed_;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  bool ok = !failed_;
  failed_ = false;
  return ok;
}

}  // namespace kelpath
