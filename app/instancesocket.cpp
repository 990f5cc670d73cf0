#include "app/instancesocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/mainfrm.h"
#include "app/singleinstance.h"
#include "platform/os/win32.h"
#include "platform/path/path.h"

namespace {

constexpr size_t kMaxRequest = 64;       // a request line is short; a longer one ends the connection
constexpr size_t kMaxUnanswered = 4096;  // answers a client has not read yet

// The program file's base name, as the start-up objects take it.
std::string BaseName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name = InstanceBaseName(path);
  return name.empty() ? "winkel32" : name;
}

bool Address(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int StreamSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// send() without SIGPIPE for a client that is gone.
ssize_t SendSome(int fd, const char* data, size_t size) {
  for (;;) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Waits until fd is ready for events, at most until end.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point end) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, int(left.count()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A connection to path within timeoutMs; -1 when nothing listens there.
// A listener whose queue of connections is full counts as listening only
// when it takes this one within the time.
int ConnectTo(const std::string& path, std::chrono::steady_clock::time_point end) {
  sockaddr_un a;
  if (!Address(path, &a)) return -1;
  const int fd = StreamSocket();
  if (fd < 0) return -1;
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && std::chrono::steady_clock::now() < end) {
      usleep(5000);  // the listener's queue is full: try again shortly
      continue;
    }
    close(fd);
    return -1;
  }
}

}  // namespace

struct CInstanceSocket::Connection {
  int fd = -1;
  QSocketNotifier* readable = nullptr;
  QSocketNotifier* writable = nullptr;
  QTimer* idle = nullptr;
  std::string in;   // the start of a request line
  std::string out;  // answers not yet taken by the kernel
};

CInstanceSocket::CInstanceSocket(CMainFrame* frame) : frame_(frame) {}

CInstanceSocket::~CInstanceSocket() {
  while (!open_.empty()) Drop(open_.back().get(), true);
  if (acceptNotifier_) {
    acceptNotifier_->setEnabled(false);
    delete acceptNotifier_;
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(listenPath_.c_str());
  }
}

std::string CInstanceSocket::SocketPath() { return kelpath::RuntimeFolder() + "/" + BaseName() + ".sock"; }

std::string CInstanceSocket::Ask(const std::string& request, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const int fd = ConnectTo(SocketPath(), end);
  if (fd < 0) return "";
  const std::string text = request + "\n";
  size_t sent = 0;
  bool ok = true;
  while (ok && sent < text.size()) {
    const ssize_t n = SendSome(fd, text.data() + sent, text.size() - sent);
    if (n > 0)
      sent += size_t(n);
    else
      ok = n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, end);
  }
  std::string answer;
  while (ok && answer.find('\n') == std::string::npos) {
    char piece[kMaxRequest];
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n > 0) {
      answer.append(piece, size_t(n));
      ok = answer.size() <= kMaxRequest;
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      ok = errno == EINTR || WaitFor(fd, POLLIN, end);
    } else {
      ok = false;
    }
  }
  close(fd);
  if (!ok) return "";
  std::string line = answer.substr(0, answer.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool CInstanceSocket::Listen(std::string* error) {
  const std::string path = SocketPath();
  // A socket that answers belongs to another start: leave it alone. One
  // that does not was left by a run that died.
  const int probe = ConnectTo(path, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  if (probe >= 0) {
    close(probe);
    if (error) *error = "another start of the program answers at " + path;
    return false;
  }
  sockaddr_un at, temp;
  if (!Address(path, &at)) {
    if (error) *error = "the socket path " + path + " is too long";
    return false;
  }
  // Bound in a folder of its own that only this user can enter, made
  // user-only, then moved into place: no other user can ever connect.
  std::string dir = path + ".XXXXXX";
  if (!mkdtemp(dir.data())) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const std::string bound = dir + "/s";
  const int fd = StreamSocket();
  std::string why;
  if (fd < 0 || !Address(bound, &temp))
    why = fd < 0 ? std::strerror(errno) : "the socket path is too long";
  else if (bind(fd, reinterpret_cast<sockaddr*>(&temp), sizeof temp) != 0 || chmod(bound.c_str(), 0600) != 0 ||
           listen(fd, 50) != 0 || rename(bound.c_str(), path.c_str()) != 0)
    why = std::strerror(errno);
  unlink(bound.c_str());
  rmdir(dir.c_str());
  if (!why.empty()) {
    if (fd >= 0) close(fd);
    if (error) *error = path + ": " + why;
    return false;
  }
  listenFd_ = fd;
  listenPath_ = path;
  acceptNotifier_ = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read);
  QObject::connect(acceptNotifier_, &QSocketNotifier::activated, [this] { Accept(); });
  return true;
}

int CInstanceSocket::s_nIdleMs = CInstanceSocket::kIdleMs;

void CInstanceSocket::SetIdleTimeoutForTests(int ms) { s_nIdleMs = ms > 0 ? ms : kIdleMs; }

void CInstanceSocket::Accept() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      Serve(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return;  // EAGAIN: none waits; anything else comes back with the next one
  }
}

