// The main frame's door for other starts of the program: a local socket in
// the user's runtime folder that only the same user can open. It answers two
// requests, one line each: "IDENTIFY <wParam> <lParam>" (the identification
// message, answered with its result) and "FRONT" (bring the main window to
// the front). Nothing else is accepted: a disc lookup request carries
// pointers into the program's memory and is never taken from outside.
//
// A connection costs little and cannot grow: at most kMaxConnections are
// served at a time, a request line longer than 64 bytes, a client that
// does not read its answers, or kIdleMs without a whole request end the
// connection, and every request line gets exactly one answer line.
//
// It is a plain Unix stream socket watched by the toolkit's event loop.
#pragma once
#include <memory>
#include <string>
#include <vector>

class CMainFrame;
class QSocketNotifier;

class CInstanceSocket {
 public:
  explicit CInstanceSocket(CMainFrame* frame);
  ~CInstanceSocket();
  // Listens at SocketPath(); false with a message when that fails.
  bool Listen(std::string* error);
  // "<runtime folder>/<program base name>.sock".
  static std::string SocketPath();
  // Sends one request line to the instance that listens at SocketPath()
  // and returns its answer line, or "" when none came within timeoutMs.
  static std::string Ask(const std::string& request, int timeoutMs);
  // One request line in, the answer line out (without line ends).
  std::string Answer(const std::string& request);

  static constexpr int kMaxConnections = 4;
  static constexpr int kIdleMs = 10000;
  // Tests shorten the idle time-out (0: back to kIdleMs).
  static void SetIdleTimeoutForTests(int ms);
  int Connections() const { return connections_; }

 private:
  struct Connection;
  void Accept();
  void Serve(int fd);
  void Receive(Connection* c);
  void Send(Connection* c);
  // Closes c; its notifiers and timer are deleted later, or now (at the end).
  void Drop(Connection* c, bool now = false);

  CMainFrame* frame_;
  int listenFd_ = -1;
  std::string listenPath_;  // removed again when this one closes
  QSocketNotifier* acceptNotifier_ = nullptr;
  std::vector<std::unique_ptr<Connection>> open_;
  int connections_ = 0;  // user-interface thread only
  static int s_nIdleMs;
};
