// freedb replies: the shared reader, the query reply, the xmcd entry of a
// read (for discs of 1, 12 and 99 tracks) and the lscat and sites lists.
//
// Two properties. The input, read as a reply as it stands, gives texts that
// are UTF-8 and keep within their fields, and lines of the form the reader
// promises. And the input, read as the description of an entry (a disc
// entry, a list of matches, of categories or of servers), is written out as
// a server writes such a reply, and what the parsers read back is that
// entry, each field cut to its record.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "discinfo/freedbreply.h"
#include "fuzz/fuzz_common.h"
#include "settings/settings.h"

namespace {

using keldisc::kMaxReplyLine;

void CheckText(const std::string& text, size_t limit, const char* what) {
  KELFUZZ_CHECK(kelfuzz::ValidUtf8(text), std::string(what) + " is UTF-8");
  KELFUZZ_CHECK(text.size() <= limit, std::string(what) + " keeps within its field");
}

void CheckLine(const std::string& line, const char* what) {
  CheckText(line, 4 * kMaxReplyLine, what);
  KELFUZZ_CHECK(!line.empty() && line[0] != '#' && line != ".", std::string(what) + " is not empty, a comment or the end");
  // A carriage return inside a line is a character of it, which the
  // tokenizers stop at; a line feed always ends a line.
  KELFUZZ_CHECK(line.find('\n') == std::string::npos, std::string(what) + " holds no line feed");
}

// ---- the input as the description of an entry --------------------------------

// Takes bytes off the input; zeros once it is used up.
class Source {
 public:
  Source(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t Byte() {
    if (!n_) return 0;
    --n_;
    return *p_++;
  }
  // A text of up to max characters, each one ISO 8859-1 byte: the control
  // bytes stand for the characters a writer has to take care of.
  std::string Text(size_t max) {
    const size_t length = std::min<size_t>(max, size_t(Byte()) * 4 + Byte() % 4);
    std::string text;
    for (size_t i = 0; i < length && n_; ++i) {
      const uint8_t b = Byte();
      if (b < 0x20)
        text.push_back("\n\t\\/ #.="[b % 8]);
      else if (b >= 0x7F && b < 0xA0)
        text.push_back(char('a' + b % 26));
      else
        text.push_back(char(b));
    }
    return text;
  }
  // A word: no blanks or line ends; not beginning with '#' (a comment
  // line), and not "." (the end of a reply).
  std::string Word(size_t max) {
    std::string word;
    for (char c : Text(max))
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') word.push_back(c);
    if (word.empty() || word[0] == '#' || word == ".") word.insert(word.begin(), 'w');
    return word;
  }
  bool Empty() const { return n_ == 0; }

 private:
  const uint8_t* p_;
  size_t n_;
};

std::string Utf8(const std::string& latin1) {
  std::string out;
  for (char ch : latin1) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
std::string Cut(const std::string& text, size_t max) { return text.substr(0, kelsettings::FitUtf8(text, max + 1)); }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The escapes of the xmcd format.
std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else
      out.push_back(c);
  }
  return out;
}

// A value as "TAG=..." lines of at most `piece` value bytes each (as a
// writer that keeps its lines short may cut them, even inside an escape).
void WriteValue(std::string* reply, const std::string& tag, const std::string& value, size_t piece) {
  const std::string escaped = Escaped(value);
  size_t at = 0;
  do {
    *reply += tag + "=" + escaped.substr(at, piece) + "\r\n";
    at += piece;
  } while (at < escaped.size());
}

class ReplyFile {
 public:
  explicit ReplyFile(const std::string& path) : path_(path) {}
  const std::string& Write(const std::string& text) {
    kelfuzz::WriteFile(path_, text);
    return path_;
  }