// One connection: at most kMaxConnections at a time (a further one is closed
// at once), a bounded input buffer, one answer per request line, and an
// idle time-out that closes a connection that sends no whole line.
void CInstanceSocket::Serve(int fd) {
  if (connections_ >= kMaxConnections) {
    close(fd);
    return;
  }
  ++connections_;
  auto owned = std::make_unique<Connection>();
  Connection* c = owned.get();
  open_.push_back(std::move(owned));
  c->fd = fd;
  c->idle = new QTimer;
  c->idle->setSingleShot(true);
  c->idle->start(s_nIdleMs);
  QObject::connect(c->idle, &QTimer::timeout, [this, c] { Drop(c); });
  c->readable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read);
  QObject::connect(c->readable, &QSocketNotifier::activated, [this, c] { Receive(c); });
  c->writable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write);
  c->writable->setEnabled(false);
  QObject::connect(c->writable, &QSocketNotifier::activated, [this, c] { Send(c); });
}

void CInstanceSocket::Receive(Connection* c) {
  char piece[4096];
  const ssize_t n = read(c->fd, piece, sizeof piece);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {  // the client closed its end, or the connection broke
    Drop(c);
    return;
  }
  c->in.append(piece, size_t(n));
  size_t from = 0;
  for (size_t end; (end = c->in.find('\n', from)) != std::string::npos; from = end + 1) {
    if (end - from > kMaxRequest) {  // longer than any request
      Drop(c);
      return;
    }
    std::string line = c->in.substr(from, end - from);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    c->out += Answer(line) + "\n";
    c->idle->start(s_nIdleMs);
  }
  c->in.erase(0, from);
  if (c->in.size() > kMaxRequest) {  // a line longer than any request
    Drop(c);
    return;
  }
  Send(c);
}

void CInstanceSocket::Send(Connection* c) {
  while (!c->out.empty()) {
    const ssize_t n = SendSome(c->fd, c->out.data(), c->out.size());
    if (n > 0) {
      c->out.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && errno == EAGAIN) break;
    Drop(c);  // the client is gone
    return;
  }
  if (c->out.size() > kMaxUnanswered) {  // a client that sends but never reads
    Drop(c);
    return;
  }
  c->writable->setEnabled(!c->out.empty());
}

void CInstanceSocket::Drop(Connection* c, bool now) {
  c->readable->setEnabled(false);
  c->writable->setEnabled(false);
  c->idle->stop();
  // Called from the connection's own notifiers and timer: they go later.
  for (QObject* o : std::initializer_list<QObject*>{c->readable, c->writable, c->idle}) {
    o->disconnect();
    if (now)
      delete o;
    else
      o->deleteLater();
  }
  close(c->fd);
  --connections_;
  std::erase_if(open_, [c](const std::unique_ptr<Connection>& o) { return o.get() == c; });
}

std::string CInstanceSocket::Answer(const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  if (verb == "IDENTIFY") {
    unsigned long long w = 0, l = 0;
    std::string rest;
    if (!(in >> w >> l) || (in >> rest) || w > 0xFFFFFFFFull || l > 0xFFFFFFFFull) return "ERROR";
    LRESULT r = frame_->OnIdentify(static_cast<WPARAM>(w), static_cast<LPARAM>(l));
    return std::to_string(static_cast<unsigned long long>(r));
  }
  if (verb == "FRONT" && !(in >> verb)) {
    if (QWidget* w = frame_->GetWidget()) {
      if (w->isMinimized()) w->showNormal();
      w->raise();
      w->activateWindow();
    }
    return "OK";
  }
  return "ERROR";
}
