// The update check end to end: the request to the update server on
// 127.0.0.1, the reply's rules, the messages, the opened address, the
// temporary file, the automatic trigger and its interval.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "app/updatecheck.h"
#include "app/winkel32doc.h"
#include "settings/settings.h"
#include "tests/ui/answer_boxes.h"
#include "copy/copyhost.h"
#include "platform/inet/inet.h"
#include "platform/os/kelos.h"
#include "platform/os/shellexec.h"
#include "platform/ui/cmdtarget.h"
#include "resources/resource.h"
#include "tests/app_shell/shell_fixture.h"
#include "tests/freedb/testserver.h"
#include "tests/ui/ui_fixture.h"

namespace {

using uitest::Answering;
using uitest::ShownBox;

// The program's own version is 1.0.0.0.
constexpr const char* kOwnMS = "65536";
constexpr const char* kOwnLS = "0";

// The body the server sends: an [Update] section with the two version halves as decimal text, CRLF
// line ends, and any extra key lines from more appended.
std::string Reply(const std::string& ms, const std::string& ls, const std::string& more = "") {
  return "[Update]\r\nVersionInfoMS=" + ms + "\r\nVersionInfoLS=" + ls + "\r\n" + more;
}

// Lists entries of TMPDIR, or /tmp when it is unset, whose names start with kel; rfind at position
// 0 is a prefix test. The tests expect a check to leave none behind.
std::vector<std::string> TempFiles() {
  std::vector<std::string> out;
  const char* tmp = std::getenv("TMPDIR");
  if (DIR* d = opendir(tmp ? tmp : "/tmp")) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("kel", 0) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Starts the shell and points the update check at server_ on the loopback address; the port comes
// from DefaultCDDBPort, which the unreachable-server test relies on by changing only that.
class UpdateCheck : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    ASSERT_TRUE(Start("NOTEST"));
    app_->m_settings.DefaultCDDBPort = server_.Port();
    app_->m_settings.UseHTTPProxy = 1;  // direct, whatever the environment names
    SetUpdateServerForTests("127.0.0.1");
    // Opened addresses are recorded, not launched; the lock guards opened_, which Opened() reads
    // under the same mutex.
    kelos::SetOpenAddressHookForTests([this](const std::string& a) {
      std::lock_guard<std::mutex> lock(lock_);
      opened_.push_back(a);
    });
  }
  void TearDown() override {
    // Every test hook is reset, so later tests see the normal server, clock and opener.
    kelos::SetOpenAddressHookForTests(nullptr);
    SetUpdateServerForTests("");
    SetUpdateClockForTests(nullptr);
    Shell::TearDown();
  }

  // Changes what server_ answers; its handler reads status_ and body_ under lock_, so it sees both
  // new values or neither.
  void Serve(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(lock_);
    status_ = status;
    body_ = body;
  }
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> lock(lock_);
    return opened_;
  }
  // The check as the menu runs it (silent: as the automatic trigger runs it).
  std::vector<ShownBox> Check(QMessageBox::StandardButton answer, bool silent = false) {
    // The flag is set before the call, as the automatic trigger sets it; each case expects it back
    // at 0 afterwards. Answering answers every box with answer and returns what they showed.
    app_->m_bSilentUpdateCheck.store(silent ? 1 : 0);
    return Answering(answer, [&] { app_->OnCheckForUpdates(); });
  }

  std::mutex lock_;
  int status_ = 200;
  std::string body_;
  std::vector<std::string> opened_;
  // Declared after the fields its handler reads, so lock_, status_ and body_ are built before the
  // server can call it and are destroyed only after it.
  kft::TestHttpServer server_{[this](const kft::HttpRequest&) {
    std::lock_guard<std::mutex> lock(lock_);
    return kft::HttpAction{kft::HttpReply(status_, body_)};
  }};
};

TEST_F(UpdateCheck, AsksTheUpdateServerForTheCurrentVersion) {
  Serve(200, Reply(kOwnMS, kOwnLS));
  Check(QMessageBox::Ok);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Target, "/updates/CurrentVersion");
}

