// platform/inet against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/inet/inet.h"
#include "platform/os/kelos.h"
#include "platform/res/strings.h"
#include "tests/freedb/testserver.h"
#include "tests/platform/sandbox.h"
#include "tests/support/english_text.h"

namespace {

// The failure texts come from the program's English table, which the
// program installs through its user-interface layer.
const bool kEnglishStrings = (kelres::SetStringSource(&kelt::EnglishText), true);

using kft::HttpAction;
using kft::HttpReply;
using kft::HttpRequest;
using kft::TestHttpServer;

// Holds the outcome of one GET. When an exception ends the request, failed is set and error and
// text come from it, while status and body keep whatever was reached before the throw.
struct Fetched {
  std::string body;
  DWORD status = 0;
  bool failed = false;
  DWORD error = 0;
  std::string text;
};

// One GET through a fresh session.
Fetched Get(uint16_t port, const std::string& path, DWORD access = INTERNET_OPEN_TYPE_DIRECT,
            const std::string& proxy = "", const char* user = nullptr, const char* password = nullptr,
            DWORD receiveTimeoutMs = 0, DWORD maxReply = 0) {
  // Each call builds its own session, so a receive timeout, a reply limit or a proxy set for one
  // case never carries over to the next. Every CInternetException is caught and recorded, so
  // table-driven tests can compare the error code and text instead of dealing with a throw.
  Fetched f;
  try {
    // An empty proxy string is passed as null, which leaves the session to choose by the access
    // mode alone.
    CInternetSession session(nullptr, 1, access, proxy.empty() ? nullptr : proxy.c_str());
    // A zero timeout or reply limit means the option is not set at all, so the session keeps its
    // own default.
    if (receiveTimeoutMs) session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, receiveTimeoutMs);
    if (maxReply) session.SetOption(KEL_INTERNET_OPTION_MAX_REPLY, maxReply);
    std::unique_ptr<CHttpConnection> c(session.GetHttpConnection("127.0.0.1", port, user, password));
    std::unique_ptr<CHttpFile> file(c->OpenRequest(HTTP_VERB_GET, path.c_str()));
    file->SendRequest();
    file->QueryInfoStatusCode(f.status);
    // Pieces of 128 bytes make a line longer than 127 characters arrive over several ReadString
    // calls. The 300-character case relies on this, because the pieces must be joined back into
    // the exact body.
    char piece[128];
    while (file->ReadString(piece, sizeof piece)) f.body += piece;
  } catch (const CInternetException& e) {
    f.failed = true;
    f.error = e.m_dwError;
    f.text = e.Text();
  }
  return f;
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort() {
  // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads that port
  // back. The socket is closed without ever listening, so a connect to the port is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Status codes other than 2xx are not errors here. A 404 or a 500 comes back as a status with its
// body, and the request counts as a success.
TEST(Inet, AnyHttpStatusIsAReplyWithItsBody) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {{200, "210 OK\r\nline\r\n.\r\n"},
               {404, "<html><body>Not Found</body></html>"},
               {500, "<html>Internal error</html>"},
               {200, std::string(300, 'x') + "\n"}};  // a line longer than ReadString's pieces
  // A fresh server for each case makes Requests() hold only this case's request, which is why
  // exactly one is expected.
  for (const Case& c : cases) {
    TestHttpServer server([&](const HttpRequest&) { return HttpAction{HttpReply(c.status, c.body)}; });
    const Fetched f = Get(server.Port(), "/~cddb/cddb.cgi?cmd=x");
    ASSERT_FALSE(f.failed) << f.text;
    EXPECT_EQ(f.status, DWORD(c.status));
    EXPECT_EQ(f.body, c.body);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Target, "/~cddb/cddb.cgi?cmd=x");
  }
}

