// The lookup of the disc-information object against the test CDDB server:
// query, match choice, read, and what the user is told.
#include <gtest/gtest.h>

#include "discinfo/cdinfo.h"
#include "discinfo/freedbhost.h"
#include "discinfo/freedblookup.h"
#include "tests/freedb/freedb_fixture.h"
#include "tests/freedb/testserver.h"
#include "tests/support/english_text.h"

namespace {

using namespace keldisc;

// The query with '+' in place of spaces. The check at the end of OutcomesOfAQuery shows the server
// receiving it with spaces.
const char kQuery[] = "cddb+query+7A09E409+3+150+20000+40000+600";
// A complete read reply. TTITLE1 is split over two lines that must be joined, and DTITLE carries a
// non-ASCII byte that ReadTakesTheEntryOver expects stored as two bytes.
const char kEntry[] =
    "210 rock 7a09e409 CD database entry follows (until terminating `.')\r\n"
    "# xmcd\r\n#\r\nDISCID=7a09e409\r\nDTITLE=Bj\xF6rk / Post\r\nDYEAR=1995\r\n"
    "TTITLE0=Army of Me\r\nTTITLE1=Hyper-\r\nTTITLE1=ballad\r\nEXTD=Second album\r\nEXTT0=single\r\n.\r\n";

// A disc object of three tracks with names from an earlier source.
struct Disc {
  CCDInfo info{nullptr};
  // Gives the disc three tracks named "Old01" to "Old03" and clears m_bModified, so Unchanged can
  // tell whether a lookup wrote anything.
  Disc() {
    info.m_nTracks = info.m_nAudioTracks = 3;
    info.CreateDefaultNames("Old");
    kelsettings::CopyTextField(info.m_szArtist, "Old Artist");
    info.m_bModified = FALSE;
  }
  // A lookup that stores nothing leaves the first track name, the artist and the modified flag as
  // the constructor set them.
  bool Unchanged() const {
    return std::string(info.GetTrackName(0)) == "Old01" && std::string(info.m_szArtist) == "Old Artist" &&
           !info.m_bModified;
  }
};

class FreedbLookup : public ::testing::Test {
 protected:
  // Points the settings at this fixture's server and installs callbacks that record instead of
  // showing anything. SelectMatch records the prompt and the number of matches, then returns
  // answer_.
  void SetUp() override {
    settings_ = kft::ServerSettings(server_.Port());
    TFreedbUi ui;
    ui.Settings = &settings_;
    ui.LoadString = [](UINT id) { return kelt::EnglishText(id); };
    ui.MessageBox = [this](const std::string& t) { boxes_.push_back(t); };
    ui.LogLine = [this](CCDInfo&, const std::string& t) { lines_.push_back(t); };
    ui.SelectMatch = [this](CCDInfo&, CFreedbQueryResult& r, UINT prompt) {
      prompts_.push_back(prompt);
      matches_ = r.GetCount();
      return answer_;
    };
    InstallFreedbClient(std::move(ui));
  }
  // Removing the client lets the next test, or a test body, install a fresh one.
  void TearDown() override { RemoveFreedbClient(); }