struct ReplyCase {
  const char* name;
  int status;
  std::string body;
  bool silent;
  QMessageBox::StandardButton answer;
  // What shows: "" no box; else a text that the one box holds.
  std::string boxHolds;
  QMessageBox::Icon icon;
  std::vector<std::string> opened;
  // True when LastUpdate ends as the clock's time, false when it keeps its earlier value.
  bool lastUpdateSet;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class UpdateReplies : public UpdateCheck, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UpdateReplies, ShowWhatTheReplySays) {
  const ReplyCase& c = GetParam();
  Serve(c.status, c.body);
  // 12345 is an arbitrary earlier value, so an untouched LastUpdate can be told from one the check
  // wrote.
  app_->m_settings.LastUpdate = 12345;
  // A fixed clock makes the value written to LastUpdate predictable.
  SetUpdateClockForTests([] { return time_t(1700000000); });
  const std::vector<ShownBox> boxes = Check(c.answer, c.silent);
  if (c.boxHolds.empty()) {
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(c.boxHolds), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].icon, c.icon);
    // The text is shown as plain text, so a name from the server is never taken as markup.
    EXPECT_EQ(boxes[0].format, Qt::PlainText);
  }
  EXPECT_EQ(Opened(), c.opened);
  EXPECT_EQ(+app_->m_settings.LastUpdate, c.lastUpdateSet ? 1700000000 : 12345);
  EXPECT_EQ(app_->m_bSilentUpdateCheck.load(), 0);
  EXPECT_TRUE(TempFiles().empty()) << TempFiles().front();
}

