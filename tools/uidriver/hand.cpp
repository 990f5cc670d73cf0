/*
 * Links this process to a program started next through two pipes and talks to it one line at a
 * time. Prepare makes the pipes and returns environment entries that name the program's ends and
 * preload the library. The caller starts the program with them and then calls Started, which
 * closes this side's copies of those ends. Ask writes a command and reads until a newline, keeping
 * bytes past it in buffer_ for the next answer. AskUntil repeats Ask, and Close ends everything.
 */
#include "tools/uidriver/hand.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kelhand {

std::vector<std::string> Hand::Prepare() {
  Close();
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0) return {};
  if (pipe(fromChild) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return {};
  }
  // Only this side's ends are closed on exec; the program's two ends must survive into it, so they
  // keep no flag.
  fcntl(toChild[1], F_SETFD, FD_CLOEXEC);
  fcntl(fromChild[0], F_SETFD, FD_CLOEXEC);
  to_ = toChild[1];
  from_ = fromChild[0];
  childIn_ = toChild[0];
  childOut_ = fromChild[1];
  // For pipes whose program ends are 5 and 8, this gives "KEL_UI_DRIVER=5,8".
  std::vector<std::string> env = {"KEL_UI_DRIVER=" + std::to_string(childIn_) + "," + std::to_string(childOut_),
                                  "LD_PRELOAD=" + library_};
  // A sanitizer build's runtime comes second after the hand; that is fine.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Any existing ASAN_OPTIONS value is kept, with this option added after a ":".
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  return env;
}

void Hand::Started() {
  if (childIn_ >= 0) close(childIn_);
  if (childOut_ >= 0) close(childOut_);
  childIn_ = childOut_ = -1;
}

void Hand::Close() {
  Started();
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  to_ = from_ = -1;
  // Cleared so that a part line left from an earlier program is not taken as a new answer.
  buffer_.clear();
}

std::string Hand::Ask(const std::string& command, int timeoutMs) {
  const std::string line = command + "\n";
  if (to_ < 0 || write(to_, line.data(), line.size()) != ssize_t(line.size())) return "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // An answer already buffered by an earlier read is returned before anything more is read.
    if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string reply = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return reply;
    }
    // The time left is worked out again on each pass, so all reads together wait at most
    // timeoutMs.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) return "";
    char buf[512];
    const ssize_t n = read(from_, buf, sizeof buf);
    // End of file (the program has gone) or a read error gives "".
    if (n <= 0) return "";
    buffer_.append(buf, size_t(n));
  }
}

std::string Hand::AskUntil(const std::string& command, const std::function<bool(const std::string&)>& pred,
                           int tries, int pauseMs) {
  std::string reply;
  for (int i = 0; i < tries; ++i) {
    // Uses Ask's default timeout; the answer comes back even when pred never took it, so callers
    // test it again.
    reply = Ask(command);
    if (pred(reply)) return reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return reply;
}

}  // namespace kelhand
