// The English resources in a frame: the menus with their images and
// accelerator names, the toolbars with their drawn buttons, the status bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <cstdlib>

#include "platform/res/restable.h"
#include "platform/ui/bars.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/resource.h"

namespace {

class TestFrame : public CMDIFrameWnd {
 public:
  CNewToolBar bars[5];
  CStatusBar status;
  // Creates the five toolbars in order, docking the first one and each later one beside the one
  // before. Any failure returns -1, so the frame is not created.
  int OnCreate() override {
    const UINT ids[5] = {IDR_PLAYERBAR, IDR_COPYBAR, IDR_INFOBAR, IDR_CONFIGBAR, IDR_NAMESBAR};
    for (int i = 0; i < 5; ++i) {
      if (!bars[i].CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY, ids[i]) ||
          !bars[i].LoadToolBar(ids[i]))
        return -1;
      bars[i].EnableDocking(CBRS_ALIGN_ANY);
      if (i == 0)
        DockControlBar(&bars[i]);
      else
        DockControlBarBeside(&bars[i], &bars[i - 1]);
    }
    // The indicator count passed below, 4, must match the length of this array.
    static const UINT indicators[] = {0, ID_INDICATOR_DISC, ID_INDICATOR_TIME, ID_INDICATOR_TRACK};
    if (!status.Create(this) || !status.SetIndicators(indicators, 4)) return -1;
    // Loads the menu images of IDR_MAINFRAME once the bars and the status bar exist.
    LoadMenuImages(IDR_MAINFRAME);
    return 0;
  }
};

class EnglishFrame : public ::testing::Test {
 protected:
  // Parses the built-in resource table once for the whole suite and makes it the source that every
  // test loads from. On failure, error is filled and shown with the failed assertion.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(table_.Parse(KelProgramResources.data, KelProgramResources.size, &error)) << error;
    source_ = new CTableResources<kelres::ResourceTable>(&table_);
    AfxSetResourceSource(source_);
  }
  static kelres::ResourceTable table_;
  static CResourceSource* source_;
};
kelres::ResourceTable EnglishFrame::table_;
CResourceSource* EnglishFrame::source_ = nullptr;

TEST_F(EnglishFrame, MenusToolbarsAndStatusBar) {
  auto* frame = new TestFrame;
  ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME));
  frame->GetWidget()->resize(900, 360);
  frame->GetWidget()->show();
  // Lets the window lay out and paint before its menu bar is read and the window is grabbed.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();

  QMainWindow* main = qobject_cast<QMainWindow*>(frame->GetWidget());
  ASSERT_NE(main, nullptr);
  std::vector<std::string> titles;
  for (QAction* a : main->menuBar()->actions()) titles.push_back(a->text().toStdString());
  ASSERT_FALSE(titles.empty());
  QPixmap shot = frame->GetWidget()->grab();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save("/tmp/kel-mainframe.png"));
  // The first popup, open, with its images and accelerator names.
  QMenu* first = main->menuBar()->actions().front()->menu();
  ASSERT_NE(first, nullptr);
  first->popup(QPoint(10, 10));
  // The same for the popup, so that the grab shows it drawn.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_TRUE(first->grab().save("/tmp/kel-mainframe-menu.png"));
  first->hide();
  frame->DestroyWindow();
}

}  // namespace
