// The screen-saver switch against a stand-in org.freedesktop.ScreenSaver on a
// private session bus (the test runs itself again under dbus-run-session).
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/winapp.h"

namespace {

// Answers Inhibit with a cookie and records every call.
class FakeSaver : public QDBusVirtualObject {
 public:
  // Guards calls, which handleMessage appends to and Calls copies out under the same lock.
  std::mutex lock;
  std::vector<std::string> calls;

  QString introspect(const QString&) const override { return {}; }
  // Records each call as the member name followed by its arguments, separated by spaces, so an
  // UnInhibit carrying cookie 4711 becomes "UnInhibit 4711". Inhibit is answered with that cookie
  // and any other member with an empty reply. Returning true marks the message as handled.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    std::string call = m.member().toStdString();
    for (const QVariant& a : m.arguments()) call += " " + a.toString().toStdString();
    {
      std::lock_guard<std::mutex> g(lock);
      calls.push_back(call);
    }
    if (m.member() == QLatin1String("Inhibit"))
      bus.send(m.createReply(QVariant::fromValue<uint32_t>(4711)));
    else
      bus.send(m.createReply());
    return true;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

// Runs fn on a thread of its own (as the copy job does) while this thread
// serves the bus.
void OnWorker(const std::function<void()>& fn) {
  // fn runs on the worker while this thread keeps processing events in slices of up to 10 ms.
  // Messages for the fake saver, served through this thread's connection, therefore get answered
  // while fn waits on them. The join comes only after done is set.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fn();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
}

BOOL Active() {
  // Starts at 2, which is neither TRUE nor FALSE, and is returned as whatever the call left in it.
  BOOL active = 2;
  EXPECT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  return active;
}

}  // namespace

TEST(ScreenSaver, WithoutADesktopSaverNothingIsActive) {
  if (std::getenv("KEL_SAVER_CHILD")) GTEST_SKIP() << "the child has a saver";
  BOOL active = 2;
  ASSERT_TRUE(SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  // Only a session without a saver of its own shows the empty case. Holding the saver off fails
  // because nothing is active, turning it back on succeeds, and an action other than the two
  // screen-saver ones fails.
  if (active) GTEST_SKIP() << "this session has a screen saver of its own";
  EXPECT_FALSE(SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDWININICHANGE));
  EXPECT_TRUE(SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDWININICHANGE));
  EXPECT_FALSE(SystemParametersInfo(0x1234, 0, &active, 0));
}

// Runs in the child on the private bus; disabled in ordinary runs.
TEST(ScreenSaver, DISABLED_HeldOffAndLetGoThroughTheDesktop) {
  ASSERT_NE(std::getenv("KEL_SAVER_CHILD"), nullptr);
  // A connection under its own name owns the fake service, apart from the default session
  // connection the code under test uses.
  QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kel-fake-saver");
  ASSERT_TRUE(service.isConnected());
  FakeSaver saver;
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver));
  ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));

  // Holding off twice must send one Inhibit, and turning the saver back on must send one UnInhibit
  // carrying the cookie from the Inhibit reply.
  OnWorker([] {
    EXPECT_TRUE(Active());
    EXPECT_TRUE(SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDWININICHANGE));
    EXPECT_FALSE(Active()) << "held off by this program";
    EXPECT_TRUE(SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDWININICHANGE));
    EXPECT_TRUE(SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDWININICHANGE));
    EXPECT_TRUE(Active());
  });
  std::vector<std::string> calls = saver.Calls();
  ASSERT_EQ(calls.size(), 2u) << "one inhibition, let go once";
  // rfind at position 0 tests that the entry starts with "Inhibit "; its arguments are not
  // checked.
  EXPECT_EQ(calls[0].rfind("Inhibit ", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1], "UnInhibit 4711");
  service.unregisterService("org.freedesktop.ScreenSaver");
  QDBusConnection::disconnectFromBus("kel-fake-saver");
}

TEST(ScreenSaver, HeldOffAndLetGoThroughTheDesktop) {
  if (std::getenv("KEL_SAVER_CHILD")) GTEST_SKIP() << "the child runs the disabled case";
  if (std::system("command -v dbus-run-session >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no dbus-run-session: the desktop path is not tested";
  char self[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for the one written below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // mkstemp replaces the XXXXXX and creates the file. Only its name is needed for the redirection,
  // so the descriptor is closed.
  char logName[] = "/tmp/kel-saver-XXXXXX";
  int fd = mkstemp(logName);
  ASSERT_GE(fd, 0);
  close(fd);
  // The child sees KEL_SAVER_CHILD, so it skips the other cases and runs only the disabled one, on
  // a session bus of its own. It is killed after 120 seconds, and all its output goes to the log
  // file.
  const std::string command = std::string("KEL_SAVER_CHILD=1 timeout 120 dbus-run-session -- '") + self +
                              "' --gtest_also_run_disabled_tests "
                              "--gtest_filter=ScreenSaver.DISABLED_HeldOffAndLetGoThroughTheDesktop >" +
                              logName + " 2>&1";
  int status = std::system(command.c_str());
  std::ifstream in(logName);
  std::stringstream log;
  log << in.rdbuf();
  unlink(logName);
  // If the child never reached its test, the private bus could not be started, and that counts as
  // a skip rather than a failure.
  if (log.str().find("[ RUN      ]") == std::string::npos)
    GTEST_SKIP() << "the private session bus could not be started:\n" << log.str();
  ASSERT_TRUE(WIFEXITED(status)) << log.str();
  // Both the exit status and the passed line are checked, with the child's log attached to each
  // failure.
  EXPECT_EQ(WEXITSTATUS(status), 0) << log.str();
  EXPECT_NE(log.str().find("[  PASSED  ] 1 test"), std::string::npos) << log.str();
}
