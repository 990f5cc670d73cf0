// The freedb request: the URL, the greeting, the worker and its wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "discinfo/freedbrequest.h"
#include "tests/freedb/freedb_fixture.h"
#include "tests/freedb/testserver.h"

namespace {

using namespace keldisc;
using kft::CddbServer;

std::string LogonNameForGreeting() {
  char name[256] = {};
  DWORD size = sizeof name;
  GetUserNameA(name, &size);
  std::string s = name[0] ? name : "defaultuser";
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

std::string ComputerNameForGreeting() {
  char name[256] = {};
  DWORD size = sizeof name;
  GetComputerNameA(name, &size);
  std::string s = name[0] ? name : "localhost";
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

TEST(FreedbRequest, GreetingFromTheEmailOrTheLogon) {
  const std::string logon = PercentEncode(LogonNameForGreeting()) + "+" + PercentEncode(ComputerNameForGreeting());
  struct Case {
    const char* email;
    std::string hello;
  } cases[] = {
      {"tester@example.org", "tester+example.org"},
      {"a@b@c", "a+b%40c"},
      {"my name@my host", "my%20name+my%20host"},           // blanks of the address stay blanks
      {"J\xC3\xB6rg@h\xC3\xB6st.de", "J%F6rg+h%F6st.de"},  // UTF-8 inside, ISO 8859-1 to the server
      {"\xE6\x97\xA5@x", "_+x"},                            // outside ISO 8859-1
      {"@example.org", logon},
      {"tester@", logon},
      {"no address", logon},
      {"", logon},
  };
  for (const Case& c : cases) {
    TSettings s = kft::ServerSettings(80);
    kelsettings::CopyTextField(s.CDDBEmail, c.email);
    EXPECT_EQ(kft::QueryParam(BuildFreedbObjectPath(s, "sites"), "hello"), c.hello + "+Winkel32+1.52") << c.email;
  }
}

TEST(FreedbRequest, EveryPartOfTheUrlIsEncoded) {
  TSettings s = kft::ServerSettings(80);
  kelsettings::CopyTextField(s.CDDBPath, "/~cd db/cddb.cgi");
  const std::string path = BuildFreedbObjectPath(s, "cddb+read+r&b=1+0A0B0C0D");
  EXPECT_EQ(path,
            "/~cd%20db/cddb.cgi?cmd=cddb+read+r%26b%3D1+0A0B0C0D&hello=tester+example.org+Winkel32+1.52&proto=4");
  s.VersionInfoMS = 0;
  s.VersionInfoLS = 0;
  EXPECT_NE(BuildFreedbObjectPath(s, "sites").find("+Winkel32+0.0&"), std::string::npos);
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8("\xE9\xFF\x41")), "\xE9\xFF\x41");
  EXPECT_EQ(Utf8ToLatin1("\xC3"), "_");  // a cut sequence
}

TEST(FreedbRequest, FetchesIntoTheReplyFileAndTriggersTheUpdateCheck) {
  CddbServer server;
  server.Set("sites", "210 OK, site information follows\r\nhost http 80 /cgi\r\n.\r\n");
  server.Set("cddb lscat", "<html>404 Not Found</html>", 404);
  int triggered = 0;
  SetUpdateCheckTrigger([&] { ++triggered; });
  kft::ReplyFiles files;
  const std::string reply = files.Write("");
  const TSettings s = kft::ServerSettings(server.Port());
  char error[kErrorTextSize] = "old";

  ASSERT_TRUE(FreedbRequest(s, "sites", reply.c_str(), error)) << error;
  EXPECT_STREQ(error, "");
  EXPECT_EQ(kt::ReadFile(reply), "210 OK, site information follows\r\nhost http 80 /cgi\r\n.\r\n");
  EXPECT_EQ(triggered, 1);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Target,
            "/~cddb/cddb.cgi?cmd=sites&hello=tester+example.org+Winkel32+1.52&proto=4");

  // An error page of the web server is a reply too.
  ASSERT_TRUE(FreedbRequest(s, "cddb+lscat", reply.c_str(), error));
  EXPECT_EQ(kt::ReadFile(reply), "<html>404 Not Found</html>");
  EXPECT_EQ(triggered, 2);

