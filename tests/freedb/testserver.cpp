/*
 * Runs small loopback HTTP servers for the freedb tests. TestHttpServer accepts one connection at
 * a time on its own thread and records each request head. It then writes back the bytes its
 * handler returns: at once, trickled in chunks, or followed by a connection held open until
 * released. CddbServer answers through that handler by the longest registered prefix of the
 * decoded cmd parameter. TestProxy forwards absolute-form GET requests to a loopback port after an
 * optional Basic credential check. Recorded requests and commands sit behind mutexes because
 * handlers fill them on the server thread while the test reads them.
 */
#include "tests/freedb/testserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kft {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr int kMaxConnections = 200;   // a test never needs more; the loop ends after them
constexpr int kIoTimeoutMs = 10000;    // one read or write of a connection
constexpr int kStallLimitMs = 20000;   // a stalled connection ends by itself after this

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True only when poll reports an event before ms runs out; a timeout or a poll error gives false.
bool WaitFd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, ms) > 0;
}

// Loops over partial sends until every byte is out. MSG_NOSIGNAL turns a peer's close into a
// failed send instead of SIGPIPE. Returns false after 10 s without room to write or on any send
// error.
bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (!WaitFd(fd, POLLOUT, kIoTimeoutMs)) return false;
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

}  // namespace

// Searches the lowered head for "\r\n" + name + ":", so the match ignores case and the request
// line never matches. The value runs from past its leading blanks to its line end, which always
// exists because Serve keeps the head's last "\r\n". Only the first such header counts, and an
// absent one gives an empty string.
std::string HttpRequest::Header(const std::string& name) const {
  const std::string key = "\r\n" + Lower(name) + ":";
  const std::string low = Lower(Head);
  const size_t at = low.find(key);
  if (at == std::string::npos) return "";
  size_t b = at + key.size();
  const size_t e = Head.find("\r\n", b);
  while (b < e && Head[b] == ' ') ++b;
  return Head.substr(b, e - b);
}

// Port 0 lets the kernel pick a free loopback port, read back with getsockname before the thread
// starts. A failed socket, bind or listen throws.
TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0)
    throw std::runtime_error("bind 127.0.0.1");
  socklen_t len = sizeof a;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

// stop_ and release_ are set first so a stalled or trickling connection ends and Run leaves its
// loop; the join comes before closing the listener that the thread polls.
TestHttpServer::~TestHttpServer() {
  stop_ = true;
  release_ = true;
  thread_.join();
  close(listen_);
}

std::vector<HttpRequest> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

// The 20 ms poll lets stop_ end the loop quickly. served_ grows only after the connection is
// closed, so it counts finished connections, not accepted ones.
void TestHttpServer::Run() {
  for (int served = 0; served < kMaxConnections && !stop_;) {
    if (!WaitFd(listen_, POLLIN, 20)) continue;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++served;
    Serve(fd);
    close(fd);
    served_.fetch_add(1);
  }
}

// A head over kMaxHead, 10 s without data, or a closed or failed read drops the connection
// unanswered. The request is recorded before the handler runs, so a test can see it in Requests()
// while the handler still holds its answer.
void TestHttpServer::Serve(int fd) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHead || !WaitFd(fd, POLLIN, kIoTimeoutMs)) return;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, size_t(n));
  }
  HttpRequest r;
  r.Head = head.substr(0, head.find("\r\n\r\n") + 2);
  const size_t sp1 = r.Head.find(' ');
  const size_t sp2 = r.Head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  r.Method = r.Head.substr(0, sp1);
  r.Target = r.Head.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard<std::mutex> lock(lock_);
    requests_.push_back(r);
  }
  const HttpAction action = handler_(r);
  // Sends TrickleBytes at a time with TrickleMs between chunks until release_, stop_ or
  // kStallLimitMs of sleeping. At 4 bytes every 100 ms that is 201 chunks, or 804 bytes, before
  // the limit. release_ is cleared so the next connection is held again.
  if (action.TrickleBytes > 0) {
    int waited = 0;
    for (size_t at = 0; at < action.Bytes.size() && !release_ && !stop_ && waited < kStallLimitMs;
         at += action.TrickleBytes) {
      if (at > 0) {
        usleep(useconds_t(action.TrickleMs) * 1000u);
        waited += action.TrickleMs;
      }
      if (!SendAll(fd, action.Bytes.substr(at, action.TrickleBytes))) break;
    }
    release_ = false;
    return;
  }
  if (!SendAll(fd, action.Bytes)) return;
  // Keeps the connection open after its bytes, checking every 10 ms, until release_ is set or the
  // stall limit passes; Run closes it afterwards.
  if (action.Stall) {
    for (int waited = 0; !release_ && waited < kStallLimitMs; waited += 10) usleep(10000);
    release_ = false;
  }
}

