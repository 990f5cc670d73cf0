// The reply parsers: query replies, xmcd entries, lscat and sites, with the
// category and server lists of section "Info".
#include <gtest/gtest.h>

#include <cstring>

#include "discinfo/freedbreply.h"
#include "tests/freedb/freedb_fixture.h"

namespace {

using namespace keldisc;
using namespace std::string_literals;

// One query reply and what CFreedbQueryResult must make of it. It holds the status, the categories
// of the matches in order, the disc id and title of the first match, and a piece the error text
// must contain.
struct QueryCase {
  const char* name;
  std::string reply;
  int status;
  std::vector<std::string> categories;
  // firstId and firstTitle are checked only when categories is not empty; an empty error skips the
  // error text check.
  uint32_t firstId;
  std::string firstTitle;
  std::string error;  // part of the error text
};

TEST(FreedbReply, QueryReplies) {
  // 9 + 300 = 309 bytes, so its match line "rock 12345678 " plus the title is 323 bytes and still
  // parses whole. The overlong case's 2007-byte line fails, so the parser's line limit lies
  // between the two.
  const std::string longTitle = "Artist / " + std::string(300, 't');
  // Rules shown by the cases: '#' and empty lines before the status are skipped, and 201 counts as
  // no match. A non-2xx status, or a page without one, gives an error whose lines are joined by
  // blanks. A list ends only at a lone '.', so ".\x85" is data, here a bad second match. The title
  // drops the blanks after the disc id but keeps those inside and at its end. Non-UTF-8 bytes are
  // read as Windows-1252 and returned as UTF-8, while DEL and control bytes make the reply not
  // text.
  const QueryCase cases[] = {
      {"no match", "202 No match for disc ID 7a09e409.\r\n", CFreedbQueryResult::kNoMatch, {}, 0, "", ""},
      {"comments and empty lines first", "# note\r\n\r\n202 No match\r\n", CFreedbQueryResult::kNoMatch, {}, 0, "", ""},
      {"exact match", "200 rock 7a09e409 Some Artist / Some Title\r\n", CFreedbQueryResult::kExact, {"rock"},
       0x7a09e409, "Some Artist / Some Title", ""},
      {"several exact", "210 Found exact matches, list follows (until terminating `.')\r\n"
       "rock 7a09e409 A / B\r\nmisc 7a09e40a C / D\r\n.\r\n",
       CFreedbQueryResult::kSeveralExact, {"rock", "misc"}, 0x7a09e409, "A / B", ""},
      {"inexact", "211 Found inexact matches\r\nblues 0000abcd  X  /  Y \r\n.\r\n", CFreedbQueryResult::kInexact,
       {"blues"}, 0xabcd, "X  /  Y ", ""},
      {"long title in one piece", "211 close\r\nrock 12345678 " + longTitle + "\r\n.\r\n",
       CFreedbQueryResult::kInexact, {"rock"}, 0x12345678, longTitle, ""},
      {"ISO 8859-1 text", "200 misc 01020304 Bj\xF6rk / Hom\xE9genic\r\n", CFreedbQueryResult::kExact, {"misc"},
       0x01020304, "Bj\xC3\xB6rk / Hom\xC3\xA9genic", ""},
      {"Windows-1252 punctuation", "200 misc 01020304 Beyonc\xE9 \x96 \x93Halo\x94 \x80 \x81\x9F\r\n",
       CFreedbQueryResult::kExact, {"misc"}, 0x01020304,
       "Beyonc\xC3\xA9 \xE2\x80\x93 \xE2\x80\x9CHalo\xE2\x80\x9D \xE2\x82\xAC \xC2\x81\xC5\xB8", ""},
      {"a line that begins with '.' is data", "211 close\r\nrock 12345678 A\r\n.\x85\r\n.\r\n", CFreedbQueryResult::kError,
       {}, 0, "", "Match 2"},
      {"DEL is not text", "200 rock 7a09e409 A\x7F\r\n", CFreedbQueryResult::kError, {}, 0, "", "not text"},
      {"other success code", "201 whatever\r\n", CFreedbQueryResult::kNoMatch, {}, 0, "", ""},
      {"server error", "500 Command syntax error\r\nmore\r\ntext\r\n", CFreedbQueryResult::kError, {}, 0, "",
       "500 Command syntax error more text"},
      {"web server page", "<html>\r\n<body>Not Found</body>\r\n</html>\r\n", CFreedbQueryResult::kError, {}, 0, "",
       "<html> <body>Not Found</body> </html>"},
      {"list cut short", "210 exact\r\nrock 7a09e409 A / B\r\n", CFreedbQueryResult::kError, {}, 0, "", "closing"},
      {"list without matches", "211 inexact\r\n.\r\n", CFreedbQueryResult::kError, {}, 0, "", "lists none"},
      {"bad disc id", "210 exact\r\nrock 7a0zz409 A\r\n.\r\n", CFreedbQueryResult::kError, {}, 0, "", "Match 1"},
      {"bad exact line", "200 rock\r\n", CFreedbQueryResult::kError, {}, 0, "", "200 category discid title"},
      {"not text", "200 rock 7a09e409 A\x01 / B\r\n", CFreedbQueryResult::kError, {}, 0, "", "not text"},
      {"overlong line", "211 x\r\nrock 1 " + std::string(2000, 'a') + "\r\n.\r\n", CFreedbQueryResult::kError, {}, 0,
       "", "longer than"},
      {"empty", "", CFreedbQueryResult::kError, {}, 0, "", "empty"},
  };
  // Each reply is written to a file, and the parsers read it from that path.
  kft::ReplyFiles files;
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    CFreedbQueryResult r(files.Write(c.reply).c_str());
    // The error text is printed on a failure so that a wrong status shows what the parser saw.
    EXPECT_EQ(r.m_nStatus, c.status) << r.ErrorText();
    ASSERT_EQ(r.GetCount(), int(c.categories.size()));
    for (int i = 0; i < r.GetCount(); ++i) EXPECT_EQ(r.GetEntry(i), c.categories[size_t(i)]);
    if (!c.categories.empty()) {
      EXPECT_EQ(r.GetDiscId(0), c.firstId);
      EXPECT_EQ(r.GetTitle(0), c.firstTitle);
    }
    // One past the last index yields nullptr, also when there are no matches at all.
    EXPECT_EQ(r.GetEntry(r.GetCount()), nullptr);
    if (!c.error.empty()) {
      EXPECT_NE(r.ErrorText().find(c.error), std::string::npos) << r.ErrorText();
    }
  }
}

