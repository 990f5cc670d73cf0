// One QApplication on the main thread (the user-interface thread of the
// message model), offscreen, with the program's English resources.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/res/restable.h"
#include "platform/ui/resources.h"
#include "platform/ui/winuser.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  kelui::AttachUiThread();
  kelres::ResourceTable table;
  std::string error;
  if (!table.Parse(KelProgramResources.data, KelProgramResources.size, &error)) {
    fprintf(stderr, "resources: %s\n", error.c_str());
    return 1;
  }
  CTableResources<> resources(&table);
  AfxSetResourceSource(&resources);
  const int rc = RUN_ALL_TESTS();
  AfxSetResourceSource(nullptr);
  return rc;
}