// The head of the box for a newer release; cases append the shown name and, where they test it,
// the start of the question.
const std::string k412Head = "A newer program release is available!\nYour version: 1.0.0.0\nNew Version available:";

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateReplies,
    ::testing::Values(
        ReplyCase{"EqualFromTheMenu", 200, Reply(kOwnMS, kOwnLS), false, QMessageBox::Ok,
                  "Currently no update for WinKel32 available.", QMessageBox::Information, {}, true},
        ReplyCase{"EqualSilent", 200, Reply(kOwnMS, kOwnLS), true, QMessageBox::Ok, "", QMessageBox::NoIcon, {}, true},
        ReplyCase{"OtherLSYes", 200, Reply(kOwnMS, "1", "NewVersion=1.0.0.1\r\nURL=http://dl.example.invalid/x\r\n"),
                  false, QMessageBox::Yes, k412Head + "1.0.0.1\n\nDo you want", QMessageBox::Warning,
                  {"http://dl.example.invalid/x"}, true},
        ReplyCase{"OtherLSNo", 200, Reply(kOwnMS, "1", "URL=http://dl.example.invalid/x\r\n"), false, QMessageBox::No,
                  k412Head, QMessageBox::Warning, {}, true},
        // An older release on the server is nothing to download.
        ReplyCase{"OlderFromTheMenu", 200, Reply("1", "0"), false, QMessageBox::Yes,
                  "Currently no update for WinKel32 available.", QMessageBox::Information, {}, true},
        ReplyCase{"OlderSilent", 200, Reply("1", "0"), true, QMessageBox::Yes, "", QMessageBox::NoIcon, {}, true},
        ReplyCase{"OlderLS", 200, Reply("65535", "4294967295"), false, QMessageBox::Yes, "Currently no update",
                  QMessageBox::Information, {}, true},
        ReplyCase{"NoNewVersion", 200, Reply("131072", "0"), false, QMessageBox::No, k412Head + "(unknown)\n",
                  QMessageBox::Warning, {}, true},
        ReplyCase{"NoURLOpensTheHomePage", 200, Reply("131072", "0"), false, QMessageBox::Yes, k412Head,
                  QMessageBox::Warning, {"http://www.winkel32.invalid/"}, true},
        ReplyCase{"ErrorPage", 404, "<html><body>Not Found</body></html>", false, QMessageBox::Ok, "",
                  QMessageBox::NoIcon, {}, false},
        ReplyCase{"ErrorPageWithTheKeys", 500, "<html>VersionInfoMS=2</html>", false, QMessageBox::Ok, "",
                  QMessageBox::NoIcon, {}, false},
        ReplyCase{"MSMissing", 200, "[Update]\r\nVersionInfoLS=1\r\n", false, QMessageBox::Ok, "", QMessageBox::NoIcon,
                  {}, false},
        ReplyCase{"MSZero", 200, Reply("0", "5"), false, QMessageBox::Ok, "", QMessageBox::NoIcon, {}, false},
        ReplyCase{"MSNegative", 200, Reply("-65536", "0"), false, QMessageBox::Ok, "", QMessageBox::NoIcon, {}, false},
        ReplyCase{"MSNotANumber", 200, Reply("abc", "0"), false, QMessageBox::Ok, "", QMessageBox::NoIcon, {}, false},
        ReplyCase{"MSWithTrailingText", 200, Reply("65536abc", "0"), false, QMessageBox::Ok, "", QMessageBox::NoIcon,
                  {}, false},
        ReplyCase{"MSAbove32Bits", 200, Reply("4294967296", "0"), false, QMessageBox::Ok, "", QMessageBox::NoIcon, {},
                  false},
        ReplyCase{"MSLargest", 200, Reply("4294967295", "4294967295"), false, QMessageBox::No, k412Head,
                  QMessageBox::Warning, {}, true},
        ReplyCase{"LSNotANumber", 200, Reply(kOwnMS, "1x"), false, QMessageBox::Ok, "", QMessageBox::NoIcon, {}, false},
        ReplyCase{"LSAbove32Bits", 200, Reply(kOwnMS, "99999999999"), false, QMessageBox::Ok, "", QMessageBox::NoIcon,
                  {}, false},
        ReplyCase{"LSMissingCountsAsZero", 200, "[Update]\r\nVersionInfoMS=65536\r\n", false, QMessageBox::Ok,
                  "Currently no update", QMessageBox::Information, {}, true},
        ReplyCase{"OtherSection", 200, "[Release]\r\nVersionInfoMS=2\r\n", false, QMessageBox::Ok, "",
                  QMessageBox::NoIcon, {}, false},
        ReplyCase{"NameIsNoFormat", 200, Reply("131072", "0", "NewVersion=%s%n%d<b>2</b>\r\n"), false, QMessageBox::No,
                  k412Head + "%s%n%d<b>2</b>\n\nDo you want", QMessageBox::Warning, {}, true},
        ReplyCase{"NameLosesControlCharacters", 200, Reply("131072", "0", "NewVersion=2.0\x07\x1b[31m\tbeta\r\n"),
                  false, QMessageBox::No, k412Head + "2.0[31mbeta\n", QMessageBox::Warning, {}, true}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateCheck, AnOversizeNameIsCutAndAnOversizeReplyEndsSilently) {
  const std::string longName(5000, 'v');
  Serve(200, Reply("131072", "0", "NewVersion=" + longName + "\r\n"));
  auto boxes = Check(QMessageBox::No);
  ASSERT_EQ(boxes.size(), 1u);
  // at points just past the ten characters of available:, and the name runs from there to the next
  // line break.
  const size_t at = boxes[0].text.find("available:") + 10;
  const size_t end = boxes[0].text.find('\n', at);
  // The 5000-character name is cut to exactly kMaxNewVersion characters.
  EXPECT_EQ(end - at, kMaxNewVersion);

  // A body above the HTTP layer's limit is a failed fetch: the user who
  // asked is told why; an automatic check shows nothing.
  Serve(200, Reply("131072", "0", std::string(3 << 20, '#')));
  // 3 << 20 bytes of filler is three mebibytes.
  boxes = Check(QMessageBox::No);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("larger than"), std::string::npos) << boxes[0].text;
  // The same failure in a silent check shows no box, and neither run leaves a temporary file.
  EXPECT_TRUE(Check(QMessageBox::No, /*silent=*/true).empty());
  EXPECT_TRUE(TempFiles().empty());
}

// A server that cannot be reached: a check from the menu says so with the
// reason, an automatic one stays silent; neither counts as a check made.
TEST_F(UpdateCheck, AnUnreachableServerIsReportedToTheUserOnly) {
  // Takes the port of a server that is destroyed at the end of the block, so nothing listens there
  // and the connection fails.
  uint16_t closed = 0;
  {
    kft::TestHttpServer gone([](const kft::HttpRequest&) { return kft::HttpAction{kft::HttpReply(200, "")}; });
    closed = gone.Port();
  }
  app_->m_settings.DefaultCDDBPort = closed;
  app_->m_settings.LastUpdate = 12345;
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "automatic" : "from the menu");
    const std::vector<ShownBox> boxes = Check(QMessageBox::Ok, silent);
    if (silent) {
      EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text.rfind("The update server could not be asked for the newest version:\n", 0), 0u)
          << boxes[0].text;
      EXPECT_NE(boxes[0].text.find("could not be established"), std::string::npos) << boxes[0].text;
      EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    }
    // A failed fetch is not a check made: LastUpdate keeps 12345 in both modes.
    EXPECT_EQ(+app_->m_settings.LastUpdate, 12345);
    EXPECT_EQ(app_->m_bSilentUpdateCheck.load(), 0);
    EXPECT_TRUE(TempFiles().empty());
  }
}