// Forty 61-byte lines, each ending in a byte that takes two bytes in UTF-8, join into an error
// text of about 2,500 bytes. out must still hold it with its terminator, with no line end.
TEST(FreedbReply, ErrorTextIsBounded) {
  std::string reply = "500 error\r\n";
  for (int i = 0; i < 40; ++i) reply += std::string(60, char('a' + i % 26)) + "\xE9\r\n";
  kft::ReplyFiles files;
  CFreedbQueryResult r(files.Write(reply).c_str());
  char out[kErrorTextSize];
  EXPECT_EQ(r.GetErrorText(out), CFreedbQueryResult::kError);
  EXPECT_LE(std::strlen(out), kErrorTextSize - 1);
  EXPECT_EQ(std::string(out).find('\n'), std::string::npos);
  EXPECT_EQ(kelsettings::FitUtf8(out, std::strlen(out) + 1), std::strlen(out));  // not cut inside a character
}

// One xmcd entry body and the fields ParseXmcdReply must fill for a disc of three tracks. names
// and artists hold one string per track, empty where no tag set it.
struct XmcdCase {
  const char* name;
  std::string lines;  // after "210 rock 7a09e409 CD database entry follows"
  std::string artist, title, extended;
  std::vector<std::string> names;  // 3 tracks
  std::vector<std::string> artists;
};