// The 302 answer sends the client to /new, so the server sees two requests: the original one and
// the redirected one.
TEST(Inet, RedirectsAreFollowed) {
  TestHttpServer server([](const HttpRequest& r) {
    if (r.Target == "/old") return HttpAction{HttpReply(302, "", "Location: /new\r\n")};
    return HttpAction{HttpReply(200, "moved here")};
  });
  const Fetched f = Get(server.Port(), "/old");
  ASSERT_FALSE(f.failed) << f.text;
  EXPECT_EQ(f.body, "moved here");
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Builds a raw reply whose header has the given number of lines of the given width. For example,
// 60 lines of 1000 bytes give about 61 KB of header, and 1000 lines of 1000 bytes give about 1 MB.
// The body is the two bytes "ok".
std::string ManyHeaderLines(int lines, size_t each) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < lines; ++i) head += "X-Line" + std::to_string(i) + ": " + std::string(each, 'h') + "\r\n";
  return head + "Content-Length: 2\r\nConnection: close\r\n\r\nok";
}

// In "endless redirects" every reply points back to /loop, so only the client's redirect limit can
// end the request. In "reply too large" a 5000-byte body meets a 4096-byte limit. In "no answer" a
// 200 ms receive timeout must run out.
TEST(Inet, TransferFailuresThrowWithAText) {
  struct Case {
    const char* name;
    HttpAction action;
    DWORD receiveTimeoutMs;
    DWORD maxReply;
    DWORD error;
    const char* words;
  } cases[] = {
      {"closed without reply", {""}, 0, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE, "invalid"},
      {"body cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly this"},
       0, 0, ERROR_INTERNET_CONNECTION_ABORTED, "terminated"},
      {"reply too large", {HttpReply(200, std::string(5000, 'a'))}, 0, 4096, ERROR_INTERNET_EXTENDED_ERROR,
       "larger than 4096"},
      {"no answer", {"", true}, 200, 0, ERROR_INTERNET_TIMEOUT, "timed out"},
      {"endless redirects", {HttpReply(302, "", "Location: /loop\r\n")}, 0, 0, ERROR_HTTP_REDIRECT_FAILED,
       "redirection"},
      // A header that a server has no reason to send, in one line of 1 MB
      // (which libcurl itself refuses) and in many lines.
      {"a header line of 1 MB", {ManyHeaderLines(1, 1u << 20)}, 0, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE,
       "The header of the server's reply is too large"},
      {"1000 header lines", {ManyHeaderLines(1000, 1000)}, 0, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE,
       "The header of the server's reply is too large"},
  };
  // Each case gets its own server, and that server is released at the end of the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server([&](const HttpRequest&) { return c.action; });
    const Fetched f = Get(server.Port(), "/loop", INTERNET_OPEN_TYPE_DIRECT, "", nullptr, nullptr,
                          c.receiveTimeoutMs, c.maxReply);
    ASSERT_TRUE(f.failed);
    EXPECT_EQ(f.error, c.error) << f.text;
    EXPECT_NE(f.text.find(c.words), std::string::npos) << f.text;
    // Each failure must throw before any part of the body is handed out.
    EXPECT_TRUE(f.body.empty());
    server.Release();
  }
}

// A header just below the limit is a header.
TEST(Inet, AHeaderBelowTheLimitIsTaken) {
  // Sixty lines of about 1 KB are taken while 1000 such lines are refused, so the header limit
  // lies between about 61 KB and 1 MB.
  TestHttpServer server([](const HttpRequest&) { return HttpAction{ManyHeaderLines(60, 1000)}; });
  const Fetched f = Get(server.Port(), "/");
  ASSERT_FALSE(f.failed) << f.text;
  EXPECT_EQ(f.body, "ok");
}