 private:
  std::string path_;
};

void CheckDiscEntry(Source& in, ReplyFile& file) {
  const int tracks = 1 + in.Byte() % 99;
  const size_t piece = 8 + in.Byte() % 200;
  // An artist ends at the first " / " of the disc title; one that holds
  // " /" cannot be written so.
  std::string artist = Trim(in.Text(300));
  for (size_t at; (at = artist.find(" /")) != std::string::npos;) artist[at + 1] = '-';
  const std::string title = Trim(in.Text(600));
  const std::string extended = in.Text(2100);
  std::vector<std::string> names, extra;
  for (int t = 0; t < tracks; ++t) {
    names.push_back(in.Text(in.Byte() & 1 ? 40 : 600));
    extra.push_back(in.Text(in.Byte() & 1 ? 20 : 2100));
  }
  std::string reply = "210 rock 7a09e409 CD database entry follows (until terminating `.')\r\n# xmcd\r\n#\r\n";
  reply += "DISCID=7a09e409\r\n";
  WriteValue(&reply, "DTITLE", artist + " / " + title, piece);
  reply += "DYEAR=1999\r\nDGENRE=Rock\r\n";
  for (int t = 0; t < tracks; ++t) WriteValue(&reply, "TTITLE" + std::to_string(t), names[size_t(t)], piece);
  WriteValue(&reply, "EXTD", extended, piece);
  for (int t = 0; t < tracks; ++t) WriteValue(&reply, "EXTT" + std::to_string(t), extra[size_t(t)], piece);
  reply += "PLAYORDER=\r\n.\r\n";

  keldisc::TFreedbDisc disc;
  std::string error;
  KELFUZZ_CHECK(keldisc::ParseXmcdReply(file.Write(reply), tracks, &disc, &error), "a written entry is read: " + error);
  KELFUZZ_CHECK(disc.Artist == Cut(Utf8(artist), 259), "the disc artist reads back as written");
  KELFUZZ_CHECK(disc.Title == Cut(Utf8(title), 511), "the disc title reads back as written");
  KELFUZZ_CHECK(disc.Extended == Cut(Utf8(extended), 2047), "the extended data reads back as written");
  KELFUZZ_CHECK(disc.TrackNames.size() == size_t(tracks) && disc.TrackArtists.size() == size_t(tracks),
                "an entry has a name and an artist for every track");
  for (int t = 0; t < tracks; ++t) {
    KELFUZZ_CHECK(disc.TrackNames[size_t(t)] == Cut(Utf8(names[size_t(t)]), 511),
                  "track name " + std::to_string(t) + " reads back as written");
    KELFUZZ_CHECK(disc.TrackArtists[size_t(t)] == Cut(Utf8(extra[size_t(t)]), 2047),
                  "track text " + std::to_string(t) + " reads back as written");
  }
}

void CheckMatches(Source& in, ReplyFile& file) {
  const int kind = in.Byte() % 3;  // 200 one exact match, 210 several, 211 inexact
  const size_t count = kind == 0 ? 1 : 1 + in.Byte() % 40;
  struct Match {
    std::string category, title;
    uint32_t id;
  };
  std::vector<Match> matches;
  for (size_t i = 0; i < count; ++i) {
    Match m;
    m.category = in.Word(40);
    m.id = uint32_t(in.Byte()) << 24 | uint32_t(in.Byte()) << 16 | uint32_t(in.Byte()) << 8 | in.Byte();
    for (char c : in.Text(200))
      if (c != '\n') m.title.push_back(c);
    while (!m.title.empty() && Blank(m.title[0])) m.title.erase(0, 1);
    matches.push_back(m);
  }
  char id[16];
  std::string reply;
  for (const Match& m : matches) {
    std::snprintf(id, sizeof id, in.Byte() & 1 ? "%08x" : "%x", m.id);
    reply += m.category + " " + id + " " + m.title + "\r\n";
  }
  if (kind == 0)
    reply = "200 " + reply;
  else
    reply = (kind == 1 ? "210 Found exact matches, list follows (until terminating `.')\r\n"
                       : "211 Found inexact matches, list follows (until terminating `.')\r\n") +
            reply + ".\r\n";
  CFreedbQueryResult result(file.Write(reply).c_str());
  KELFUZZ_CHECK(result.m_nStatus == (kind == 0   ? CFreedbQueryResult::kExact
                                     : kind == 1 ? CFreedbQueryResult::kSeveralExact
                                                 : CFreedbQueryResult::kInexact),
                "a written match list is read with its status: " + result.ErrorText());
  KELFUZZ_CHECK(result.GetCount() == int(count), "every written match is read");
  for (size_t i = 0; i < count && int(i) < result.GetCount(); ++i) {
    KELFUZZ_CHECK(result.GetEntry(int(i)) == Utf8(matches[i].category), "a match's category reads back as written");
    KELFUZZ_CHECK(result.GetDiscId(int(i)) == matches[i].id, "a match's disc id reads back as written");
    KELFUZZ_CHECK(result.GetTitle(int(i)) == Utf8(matches[i].title), "a match's title reads back as written");
  }
}

void CheckCategories(Source& in, ReplyFile& file) {
  std::vector<std::string> names;
  for (size_t count = in.Byte() % 64, i = 0; i < count; ++i) names.push_back(in.Word(300));
  std::string reply = "210 OK, category list follows (until terminating `.')\r\n";
  for (const auto& n : names) reply += n + (in.Byte() & 1 ? " extra words\r\n" : "\r\n");
  reply += ".\r\n";
  CCategoryList list(FALSE);
  std::vector<char> error(keldisc::kErrorTextSize);
  KELFUZZ_CHECK(list.ParseLscat(file.Write(reply).c_str(), error.data()), "a written category list is read");
  KELFUZZ_CHECK(list.GetCount() == int(names.size()), "every written category is read");
  for (size_t i = 0; i < names.size() && int(i) < list.GetCount(); ++i)
    KELFUZZ_CHECK(list.GetAt(int(i)) == Cut(Utf8(names[i]), 259), "a category reads back as written");
  list.RemoveAll();
}

void CheckServers(Source& in, ReplyFile& file) {
  struct Server {
    std::string host, path;
    int port;
    bool http;
  };
  std::vector<Server> servers;
  for (size_t count = in.Byte() % 32, i = 0; i < count; ++i) {
    Server s;
    s.host = in.Word(300);
    s.path = in.Word(300);
    s.port = 1 + (int(in.Byte()) << 8 | in.Byte()) % 65535;
    s.http = in.Byte() % 3 != 0;
    servers.push_back(s);
  }
  std::string reply = "210 OK, site information follows (until terminating `.')\r\n";
  std::vector<Server> http;
  for (const Server& s : servers) {
    reply += s.host + (s.http ? " http " : " cddbp ") + std::to_string(s.port) + " " + (s.http ? s.path : "-") +
             " N000.00 W000.00 A server\r\n";
    if (s.http) http.push_back(s);
  }
  reply += ".\r\n";
  CServerList list(FALSE);
  std::vector<char> error(keldisc::kErrorTextSize);
  KELFUZZ_CHECK(list.ParseSites(file.Write(reply).c_str(), error.data()),
                "a written server list is read: " + std::string(error.data()));
  KELFUZZ_CHECK(list.GetCount() == int(http.size()), "every written HTTP server is read, and no other");
  for (size_t i = 0; i < http.size() && int(i) < list.GetCount(); ++i) {
    KELFUZZ_CHECK(list.GetName(int(i)) == Cut(Utf8(http[i].host), 259), "a server's host reads back as written");
    KELFUZZ_CHECK(list.GetPath(int(i)) == Cut(Utf8(http[i].path), 259), "a server's path reads back as written");
    KELFUZZ_CHECK(list.GetPort(int(i)) == http[i].port, "a server's port reads back as written");
  }
  list.RemoveAll();
}

// ---- the input as a reply ----------------------------------------------------------

void CheckReply(const std::string& file) {
  keldisc::TReply reply;
  std::string error;
  if (keldisc::ReadReply(file, &reply, &error)) {
    CheckLine(reply.StatusLine, "the status line");
    for (const auto& l : reply.Lines) CheckLine(l, "a reply line");
    CheckText(reply.ErrorText(), keldisc::kErrorTextSize - 1, "the error text");
  } else {
    KELFUZZ_CHECK(!error.empty(), "a refused reply is named with its reason");
  }

  CFreedbQueryResult query(file.c_str());
  KELFUZZ_CHECK(query.m_nStatus >= CFreedbQueryResult::kError && query.m_nStatus <= CFreedbQueryResult::kInexact,
                "a query result has a known status");
  for (int i = 0; i < query.GetCount(); ++i) {
    CheckText(query.GetEntry(i), 4 * kMaxReplyLine, "a match's category");
    CheckText(query.GetTitle(i), 4 * kMaxReplyLine, "a match's title");
  }
  std::vector<char> errorText(keldisc::kErrorTextSize);
  query.GetErrorText(errorText.data());

  for (int tracks : {1, 12, 99}) {
    keldisc::TFreedbDisc disc;
    if (!keldisc::ParseXmcdReply(file, tracks, &disc, &error)) continue;
    KELFUZZ_CHECK(disc.TrackNames.size() == size_t(tracks) && disc.TrackArtists.size() == size_t(tracks),
                  "an entry has a name and an artist for every track");
    CheckText(disc.Artist, 259, "the disc artist");
    CheckText(disc.Title, 511, "the disc title");
    CheckText(disc.Extended, 2047, "the extended data");
    for (const auto& n : disc.TrackNames) CheckText(n, 511, "a track name");
    for (const auto& a : disc.TrackArtists) CheckText(a, 2047, "a track artist");
  }

  {
    CCategoryList categories(FALSE);
    categories.ParseLscat(file.c_str(), errorText.data());
    for (int i = 0; i < categories.GetCount(); ++i) CheckText(categories.GetAt(i), 259, "a category");
    categories.RemoveAll();
  }
  {
    CServerList servers(FALSE);
    servers.ParseSites(file.c_str(), errorText.data());
    for (int i = 0; i < servers.GetCount(); ++i) {
      CheckText(servers.GetName(i), 259, "a server name");
      CheckText(servers.GetPath(i), 259, "a server path");
      KELFUZZ_CHECK(servers.GetPort(i) >= 1 && servers.GetPort(i) <= 65535, "a server port lies in 1..65535");
    }
    servers.RemoveAll();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    mkdir(kelfuzz::PathIn("freedb").c_str(), 0700);
    return kelfuzz::PathIn("freedb/reply.txt");
  }();
  kelfuzz::WriteFile(path, kelfuzz::AsText(data, size));
  CheckReply(path);

  ReplyFile file(path);
  Source in(data, size);
  switch (in.Byte() % 4) {
    case 0: CheckDiscEntry(in, file); break;
    case 1: CheckMatches(in, file); break;
    case 2: CheckCategories(in, file); break;
    default: CheckServers(in, file); break;
  }
  return 0;
}