  // A failure: no trigger, the platform's text.
  TSettings down = s;
  down.DefaultCDDBPort = 1;
  EXPECT_FALSE(FreedbRequest(down, "sites", reply.c_str(), error));
  EXPECT_NE(std::strstr(error, "connection"), nullptr) << error;
  EXPECT_EQ(triggered, 2);
  SetUpdateCheckTrigger(nullptr);
}

TEST(FreedbRequest, ThroughTheNamedProxyWithAndWithoutAuthentication) {
  CddbServer server;
  server.Set("sites", "210 OK\r\n.\r\n");
  kft::TestProxy open;
  kft::TestProxy guarded("proxyuser", "Pa55-word");
  kft::ReplyFiles files;
  const std::string reply = files.Write("");
  char error[kErrorTextSize];

  TSettings s = kft::ServerSettings(server.Port());
  s.UseHTTPProxy = 3;
  kelsettings::CopyTextField(s.ProxyName, "127.0.0.1");
  kelsettings::CopyTextField(s.ProxyUserName, "proxyuser");
  kelsettings::CopyTextField(s.ProxyPassword, "Pa55-word");

  s.ProxyPort = open.Port();
  s.ProxyAuthentification = 0;  // credentials only when asked for
  ASSERT_TRUE(FreedbRequest(s, "sites", reply.c_str(), error)) << error;
  EXPECT_EQ(open.Forwarded(), 1);
  EXPECT_EQ(open.Requests().at(0).Header("Proxy-Authorization"), "");

  s.ProxyPort = guarded.Port();
  EXPECT_FALSE(FreedbRequest(s, "sites", reply.c_str(), error));
  s.ProxyAuthentification = 1;
  ASSERT_TRUE(FreedbRequest(s, "sites", reply.c_str(), error)) << error;
  EXPECT_EQ(guarded.Forwarded(), 1);
  EXPECT_EQ(kt::ReadFile(reply), "210 OK\r\n.\r\n");

  kelsettings::CopyTextField(s.ProxyPassword, "Wr0ng-Pass");
  EXPECT_FALSE(FreedbRequest(s, "sites", reply.c_str(), error));
  EXPECT_NE(std::strstr(error, "proxy"), nullptr) << error;
  EXPECT_EQ(std::strstr(error, "Wr0ng-Pass"), nullptr);

  // Direct mode names no proxy, even with a proxy name set.
  s.UseHTTPProxy = 1;
  ASSERT_TRUE(FreedbRequest(s, "sites", reply.c_str(), error)) << error;
  EXPECT_EQ(guarded.Forwarded(), 1);
  EXPECT_EQ(server.Commands().size(), 3u);
}

TEST(FreedbRequest, TheWaitPumpsMessages) {
  CddbServer server;
  server.Set("sites", "210 OK\r\n.\r\n");
  std::atomic<int> pumped{0};
  SetMessagePump([&] {
    ++pumped;
    return true;
  });
  kft::ReplyFiles files;
  const std::string reply = files.Write("");
  char error[kErrorTextSize];
  EXPECT_TRUE(FreedbRequest(kft::ServerSettings(server.Port()), "sites", reply.c_str(), error)) << error;
  EXPECT_GE(pumped.load(), 1);
  SetMessagePump(nullptr);
}

// A quit message during the wait: the caller returns at once, the worker
// finishes later on its own record and leaves the (deleted) reply file alone.
TEST(FreedbRequest, QuitDuringTheWaitAbandonsTheRequest) {
  std::atomic<bool> answer{false};
  kft::TestHttpServer server([&](const kft::HttpRequest&) {
    for (int i = 0; i < 2000 && !answer; ++i) usleep(5000);  // bounded
    return kft::HttpAction{kft::HttpReply(200, "210 late\r\n.\r\n")};
  });
  int updateChecks = 0;
  SetUpdateCheckTrigger([&] { ++updateChecks; });
  SetMessagePump([] { return false; });  // the first message is a quit message
  kft::ReplyFiles files;
  const std::string reply = files.Write("");
  char error[kErrorTextSize] = "x";
  {
    const TSettings s = kft::ServerSettings(server.Port());
    EXPECT_FALSE(FreedbRequest(s, "sites", reply.c_str(), error));
  }  // the caller's settings are gone
  unlink(reply.c_str());
  answer = true;
  for (int i = 0; i < 1000 && RunningHttpWorkers() > 0; ++i) usleep(10000);
  EXPECT_EQ(RunningHttpWorkers(), 0);
  EXPECT_FALSE(kelpath::Exists(reply));
  EXPECT_EQ(updateChecks, 0);
  SetMessagePump(nullptr);
  SetUpdateCheckTrigger(nullptr);
}

