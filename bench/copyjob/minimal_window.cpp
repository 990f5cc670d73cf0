// The minimal Qt Widgets program that the program's start and rest are
// measured against: a main window with a menu and a status bar, linked to
// Qt Widgets alone. It ends on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.menuBar()->addMenu("&File")->addAction("E&xit", &app, &QApplication::quit);
  window.statusBar()->showMessage("Ready");
  window.resize(640, 480);
  window.show();
  signal(SIGTERM, [](int) { _exit(0); });
  return app.exec();
}
