// The tests run on Qt's offscreen platform, with one QApplication on the
// main thread, which is the user-interface thread of the message model.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/ui/winuser.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  kelui::AttachUiThread();
  return RUN_ALL_TESTS();
}