  bool Said(const std::vector<std::string>& texts, const std::string& part) const {
    for (const std::string& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  // The server's command log keeps everything sent since it started. This keeps only the read
  // commands, and it grows across the cases of one test.
  std::vector<std::string> Reads() const {
    std::vector<std::string> out;
    for (const std::string& c : server_.Commands())
      if (c.compare(0, 9, "cddb read") == 0) out.push_back(c);
    return out;
  }

  // One server serves the whole test. Set replaces the reply to a command between cases.
  kft::CddbServer server_;
  TSettings settings_;
  std::vector<std::string> boxes_, lines_;
  std::vector<UINT> prompts_;
  // The answer of the Select CD dialog: the index of a match, or -1 to cancel, as the "inexact,
  // cancelled" case uses.
  int answer_ = 0;
  int matches_ = 0;
};

TEST_F(FreedbLookup, OutcomesOfAQuery) {
  const std::string several = "rock 7a09e409 A / B\r\nmisc 7a09e40a C / D\r\n.\r\n";
  const struct Case {
    const char* name;
    std::string query;      // reply to the query
    std::string readReply;  // reply to every read
    int answer;             // of the Select CD dialog
    BOOL unattended;
    int batchMode;
    BOOL result;
    BOOL failed;
    std::string read;  // the read command sent, "" for none
    std::vector<UINT> prompts;
    std::string box;  // part of the one message box, "" for none
  } cases[] = {
      {"no match", "202 No match for disc ID 7a09e409.\r\n", kEntry, 0, 0, 1, 0, 0, "", {}, "No entry found"},
      {"exact match", "200 rock 7a09e409 Bj\xF6rk / Post\r\n", kEntry, 0, 0, 1, 1, 0, "cddb read rock 7A09E409", {},
       ""},
      {"several exact, second chosen", "210 exact\r\n" + several, kEntry, 1, 0, 1, 1, 0, "cddb read misc 7A09E40A",
       {IDS_FREEDB_MULTIPLE}, ""},
      {"inexact, cancelled", "211 inexact\r\n" + several, kEntry, -1, 0, 1, 0, 0, "", {IDS_FREEDB_FUZZY}, ""},
      {"unattended, batch mode 2 takes the first", "211 inexact\r\n" + several, kEntry, 1, 1, 2, 1, 0,
       "cddb read rock 7A09E409", {}, ""},
      {"unattended, batch mode 3 ignores the disc", "211 inexact\r\n" + several, kEntry, 0, 1, 3, 0, 0, "", {}, ""},
      {"unattended, batch mode 1 asks", "210 exact\r\n" + several, kEntry, 0, 1, 1, 1, 0, "cddb read rock 7A09E409",
       {IDS_FREEDB_MULTIPLE}, ""},
      {"server error", "500 Command syntax error\r\n", kEntry, 0, 0, 1, 0, 1, "", {},
       "freedb Server reports error: '500 Command syntax error'"},
      {"web server page", "<html><body>Not Found</body></html>\r\n", kEntry, 0, 0, 1, 0, 1, "", {}, "<html>"},
      {"cut short", "210 exact\r\nrock 7a09e409 A / B\r\n", kEntry, 0, 0, 1, 0, 1, "", {}, "closing"},
      {"read error", "200 rock 7a09e409 A / B\r\n", "401 rock 7a09e409 No such CD entry in database.\r\n", 0, 0, 1, 0,
       1, "cddb read rock 7A09E409", {}, "'401 rock 7a09e409 No such CD entry in database.'"},
      {"read cut short", "200 rock 7a09e409 A / B\r\n", "210 rock 7a09e409 entry\r\nDTITLE=X / Y\r\nTTITLE0=Z", 0, 0,
       1, 0, 1, "cddb read rock 7A09E409", {}, "closing"},
      {"read not text", "200 rock 7a09e409 A / B\r\n", std::string("210 rock 7a09e409 e\r\nTTITLE0=\x02\r\n.\r\n"), 0,
       0, 1, 0, 1, "cddb read rock 7A09E409", {}, "not text"},
  };
  // The read log spans all cases, so each case compares against the count left by the one before.
  size_t readsBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Set("cddb query", c.query);
    server_.Set("cddb read", c.readReply);
    answer_ = c.answer;
    // The cases show that batch mode 2 takes the first match and batch mode 3 ignores the disc.
    // Batch mode 1 asks even when the lookup runs unattended.
    settings_.CDDBBatchMode = c.batchMode;
    boxes_.clear();
    prompts_.clear();
    Disc disc;
    disc.info.m_bUnattended = c.unattended;
    // Taken before the lookup and compared after it, to show the reply files are deleted for every
    // outcome.
    const std::vector<std::string> tempBefore = kft::KelTempFiles();

    EXPECT_EQ(disc.info.QueryFreedb(kQuery), c.result);
    EXPECT_EQ(disc.info.m_bQueryFailed, c.failed);
    const std::vector<std::string> reads = Reads();
    if (c.read.empty()) {
      EXPECT_EQ(reads.size(), readsBefore);
    } else {
      ASSERT_EQ(reads.size(), readsBefore + 1);
      // The read names the chosen match's category and an upper-case ID. For example, choosing the
      // second match gives "misc 7A09E40A".
      EXPECT_EQ(reads.back(), c.read);
    }
    readsBefore = reads.size();
    EXPECT_EQ(prompts_, c.prompts);
    if (c.box.empty()) {
      EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    } else {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_NE(boxes_[0].find(c.box), std::string::npos) << boxes_[0];
    }
    if (!c.result) {
      EXPECT_TRUE(disc.Unchanged());  // nothing stored
    }
    EXPECT_TRUE(lines_.empty());                   // no access window: no log lines
    EXPECT_EQ(kft::KelTempFiles(), tempBefore);    // reply files deleted
  }
  // The first command ever sent is the first case's query, with each '+' turned into a space.
  EXPECT_EQ(server_.Commands().at(0), "cddb query 7A09E409 3 150 20000 40000 600");
}

// The artist and title come from DTITLE split at " / ". The two TTITLE1 lines are joined, EXTT0
// becomes track 0's artist, and the third track, which has no name, gets a default name instead of
// "Old03".
TEST_F(FreedbLookup, ReadTakesTheEntryOver) {
  server_.Set("cddb query", "200 rock 7a09e409 Bj\xF6rk / Post\r\n");
  server_.Set("cddb read", kEntry);
  Disc disc;
  ASSERT_TRUE(disc.info.QueryFreedb(kQuery));
  const CCDInfo& i = disc.info;
  EXPECT_STREQ(i.m_szCategory, "rock");
  EXPECT_STREQ(i.m_szArtist, "Bj\xC3\xB6rk");
  EXPECT_STREQ(i.m_szTitle, "Post");
  EXPECT_STREQ(i.m_szExtended, "Second album");
  EXPECT_STREQ(i.GetTrackName(0), "Army of Me");
  EXPECT_STREQ(i.GetTrackName(1), "Hyper-ballad");
  EXPECT_STREQ(i.GetTrackName(2), "Track03");  // unnamed: the default name
  EXPECT_STREQ(i.GetTrackArtist(0), "single");
  EXPECT_TRUE(i.m_bModified);
  EXPECT_FALSE(i.m_bQueryFailed);
}

// A non-null access window sends the messages to LogLine in order, and MessageBox is never used.
// Here the read error ends the lookup after three progress lines.
TEST_F(FreedbLookup, AccessWindowGetsTheLines) {
  server_.Set("cddb query", "210 exact\r\nrock 7a09e409 A / B\r\nmisc 7a09e40a C / D\r\n.\r\n");
  server_.Set("cddb read", "500 Server busy\r\n");
  int window = 0;
  Disc disc;
  disc.info.m_pAccessDlg = reinterpret_cast<CFreedbAccessDlg*>(&window);  // only compared with null
  EXPECT_FALSE(disc.info.QueryFreedb(kQuery));
  const std::vector<std::string> expected = {
      "Connecting to '127.0.0.1'", "Multiple exact matches found for ID 7A09E409",
      "Reading data for CD with ID 7A09E409 from category rock", "freedb Server reports error: '500 Server busy'"};
  EXPECT_EQ(lines_, expected);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(disc.Unchanged());
}

// Closing the access window while a request waits for a server that sends
// nothing cancels the lookup at once, at the query and at the read: the
// window says so, the disc keeps its names, nothing counts as failed, and
// the reply files are gone.
TEST_F(FreedbLookup, ClosingTheAccessWindowCancelsAStalledRequest) {
  // Runs twice: once with the query stalling, and once with the query answered and the read
  // stalling.
  for (const bool atRead : {false, true}) {
    SCOPED_TRACE(atRead ? "at the read" : "at the query");
    kft::TestHttpServer stalling([&](const kft::HttpRequest& r) {
      if (atRead && r.Target.find("cmd=cddb+query") != std::string::npos)
        return kft::HttpAction{kft::HttpReply(200, "200 rock 7a09e409 A / B\r\n")};
      return kft::HttpAction{"", true};
    });
    settings_.DefaultCDDBPort = stalling.Port();
    bool closed = false;
    TFreedbUi ui;
    ui.Settings = &settings_;
    ui.LoadString = [](UINT id) { return kelt::EnglishText(id); };
    ui.MessageBox = [this](const std::string& t) { boxes_.push_back(t); };
    ui.LogLine = [this](CCDInfo&, const std::string& t) { lines_.push_back(t); };
    // The user closes the window once the stalled request has reached the server.
    ui.Cancelled = [&](CCDInfo&) { return closed = closed || stalling.Requests().size() == (atRead ? 2u : 1u); };
    InstallFreedbClient(std::move(ui));
    lines_.clear();
    Disc disc;
    int window = 0;
    disc.info.m_pAccessDlg = reinterpret_cast<CFreedbAccessDlg*>(&window);  // only compared with null
    const std::vector<std::string> tempBefore = kft::KelTempFiles();
    EXPECT_FALSE(disc.info.QueryFreedb(kQuery));
    EXPECT_TRUE(disc.info.m_bQueryCancelled);
    EXPECT_FALSE(disc.info.m_bQueryFailed);
    EXPECT_TRUE(disc.info.OutcomeWaitsForUser());
    // When the read stalls, only the query was served. A served count of 0 for the stalled request
    // shows the client ended the wait, not the server.
    EXPECT_EQ(stalling.Served(), atRead ? 1 : 0) << "the wait ended with the server's own end";
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.back(), "The lookup was cancelled; the disc's names are left as they were.");
    EXPECT_TRUE(disc.Unchanged());
    EXPECT_TRUE(boxes_.empty());
    stalling.Release();
    EXPECT_EQ(kft::KelTempFiles(), tempBefore);
  }
}

// The outcomes that stay in the access window until the user closes it: a
// failure and no entry; a success closes by itself.
TEST_F(FreedbLookup, NoEntryAndFailuresWaitForTheUserASuccessDoesNot) {
  // A missing entry or a failure must wait for the user, while a success closes by itself.
  const struct {
    const char* query;
    bool waits;
  } cases[] = {{"202 No match for disc ID 7a09e409.\r\n", true},
               {"500 Command syntax error\r\n", true},
               {"200 rock 7a09e409 A / B\r\n", false}};
  server_.Set("cddb read", kEntry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    server_.Set("cddb query", c.query);
    Disc disc;
    disc.info.QueryFreedb(kQuery);
    // Comparing with FALSE turns the BOOL into a bool before it is compared with waits.
    EXPECT_EQ(disc.info.OutcomeWaitsForUser() != FALSE, c.waits);
    EXPECT_FALSE(disc.info.m_bQueryCancelled);
  }
}

// A client that brings no texts of its own is told the English ones.
TEST_F(FreedbLookup, AClientWithoutTextsOfItsOwnIsToldTheEnglishOnes) {
  // No LoadString is set here, so the texts must come from the English table.
  TFreedbUi ui;
  ui.Settings = &settings_;
  ui.MessageBox = [this](const std::string& t) { boxes_.push_back(t); };
  InstallFreedbClient(std::move(ui));
  const struct {
    const char* reply;
    const char* box;
  } cases[] = {
      {"202 No match for disc ID 7a09e409.\r\n", "No entry found"},
      {"500 Command syntax error\r\n", "freedb Server reports error: '500 Command syntax error'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.Set("cddb query", c.reply);
    boxes_.clear();
    Disc disc;
    EXPECT_FALSE(disc.info.QueryFreedb(kQuery));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find(c.box), std::string::npos) << boxes_[0];
  }
}

// Nothing answers on port 1, so the lookup fails. The single box starts with the connection-error
// prefix and the disc stays as it was.
TEST_F(FreedbLookup, ConnectionFailure) {
  settings_.DefaultCDDBPort = 1;
  Disc disc;
  EXPECT_FALSE(disc.info.QueryFreedb(kQuery));
  EXPECT_TRUE(disc.info.m_bQueryFailed);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].rfind("Error connecting to server: ", 0), 0u) << boxes_[0];
  EXPECT_TRUE(disc.Unchanged());
}

