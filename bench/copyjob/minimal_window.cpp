// The minimal Qt Widgets program that the program's start, rest and exit are
// measured against: a main window with a menu and a status bar, linked to
// Qt Widgets alone. SIGTERM ends it as a program ends: the event loop
// returns, the window is destroyed and the application object goes. Its
// menu bar and Exit item carry the name and command id of the program's
// own, so that the hand that ends the program through its menu
// (tools/uidriver) ends this one the same way.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QStatusBar>

namespace {
int g_pipe[2] = {-1, -1};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.menuBar()->setObjectName("kel_frame_menubar");
  QAction* exit = window.menuBar()->addMenu("&File")->addAction("E&xit", &app, &QApplication::quit);
  exit->setData(57665u);
  window.statusBar()->showMessage("Ready");
  window.resize(640, 480);
  window.show();
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QApplication::quit);
    signal(SIGTERM, [](int) {
      const char c = 1;
      if (write(g_pipe[1], &c, 1) < 0) {
      }
    });
  }
  return app.exec();
}
