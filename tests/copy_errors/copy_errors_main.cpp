// One QApplication on the main thread (the user-interface thread of the
// message model), on Qt's offscreen platform, with the program's English
// resources as the resource source.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/res/restable.h"
#include "platform/ui/resources.h"
#include "platform/ui/winuser.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
  return RUN_ALL_TESTS();
}