// Proxy mode 3 with authentication sends both the query and the read through the named proxy,
// which counts two forwarded requests.
TEST_F(FreedbLookup, ThroughAnAuthenticatingProxy) {
  server_.Set("cddb query", "200 rock 7a09e409 A / B\r\n");
  server_.Set("cddb read", kEntry);
  kft::TestProxy proxy("user", "pa55word");
  settings_.UseHTTPProxy = 3;
  kelsettings::CopyTextField(settings_.ProxyName, "127.0.0.1");
  settings_.ProxyPort = proxy.Port();
  settings_.ProxyAuthentification = 1;
  kelsettings::CopyTextField(settings_.ProxyUserName, "user");
  kelsettings::CopyTextField(settings_.ProxyPassword, "pa55word");
  Disc disc;
  EXPECT_TRUE(disc.info.QueryFreedb(kQuery));
  EXPECT_EQ(proxy.Forwarded(), 2);  // query and read
  EXPECT_STREQ(disc.info.GetTrackName(0), "Army of Me");

  // With a wrong password, the box names the proxy and does not contain the password.
  kelsettings::CopyTextField(settings_.ProxyPassword, "not-the-password");
  Disc other;
  EXPECT_FALSE(other.info.QueryFreedb(kQuery));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].find("not-the-password"), std::string::npos);
  EXPECT_NE(boxes_[0].find("proxy"), std::string::npos) << boxes_[0];
}

