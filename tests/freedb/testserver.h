// Small blocking HTTP servers for the freedb tests, on 127.0.0.1 with an
// ephemeral port, each on a thread of its own: a general server whose
// handler builds each raw reply (sent at once, then held open, or trickled
// a few bytes at a time), a CDDB server with canned replies by command, and
// an HTTP proxy (optionally with Basic authentication) that forwards only to
// 127.0.0.1.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kft {

struct HttpRequest {
  std::string Method;
  std::string Target;  // as sent: "/path?query" or, to a proxy, "http://host:port/path"
  std::string Head;    // the whole request head
  std::string Header(const std::string& name) const;  // value of a header, "" when absent
};

// What the handler answers: the raw bytes to send, and what to do then.
struct HttpAction {
  std::string Bytes;
  bool Stall = false;  // send Bytes, then keep the connection open until Release() or the end
  // A trickle: Bytes go TrickleBytes at a time, TrickleMs apart, until all
  // are sent, Release() or the end (0: at once).
  size_t TrickleBytes = 0;
  int TrickleMs = 0;
};

class TestHttpServer {
 public:
  using Handler = std::function<HttpAction(const HttpRequest&)>;
  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t Port() const { return port_; }
  std::vector<HttpRequest> Requests() const;
  // Ends a stalled connection (closes it without more bytes).
  void Release() { release_ = true; }
  // Connections handled to their end.
  int Served() const { return served_.load(); }

 private:
  void Run();
  void Serve(int fd);
  Handler handler_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> release_{false};
  std::atomic<int> served_{0};
  mutable std::mutex lock_;
  std::vector<HttpRequest> requests_;  // guarded by lock_
  std::thread thread_;
};

// "HTTP/1.1 <status> ..." with Content-Length, Connection: close.
std::string HttpReply(int status, const std::string& body, const std::string& extraHeaders = "");

// Decodes %XX (and '+' as a blank when plusAsBlank).
std::string PercentDecode(const std::string& s, bool plusAsBlank);
// The value of one query parameter of a target, still encoded.
std::string QueryParam(const std::string& target, const std::string& name);

// The CDDB server: replies by the longest matching prefix of the decoded
// command ("cddb query 12345678 ..." with blanks for '+'); an unknown
// command gets "500 Unrecognized command.". Every reply is HTTP 200 unless
// set otherwise.
class CddbServer {
 public:
  CddbServer();
  void Set(const std::string& commandPrefix, const std::string& body, int httpStatus = 200);
  uint16_t Port() const { return server_.Port(); }
  std::vector<std::string> Commands() const;  // decoded, in order
  std::vector<HttpRequest> Requests() const { return server_.Requests(); }

 private:
  HttpAction Answer(const HttpRequest& r);
  mutable std::mutex lock_;
  std::map<std::string, std::pair<int, std::string>> replies_;  // guarded by lock_
  std::vector<std::string> commands_;                           // guarded by lock_
  TestHttpServer server_;
};

// The proxy: absolute-form GET requests to http://127.0.0.1:port/... are
// forwarded; anything else gets 403. With a user set, a request without
// the right "Proxy-Authorization: Basic ..." gets 407.
class TestProxy {
 public:
  TestProxy(std::string user = "", std::string password = "");
  uint16_t Port() const { return server_.Port(); }
  int Forwarded() const { return forwarded_.load(); }
  std::vector<HttpRequest> Requests() const { return server_.Requests(); }

 private:
  HttpAction Answer(const HttpRequest& r);
  std::string user_, password_;
  std::atomic<int> forwarded_{0};
  TestHttpServer server_;
};

std::string Base64(const std::string& s);

}  // namespace kft
