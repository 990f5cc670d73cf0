// The whole-file INI manager of "CDPLAYER.INI", "CDDBBATCH.INI" and the
// update reply. Every call reads the file anew; every write rewrites the
// whole file through a copy that then replaces it.
//
// Lines end in LF (CR LF on disk); "[name]" starts a section; a line with '='
// is a key line, the key before the first '=' and the value after it. Section
// and key names compare without regard to case, without trimming. A line
// without '=' ends a section's keys.
//
// A damaged file is read as far as it goes and written back whole: lines of
// any length are kept as they are, every line that a write does not replace
// is copied byte for byte (a missing final line end stays missing), and the
// file is replaced only after its copy was written completely. A file that
// exists but cannot be read is never written.
//
// A write holds a lock on the file's folder from its read to the rename of
// its copy, and writes the copy to a temporary file of its own, so that
// writers at the same time (threads or processes) each see the other's
// change and never share a copy.
//
// CIniSectionEdit changes several keys of one section with one reading and
// one rewrite of the file; the file it leaves is the one that the same
// reads and writes through IniReadString and IniWriteString would leave.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/win32.h"
#include "platform/path/folderlock.h"

namespace keldisc {

// A name without '\' or '/' lies in the "Windows folder", the per-user data
// folder (kelpath::UserDataFolder()); any other name is used as it is ('\'
// read as '/').
std::string IniFilePath(const std::string& file);

}  // namespace keldisc

class CIniManager {
 public:
  CIniManager(const char* file, const char* section, BOOL write);
  ~CIniManager();
  CIniManager(const CIniManager&) = delete;
  CIniManager& operator=(const CIniManager&) = delete;

  // Reads the section's key lines until the key is found (1, value cut to
  // size - 1 bytes at a character boundary) or the section ends (0). In
  // write mode every other line read on the way is copied to the output.
  BOOL FindKey(const char* key, char* value, int size);
  // One line of the section: 1 for a key line, 0 at the section's or the
  // file's end (in write mode the ending line is held until WriteKey).
  BOOL ReadKeyLine(std::string* key, char* value, int size);
  // key=value and a line end to the output, then the held line.
  void WriteKey(const char* key, const char* value);

  const std::string& Path() const { return m_szPath; }
  // Read mode: the next key is looked for from the section's first line
  // again, in the lines read at construction.
  void RestartSection() { m_nNext = m_nSectionStart; }

 private:
  void Emit(std::string_view line, bool lineEnd);
  // The input line at m_nNext (without its line feed), m_nNext moved past
  // it; false at the end of the input.
  bool NextLine(std::string_view* line, bool* lineEnd);

  std::string m_szPath;
  std::string m_szTempStem;     // the file's name without its extension
  kelpath::FolderLock m_lock;   // write mode: held from the read to the rename
  std::string m_pPending;  // the line that ended the section, with its line end
  bool m_bHasPending = false;
  // The file's text (line ends as LF), read once; lines are looked at in
  // place, never copied one by one.
  std::string m_in;
  bool m_bRaw = false;            // m_in holds the file's bytes (CR LF as they are)
  size_t m_nNext = 0;             // offset of the next input line
  size_t m_nSectionStart = 0;     // the line after the section's header
  std::string_view m_lastLine;    // the key line last read, as it stands in the file
  std::string m_out;
  BOOL m_bWrite = FALSE;
  bool m_bReadable = true;  // false when the file exists but could not be read
};

// Several keys of one section from one reading of the file: each read gives
// what IniReadString and IniReadInt give for the file as it was then.
class CIniSectionReader {
 public:
  CIniSectionReader(const char* file, const char* section) : m_ini(file, section, FALSE) {}
  int ReadString(const char* key, const char* def, char* buffer, int size);
  int ReadInt(const char* key, int def);

 private:
  CIniManager m_ini;
};

// Reads and writes of several keys of one section from one reading of the
// file, put in place by one rewrite: each ReadString gives what
// IniReadString would give after the writes before it, each WriteString
// does what IniWriteString would do, and the file that Commit writes is
// byte for byte the one that those calls would have left, trace lines
// included. The file's folder stays locked from the reading to the rewrite,
// so no other writer's change falls between them.
class CIniSectionEdit {
 public:
  CIniSectionEdit(const char* file, const char* section);
  // Commits what Commit has not.
  ~CIniSectionEdit();
  CIniSectionEdit(const CIniSectionEdit&) = delete;
  CIniSectionEdit& operator=(const CIniSectionEdit&) = delete;

  int ReadString(const char* key, const char* def, char* buffer, int size);
  void WriteString(const char* key, const char* value);
  // Puts the file in place when anything was written (once); false when it
  // had to be written and was not (the file could not be read, its folder
  // not locked, or the copy not put in place; said on standard error).
  bool Commit();

  const std::string& Path() const { return m_szPath; }

 private:
  void AddSection();

  std::string m_szPath;
  std::string m_szTempStem;
  kelpath::FolderLock m_lock;
  std::string m_header;      // "[section]"
  bool m_bFindable = true;   // false when the header holds a line break and no reading can find it
  // The file's bytes as they are: the part up to the section's header
  // line, the section's key lines, and the rest from the line that ends them
  // (a section added by a write is added to it in text mode).
  std::string m_text;
  bool m_bFound = false;             // the header is in m_text
  size_t m_nHeaderEnd = 0;           // after the header line and its line end
  bool m_bHeaderLineEnd = true;      // the header line has a line end
  std::vector<std::string> m_keys;   // the section's key lines
  size_t m_nRestStart = 0;           // the line that ends the key lines
  bool m_bReadable = true;
  bool m_bWritten = false;   // something to put in place
  bool m_bCommitted = false;
};

// The value, or the default when the file, the section or the key is missing;
// cut to size - 1 bytes at a character boundary. Result: its length.
int IniReadString(const char* section, const char* key, const char* def, char* buffer, int size,
                  const char* file);
// The leading decimal number of the value ("12abc" 12, "abc" 0); negative
// values give 0.
int IniReadInt(const char* section, const char* key, int def, const char* file);
// Sets one key: replaced in place, else added after the section's last key
// line, else a new section at the end. A null value removes the key; a null
// key changes nothing. Line breaks inside key or value are written as blanks,
// so a value can never add lines of its own. Result 0.
int IniWriteString(const char* section, const char* key, const char* value, const char* file);