// Each header in extraHeaders must end in "\r\n". Content-Length is the body's byte count, and
// Connection: close ends the exchange after one reply.
std::string HttpReply(int status, const std::string& body, const std::string& extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// A '%' followed by two hex digits becomes that byte; any other '%' is copied. With plusAsBlank,
// "a%20b+c" gives "a b c".
std::string PercentDecode(const std::string& s, bool plusAsBlank) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (plusAsBlank && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Returns the raw, still encoded value of the first name= pair after '?', or an empty string. For
// "/p?cmd=x&hello=y" and "hello" that is "y".
std::string QueryParam(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return "";
  size_t at = q + 1;
  while (at < target.size()) {
    size_t end = target.find('&', at);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(at, end - at);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// ---- CDDB server -------------------------------------------------------------

CddbServer::CddbServer() : server_([this](const HttpRequest& r) { return Answer(r); }) {}

void CddbServer::Set(const std::string& prefix, const std::string& body, int httpStatus) {
  std::lock_guard<std::mutex> lock(lock_);
  replies_[prefix] = {httpStatus, body};
}

std::vector<std::string> CddbServer::Commands() const {
  std::lock_guard<std::mutex> lock(lock_);
  return commands_;
}

// The value is decoded with '+' as a blank, so "cddb+lscat" matches the prefix "cddb lscat". The
// longest matching prefix wins, and no match gives HTTP 200 with a CDDB 500 body. Every command is
// recorded, matched or not.
HttpAction CddbServer::Answer(const HttpRequest& r) {
  const std::string cmd = PercentDecode(QueryParam(r.Target, "cmd"), true);
  std::lock_guard<std::mutex> lock(lock_);
  commands_.push_back(cmd);
  const std::pair<int, std::string>* best = nullptr;
  size_t bestLen = 0;
  for (const auto& [prefix, reply] : replies_)
    if (cmd.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= bestLen) {
      best = &reply;
      bestLen = prefix.size();
    }
  if (!best) return {HttpReply(200, "500 Unrecognized command.\r\n")};
  return {HttpReply(best->first, best->second)};
}

// ---- proxy ---------------------------------------------------------------------

std::string Base64(const std::string& s) {
  // Base64 with '=' padding: each full 3-byte group gives 4 characters, and a 1- or 2-byte rest
  // gives 2 or 3 characters plus "==" or "=". So "abcd" is one group and a 1-byte rest, 8
  // characters in all.
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(s[i])) << 16 | uint32_t(uint8_t(s[i + 1])) << 8 | uint8_t(s[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (i + 1 == s.size()) {
    const uint32_t v = uint32_t(uint8_t(s[i])) << 16;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == s.size()) {
    const uint32_t v = uint32_t(uint8_t(s[i])) << 16 | uint32_t(uint8_t(s[i + 1])) << 8;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

TestProxy::TestProxy(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)), server_([this](const HttpRequest& r) { return Answer(r); }) {}

HttpAction TestProxy::Answer(const HttpRequest& r) {
  if (!user_.empty() && r.Header("Proxy-Authorization") != "Basic " + Base64(user_ + ":" + password_))
    return {HttpReply(407, "<html>Proxy authentication required</html>",
                      "Proxy-Authenticate: Basic realm=\"test\"\r\n")};
  const std::string prefix = "http://127.0.0.1:";
  if (r.Method != "GET" || r.Target.compare(0, prefix.size(), prefix) != 0)
    return {HttpReply(403, "only 127.0.0.1")};
  const size_t slash = r.Target.find('/', prefix.size());
  const int port = std::stoi(r.Target.substr(prefix.size(), slash - prefix.size()));
  const std::string path = slash == std::string::npos ? "/" : r.Target.substr(slash);

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      SendAll(fd, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    char buf[8192];
    while (reply.size() < (8u << 20) && WaitFd(fd, POLLIN, kIoTimeoutMs)) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  }
  close(fd);
  if (reply.empty()) return {HttpReply(502, "bad gateway")};
  forwarded_.fetch_add(1);
  return {reply};
}

}  // namespace kft