// Installing the client registers the host, so a lookup through GetFreedbHost reaches the server.
// RemoveFreedbClient clears the host again.
TEST_F(FreedbLookup, InstalledAsTheFreedbHost) {
  server_.Set("cddb query", "202 No match\r\n");
  ASSERT_NE(GetFreedbHost(), nullptr);
  Disc disc;
  EXPECT_FALSE(GetFreedbHost()->QueryFreedb(disc.info, kQuery));
  EXPECT_EQ(server_.Commands().size(), 1u);
  RemoveFreedbClient();
  EXPECT_EQ(GetFreedbHost(), nullptr);
}

// Arguments are inserted as literal text, so a "%s" inside an argument stays as it is. Missing
// arguments become empty, %08X takes its text as given, and "%%" becomes "%", as "one   100%"
// shows.
TEST(FreedbText, FillTextTakesArgumentsAsText) {
  EXPECT_EQ(FillText("Connecting to '%s'", {"a%sb"}), "Connecting to 'a%sb'");
  EXPECT_EQ(FillText("ID %08X from %s", {"0000ABCD", "rock"}), "ID 0000ABCD from rock");
  EXPECT_EQ(FillText("%s %s %d 100%%", {"one"}), "one   100%");
}

}  // namespace

namespace {

using ListsFromTheServer = kft::ProfileTest;

// FreedbRequest writes the server's reply to the file path it is given, and the parsers then read
// that file. Of the two sites lines, only one server is kept.
TEST_F(ListsFromTheServer, LscatAndSites) {
  kft::CddbServer server;
  server.Set("cddb lscat", "210 OK, category list follows\r\nblues\r\nrock\r\n.\r\n");
  server.Set("sites", "210 OK\r\nh.example cddbp 8880 - N0 W0 x\r\nh.example http 80 /~cddb/cddb.cgi N0 W0 x\r\n.\r\n");
  const TSettings s = kft::ServerSettings(server.Port());
  kft::ReplyFiles files;
  // An empty file whose path is reused for both requests, so the second request replaces the first
  // reply.
  const std::string reply = files.Write("");
  char error[keldisc::kErrorTextSize];

  ASSERT_TRUE(keldisc::FreedbRequest(s, "cddb+lscat", reply.c_str(), error)) << error;
  CCategoryList categories;
  ASSERT_TRUE(categories.ParseLscat(reply.c_str(), error)) << error;
  ASSERT_EQ(categories.GetCount(), 2);
  EXPECT_STREQ(categories.GetAt(1), "rock");

  ASSERT_TRUE(keldisc::FreedbRequest(s, "sites", reply.c_str(), error)) << error;
  CServerList servers;
  ASSERT_TRUE(servers.ParseSites(reply.c_str(), error)) << error;
  ASSERT_EQ(servers.GetCount(), 1);
  EXPECT_STREQ(servers.GetName(0), "h.example");
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"cddb lscat", "sites"}));
}

}  // namespace
