// freedb replies: the shared reader, the query reply, the xmcd entry of a
// read (for discs of 1, 12 and 99 tracks) and the lscat and sites lists.
//
// The reader is held to what it promises: a reply is refused only for a
// control byte, an overlong line or file, or a missing status line; only a
// line that is exactly "." ends it; every line it gives is UTF-8.
#include <sys/stat.h>

#include <vector>

#include "discinfo/freedbreply.h"
#include "fuzz/fuzz_common.h"
#include "platform/path/textfile.h"

namespace {

using keldisc::kMaxReplyFile;
using keldisc::kMaxReplyLine;

// What the reader must make of the bytes.
struct Expected {
  bool accepted = false;
  bool terminated = false;
  size_t lines = 0;  // after the status line
};

Expected Frame(const std::string& raw) {
  Expected e;
  if (raw.size() > kMaxReplyFile) return e;
  for (char ch : raw) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return e;
  }
  const std::string bytes = kelpath::FromTextMode(raw);
  bool status = false;
  for (size_t from = 0; from < bytes.size();) {
    size_t end = bytes.find('\n', from);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(from, end - from);
    from = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxReplyLine) return e;
    if (line.empty() || line[0] == '#') continue;
    if (line == ".") {
      e.terminated = true;
      break;
    }
    if (status)
      ++e.lines;
    else
      status = true;
  }
  e.accepted = status;
  return e;
}

void CheckText(const std::string& text, size_t limit, const char* what) {
  KELFUZZ_CHECK(kelfuzz::ValidUtf8(text), std::string(what) + " is UTF-8");
  KELFUZZ_CHECK(text.size() <= limit, std::string(what) + " keeps within its field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = [] {
    mkdir(kelfuzz::PathIn("freedb").c_str(), 0700);
    return kelfuzz::PathIn("freedb/reply.txt");
  }();
  const std::string raw(kelfuzz::AsText(data, size));
  kelfuzz::WriteFile(file, raw);

  keldisc::TReply reply;
  std::string error;
  const bool read = keldisc::ReadReply(file, &reply, &error);
  const Expected want = Frame(raw);
  KELFUZZ_CHECK(read == want.accepted, read ? "a reply the reader must refuse was read"
                                            : "a text reply was refused: " + error);
  if (read) {
    KELFUZZ_CHECK(reply.Lines.size() == want.lines && reply.Terminated == want.terminated,
                  "the reply has " + std::to_string(want.lines) + " lines " +
                      (want.terminated ? "and its \".\" line" : "without a \".\" line") + "; the reader gave " +
                      std::to_string(reply.Lines.size()) + (reply.Terminated ? " and the \".\" line" : ""));
    CheckText(reply.StatusLine, 4 * kMaxReplyLine, "the status line");
    for (const auto& l : reply.Lines) CheckText(l, 4 * kMaxReplyLine, "a reply line");
    CheckText(reply.ErrorText(), keldisc::kErrorTextSize - 1, "the error text");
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
  return 0;
}
