/*
 * Parses freedb server replies stored in files. ReadReply loads a whole reply, rejects oversized,
 * non-text or overlong-line content, converts each line from Windows-1252 to UTF-8 and splits the
 * reply into a status line with its numeric code and data lines up to a lone "." terminator. On
 * top of it, ParseXmcdReply collects an entry's TTITLE, DTITLE, EXTT and EXTD fields, and
 * CFreedbQueryResult turns a query reply into its match list and status. CCategoryList and
 * CServerList fill their lists from lscat and sites replies, reload the stored lists when a reply
 * is rejected, and save their lists when destroyed. ReadToken, ReadTail and ParseXmcdTag share one
 * pattern: skip blanks, take a run and return the position after it, or null when the run is
 * empty.
 */
#include "discinfo/freedbreply.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "settings/infostore.h"
#include "settings/settings.h"
#include "discinfo/freedblookup.h"
#include "discinfo/trace.h"
#include "platform/path/textfile.h"
#include "resources/discinfo_ids.h"

namespace keldisc {

namespace {

// The blank set of every token reader and of Trim.
bool Skipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// text cut to max bytes at a character boundary.
std::string Cut(std::string text, size_t max) {
  text.resize(kelsettings::FitUtf8(text, max + 1));
  return text;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && Skipped(s[b])) ++b;
  while (e > b && Skipped(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// A freedb disc id: 1 to 8 hexadecimal digits.
bool ParseHexId(const std::string& token, uint32_t* id) {
  // More than 8 digits are refused so the value fits in 32 bits; both letter cases count. Example:
  // "1a2B" gives 0x1A2B. *id is written only on success.
  if (token.empty() || token.size() > 8) return false;
  uint32_t v = 0;
  for (char c : token) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | uint32_t(d);
  }
  *id = v;
  return true;
}

// A decimal number of at most digits digits, nothing else.
bool ParseDecimal(const std::string& token, size_t digits, int* value) {
  // The digit limit keeps v within int range. Example: "007" with 3 digits gives 7, and "1000" is
  // refused. *value is written only on success.
  if (token.empty() || token.size() > digits) return false;
  int v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// One match line: category, disc id, title.
bool ParseMatch(const std::string& line, TFreedbListEntry* e) {
  // Example: "rock 1a2b3c4d Artist / Title" gives Name "rock", Value 0x1A2B3C4D and Title "Artist
  // / Title". A missing title leaves Title empty and still succeeds; on failure Name may already
  // hold the first token.
  std::string id;
  const char* p = ReadToken(line.c_str(), &e->Name);
  if (!p || !(p = ReadToken(p, &id)) || !ParseHexId(id, &e->Value)) return false;
  e->Title.clear();
  ReadTail(p, &e->Title);
  return true;
}

// The escapes of an xmcd value: \n a line feed, \t a tab, \\ a
// backslash. Any other backslash stays as it is.
std::string DecodeEscapes(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char next = i + 1 < value.size() ? value[i + 1] : 0;
    // Example: the raw bytes a, backslash, n, b become a, line feed, b. A backslash at the very
    // end has no partner and is copied.
    if (value[i] == '\\' && (next == 'n' || next == 't' || next == '\\')) {
      out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
      ++i;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// A value of continued lines, joined as written: the escapes are decoded
// after the join, since one may be split between two lines. An escape
// takes two bytes for one, so twice the field's width (and one escape
// more) is all that can reach the field.
void Join(std::string* raw, const std::string& value, size_t width) {
  // Once raw has reached 2 * width + 2 bytes, further continuation lines are dropped; for width
  // 511 that cap is 1024 bytes.
  if (raw->size() < 2 * width + 2) *raw = Cut(*raw + value, 2 * width + 2);
}
std::string Decoded(const std::string& raw, size_t width) { return Cut(DecodeEscapes(raw), width); }

// A disc title "artist / title": split at the first " / " (a blank on each
// side), or, without one, at the first '/'.
size_t ArtistTitleSplit(const std::string& dtitle) {
  // The result is the index of the '/' itself: "A / B" gives 2 (the " / " found at 1, plus one)
  // and "A/B" gives 1; npos means no slash.
  const size_t spaced = dtitle.find(" / ");
  return spaced != std::string::npos ? spaced + 1 : dtitle.find('/');
}

// A reply fault from the string table, filled with args.
std::string Fault(UINT id, std::initializer_list<std::string> args = {}) { return FillText(FreedbString(id), args); }

// A null out is skipped; kErrorTextSize is the size of the caller's buffer.
void CopyOut(char* out, const std::string& text) {
  if (out) kelsettings::CopyTextField(out, kErrorTextSize, text);
}

}  // namespace

// Lines are appended only while the text is shorter than kErrorTextSize, and the result is cut to
// one byte less.
std::string TReply::ErrorText() const {
  std::string text = StatusLine;
  for (const std::string& l : Lines) {
    if (text.size() >= kErrorTextSize) break;
    text += ' ';
    text += l;
  }
  return Cut(text, kErrorTextSize - 1);
}

bool ReadReply(const std::string& replyFile, TReply* reply, std::string* error) {
  *reply = TReply();
  // The reply is reset first, so a failure leaves it empty.
  std::ifstream in(replyFile, std::ios::binary);
  if (!in) {
    *error = Fault(IDS_REPLY_UNREADABLE, {replyFile});
    return false;
  }
  std::string raw;
  char buf[65536];
  // gcount covers the last partial block. The size is checked after each block, so reading stops
  // as soon as the limit is passed.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    raw.append(buf, size_t(in.gcount()));
    if (raw.size() > kMaxReplyFile) {
      *error = Fault(IDS_REPLY_TOO_LARGE, {std::to_string(kMaxReplyFile)});
      return false;
    }
  }
  const std::string bytes = kelpath::FromTextMode(raw);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Any control byte but tab, CR and LF, and DEL, rejects the reply; the message gives the byte
    // in hex and its offset.
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", c);
      *error = Fault(IDS_REPLY_NOT_TEXT, {hex, std::to_string(i)});
      return false;
    }
  }
  bool haveStatus = false;
  size_t lineNo = 0;
  // Lines after the terminator are ignored; a last line without a line feed is still read.
  for (size_t from = 0; from < bytes.size() && !reply->Terminated;) {
    size_t end = bytes.find('\n', from);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(from, end - from);
    from = end + 1;
    ++lineNo;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxReplyLine) {
      *error = Fault(IDS_REPLY_LINE_TOO_LONG, {std::to_string(lineNo), std::to_string(kMaxReplyLine)});
      return false;
    }
    // Blank and '#' lines are skipped anywhere, so they become neither the status line nor data.
    if (line.empty() || line[0] == '#') continue;
    if (line == ".") {  // a data line may begin with '.'; only "." alone ends the reply
      reply->Terminated = true;
      break;
    }
    // Converted after the length check and the "." test, so both apply to the raw bytes.
    line = Windows1252ToUtf8(line);
    if (!haveStatus) {
      haveStatus = true;
      reply->StatusLine = line;
      std::string code;
      ReadToken(line.c_str(), &code);
      int v = 0;
      // The code is the leading digits of the first token, at most 9 so the int cannot overflow:
      // "210" gives 210, a non-digit start gives 0.
      for (size_t k = 0; k < code.size() && k < 9 && code[k] >= '0' && code[k] <= '9'; ++k) v = v * 10 + (code[k] - '0');
      reply->Code = v;
    } else {
      reply->Lines.push_back(std::move(line));
    }
  }
  // A file holding only blank or comment lines is empty here.
  if (!haveStatus) {
    *error = Fault(IDS_REPLY_EMPTY);
    return false;
  }
  return true;
}

const char* ReadToken(const char* p, std::string* out) {
  out->clear();
  while (*p && Skipped(*p)) ++p;
  const char* b = p;
  while (*p && !Skipped(*p)) ++p;
  out->assign(b, p);
  Trace("freedb:Token:%s\n", out->c_str());
  // The empty-token null lets chained calls stop at the end of a line; out is cleared either way.
  return out->empty() ? nullptr : p;
}

// Keeps inner and trailing blanks; only leading blanks are skipped.
const char* ReadTail(const char* p, std::string* out) {
  out->clear();
  while (*p && Skipped(*p)) ++p;
  const char* b = p;
  while (*p && *p != '\r' && *p != '\n') ++p;
  out->assign(b, p);
  Trace("freedb:Tail :%s\n", out->c_str());
  return out->empty() ? nullptr : p;
}

// Returns the position of the '=' (or of the line's end), so the caller checks for '='. The tag
// keeps any blanks before the '='.
const char* ParseXmcdTag(const char* p, std::string* out) {
  out->clear();
  while (*p && Skipped(*p)) ++p;
  const char* b = p;
  while (*p && *p != '=' && *p != '\r' && *p != '\n') ++p;
  out->assign(b, p);
  Trace("FreeDB:Tag  :%s\n", out->c_str());
  return out->empty() ? nullptr : p;
}

bool ParseXmcdReply(const std::string& replyFile, int tracks, TFreedbDisc* disc, std::string* error) {
  TReply r;
  if (!ReadReply(replyFile, &r, error)) return false;
  // Only a successful, terminated reply is parsed.
  if (!r.Success()) {
    *error = r.ErrorText();
    return false;
  }
  if (!r.Terminated) {
    *error = Fault(IDS_REPLY_CUT_SHORT);
    return false;
  }
  TFreedbDisc d;
  // A negative count keeps no track fields.
  const size_t n = tracks > 0 ? size_t(tracks) : 0;
  std::vector<std::string> names(n), artists(n);
  std::string dtitle, extended;
  for (const std::string& line : r.Lines) {
    std::string tag;
    const char* eq = ParseXmcdTag(line.c_str(), &tag);
    if (!eq || *eq != '=') continue;
    const std::string value = eq + 1;  // taken as written: continued lines join exactly
    // Compared case-insensitively; substr on a shorter tag takes it whole. Example: "ttitle12"
    // gives head "TTITLE" and index 12, kept only when 12 < n.
    const std::string head6 = Upper(tag.substr(0, 6));
    const std::string head4 = Upper(tag.substr(0, 4));
    int index = -1;
    if (head6 == "TTITLE") {
      // An index over 3 digits, not decimal or not below n is dropped; repeated tags are joined as
      // continuation lines.
      if (ParseDecimal(Trim(tag.substr(6)), 3, &index) && size_t(index) < n)
        Join(&names[size_t(index)], value, 511);
    } else if (head6 == "DTITLE") {
      Join(&dtitle, value, 2047);
    } else if (head4 == "EXTT") {
      if (ParseDecimal(Trim(tag.substr(4)), 3, &index) && size_t(index) < n)
        Join(&artists[size_t(index)], value, 2047);
    } else if (head4 == "EXTD") {
      Join(&extended, value, 2047);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    d.TrackNames.push_back(Decoded(names[i], 511));
    d.TrackArtists.push_back(Decoded(artists[i], 2047));
  }
  d.Extended = Decoded(extended, 2047);
  dtitle = Decoded(dtitle, 2047);
  // Example: "Some Artist / Some Title" gives Artist "Some Artist" and Title "Some Title". Without
  // a slash the whole text is the title, and a leading slash ("/Title") gives no artist.
  const size_t slash = ArtistTitleSplit(dtitle);
  if (slash == std::string::npos) {
    d.Title = Cut(dtitle, 511);
  } else {
    if (slash > 0) d.Artist = Cut(Trim(dtitle.substr(0, slash)), 259);
    d.Title = Cut(Trim(dtitle.substr(slash + 1)), 511);
  }
  *disc = std::move(d);
  return true;
}

}  // namespace keldisc

// ---- the query reply ---------------------------------------------------------

CFreedbQueryResult::CFreedbQueryResult(const char* replyFile) { Parse(replyFile ? replyFile : ""); }

void CFreedbQueryResult::Parse(const char* replyFile) {
  using namespace keldisc;
  // The status stays kError until a reply is accepted; m_szError carries the reason.
  m_nStatus = kError;
  m_entries.clear();
  TReply r;
  if (!ReadReply(replyFile, &r, &m_szError)) return;
  if (!r.Success()) {
    m_szError = r.ErrorText();
    return;
  }
  // Code 200 carries its single match on the status line after the code.
  if (r.Code == 200) {
    std::string code;
    TFreedbListEntry e;
    const char* p = ReadToken(r.StatusLine.c_str(), &code);
    if (!p || !ParseMatch(p, &e)) {
      // The status line is cut to 900 bytes for the message.
      m_szError = Fault(IDS_REPLY_BAD_EXACT, {Cut(r.StatusLine, 900)});
      return;
    }
    m_entries.push_back(std::move(e));
    m_nStatus = kExact;
    return;
  }
  if (r.Code != 210 && r.Code != 211) {
    m_nStatus = kNoMatch;  // 202 and every other success code
    return;
  }
  // A 210 or 211 list must end with the terminator.
  if (!r.Terminated) {
    m_szError = Fault(IDS_REPLY_CUT_SHORT);
    return;
  }
  for (size_t i = 0; i < r.Lines.size(); ++i) {
    TFreedbListEntry e;
    // One bad line discards every match; the message numbers data lines from 1.
    if (!ParseMatch(r.Lines[i], &e)) {
      m_entries.clear();
      m_szError = Fault(IDS_REPLY_BAD_MATCH, {std::to_string(i + 1)});
      return;
    }
    m_entries.push_back(std::move(e));
  }
  if (m_entries.empty()) {
    m_szError = Fault(IDS_REPLY_NO_MATCHES);
    return;
  }
  // 210 means several exact matches, 211 inexact ones.
  m_nStatus = r.Code == 210 ? kSeveralExact : kInexact;
}

int CFreedbQueryResult::GetErrorText(char* out) const {
  keldisc::CopyOut(out, m_szError);
  // Returns the status along with the text.
  return m_nStatus;
}

const char* CFreedbQueryResult::GetEntry(int i) const {
  // An out-of-range index gives null here, and 0 from GetDiscId.
  return i >= 0 && i < GetCount() ? m_entries[size_t(i)].Name.c_str() : nullptr;
}
const char* CFreedbQueryResult::GetTitle(int i) const {
  return i >= 0 && i < GetCount() ? m_entries[size_t(i)].Title.c_str() : nullptr;
}
uint32_t CFreedbQueryResult::GetDiscId(int i) const {
  return i >= 0 && i < GetCount() ? m_entries[size_t(i)].Value : 0;
}

// ---- the category list ---------------------------------------------------------

CCategoryList::CCategoryList(BOOL load) {
  if (load) Load();
}
// Saves whatever the list holds, including a list reloaded after a rejected reply.
CCategoryList::~CCategoryList() { Save(); }
void CCategoryList::Load() { m_names = kelsettings::LoadCategoryNames(); }
void CCategoryList::Save() const { kelsettings::SaveCategoryNames(m_names); }
const char* CCategoryList::GetAt(int i) const {
  return i >= 0 && i < GetCount() ? m_names[size_t(i)].c_str() : nullptr;
}

namespace {

// A list reply (lscat, sites): read, successful, terminated and not longer
// than a stored list may be; false with the reason otherwise.
bool ReadListReply(const char* replyFile, UINT tooManyId, keldisc::TReply* r, std::string* error) {
  using namespace keldisc;
  if (!ReadReply(replyFile ? replyFile : "", r, error)) return false;
  if (!r->Success()) {
    *error = r->ErrorText();
    return false;
  }
  if (!r->Terminated) {
    *error = Fault(IDS_REPLY_CUT_SHORT);
    return false;
  }
  // The limit counts data lines before any is parsed, so lines skipped later still count.
  if (r->Lines.size() > size_t(kelsettings::kMaxInfoListEntries)) {
    *error = Fault(tooManyId, {std::to_string(kelsettings::kMaxInfoListEntries)});
    return false;
  }
  return true;
}

}  // namespace

BOOL CCategoryList::ParseLscat(const char* replyFile, char* errorText) {
  using namespace keldisc;
  // On success the list holds the first token of each line, cut to 259 bytes; on failure the
  // stored list is reloaded.
  m_names.clear();
  TReply r;
  std::string error;
  if (ReadListReply(replyFile, IDS_REPLY_TOO_MANY_CATEGORIES, &r, &error)) {
    {
      for (const std::string& line : r.Lines) {
        std::string name;
        if (ReadToken(line.c_str(), &name)) m_names.push_back(Cut(name, 259));
      }
      CopyOut(errorText, "");
      return TRUE;
    }
  }
  Load();
  CopyOut(errorText, error);
  return FALSE;
}

// ---- the server list -------------------------------------------------------------

CServerList::CServerList(BOOL load) {
  if (load) Load();
}
CServerList::~CServerList() { Save(); }

void CServerList::Load() {
  m_servers.clear();
  // The path is kept in Title and the port in Value.
  for (const kelsettings::TServerEntry& s : kelsettings::LoadServerList())
    m_servers.push_back({s.Name, s.Path, uint32_t(s.Port)});
}

void CServerList::Save() const {
  std::vector<kelsettings::TServerEntry> list;
  for (const auto& e : m_servers) list.push_back({e.Name, e.Title, int(e.Value)});
  kelsettings::SaveServerList(list);
}

const char* CServerList::GetName(int i) const {
  return i >= 0 && i < GetCount() ? m_servers[size_t(i)].Name.c_str() : nullptr;
}
const char* CServerList::GetPath(int i) const {
  return i >= 0 && i < GetCount() ? m_servers[size_t(i)].Title.c_str() : nullptr;
}
int CServerList::GetPort(int i) const { return i >= 0 && i < GetCount() ? int(m_servers[size_t(i)].Value) : 0; }

BOOL CServerList::ParseSites(const char* replyFile, char* errorText) {
  using namespace keldisc;
  m_servers.clear();
  TReply r;
  std::string error;
  if (ReadListReply(replyFile, IDS_REPLY_TOO_MANY_SERVERS, &r, &error)) {
    {
      // Example: "host http 80 /path ..." gives host "host", port 80 and path "/path"; fields
      // after the path are ignored, and lines whose protocol is not HTTP are skipped without
      // error.
      for (size_t i = 0; i < r.Lines.size() && error.empty(); ++i) {
        std::string host, protocol, port, path;
        const char* p = ReadToken(r.Lines[i].c_str(), &host);
        if (p) p = ReadToken(p, &protocol);
        if (!p || Upper(protocol) != "HTTP") continue;
        int portValue = 0;
        p = ReadToken(p, &port);
        if (p) p = ReadToken(p, &path);
        // A missing port or path, or a port outside 1 to 65535, rejects the whole reply and names
        // its 1-based line.
        if (!p || !ParseDecimal(port, 5, &portValue) || portValue < 1 || portValue > 65535) {
          error = Fault(IDS_REPLY_BAD_SERVER, {std::to_string(i + 1)});
          break;
        }
        m_servers.push_back({Cut(host, 259), Cut(path, 259), uint32_t(portValue)});
      }
      if (error.empty()) {
        CopyOut(errorText, "");
        return TRUE;
      }
      // Servers taken before the bad line are dropped before the stored list is reloaded.
      m_servers.clear();
    }
  }
  Load();
  CopyOut(errorText, error);
  return FALSE;
}
