// The main frame's door for other starts of the program: a local socket in
// the user's runtime folder that only the same user can open. It answers two
// requests, one line each: "IDENTIFY <wParam> <lParam>" (the identification
// message, answered with its result) and "FRONT" (bring the main window to
// the front). Nothing else is accepted: a disc lookup request carries
// pointers into the program's memory and is never taken from outside.
#pragma once
#include <memory>
#include <string>

class CMainFrame;
class QLocalServer;

class CInstanceSocket {
 public:
  explicit CInstanceSocket(CMainFrame* frame);
  ~CInstanceSocket();
  // Listens at SocketPath(); false with a message when that fails.
  bool Listen(std::string* error);
  // "<runtime folder>/<program base name>.sock".
  static std::string SocketPath();
  // One request line in, the answer line out (without line ends).
  std::string Answer(const std::string& request);

 private:
  CMainFrame* frame_;
  std::unique_ptr<QLocalServer> server_;
};
