// The one main of the window tests: one QApplication on the main thread (the
// user-interface thread of the message model), on Qt's offscreen platform
// unless QT_QPA_PLATFORM names another (a screenshot run under Xvfb).
//
// Built twice (tests/support/CMakeLists.txt): kel_test_qt_main_resources
// also installs the program's English resources as the resource source for
// the whole run (KEL_TEST_PROGRAM_RESOURCES); kel_test_qt_main leaves the
// source to the tests (the shell installs its own at start-up, the toolkit
// tests use tables of their own).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/winuser.h"

#if KEL_TEST_PROGRAM_RESOURCES
#include "platform/res/restable.h"
#include "platform/ui/resources.h"
#endif

// Libraries that are not built with ThreadSanitizer, so that the sanitizer
// cannot see the mutexes behind their allocations and copies. Calls made
// from inside them are not tracked; our own code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
  return
      // Qt's worker pool (image conversion while painting) allocates, frees
      // and copies behind its own locks.
      "called_from_lib:libQt6Core.so.6\n"
      "called_from_lib:libQt6Gui.so.6\n"
      // The session bus that Qt opens (the screen saver, the platform theme).
      "called_from_lib:libQt6DBus.so.6\n"
      "called_from_lib:libdbus-1.so.3\n"
      // The main loop and its allocator under Qt's event dispatcher.
      "called_from_lib:libglib-2.0.so.0\n";
}

int main(int argc, char** argv) {
  // No program of the suite needs to force the platform: the test command
  // leaves QT_QPA_PLATFORM unset, and a run by hand may name a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  kelui::AttachUiThread();
#if KEL_TEST_PROGRAM_RESOURCES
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
#else
  return RUN_ALL_TESTS();
#endif
}