// The user's cancel during the wait: the caller returns, told that it was a
// cancel, and the worker stops its transfer (the server still holds the
// connection when the worker is gone) and leaves the reply file alone.
TEST(FreedbRequest, ACancelEndsTheWaitAndStopsTheWorker) {
  kft::TestHttpServer server([](const kft::HttpRequest&) { return kft::HttpAction{"", true}; });
  int updateChecks = 0;
  SetUpdateCheckTrigger([&] { ++updateChecks; });
  kft::ReplyFiles files;
  const std::string reply = files.Write("before");
  char error[kErrorTextSize] = "x";
  BOOL cancelled = FALSE;
  int asked = 0;
  const BOOL ok = FreedbRequest(
      kft::ServerSettings(server.Port()), "sites", reply.c_str(), error, TRUE,
      [&] {
        ++asked;
        return !server.Requests().empty();
      },
      &cancelled);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(cancelled);
  EXPECT_GT(asked, 0);
  EXPECT_STREQ(error, "The request was cancelled");
  for (int i = 0; i < 1000 && RunningHttpWorkers() > 0; ++i) usleep(10000);
  EXPECT_EQ(RunningHttpWorkers(), 0);
  EXPECT_EQ(server.Served(), 0) << "the worker waited for the server";
  server.Release();
  EXPECT_EQ(kt::ReadFile(reply), "before");
  EXPECT_EQ(updateChecks, 0);

  // Without a cancel the same request is no cancel.
  kft::CddbServer answering;
  answering.Set("sites", "210 OK\r\n.\r\n");
  EXPECT_TRUE(FreedbRequest(kft::ServerSettings(answering.Port()), "sites", reply.c_str(), error, TRUE,
                            [] { return false; }, &cancelled));
  EXPECT_FALSE(cancelled);
  SetUpdateCheckTrigger(nullptr);
}

// A server that trickles its reply (a few bytes at a time, so that the time
// without progress never runs out) fails the request at its overall limit.
TEST(FreedbRequest, ATricklingServerFailsAtTheOverallLimit) {
  const std::string reply = kft::HttpReply(200, "210 OK\r\n" + std::string(20000, 'x') + "\r\n.\r\n");
  kft::TestHttpServer server([&](const kft::HttpRequest&) { return kft::HttpAction{reply, false, 4, 100}; });
  SetRequestTimeoutsForTests(0, 5000, 1500);
  kft::ReplyFiles files;
  const std::string file = files.Write("");
  char error[kErrorTextSize];
  BOOL cancelled = TRUE;
  EXPECT_FALSE(FreedbRequest(kft::ServerSettings(server.Port()), "sites", file.c_str(), error, TRUE, {}, &cancelled));
  SetRequestTimeoutsForTests(0, 0, 0);
  server.Release();
  EXPECT_FALSE(cancelled);
  EXPECT_STREQ(error, "The server did not send its whole reply within 2 seconds");
  EXPECT_EQ(kt::ReadFile(file), "");
}

TEST(FreedbRequest, ErrorTextWithoutTrailingLineEnds) {
  // A server that closes at once: the platform's text, without line ends.
  kft::TestHttpServer server([](const kft::HttpRequest&) { return kft::HttpAction{""}; });
  kft::ReplyFiles files;
  const std::string reply = files.Write("");
  char error[kErrorTextSize];
  EXPECT_FALSE(RunHttpRequest(kft::ServerSettings(server.Port()), "127.0.0.1", "/x", reply.c_str(), error));
  const size_t n = std::strlen(error);
  ASSERT_GT(n, 0u);
  EXPECT_NE(error[n - 1], '\n');
  EXPECT_NE(error[n - 1], '\r');
}

}  // namespace
