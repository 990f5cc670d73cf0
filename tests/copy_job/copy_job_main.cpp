// One QApplication on the main thread (the user-interface thread of the
// message model), on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/ui/winuser.h"

// Qt is not built with ThreadSanitizer: calls made from inside Qt's own
// libraries are not tracked; our own code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // a screenshot run may choose xcb under Xvfb
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  kelui::AttachUiThread();
  return RUN_ALL_TESTS();
}
