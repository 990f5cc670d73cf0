#include "discinfo/inimanager.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "discinfo/trace.h"
#include "platform/path/folderlock.h"
#include "platform/path/fdio.h"
#include "platform/path/path.h"
#include "platform/path/textfile.h"

namespace keldisc {

std::string IniFilePath(const std::string& file) {
  if (file.find_first_of("\\/") == std::string::npos)
    return kelpath::Join(kelpath::UserDataFolder(), file);
  return kelpath::ToPosix(file);
}

}  // namespace keldisc

namespace {

// The process's umask, read without changing it (umask() would change it
// for every thread for a moment).
mode_t CurrentUmask() {
  static const mode_t mask = [] {
    mode_t m = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Umask:", 6) == 0) m = mode_t(std::strtoul(line + 6, nullptr, 8));
      std::fclose(f);
    }
    return m;
  }();
  return mask;
}

bool EqualNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0 && std::strlen(b) == a.size();
}

// Copies text into a caller's buffer of size bytes, cut at a character
// boundary.
void CopyOut(std::string_view text, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  kelsettings::CopyTextField(buffer, size_t(size), text);
}

// The trace lines of a key scan and a key write.
void TraceFound(const char* key, const char* value) { keldisc::Trace("INIM:Read :%s,%s\n", key, value); }
void TraceNotFound(const char* key) { keldisc::Trace("INIM:Read :%s,not found\n", key ? key : ""); }
void TraceWritten(const char* key, const char* value) { keldisc::Trace("INIM:Write :%s,%s\n", key, value); }
// A key line copied through by a rewrite.
void TraceCopied(std::string_view line) {
  if (!keldisc::TraceEnabled()) return;
  const size_t eq = line.find('=');
  TraceWritten(std::string(line.substr(0, eq)).c_str(), std::string(line.substr(eq + 1)).c_str());
}

// Compared in place; a byte 0 in the line never matches (the header holds none).
bool IsHeader(std::string_view line, const std::string& header) {
  return line.size() == header.size() && line.find('\0') == std::string_view::npos &&
         strncasecmp(line.data(), header.data(), header.size()) == 0;
}

// One line of a file's text that starts at `at`: its content and where the
// next line starts. In raw text (the file's bytes) a CR before the line's LF
// is no part of it, as a text-mode read drops it.
struct TLine {
  std::string_view content;
  size_t next = 0;
  bool lineEnd = false;  // ends in an LF
};

TLine LineAt(std::string_view text, size_t at, bool raw) {
  const size_t lf = text.find('\n', at);
  size_t end = lf == std::string_view::npos ? text.size() : lf;
  if (raw && lf != std::string_view::npos && end > at && text[end - 1] == '\r') --end;
  return TLine{text.substr(at, end - at), lf == std::string_view::npos ? text.size() : lf + 1,
               lf != std::string_view::npos};
}

// The offset of the first line of text that is the header, or npos. Only a
// line that begins with '[' can be one: the search goes from one such line
// start to the next, not line by line.
size_t FindHeaderLine(std::string_view text, const std::string& header, bool raw) {
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '[' && IsHeader(LineAt(text, at, raw).content, header)) return at;
    const void* next = memmem(text.data() + at, text.size() - at, "\n[", 2);
    if (!next) return std::string_view::npos;
    at = size_t(static_cast<const char*>(next) - text.data()) + 1;
  }
  return std::string_view::npos;
}