// A server that sends a few bytes now and then never lets the time without
// progress run out: the whole request's limit ends it. A stop flag set by
// another thread ends a request whose server sends nothing.
TEST(Inet, TheWholeRequestHasALimitAndAStopFlagEndsIt) {
  {
    // The 100000-byte body arrives in small bursts, so no single wait reaches the 5000 ms receive
    // timeout. Only the 1500 ms total limit can end the request, and the text shows 1500 ms as 2
    // seconds.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                              std::string(100000, 't');
    TestHttpServer server([&](const HttpRequest&) { return HttpAction{reply, false, 4, 100}; });
    Fetched f;
    try {
      CInternetSession session(nullptr, 1, INTERNET_OPEN_TYPE_DIRECT);
      session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, 5000);
      session.SetOption(KEL_INTERNET_OPTION_TOTAL_TIMEOUT, 1500);
      std::unique_ptr<CHttpConnection> c(session.GetHttpConnection("127.0.0.1", server.Port()));
      std::unique_ptr<CHttpFile> file(c->OpenRequest(HTTP_VERB_GET, "/"));
      file->SendRequest();
    } catch (const CInternetException& e) {
      f.failed = true;
      f.error = e.m_dwError;
      f.text = e.Text();
    }
    server.Release();
    ASSERT_TRUE(f.failed);
    EXPECT_EQ(f.error, DWORD(ERROR_INTERNET_TIMEOUT));
    EXPECT_EQ(f.text, "The server did not send its whole reply within 2 seconds");
  }
  {
    TestHttpServer server([](const HttpRequest&) { return HttpAction{"", true}; });
    // The stopper checks every 5 ms, up to 2000 times (about 10 s), until the server has recorded
    // the request. Only then does it set the flag, so the test cancels a request that is already
    // waiting and not one that was never sent.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
      for (int i = 0; i < 2000 && server.Requests().empty(); ++i) usleep(5000);
      stop = true;
    });
    Fetched f;
    try {
      CInternetSession session(nullptr, 1, INTERNET_OPEN_TYPE_DIRECT);
      session.SetStopFlag(&stop);
      std::unique_ptr<CHttpConnection> c(session.GetHttpConnection("127.0.0.1", server.Port()));
      std::unique_ptr<CHttpFile> file(c->OpenRequest(HTTP_VERB_GET, "/"));
      file->SendRequest();
    } catch (const CInternetException& e) {
      f.failed = true;
      f.error = e.m_dwError;
      f.text = e.Text();
    }
    // The thread is joined before the checks, so it never outlives the stop flag or the server it
    // reads.
    stopper.join();
    // The server still holds the connection: the flag ended the request.
    EXPECT_EQ(server.Served(), 0);
    server.Release();
    ASSERT_TRUE(f.failed);
    EXPECT_EQ(f.error, DWORD(ERROR_INTERNET_OPERATION_CANCELLED)) << f.text;
    EXPECT_EQ(f.text, "The request was cancelled");
  }
}

// A closed port gives a refused connection. With the unencoded space, the same closed port yields
// INVALID_URL instead of CANNOT_CONNECT, so the path is rejected before any connect is tried.
TEST(Inet, RefusedConnectionAndBadUrlsThrow) {
  Fetched f = Get(ClosedPort(), "/");
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(f.error, DWORD(ERROR_INTERNET_CANNOT_CONNECT)) << f.text;

  f = Get(ClosedPort(), "/a b");  // not percent-encoded
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(f.error, DWORD(ERROR_INTERNET_INVALID_URL));

  CInternetSession session;
  // A host name holding "/@" is refused as soon as the connection object is requested.
  EXPECT_THROW(session.GetHttpConnection("evil.host/@x"), CInternetException);
}

