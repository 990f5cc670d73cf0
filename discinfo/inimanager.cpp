#include "discinfo/inimanager.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
void TraceCopied(const std::string& line) {
  if (!keldisc::TraceEnabled()) return;
  const size_t eq = line.find('=');
  TraceWritten(line.substr(0, eq).c_str(), line.c_str() + eq + 1);
}

bool IsHeader(const std::string& line, const std::string& header) {
  return line.size() == header.size() && strcasecmp(line.c_str(), header.c_str()) == 0;
}

std::string OneLine(const char* text) {
  std::string s = text;
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// Writes the bytes to a new temporary file of its own beside path (created
// exclusively, so that neither another writer's copy nor a link planted in
// the folder is ever written through) and puts it in place of path. The old
// file stays as it was when anything fails.
bool ReplaceFile(const std::string& path, const std::string& stem, const std::string& bytes) {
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
  bool ok = fchmod(fd, mode) == 0 && kelpath::WriteAll(fd, bytes.data(), bytes.size()) &&
            kelpath::SyncData(fd, temp.data());
  if (close(fd) != 0) ok = false;
  if (ok && !kelpath::RenameIntoPlace(temp.data(), path)) ok = false;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot be written: %s\n", path.c_str(), std::strerror(errno));
    unlink(temp.data());
  }
  return ok;
}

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
  std::string text;
  if (!ReadIniText(m_szPath, &text)) m_bReadable = false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      m_in.push_back(text.substr(start));
      m_bFinalLineEnd = false;
      break;
    }
    m_in.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  if (m_bWrite) m_szTempStem = TempStem(m_szPath);
  const std::string header = std::string("[") + (section ? section : "") + "]";
  while (m_nNext < m_in.size()) {
    const std::string& line = m_in[m_nNext++];
    if (m_bWrite) Emit(line, true);
    if (IsHeader(line, header)) {
      m_nSectionStart = m_nNext;
      return;
    }
  }
  m_nSectionStart = m_nNext;
  if (m_bWrite) m_out += "\n" + header + "\n";
}

void CIniManager::Emit(const std::string& line, bool lineEnd) {
  m_out += line;
  if (lineEnd) m_out += '\n';
}

BOOL CIniManager::ReadKeyLine(std::string* key, char* value, int size) {
  if (m_nNext >= m_in.size()) return 0;
  const std::string& line = m_in[m_nNext++];
  const size_t eq = line.find('=');
  if (eq != std::string::npos) {
    if (key) *key = line.substr(0, eq);
    CopyOut(std::string_view(line).substr(eq + 1), value, size);
    m_lastLine = line;
    return 1;
  }
  if (m_bWrite) {
    m_pPending = line;
    if (m_nNext < m_in.size() || m_bFinalLineEnd) m_pPending += '\n';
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
  for (; m_nNext < m_in.size(); ++m_nNext)
    Emit(m_in[m_nNext], m_nNext + 1 < m_in.size() || m_bFinalLineEnd);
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
  if (!ReadIniText(m_szPath, &m_text)) m_bReadable = false;
  m_header = std::string("[") + (section ? section : "") + "]";
  // A line never holds a line feed, so such a header is never found: every
  // write adds the section again.
  m_bFindable = m_header.find('\n') == std::string::npos;
  // The first line that is the header, then the key lines after it.
  size_t at = 0;
  while (at < m_text.size()) {
    const size_t lf = m_text.find('\n', at);
    const size_t end = lf == std::string::npos ? m_text.size() : lf;
    if (end - at == m_header.size() && IsHeader(m_text.substr(at, end - at), m_header)) {
      m_bFound = true;
      m_bHeaderLineEnd = lf != std::string::npos;
      m_nHeaderEnd = m_bHeaderLineEnd ? lf + 1 : end;
      break;
    }
    at = lf == std::string::npos ? m_text.size() : lf + 1;
  }
  if (!m_bFound) return;
  at = m_nHeaderEnd;
  while (at < m_text.size()) {
    const size_t lf = m_text.find('\n', at);
    const size_t end = lf == std::string::npos ? m_text.size() : lf;
    if (std::memchr(m_text.data() + at, '=', end - at) == nullptr) break;
    m_keys.emplace_back(m_text, at, end - at);
    at = lf == std::string::npos ? m_text.size() : lf + 1;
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
  if (!m_text.empty() && m_text.back() != '\n') m_text += '\n';
  m_text += "\n" + m_header + "\n";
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
      m_text += k + "=" + v + "\n";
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
  std::string text;
  if (m_bFound) {
    size_t keyBytes = 0;
    for (const std::string& line : m_keys) keyBytes += line.size() + 1;
    text.reserve(m_text.size() + keyBytes + 1);
    text.append(m_text, 0, m_nHeaderEnd);
    if (!m_bHeaderLineEnd) text += '\n';  // a rewrite ends every line it writes
    for (const std::string& line : m_keys) {
      text += line;
      text += '\n';
    }
    text.append(m_text, m_nRestStart, std::string::npos);
  } else {
    text = std::move(m_text);
  }
  const bool ok = ReplaceFile(m_szPath, m_szTempStem, kelpath::ToTextMode(text));
  m_lock.Release();
  return ok;
}