std::string OneLine(const char* text) {
  std::string s = text;
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// Appends text with every LF written as CR LF, as a text-mode write does.
void AppendTextMode(std::string& out, std::string_view text) {
  size_t at = 0;
  for (size_t lf; (lf = text.find('\n', at)) != std::string_view::npos; at = lf + 1) {
    out.append(text.substr(at, lf - at));
    out += "\r\n";
  }
  out.append(text.substr(at));
}

// Writes the bytes to a new temporary file of its own beside path (created
// exclusively, so that neither another writer's copy nor a link planted in
// the folder is ever written through) and puts it in place of path. The old
// file stays as it was when anything fails.
bool ReplaceFileWith(const std::string& path, const std::string& stem,
                     const std::function<bool(int fd)>& writeAll) {
  const std::string folder = kelpath::FolderOf(path);
  mode_t mode = 0666 & ~CurrentUmask();
  struct stat st;
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string templ = kelpath::Join(folder, stem + ".XXXXXX.TMP");
  std::vector<char> temp(templ.begin(), templ.end());
  temp.push_back(0);
  const int fd = mkostemps(temp.data(), 4, O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot create a temporary file beside it: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // The data reach the disk before the file takes the old one's place.
  bool ok = fchmod(fd, mode) == 0 && writeAll(fd) && kelpath::SyncData(fd, temp.data());
  if (close(fd) != 0) ok = false;
  if (ok && !kelpath::RenameIntoPlace(temp.data(), path)) ok = false;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot be written: %s\n", path.c_str(), std::strerror(errno));
    unlink(temp.data());
  }
  return ok;
}


bool ReplaceFile(const std::string& path, const std::string& stem, const std::string& bytes) {
  return ReplaceFileWith(path, stem, [&](int fd) { return kelpath::WriteAll(fd, bytes.data(), bytes.size()); });
}

// Text written to a file in text mode through a buffer of a fixed size, so
// that a large file is not built in memory a second time before it is
// written.
class TextModeOut {
 public:
  explicit TextModeOut(int fd) : m_fd(fd) { m_buf.reserve(kChunk + 4096); }
  void Put(std::string_view text) {
    while (!text.empty() && m_ok) {
      const std::string_view part = text.substr(0, kChunk);
      AppendTextMode(m_buf, part);
      text.remove_prefix(part.size());
      if (m_buf.size() >= kChunk) Flush();
    }
  }
  // Bytes read from the file as they are, written as a text-mode read and
  // write would leave them: an LF without a CR before it gets one. The
  // bytes begin at a line start. A part without such an LF goes straight
  // to the file.
  void PutRaw(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size() && m_ok) {
      size_t lf = bytes.find('\n', at);
      while (lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r') lf = bytes.find('\n', lf + 1);
      const size_t end = lf == std::string_view::npos ? bytes.size() : lf;
      // Through the buffer, a piece of its size at a time.
      for (size_t part = at; part < end && m_ok; part += kChunk) {
        m_buf.append(bytes.substr(part, std::min(kChunk, end - part)));
        if (m_buf.size() >= kChunk) Flush();
      }
      if (lf == std::string_view::npos) break;
      m_buf += "\r\n";
      at = lf + 1;
      if (m_buf.size() >= kChunk) Flush();
    }
    if (m_buf.size() >= kChunk) Flush();
  }
  bool Finish() {
    Flush();
    return m_ok;
  }

 private:
  static constexpr size_t kChunk = size_t(1) << 20;
  void Flush() {
    if (m_ok && !m_buf.empty()) m_ok = kelpath::WriteAll(m_fd, m_buf.data(), m_buf.size());
    m_buf.clear();
  }
  int m_fd;
  std::string m_buf;
  bool m_ok = true;
};

// Takes the lock of the file's folder (made first when it is missing); false
// with a message.
bool LockFolderOf(const std::string& path, kelpath::FolderLock& lock) {
  const std::string folder = kelpath::FolderOf(path);
  if (!folder.empty() && !kelpath::IsFolder(folder)) kelpath::CreateDirectoryRecursive(folder);
  std::string why;
  if (lock.Acquire(folder.empty() ? "." : folder, &why)) return true;
  std::fprintf(stderr, "%s: not written, its folder cannot be locked: %s\n", path.c_str(), why.c_str());
  return false;
}

// The file's text, CR LF read as LF; empty for a missing file. False when
// the file exists but cannot be read.
bool ReadIniText(const std::string& path, std::string* text) {
  text->clear();
  return !kelpath::Exists(path) || kelpath::ReadTextFile(path, text);
}

// The file's bytes as they are; empty for a missing file. False when the
// file exists but cannot be read.
bool ReadRawText(const std::string& path, std::string* bytes) {
  bytes->clear();
  return !kelpath::Exists(path) || kelpath::ReadFileBytes(path, bytes);
}

// The name of the file's copies: its name with the extension replaced by a
// unique part and ".TMP" ("CDPLAYER.x7Gq2a.TMP").
std::string TempStem(const std::string& path) {
  const std::string name = kelpath::FileNameOf(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

CIniManager::CIniManager(const char* file, const char* section, BOOL write) : m_bWrite(write) {
  m_szPath = keldisc::IniFilePath(file ? file : "");
  // Held from this read to the rename in the destructor: another writer (of
  // this process or another) waits, so that neither loses the other's change.
  if (m_bWrite && !LockFolderOf(m_szPath, m_lock)) m_bReadable = false;
  // A reading looks at the file's bytes as they are; a rewrite copies its
  // lines, and reads them as text.
  m_bRaw = !m_bWrite;
  if (!(m_bRaw ? ReadRawText(m_szPath, &m_in) : ReadIniText(m_szPath, &m_in))) m_bReadable = false;
  if (m_bWrite) m_szTempStem = TempStem(m_szPath);
  const std::string header = std::string("[") + (section ? section : "") + "]";
  const std::string_view all(m_in);
  const size_t found = FindHeaderLine(all, header, m_bRaw);
  if (found != std::string_view::npos) {
    const TLine line = LineAt(all, found, m_bRaw);
    // Every line up to the header is copied, each with its line end.
    if (m_bWrite) Emit(all.substr(0, found + line.content.size()), true);
    m_nNext = m_nSectionStart = line.next;
    return;
  }
  m_nNext = m_nSectionStart = all.size();
  if (!m_bWrite) return;
  if (!all.empty()) Emit(all.substr(0, all.size() - (all.back() == '\n' ? 1 : 0)), true);
  m_out += "\n" + header + "\n";
}

bool CIniManager::NextLine(std::string_view* line, bool* lineEnd) {
  if (m_nNext >= m_in.size()) return false;
  const TLine next = LineAt(m_in, m_nNext, m_bRaw);
  *line = next.content;
  *lineEnd = next.lineEnd;
  m_nNext = next.next;
  return true;
}

void CIniManager::Emit(std::string_view line, bool lineEnd) {
  m_out += line;
  if (lineEnd) m_out += '\n';
}

BOOL CIniManager::ReadKeyLine(std::string* key, char* value, int size) {
  std::string_view line;
  bool lineEnd = true;
  if (!NextLine(&line, &lineEnd)) return 0;
  const size_t eq = line.find('=');
  if (eq != std::string::npos) {
    if (key) key->assign(line.substr(0, eq));
    CopyOut(line.substr(eq + 1), value, size);
    m_lastLine = line;
    return 1;
  }
  if (m_bWrite) {
    m_pPending.assign(line);
    if (lineEnd) m_pPending += '\n';
    m_bHasPending = true;
  }
  return 0;
}

BOOL CIniManager::FindKey(const char* key, char* value, int size) {
  std::string found;
  std::vector<char> scratch(size_t(size > 0 ? size : 1));
  while (ReadKeyLine(&found, scratch.data(), int(scratch.size()))) {
    if (key && EqualNoCase(found, key)) {
      CopyOut(scratch.data(), value, size);
      TraceFound(key, scratch.data());
      return 1;
    }
    if (m_bWrite) {
      // Copied as it stands, whatever its length.
      Emit(m_lastLine, true);
      TraceCopied(m_lastLine);
    }
  }
  TraceNotFound(key);
  return 0;
}

void CIniManager::WriteKey(const char* key, const char* value) {
  const std::string k = OneLine(key ? key : ""), v = OneLine(value ? value : "");
  Emit(k + "=" + v, true);
  TraceWritten(k.c_str(), v.c_str());
  if (m_bHasPending) {
    m_out += m_pPending;
    m_bHasPending = false;
    m_pPending.clear();
  }
}

CIniManager::~CIniManager() {
  if (!m_bWrite) return;
  if (m_bHasPending) m_out += m_pPending;
  // The rest of the file as it stands, a missing final line end included.
  if (m_nNext < m_in.size()) m_out.append(m_in, m_nNext, std::string::npos);
  if (!m_bReadable) return;  // never replace a file whose contents were not seen
  ReplaceFile(m_szPath, m_szTempStem, kelpath::ToTextMode(m_out));
  m_lock.Release();
}

int CIniSectionReader::ReadString(const char* key, const char* def, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  m_ini.RestartSection();
  if (key && m_ini.FindKey(key, buffer, size)) return int(std::strlen(buffer));
  CopyOut(def ? def : "", buffer, size);
  return int(std::strlen(buffer));
}

int CIniSectionReader::ReadInt(const char* key, int def) {
  char text[2048];
  char defText[16];
  std::snprintf(defText, sizeof defText, "%d", def);
  ReadString(key, defText, text, sizeof text);
  if (!text[0]) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  return v < 0 ? 0 : int(v);
}

int IniReadString(const char* section, const char* key, const char* def, char* buffer, int size,
                  const char* file) {
  if (!buffer || size <= 0) return 0;
  return CIniSectionReader(file, section).ReadString(key, def, buffer, size);
}

int IniReadInt(const char* section, const char* key, int def, const char* file) {
  return CIniSectionReader(file, section).ReadInt(key, def);
}

int IniWriteString(const char* section, const char* key, const char* value, const char* file) {
  if (!key) return 0;
  CIniManager ini(file, section, TRUE);
  char scratch[2];
  ini.FindKey(key, scratch, sizeof scratch);
  if (value) ini.WriteKey(key, value);
  return 0;
}

CIniSectionEdit::CIniSectionEdit(const char* file, const char* section) {
  m_szPath = keldisc::IniFilePath(file ? file : "");
  m_szTempStem = TempStem(m_szPath);
  if (!LockFolderOf(m_szPath, m_lock)) m_bReadable = false;
  // The file's bytes as they are: the lines are read in place (a CR before
  // an LF is no part of a line) and the parts that the edit leaves go back
  // to the file as they stand.
  if (!ReadRawText(m_szPath, &m_text)) m_bReadable = false;
  m_header = std::string("[") + (section ? section : "") + "]";
  // A line never holds a line feed, so such a header is never found: every
  // write adds the section again.
  m_bFindable = m_header.find('\n') == std::string::npos;
  // The first line that is the header, then the key lines after it.
  const size_t found = FindHeaderLine(m_text, m_header, true);
  if (found == std::string_view::npos) return;
  const TLine headerLine = LineAt(m_text, found, true);
  m_bFound = true;
  m_bHeaderLineEnd = headerLine.lineEnd;
  m_nHeaderEnd = headerLine.next;
  size_t at = m_nHeaderEnd;
  while (at < m_text.size()) {
    const TLine line = LineAt(m_text, at, true);
    if (line.content.find('=') == std::string_view::npos) break;
    m_keys.emplace_back(line.content);
    at = line.next;
  }
  m_nRestStart = at;
}

CIniSectionEdit::~CIniSectionEdit() { Commit(); }

int CIniSectionEdit::ReadString(const char* key, const char* def, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  if (key) {
    std::vector<char> scratch(static_cast<size_t>(size));
    for (const std::string& line : m_keys) {
      const size_t eq = line.find('=');
      if (!EqualNoCase(line.substr(0, eq), key)) continue;
      CopyOut(std::string_view(line).substr(eq + 1), scratch.data(), size);
      CopyOut(scratch.data(), buffer, size);
      TraceFound(key, scratch.data());
      return int(std::strlen(buffer));
    }
    TraceNotFound(key);
  }
  CopyOut(def ? def : "", buffer, size);
  return int(std::strlen(buffer));
}

void CIniSectionEdit::AddSection() {
  // As a rewrite of the whole file without the section: every line gets its
  // line end, then an empty line and the header.
  // (m_text holds the file's bytes: what is added is added in text mode.)
  if (!m_text.empty() && m_text.back() != '\n') m_text += "\r\n";
  m_text += "\r\n";
  AppendTextMode(m_text, m_header);
  m_text += "\r\n";
  if (m_bFindable) {
    m_bFound = true;
    m_bHeaderLineEnd = true;
    m_nHeaderEnd = m_nRestStart = m_text.size();
  }
}

void CIniSectionEdit::WriteString(const char* key, const char* value) {
  if (!key) return;
  m_bWritten = true;
  const std::string k = OneLine(key), v = value ? OneLine(value) : std::string();
  if (!m_bFound) {
    AddSection();
    TraceNotFound(key);
    if (!value) return;
    if (m_bFound)
      m_keys.push_back(k + "=" + v);
    else
      m_text += k + "=" + v + "\r\n";
    TraceWritten(k.c_str(), v.c_str());
    return;
  }
  for (auto it = m_keys.begin(); it != m_keys.end(); ++it) {
    const size_t eq = it->find('=');
    if (!EqualNoCase(it->substr(0, eq), key)) {
      TraceCopied(*it);
      continue;
    }
    char scratch[2];  // what a rewrite reads of the value it replaces
    CopyOut(std::string_view(*it).substr(eq + 1), scratch, sizeof scratch);
    TraceFound(key, scratch);
    if (value) {
      *it = k + "=" + v;
      TraceWritten(k.c_str(), v.c_str());
    } else {
      m_keys.erase(it);
    }
    return;
  }
  TraceNotFound(key);
  if (!value) return;
  m_keys.push_back(k + "=" + v);
  TraceWritten(k.c_str(), v.c_str());
}

bool CIniSectionEdit::Commit() {
  if (m_bCommitted || !m_bWritten) return true;
  m_bCommitted = true;
  if (!m_bReadable) {
    m_lock.Release();
    return false;  // never replace a file whose contents were not seen
  }
  // The file's bytes in text mode, written piece by piece from the text
  // read and the section's lines.
  const std::string_view all(m_text);
  const bool ok = ReplaceFileWith(m_szPath, m_szTempStem, [&](int fd) {
    TextModeOut out(fd);
    if (!m_bFound) {
      out.PutRaw(all);
      return out.Finish();
    }
    out.PutRaw(all.substr(0, m_nHeaderEnd));
    if (!m_bHeaderLineEnd) out.Put("\n");  // a rewrite ends every line it writes
    for (const std::string& line : m_keys) {
      out.Put(line);
      out.Put("\n");
    }
    out.PutRaw(all.substr(std::min(m_nRestStart, m_text.size())));
    return out.Finish();
  });
  m_lock.Release();
  return ok;
}
