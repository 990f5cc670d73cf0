// freedb replies: the reader that every parser shares, the query reply, the
// xmcd entry of a read, and the category and server lists of section "Info"
// with the parsers of the "cddb lscat" and "sites" replies.
//
// The reply file holds the server's bytes (ISO 8859-1, in text mode; many
// entries were written on Windows and hold Windows-1252 punctuation in
// 80h..9Fh, so the bytes are read as Windows-1252, a superset of ISO 8859-1's
// printable characters). The reader checks them before anything is parsed:
// the body must be text (no control characters other than tab, CR and LF,
// and no DEL), no line may be longer than kMaxReplyLine bytes, and the file
// no larger than kMaxReplyFile; it then turns the lines into UTF-8. A reply that fails a check, a multi-line reply
// without its closing "." line, and a success reply whose lines do not have
// the expected form give an error text and store nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "discinfo/freedbrequest.h"

namespace keldisc {

constexpr size_t kMaxReplyLine = 1024;
constexpr size_t kMaxReplyFile = 2u << 20;

// The reply's lines after framing: empty lines and lines beginning with '#'
// dropped, the first remaining line the status line, the lines after it up
// to (without) the line that is "." alone (a data line may begin with '.').
struct TReply {
  std::string StatusLine;
  int Code = 0;  // decimal value of the status line's first token, 0 when it is none
  std::vector<std::string> Lines;
  bool Terminated = false;  // the '.' line was there
  bool Success() const { return Code >= 200 && Code <= 219; }
  // The error text of a reply that is not a success: the status line and
  // the lines after it, joined by blanks, cut to kErrorTextSize - 1 bytes.
  std::string ErrorText() const;
};
// False with *error when the file cannot be read or fails a check.
bool ReadReply(const std::string& replyFile, TReply* reply, std::string* error);

// The design's tokenizers over a line: blanks, tabs, CR and LF are skipped
// first. Each returns the position after what it copied, or null when it
// copied nothing. With the trace switch on, each appends its trace line.
const char* ReadToken(const char* p, std::string* out);     // up to a blank, tab, CR, LF
const char* ReadTail(const char* p, std::string* out);      // up to CR, LF (inner blanks stay)
const char* ParseXmcdTag(const char* p, std::string* out);  // up to '=', CR, LF; result at the '='

// One match of a query reply, or one server of the server list.
struct TFreedbListEntry {
  std::string Name;   // category (server: host name)
  std::string Title;  // title text as the server sends it (server: HTTP path)
  uint32_t Value = 0; // disc id (server: port)
};

}  // namespace keldisc

// The parsed query reply.
class CFreedbQueryResult {
 public:
  enum { kError = 0, kNoMatch = 1, kExact = 2, kSeveralExact = 3, kInexact = 4 };
  explicit CFreedbQueryResult(const char* replyFile);
  // The error text (kErrorTextSize bytes); returns m_nStatus.
  int GetErrorText(char* out) const;
  const std::string& ErrorText() const { return m_szError; }
  void FreeList() { m_entries.clear(); }
  int GetCount() const { return int(m_entries.size()); }
  const char* GetEntry(int i) const;  // category, or null
  const char* GetTitle(int i) const;  // or null
  uint32_t GetDiscId(int i) const;    // or 0

  std::string m_szError;
  int m_nStatus = kError;

 private:
  void Parse(const char* replyFile);
  std::vector<keldisc::TFreedbListEntry> m_entries;
};

namespace keldisc {

// A disc's entry as a read reply gives it (UTF-8, cut to the fields of the
// disc-information object).
struct TFreedbDisc {
  std::string Artist;
  std::string Title;
  std::string Extended;
  std::vector<std::string> TrackNames;    // one per track
  std::vector<std::string> TrackArtists;  // EXTT n
};
// Parses a read reply for a disc of tracks tracks. TTITLE, EXTT and EXTD
// lines with the same tag join; DTITLE lines join too. The joined values'
// escapes (\n, \t and \\) are decoded; the disc title is then split
// into artist and title (trimmed) at its first " / ", or without one at its
// first '/'; without '/' it is the title. False with *error when the reply
// is not a valid entry.
bool ParseXmcdReply(const std::string& replyFile, int tracks, TFreedbDisc* disc, std::string* error);

}  // namespace keldisc

// The category names of section "Info".
class CCategoryList {
 public:
  explicit CCategoryList(BOOL load = TRUE);
  ~CCategoryList();  // saves, then frees
  CCategoryList(const CCategoryList&) = delete;
  CCategoryList& operator=(const CCategoryList&) = delete;
  void Load();
  void Save() const;
  void RemoveAll() { m_names.clear(); }
  int GetCount() const { return int(m_names.size()); }
  const char* GetAt(int i) const;
  // Replaces the list by the categories of an "lscat" reply; on an error
  // reply the stored list is loaded again and errorText (kErrorTextSize
  // bytes) receives the error. 1 on success.
  BOOL ParseLscat(const char* replyFile, char* errorText);

 private:
  std::vector<std::string> m_names;
};

// The freedb servers of section "Info".
class CServerList {
 public:
  explicit CServerList(BOOL load = TRUE);
  ~CServerList();  // saves, then frees
  CServerList(const CServerList&) = delete;
  CServerList& operator=(const CServerList&) = delete;
  void Load();
  void Save() const;
  void RemoveAll() { m_servers.clear(); }
  int GetCount() const { return int(m_servers.size()); }
  const char* GetName(int i) const;  // or null
  const char* GetPath(int i) const;  // or null
  int GetPort(int i) const;          // or 0
  // Replaces the list by the "http" servers of a "sites" reply; error
  // handling as ParseLscat.
  BOOL ParseSites(const char* replyFile, char* errorText);

 private:
  std::vector<keldisc::TFreedbListEntry> m_servers;
};
