// The main of the window tests: one QApplication on the main thread (the
// user-interface thread of the message model), on Qt's offscreen platform
// unless QT_QPA_PLATFORM names another (a screenshot run under Xvfb), with
// the program's English resources as the resource source.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/res/restable.h"
#include "platform/ui/resources.h"
#include "platform/ui/winuser.h"

// Qt (and the D-Bus and GLib libraries under it) is not built with
// ThreadSanitizer: its own worker pool (image conversion while painting)
// allocates and frees behind mutexes that the sanitizer cannot see. Calls
// made from inside those libraries are not tracked; our own code stays
// fully checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libdbus-1.so.3\n"
         "called_from_lib:libglib-2.0.so.0\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  kelui::AttachUiThread();
  static kelres::ResourceTable table;
  std::string error;
  if (!table.Parse(KelProgramResources.data, KelProgramResources.size, &error)) {
    std::fprintf(stderr, "program resources: %s\n", error.c_str());
    return 1;
  }
  static CTableResources<kelres::ResourceTable> source(&table);
  AfxSetResourceSource(&source);
  const int rc = RUN_ALL_TESTS();
  AfxSetResourceSource(nullptr);
  return rc;
}