struct UrlCase {
  const char* name;
  std::string url;
  std::string opened;  // "" refused
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class UpdateUrls : public UpdateCheck, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(UpdateUrls, OnlyWebAddressesOpenAsOneArgument) {
  const UrlCase& c = GetParam();
  Serve(200, Reply("131072", "0", "URL=" + c.url + "\r\n"));
  const auto boxes = Check(QMessageBox::Yes);
  if (c.opened.empty()) {
    EXPECT_TRUE(Opened().empty());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].text.find("cannot be opened"), std::string::npos) << boxes[1].text;
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Opened(), std::vector<std::string>{c.opened});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateUrls,
    ::testing::Values(UrlCase{"Http", "http://dl.example.invalid/get?v=2&x=1", "http://dl.example.invalid/get?v=2&x=1"},
                      UrlCase{"Https", "https://dl.example.invalid/", "https://dl.example.invalid/"},
                      UrlCase{"HttpInCapitals", "HTTP://DL.EXAMPLE.INVALID/", "HTTP://DL.EXAMPLE.INVALID/"},
                      UrlCase{"Www", "www.example.invalid/dl", "http://www.example.invalid/dl"},
                      UrlCase{"Longest", "http://e.invalid/" + std::string(259 - 17, 'a'),
                              "http://e.invalid/" + std::string(259 - 17, 'a')},
                      UrlCase{"TooLong", "http://e.invalid/" + std::string(260 - 17, 'a'), ""},
                      UrlCase{"File", "file:///etc/passwd", ""}, UrlCase{"Ftp", "ftp://example.invalid/", ""},
                      UrlCase{"Javascript", "javascript:alert(1)", ""}, UrlCase{"Option", "--help", ""},
                      UrlCase{"Program", "/usr/bin/xterm", ""}, UrlCase{"Blank", "http://e.invalid/a b", ""},
                      UrlCase{"Tab", "http://e.invalid/a\tb", ""}, UrlCase{"NoHost", "http://", ""},
                      UrlCase{"WwwAlone", "www.", ""}, UrlCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateCheck, TheCommandIsDisabledWhileACheckRuns) {
  std::atomic<bool> go{false};
  // Holds the request at most 6000 × 5 ms, thirty seconds, until go is set, so the check stays in
  // flight while the timer looks in.
  kft::TestHttpServer slow([&](const kft::HttpRequest&) {
    for (int i = 0; i < 6000 && !go; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return kft::HttpAction{kft::HttpReply(200, Reply(kOwnMS, kOwnLS))};
  });
  app_->m_settings.DefaultCDDBPort = slow.Port();
  EXPECT_TRUE(Frame()->IsCommandEnabled(ID_CHECK_UPDATES));
  // Both stay -1 if the timer never acted while the request waited.
  int enabledDuring = -1;
  int requestsDuring = -1;
  // The fetch's wait takes the program's messages and lets Qt run its own
  // events: a Qt timer looks in while the request waits at the server.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Acts only once: when exactly one request has reached the server and has not yet been
    // released.
    if (slow.Requests().size() != 1 || go) return;
    enabledDuring = Frame()->IsCommandEnabled(ID_CHECK_UPDATES) ? 1 : 0;
    // A second check asked for meanwhile does not start another request.
    app_->OnCheckForUpdates();
    requestsDuring = int(slow.Requests().size());
    go = true;
  });
  // Fires every 10 ms while OnCheckForUpdates below is waiting in its fetch.
  poll.start(10);
  // Silent, so equal versions end the check with no box to answer.
  app_->m_bSilentUpdateCheck.store(1);
  // Returns only after the slow server replied, which needs the timer to have set go.
  app_->OnCheckForUpdates();
  EXPECT_EQ(enabledDuring, 0);
  EXPECT_EQ(requestsDuring, 1);
  // The command is enabled again once the check has ended.
  EXPECT_TRUE(Frame()->IsCommandEnabled(ID_CHECK_UPDATES));
}

