// platform/path: text-mode files.
#include "platform/path/textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

bool ReadTextFile(const std::string& path, std::string* text) {
  std::FILE* f = std::fopen(ToPosix(path).c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (ok && text) *text = FromTextMode(bytes);
  return ok;
}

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