TEST(FreedbReply, XmcdEntries) {
  // A repeated tag continues its value, joined exactly as written with no blank added. DTITLE
  // splits at its first " / ", else at its first '/', else it is all title, untrimmed. Tags match
  // in any case, and track numbers may have leading zeros; they are ignored when outside 0 to 2 or
  // not a number. Lines starting with '.', other than the lone '.', are data, not tags. EXTT lines
  // fill the track artists.
  const XmcdCase cases[] = {
      {"plain", "DTITLE=Artist / Title\nTTITLE0=One\nTTITLE1=Two\nTTITLE2=Three\nDYEAR=1999\n", "Artist", "Title", "",
       {"One", "Two", "Three"}, {"", "", ""}},
      {"continued lines join as written",
       "DTITLE=A Very Long Art\nDTITLE=ist Name / The Ti\nDTITLE=tle\nTTITLE1=Part one,\nTTITLE1= part two\n"
       "EXTD=Recorded \nEXTD=live\nEXTT2=Guest\nEXTT2= and friend\n",
       "A Very Long Artist Name", "The Title", "Recorded live", {"", "Part one, part two", ""},
       {"", "", "Guest and friend"}},
      {"slash first keeps the artist", "DTITLE=/Only Title\n", "", "Only Title", "", {"", "", ""}, {"", "", ""}},
      {"no slash: untrimmed title", "DTITLE= Just a title \n", "", " Just a title ", "", {"", "", ""}, {"", "", ""}},
      {"tags by their first letters, any case", "dtitle=x/y\nttitle0=lower\nTTITLE02=padded\nExTd=e\n", "x", "y", "e",
       {"lower", "", "padded"}, {"", "", ""}},
      {"numbers outside the disc are ignored", "TTITLE3=four\nTTITLE-1=neg\nTTITLEx=bad\nEXTT9=far\n", "", "", "",
       {"", "", ""}, {"", "", ""}},
      {"data lines that begin with '.'", "TTITLE0=One\n.hidden\n..\n. \nTTITLE2=Three\n", "", "", "",
       {"One", "", "Three"}, {"", "", ""}},
      {"Windows-1252 values", "DTITLE=\x93Q\x94 / \x85" "and\x99\nTTITLE1=\x80\x8A\n",
       "\xE2\x80\x9CQ\xE2\x80\x9D", "\xE2\x80\xA6" "and\xE2\x84\xA2", "", {"", "\xE2\x82\xAC\xC5\xA0", ""},
       {"", "", ""}},
      {"the spaced slash splits before an artist's own slash", "DTITLE=AC/DC / Back in Black\n", "AC/DC",
       "Back in Black", "", {"", "", ""}, {"", "", ""}},
      {"the first spaced slash splits", "DTITLE=A / B / C\n", "A", "B / C", "", {"", "", ""}, {"", "", ""}},
      {"without a spaced slash the first slash splits", "DTITLE=AC/DC/Back\n", "AC", "DC/Back", "", {"", "", ""},
       {"", "", ""}},
      {"escapes are decoded",
       "DTITLE=Tab\\tBand / Line\\nTitle\nTTITLE0=Back\\\\slash\nTTITLE1=\\x and \\\nEXTD=one\\ntwo\n"
       "EXTT2=\\t\\\\n\n",
       "Tab\tBand", "Line\nTitle", "one\ntwo", {"Back\\slash", "\\x and \\", ""}, {"", "", "\t\\n"}},
      {"an escape split between continued lines",
       "TTITLE0=a\\\nTTITLE0=nb\nDTITLE=x\\\nDTITLE=\\ / y\n", "x\\", "y", "", {"a\nb", "", ""}, {"", "", ""}},
      {"ISO 8859-1 values", "DTITLE=Bj\xF6rk / D\xE9" "but\nTTITLE0=Caf\xE9\n", "Bj\xC3\xB6rk", "D\xC3\xA9" "but", "",
       {"Caf\xC3\xA9", "", ""}, {"", "", ""}},
  };
  kft::ReplyFiles files;
  for (const XmcdCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets the same status line, two comment lines and the closing '.', so c.lines is
    // the entry body alone.
    const std::string reply = "210 rock 7a09e409 CD database entry follows\n# xmcd\n#\n" + c.lines + ".\n";
    TFreedbDisc d;
    std::string error;
    ASSERT_TRUE(ParseXmcdReply(files.Write(reply), 3, &d, &error)) << error;
    EXPECT_EQ(d.Artist, c.artist);
    EXPECT_EQ(d.Title, c.title);
    EXPECT_EQ(d.Extended, c.extended);
    EXPECT_EQ(d.TrackNames, c.names);
    EXPECT_EQ(d.TrackArtists, c.artists);
  }
}