// The proxy modes: the system's (environment), direct, and the named one.
TEST(Inet, ProxyModes) {
  TestHttpServer server([](const HttpRequest&) { return HttpAction{HttpReply(200, "ok")}; });
  kft::TestProxy envProxy, namedProxy;
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(envProxy.Port())).c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  const std::string named = "127.0.0.1:" + std::to_string(namedProxy.Port());

  // The preconfigured mode goes through the environment proxy, which then counts one forwarded
  // request.
  EXPECT_EQ(Get(server.Port(), "/", INTERNET_OPEN_TYPE_PRECONFIG).body, "ok");
  EXPECT_EQ(envProxy.Forwarded(), 1);

  // Direct mode ignores http_proxy, so the environment proxy's count stays at one.
  EXPECT_EQ(Get(server.Port(), "/", INTERNET_OPEN_TYPE_DIRECT).body, "ok");
  EXPECT_EQ(envProxy.Forwarded(), 1);

  setenv("no_proxy", "127.0.0.1,localhost", 1);  // the named proxy has no bypass list
  EXPECT_EQ(Get(server.Port(), "/", INTERNET_OPEN_TYPE_PROXY, named).body, "ok");
  EXPECT_EQ(namedProxy.Forwarded(), 1);
  EXPECT_EQ(envProxy.Forwarded(), 1);
  ASSERT_EQ(namedProxy.Requests().size(), 1u);
  // The proxy receives the absolute form of the target: scheme, host, port and path.
  EXPECT_EQ(namedProxy.Requests()[0].Target, "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
  // The server receives all three requests: two through proxies and one directly.
  EXPECT_EQ(server.Requests().size(), 3u);
  // The variables are removed so they do not reach later tests in the same process.
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

TEST(Inet, ProxyAuthentication) {
  TestHttpServer server([](const HttpRequest&) { return HttpAction{HttpReply(200, "ok")}; });
  kft::TestProxy proxy("alice", "s3cret-Pw");
  const std::string named = "127.0.0.1:" + std::to_string(proxy.Port());

  Fetched f = Get(server.Port(), "/", INTERNET_OPEN_TYPE_PROXY, named, "alice", "s3cret-Pw");
  ASSERT_FALSE(f.failed) << f.text;
  EXPECT_EQ(f.body, "ok");
  // The proxy checks the credentials and forwards the request without them.
  EXPECT_EQ(proxy.Forwarded(), 1);
  // Credentials go to the proxy only.
  for (const HttpRequest& r : server.Requests()) {
    EXPECT_EQ(r.Header("Authorization"), "");
    EXPECT_EQ(r.Header("Proxy-Authorization"), "");
  }

  // A wrong password gives INCORRECT_PASSWORD. The text names the proxy but never repeats the
  // password.
  f = Get(server.Port(), "/", INTERNET_OPEN_TYPE_PROXY, named, "alice", "wrong-Password");
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(f.error, DWORD(ERROR_INTERNET_INCORRECT_PASSWORD));
  EXPECT_NE(f.text.find("proxy"), std::string::npos);
  EXPECT_EQ(f.text.find("wrong-Password"), std::string::npos);

  // Without credentials the text says a password is required. The count staying at one shows that
  // neither failed attempt was forwarded.
  f = Get(server.Port(), "/", INTERNET_OPEN_TYPE_PROXY, named);
  EXPECT_TRUE(f.failed);
  EXPECT_NE(f.text.find("requires"), std::string::npos) << f.text;
  EXPECT_EQ(proxy.Forwarded(), 1);
}

TEST(Inet, UnreachableProxyIsNamedInTheText) {
  // Both the server port and the proxy port are closed. The text must blame the proxy and must not
  // contain the password.
  const Fetched f =
      Get(ClosedPort(), "/", INTERNET_OPEN_TYPE_PROXY, "127.0.0.1:" + std::to_string(ClosedPort()), "u", "pw-x1y2");
  EXPECT_TRUE(f.failed);
  EXPECT_NE(f.text.find("proxy"), std::string::npos) << f.text;
  EXPECT_EQ(f.text.find("pw-x1y2"), std::string::npos);
}

TEST(Inet, ConnectedStateFromTheRoutingTables) {
  // Column header of the IPv4 routing table. In the cases, a table holding only this header, or
  // only a row of the lo interface, counts as no route, while a row on eth0 counts as a route. The
  // IPv6 rows follow the same rule by interface.
  const std::string header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
  struct Case {
    std::string table;
    bool ipv6;
    bool route;
  } cases[] = {
      {header, false, false},
      {header + "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n", false, false},
      {header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", false, true},
      {"00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
       "00000000000000000000000000000000 00000000 00000001 00000000 00000001       lo\n",
       true, false},
      {"fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
       "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n",
       true, true},
  };
  for (const Case& c : cases) EXPECT_EQ(kelinet::HasRouteIn(c.table, c.ipv6), c.route) << c.table;

  // Looks up InternetGetConnectedState by name in WININET.DLL. The address found must be the same
  // function the test links to directly.
  HMODULE wininet = LoadLibraryA("WININET.DLL");
  ASSERT_NE(wininet, nullptr);
  EXPECT_EQ(GetProcAddress(wininet, "InternetGetConnectedState"),
            reinterpret_cast<FARPROC>(&InternetGetConnectedState));
}

TEST(Inet, ErrorMessageIsCutAtACharacterBoundary) {
  // "abé" takes 4 bytes, and out holds 3 bytes plus the terminator. The third byte starts a
  // two-byte character whose second byte would not fit, so the message is cut after "ab".
  CInternetException e(ERROR_INTERNET_TIMEOUT, "ab\xC3\xA9");  // "abé"
  char out[4];
  EXPECT_TRUE(e.GetErrorMessage(out, sizeof out));
  EXPECT_STREQ(out, "ab");
  // The secret is replaced by "***" and the rest of the text stays as it was.
  EXPECT_EQ(kelinet::HideSecret("pw is hunter2!", "hunter2"), "pw is ***!");
}

}  // namespace

// libcurl is loaded on the first request. A libcurl.so.4 that cannot be
// loaded, or that lacks the functions, makes every request fail with a text
// that names the library; nothing crashes. The test starts itself again with
// LD_LIBRARY_PATH at a folder holding such a file, and the second run makes
// the request and prints what it got.
TEST(Inet, AnUnloadableLibcurlFailsEachRequestWithItsName) {
  // In the child run, each line printed holds the variable's value, the error code (0 if the
  // request did not fail) and the text.
  if (const char* child = std::getenv("KEL_TEST_CURL_CHILD")) {
    for (int i = 0; i < 2; ++i) {  // the second request finds the same failure
      const Fetched f = Get(ClosedPort(), "/x");
      std::printf("%s %lu %s\n", child, static_cast<unsigned long>(f.failed ? f.error : 0), f.text.c_str());
    }
    return;
  }
  // This folder holds the libcurl.so.4 that the child finds first through LD_LIBRARY_PATH.
  kt::TempDir dir;
  struct Case {
    const char* name;
    std::string file;  // what the folder's libcurl.so.4 holds
    const char* why;   // in the text
  } const cases[] = {
      {"empty", "", "could not be loaded"},
      {"a library of other functions", kt::ReadFile(KEL_TESTMOD_PATH), "does not have the function curl_"},
  };
  // readlink does not add a terminator. The zeroed buffer and the size minus one keep the path
  // terminated.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt::WriteFile(dir / "libcurl.so.4", c.file);
    // The child runs through the shell with only this test selected, and its stderr is merged into
    // the output being read.
    const std::string cmd = "LD_LIBRARY_PATH='" + dir.path() + "' KEL_TEST_CURL_CHILD=reply '" + self +
                            "' --gtest_filter=Inet.AnUnloadableLibcurlFailsEachRequestWithItsName 2>&1";
    std::string out;
    int status = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      // pclose returns the child's wait status. Zero means the child exited normally with code 0,
      // so its own gtest run passed and it did not crash.
      status = pclose(p);
    }
    EXPECT_EQ(status, 0) << out;
    // Both requests must print this prefix. Searching again from just after the first match proves
    // the failure repeats; if the first search finds nothing, second stays npos.
    const std::string line = "reply " + std::to_string(ERROR_INTERNET_INTERNAL_ERROR) +
                             " The internet session could not be opened: libcurl.so.4 ";
    size_t first = out.find(line), second = first == std::string::npos ? first : out.find(line, first + 1);
    EXPECT_NE(second, std::string::npos) << out;
    // The reason text tells the empty file apart from the library that lacks the curl_ functions.
    EXPECT_NE(out.find(c.why), std::string::npos) << out;
  }
}