TEST_F(UpdateCheck, ACheckPostedDuringAUserInterfaceThreadCopyWaitsForItsEnd) {
  Serve(200, Reply(kOwnMS, kOwnLS));
  {
    // While this scope lives, the posted check is held back.
    kelcopy::UiThreadCopyScope copying;
    app_->m_bSilentUpdateCheck.store(1);
    app_->OnCheckForUpdates();
    for (int i = 0; i < 5; ++i) {
      // Back-dating the last idle time by a second lets each OnIdle call do its idle work.
      app_->m_dwLastIdle = GetTickCount() - 1000;
      app_->OnIdle(0);
      Pump();
    }
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(app_->m_bSilentUpdateCheck.load(), 1) << "still pending";
  }
  // After the scope has ended, one more idle pass starts the held check.
  app_->m_dwLastIdle = GetTickCount() - 1000;
  app_->OnIdle(0);
  EXPECT_TRUE(uitest::PumpUntil([&] { return !server_.Requests().empty() && app_->m_bSilentUpdateCheck.load() == 0; }));
}

// An automatic check that comes while every command is held (a copy on the
// user-interface thread), posted during the hold or just before it, runs
// once the hold ends; the pending flag then returns to 0, so that later
// triggers check again.
TEST_F(UpdateCheck, AnAutomaticCheckDuringACommandHoldRunsAfterIt) {
  Serve(200, Reply(kOwnMS, kOwnLS));
  SetUpdateClockForTests([] { return time_t(1700000000); });
  // As a copy on the user-interface thread keeps the windows alive: every
  // waiting message goes to its window, then the idle work runs.
  auto idle = [&] {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    app_->m_dwLastIdle = GetTickCount() - 1000;
    app_->OnIdle(0);
    Pump();
  };
  for (bool postedBefore : {false, true}) {
    SCOPED_TRACE(postedBefore ? "posted before the hold" : "posted during the hold");
    // AutoUpdate on with LastUpdate 0 makes the check due, as the NeverChecked interval case
    // shows.
    app_->m_settings.AutoUpdate = 1;
    app_->m_settings.LastUpdate = 0;
    app_->m_settings.UpdateIntervall = 7;
    const size_t before = server_.Requests().size();
    const auto boxes = Answering(QMessageBox::Ok, [&] {
      if (postedBefore) TriggerAutoUpdateCheck();
      // Posting before the hold starts or during it must give the same result.
      kelui::HoldCommands(true);
      if (!postedBefore) TriggerAutoUpdateCheck();
      for (int i = 0; i < 5; ++i) idle();
      EXPECT_EQ(server_.Requests().size(), before) << "nothing is asked during the hold";
      EXPECT_EQ(app_->m_bSilentUpdateCheck.load(), 1) << "still pending";
      kelui::HoldCommands(false);
      idle();
      EXPECT_TRUE(uitest::PumpUntil([&] { return app_->m_bSilentUpdateCheck.load() == 0; }));
    });
    // A silent check with equal versions shows no box.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(server_.Requests().size(), before + 1);
    // The check that ran after the hold stored the clock's time.
    EXPECT_EQ(+app_->m_settings.LastUpdate, 1700000000);
  }
}