// Ten TTITLE0 lines of 100 bytes (1,010 in UTF-8) and thirty EXTD lines (3,030 in UTF-8) overflow
// their fields. The track name must end between 501 and 511 bytes, not inside a character, and the
// extended text at 2,047 bytes at most.
TEST(FreedbReply, XmcdFieldsStayWithinTheirWidths) {
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += "TTITLE0=" + std::string(99, 'a') + "\xE9\n";  // 100 bytes, 101 in UTF-8
  for (int i = 0; i < 30; ++i) lines += "EXTD=" + std::string(99, 'b') + "\xE9\n";
  kft::ReplyFiles files;
  TFreedbDisc d;
  std::string error;
  ASSERT_TRUE(ParseXmcdReply(files.Write("210 x 1 e\n" + lines + ".\n"), 1, &d, &error)) << error;
  EXPECT_LE(d.TrackNames[0].size(), 511u);
  EXPECT_GT(d.TrackNames[0].size(), 500u);
  EXPECT_LE(d.Extended.size(), 2047u);
  EXPECT_EQ(d.TrackNames[0].size(), kelsettings::FitUtf8(d.TrackNames[0], d.TrackNames[0].size() + 1));
}

// A non-210 status gives its line and the following lines joined by blanks, without the '#'
// comment. A body without its closing '.', a NUL byte (kept in the string by the s suffix) and a 3
// MiB reply each fail as well.
TEST(FreedbReply, XmcdFailures) {
  const struct {
    std::string reply;
    std::string error;
  } cases[] = {
      {"401 rock 7a09e409 No such CD entry in database.\r\n# c\r\nmore\r\n",
       "401 rock 7a09e409 No such CD entry in database. more"},
      {"210 rock 7a09e409 entry\r\nDTITLE=A / B\r\nTTITLE0=cut", "closing"},
      {"210 rock 7a09e409 entry\r\nDTITLE=A\0B\r\n.\r\n"s, "not text"},
      {std::string(3u << 20, 'x'), "larger than"},
  };
  kft::ReplyFiles files;
  for (const auto& c : cases) {
    TFreedbDisc d;
    std::string error;
    EXPECT_FALSE(ParseXmcdReply(files.Write(c.reply), 2, &d, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// ---- lists ------------------------------------------------------------------

using FreedbLists = kft::ProfileTest;

// In a fresh installation's profile the categories are 11 built-in names from blues to soundtrack,
// and the server list is one entry on port 80; indexes past the end give nullptr.
TEST_F(FreedbLists, DefaultsOfAFreshInstallation) {
  CCategoryList categories;
  ASSERT_EQ(categories.GetCount(), 11);
  EXPECT_STREQ(categories.GetAt(0), "blues");
  EXPECT_STREQ(categories.GetAt(10), "soundtrack");
  EXPECT_EQ(categories.GetAt(11), nullptr);
  CServerList servers;
  ASSERT_EQ(servers.GetCount(), 1);
  EXPECT_EQ(servers.GetPort(0), 80);
  EXPECT_STREQ(servers.GetPath(0), "/~cddb/cddb.cgi");
  EXPECT_EQ(servers.GetName(1), nullptr);
}

// A good lscat reply replaces the list with the first word of each line, as UTF-8, and leaving the
// scope stores it. Each new list in the failure loop loads those five, and a failed parse must
// leave them untouched.
TEST_F(FreedbLists, LscatReplaceTheListAndAreStored) {
  kft::ReplyFiles files;
  char error[kErrorTextSize];
  {
    CCategoryList list;
    ASSERT_TRUE(list.ParseLscat(
        files.Write("210 OK, category list follows\r\nfolk\r\njazz\r\nrock  extra\r\nn\xE9w\r\nsoundtrack\r\n.\r\n").c_str(),
        error))
        << error;
    ASSERT_EQ(list.GetCount(), 5);
    EXPECT_STREQ(list.GetAt(2), "rock");
    EXPECT_STREQ(list.GetAt(3), "n\xC3\xA9w");
  }  // saved
  // A status error, a list without its closing '.', and a web page, each paired with a piece of
  // its error text.
  const struct {
    std::string reply;
    std::string error;
  } failures[] = {{"500 Internal error\r\n", "500 Internal error"},
                  {"210 list\r\nblues\r\n", "closing"},
                  {"<html>Bad Gateway</html>\r\n", "<html>"}};
  for (const auto& f : failures) {
    CCategoryList list;
    EXPECT_FALSE(list.ParseLscat(files.Write(f.reply).c_str(), error));
    EXPECT_NE(std::string(error).find(f.error), std::string::npos) << error;
    ASSERT_EQ(list.GetCount(), 5);  // the stored list again
    EXPECT_STREQ(list.GetAt(0), "folk");
  }
}

// A reply that lists nothing leaves the list empty; it is stored with count
// 0, which the next load turns into the defaults.
TEST_F(FreedbLists, ListsRepliedEmptyComeBackAsTheDefaults) {
  kft::ReplyFiles files;
  char error[kErrorTextSize];
  {
    CCategoryList categories;
    CServerList servers;
    ASSERT_TRUE(categories.ParseLscat(files.Write("210 OK, category list follows\r\n.\r\n").c_str(), error)) << error;
    // The sites reply lists only a cddbp server, so no HTTP server is kept and this list ends up
    // empty too.
    ASSERT_TRUE(servers.ParseSites(
        files.Write("210 OK, site information follows\r\nfreedb.example cddbp 8880 - N0 W0 x\r\n.\r\n").c_str(), error))
        << error;
    EXPECT_EQ(categories.GetCount(), 0);
    EXPECT_EQ(servers.GetCount(), 0);
  }  // saved
  EXPECT_EQ(kelprofile::GetProfileInt("Info", "CategoryCount", -1), 0);
  EXPECT_EQ(kelprofile::GetProfileInt("Info", "CDDBServerCount", -1), 0);
  CCategoryList categories;
  CServerList servers;
  EXPECT_EQ(categories.GetCount(), 11);
  ASSERT_EQ(servers.GetCount(), 1);
  EXPECT_EQ(servers.GetPort(0), 80);
}

// A negative count is an empty list, stored back with count 0.
TEST_F(FreedbLists, ANegativeCountGivesAnEmptyList) {
  kelprofile::WriteProfileInt("Info", "CategoryCount", -1);
  kelprofile::WriteProfileInt("Info", "CDDBServerCount", -3);
  {
    CCategoryList categories;
    CServerList servers;
    EXPECT_EQ(categories.GetCount(), 0);
    EXPECT_EQ(servers.GetCount(), 0);
  }
  EXPECT_EQ(kelprofile::GetProfileInt("Info", "CategoryCount", -1), 0);
}

// Only lines whose protocol is http, in any case, are kept, with host, port and path taken from
// their columns in that order.
TEST_F(FreedbLists, SitesKeepOnlyHttpServers) {
  kft::ReplyFiles files;
  char error[kErrorTextSize];
  const std::string reply =
      "210 OK, site information follows (until terminating `.')\r\n"
      "freedb.example cddbp 8880 - N000.00 W000.00 Random server\r\n"
      "freedb.example http 80 /~cddb/cddb.cgi N000.00 W000.00 Random server\r\n"
      "mirror.example HTTP 8080 /cgi-bin/cddb.cgi N000.00 W000.00 Mirror\r\n"
      ".\r\n";
  {
    CServerList list;
    ASSERT_TRUE(list.ParseSites(files.Write(reply).c_str(), error)) << error;
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetName(0), "freedb.example");
    EXPECT_EQ(list.GetPort(0), 80);
    EXPECT_STREQ(list.GetPath(1), "/cgi-bin/cddb.cgi");
    EXPECT_EQ(list.GetPort(1), 8080);
  }
  // A status error, a port of 99999, a line without a path, and a list without its closing '.'.
  // Each must fail with some error text and leave the two stored servers in place.
  const std::string failures[] = {"500 error\r\n", "210 OK\r\nhost http 99999 /p x\r\n.\r\n",
                                  "210 OK\r\nhost http 80\r\n.\r\n", "210 OK\r\nhost http 80 /p\r\n"};
  for (const std::string& f : failures) {
    CServerList list;
    EXPECT_FALSE(list.ParseSites(files.Write(f).c_str(), error)) << f;
    EXPECT_STRNE(error, "");
    ASSERT_EQ(list.GetCount(), 2) << f;
    EXPECT_EQ(list.GetPort(1), 8080);
  }
}

}  // namespace
