#include "app/instancesocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "app/mainfrm.h"
#include "app/singleinstance.h"
#include "platform/os/win32.h"
#include "platform/path/path.h"

namespace {

constexpr qint64 kMaxRequest = 64;     // a request line is short; a longer one ends the connection
constexpr qint64 kMaxUnanswered = 4096;  // answers a client has not read yet

// The program file's base name, as the start-up objects take it.
std::string BaseName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name = InstanceBaseName(path);
  return name.empty() ? "winkel32" : name;
}

}  // namespace

CInstanceSocket::CInstanceSocket(CMainFrame* frame) : frame_(frame) {}

CInstanceSocket::~CInstanceSocket() {
  if (server_) server_->close();
}

std::string CInstanceSocket::SocketPath() { return kelpath::RuntimeFolder() + "/" + BaseName() + ".sock"; }

std::string CInstanceSocket::Ask(const std::string& request, int timeoutMs) {
  QLocalSocket s;
  s.connectToServer(QString::fromStdString(SocketPath()));
  if (!s.waitForConnected(timeoutMs)) return "";
  s.write((request + "\n").c_str());
  if (!s.waitForBytesWritten(timeoutMs)) return "";
  QByteArray answer;
  while (!answer.contains('\n')) {
    if (!s.waitForReadyRead(timeoutMs)) return "";
    answer += s.read(kMaxRequest);
    if (answer.size() > kMaxRequest) return "";
  }
  std::string line = answer.left(answer.indexOf('\n')).toStdString();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool CInstanceSocket::Listen(std::string* error) {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = QString::fromStdString(SocketPath());
  {
    // A socket that answers belongs to another start: leave it alone. One
    // that does not was left by a run that died.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(200)) {
      if (error) *error = "another start of the program answers at " + SocketPath();
      server_.reset();
      return false;
    }
  }
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) {
    if (error) *error = server_->errorString().toStdString();
    server_.reset();
    return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
    while (QLocalSocket* s = server_->nextPendingConnection()) Serve(s);
  });
  return true;
}

int CInstanceSocket::s_nIdleMs = CInstanceSocket::kIdleMs;

void CInstanceSocket::SetIdleTimeoutForTests(int ms) { s_nIdleMs = ms > 0 ? ms : kIdleMs; }

// One connection: at most kMaxConnections at a time (a further one is closed
// at once), a bounded input buffer, one answer per request line, and an
// idle time-out that closes a connection that sends no whole line.
void CInstanceSocket::Serve(QLocalSocket* s) {
  if (connections_ >= kMaxConnections) {
    s->abort();
    s->deleteLater();
    return;
  }
  ++connections_;
  s->setReadBufferSize(kMaxRequest + 1);  // the rest waits in the kernel's buffer
  auto* idle = new QTimer(s);
  idle->setSingleShot(true);
  idle->start(s_nIdleMs);
  QObject::connect(idle, &QTimer::timeout, s, [s] { s->abort(); });
  QObject::connect(s, &QObject::destroyed, server_.get(), [this] { --connections_; });
  QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
  QObject::connect(s, &QLocalSocket::readyRead, s, [this, s, idle] {
    while (s->state() == QLocalSocket::ConnectedState) {
      if (!s->canReadLine()) {
        if (s->bytesAvailable() > kMaxRequest) s->abort();  // a line longer than any request
        return;
      }
      std::string line = s->readLine(kMaxRequest + 2).toStdString();
      if (line.empty() || line.back() != '\n') {  // longer than any request
        s->abort();
        return;
      }
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      s->write((Answer(line) + "\n").c_str());
      s->flush();
      if (s->bytesToWrite() > kMaxUnanswered) {  // a client that sends but never reads
        s->abort();
        return;
      }
      idle->start(s_nIdleMs);
    }
  });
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