// A start with a disc in one drive and freedb asked at once: the disc is
// looked up once and the update server asked once, however often the
// windows poll afterwards (the update server answers nothing usable here,
// so every check that runs is a request).
TEST_F(Shell, AStartLooksEachDiscUpOnceAndChecksForAnUpdateOnce) {
  kft::CddbServer server;
  server.Set("cddb query", "200 rock 12345678 Queried Artist / Queried Title\r\n");
  server.Set("cddb read", "210 rock 12345678\r\nDTITLE=Queried Artist / Queried Title\r\nTTITLE0=From freedb\r\n.\r\n");
  server.Set("", "<html>Not Found</html>", 404);
  SetUpdateServerForTests("127.0.0.1");
  // The first start only stores these settings, kept across Stop; it must not ask the server
  // anything.
  ASSERT_TRUE(Start());
  TSettings& s = app_->m_settings;
  kelsettings::CopyTextField(s.DefaultCDDBServer, "127.0.0.1");
  s.DefaultCDDBPort = server.Port();
  kelsettings::CopyTextField(s.CDDBPath, "/~cddb/cddb.cgi");
  s.UseHTTPProxy = 1;
  s.UseCDDB = 0;
  s.UseCDPlayer = -1;
  s.UseCDText = -1;
  s.UpdateCDPlayer = 0;
  s.CDDBQueryMode = 2;
  s.AutoUpdate = 1;
  s.LastUpdate = 0;
  s.UpdateIntervall = 7;
  Stop();
  ASSERT_EQ(server.Requests().size(), 0u);

  // The second start reads the stored settings, with the disc in the drive.
  ASSERT_TRUE(Start());
  // Ten rounds of back-dated document polls and idle passes give the windows many chances to look
  // the disc up again or to start another check.
  for (int i = 0; i < 10; ++i) {
    uitest::PumpUntil([] { return false; }, 20);
    for (CDocTemplate* t : app_->GetDocTemplates())
      for (CDocument* d : t->GetDocuments())
        if (auto* doc = dynamic_cast<CWinKel32Doc*>(d)) doc->m_dwLastPoll = GetTickCount() - 10000;
    app_->m_dwLastIdle = GetTickCount() - 1000;
    app_->OnIdle(0);
  }
  // Waits for any pending automatic check to finish before the requests are counted.
  uitest::PumpUntil([&] { return app_->m_bSilentUpdateCheck.load() == 0; });
  size_t queries = 0, updates = 0;
  // Update requests are counted by their target; freedb queries are counted among the commands the
  // server saw.
  for (const kft::HttpRequest& r : server.Requests()) {
    if (r.Target == "/updates/CurrentVersion") ++updates;
  }
  for (const std::string& c : server.Commands())
    if (c.rfind("cddb query ", 0) == 0) ++queries;
  EXPECT_EQ(queries, 1u);
  EXPECT_EQ(updates, 1u);
  // Reset here, since this test runs on Shell's teardown and not UpdateCheck's.
  SetUpdateServerForTests("");
}

// ---- the automatic trigger ----------------------------------------------------

struct DueCase {
  const char* name;
  int64_t now;
  int32_t last;
  int32_t days;
  bool due;
};

void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class UpdateInterval : public ::testing::TestWithParam<DueCase> {};

// Checks the due rule by itself, with no shell running.
TEST_P(UpdateInterval, IsDueOnlyAfterTheInterval) {
  const DueCase& c = GetParam();
  EXPECT_EQ(UpdateCheckDue(time_t(c.now), c.last, c.days), c.due);
}

constexpr int64_t kDay = 86400;
constexpr int64_t kT = 1700000000;

// Due only when more than days × 86400 seconds have passed since last: exactly seven days is not
// due, one second more is. A last time after now is due, a negative interval counts as zero, and
// the product is taken in 64 bits, so the largest intervals never become due from 0.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateInterval,
    ::testing::Values(DueCase{"NeverChecked", kT, 0, 7, true},
                      DueCase{"SixDays23Hours", kT, int32_t(kT - 7 * kDay + 3600), 7, false},
                      DueCase{"ExactlySevenDays", kT, int32_t(kT - 7 * kDay), 7, false},
                      DueCase{"SevenDaysAndASecond", kT, int32_t(kT - 7 * kDay - 1), 7, true},
                      DueCase{"ClockSetBack", kT, int32_t(kT + 10), 7, true},
                      DueCase{"ZeroDaysSameSecond", kT, int32_t(kT), 0, false},
                      DueCase{"ZeroDaysASecondLater", kT, int32_t(kT - 1), 0, true},
                      DueCase{"NegativeCountsAsZero", kT, int32_t(kT - 1), -5, true},
                      DueCase{"NegativeSameSecond", kT, int32_t(kT), -1, false},
                      // 49711 days in seconds wrap to 63104 in 32 bits; in 64
                      // bits they are longer than any unsigned difference.
                      DueCase{"HugeIntervalDoesNotWrap", kT, 0, 49711, false},
                      DueCase{"LargestInterval", kT, 0, 0x7FFFFFFF, false}),
    [](const ::testing::TestParamInfo<DueCase>& info) { return std::string(info.param.name); });

// Has the signature of InternetGetConnectedState and always reports no connection.
BOOL Offline(LPDWORD, DWORD) { return FALSE; }

