// One QApplication on the main thread (the user-interface thread of the
// message model), on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/ui/winuser.h"

// Qt (and the D-Bus and GLib libraries under it) is not built with
// ThreadSanitizer: its own worker pool allocates and frees behind mutexes
// that the sanitizer cannot see. Calls made from inside those libraries are
// not tracked; our own code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libdbus-1.so.3\n"
         "called_from_lib:libglib-2.0.so.0\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  kelui::AttachUiThread();
  return RUN_ALL_TESTS();
}