TEST_F(UpdateCheck, TheTriggerPostsOneSilentCheckWhenOnlineDueAndSwitchedOn) {
  Serve(200, Reply(kOwnMS, kOwnLS));
  SetUpdateClockForTests([] { return time_t(kT); });
  // Loading the module gives the real function, kept in own so each case, and the end of the test,
  // can register it back.
  HMODULE inet = LoadLibraryA("WININET.DLL");
  ASSERT_NE(inet, nullptr);
  FARPROC own = GetProcAddress(inet, "InternetGetConnectedState");
  struct Case {
    const char* name;
    int32_t autoUpdate;
    int32_t last;
    bool offline;
    size_t requests;
  } cases[] = {
      {"switched off", 0, 0, false, 0},
      {"not due", 1, int32_t(kT - 3600), false, 0},
      {"offline", 1, 0, true, 0},
      {"due", 1, 0, false, 1},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->m_settings.AutoUpdate = c.autoUpdate;
    app_->m_settings.LastUpdate = c.last;
    app_->m_settings.UpdateIntervall = 7;
    // Each case installs either the offline function or the real one before it triggers.
    kelos::RegisterPseudoModuleFunction("WININET.DLL", "InternetGetConnectedState",
                                        c.offline ? reinterpret_cast<FARPROC>(&Offline) : own);
    // The timer and a freedb request close together: one check only.
    auto boxes = Answering(QMessageBox::Ok, [&] {
      TriggerAutoUpdateCheck();
      TriggerAutoUpdateCheck();
      Pump(50);
      uitest::PumpUntil([&] { return app_->m_bSilentUpdateCheck.load() == 0; });
    });
    EXPECT_TRUE(boxes.empty()) << "an automatic check with equal versions shows nothing";
    // Counted as the growth since the previous case, because server_ keeps every request it ever
    // got.
    EXPECT_EQ(server_.Requests().size() - before, c.requests);
    before = server_.Requests().size();
  }
  kelos::RegisterPseudoModuleFunction("WININET.DLL", "InternetGetConnectedState", own);
  FreeLibrary(inet);
  // Only the due case wrote LastUpdate, with the fixed clock's time.
  EXPECT_EQ(+app_->m_settings.LastUpdate, int32_t(kT));
}

}  // namespace

namespace {

// The browser's starter as a real child process: a stand-in "xdg-open"
// first in PATH writes down the arguments it got.
TEST(OpenAddress, TheBrowserStarterGetsTheAddressAsItsOnlyArgument) {
  kt::TempDir bin;
  const std::string out = bin / "args";
  // The script writes its argument count and then each argument on its own line to a .part file
  // and renames it, so the args file appears only when complete.
  kt::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out + ".part'\nmv '" + out +
                                      ".part' '" + out + "'\n");
  chmod((bin / "xdg-open").c_str(), 0755);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // The script's directory comes first in PATH, so the opener finds it before any installed one.
  kt::SetEnv("PATH", bin.path() + ":" + savedPath);
  struct Case {
    std::string address;
    std::string opened;
  } cases[] = {
      {"http://e.invalid/?a=1&b=$(touch${IFS}pwned);c|d`id`", "http://e.invalid/?a=1&b=$(touch${IFS}pwned);c|d`id`"},
      {"www.e.invalid/'quoted'\"", "http://www.e.invalid/'quoted'\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    unlink(out.c_str());
    // ShellExecuteA results above 32 mean success, as on Windows.
    const intptr_t r =
        reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, nullptr, c.address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_GT(r, 32);
    // Waits up to 5000 ms for the renamed file to appear.
    EXPECT_TRUE(uitest::PumpUntil([&] { return access(out.c_str(), F_OK) == 0; }, 5000));
    EXPECT_EQ(kt::ReadFile(out), "1\n" + c.opened + "\n");
  }
  // No pwned file exists, so no shell ran the $(...) inside the first address.
  EXPECT_NE(access((bin / "pwned").c_str(), F_OK), 0);
  // A refused address starts nothing.
  unlink(out.c_str());
  // A file address and the explicit open verb are both refused with SE_ERR_NOASSOC.
  EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, nullptr, "file:///etc/passwd", nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", "http://e.invalid/", nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  kt::SetEnv("PATH", bin.path() + "/none");
  // With PATH naming only a missing directory, no opener is found and the result is SE_ERR_FNF.
  EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, nullptr, "http://e.invalid/", nullptr, nullptr, 1)),
            SE_ERR_FNF);
  kt::SetEnv("PATH", savedPath);
  // The pause gives any process started by one of the refused calls time to write the args file
  // before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

}  // namespace
