// A right press on a control bar reaches the frame's PreTranslateMessage as
// WM_RBUTTONDOWN addressed to the bar.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "platform/ui/bars.h"
#include "platform/ui/winapp.h"

namespace {

class BarFrame : public CFrameWnd {
 public:
  CToolBar tools;
  CStatusBar status;
  QLineEdit* edit = nullptr;
  std::vector<MSG> presses;
  // Returning -1 on any failed creation stops the frame's creation, so LoadFrame fails. Button
  // index 3, the entry 102, is replaced by the line edit.
  int OnCreate() override {
    static const UINT buttons[] = {100, 0, 101, 102};
    static const UINT panes[] = {ID_SEPARATOR, 103};
    if (!tools.CreateEx(this) || !tools.SetButtons(buttons, 4)) return -1;
    edit = new QLineEdit;
    tools.SetButtonWidget(3, edit);
    if (!status.Create(this) || !status.SetIndicators(panes, 2)) return -1;
    return 0;
  }
  // Copies each right press before the usual handling, so the test can check the window it was
  // addressed to and its position.
  BOOL PreTranslateMessage(MSG* m) override {
    if (m->message == WM_RBUTTONDOWN) presses.push_back(*m);
    return CFrameWnd::PreTranslateMessage(m);
  }
};

TEST(ControlBar, RightPressOnABarReachesTheFrame) {
  CWinApp app("Bars");
  auto* frame = new BarFrame;
  ASSERT_TRUE(frame->LoadFrame(0));
  app.m_pMainWnd = frame;
  frame->GetWidget()->resize(500, 300);
  frame->ShowWindow(SW_SHOW);
  QToolBar* tb = frame->tools.GetToolBar();
  QWidget* button = tb->widgetForAction(frame->tools.GetButtonAction(0));
  ASSERT_TRUE(button);
  QWidget* pane = frame->status.GetPaneLabel(1);
  ASSERT_TRUE(pane);
  struct Case {
    const char* name;
    QWidget* target;
    QPoint at;
    CControlBar* bar;  // null: not the bar's
  };
  // The first three presses land on bar parts and must reach the frame exactly once, addressed to
  // that bar. A press in the line edit belongs to the control and must not reach the frame at all.
  const Case cases[] = {
      {"empty part of the toolbar", tb, QPoint(tb->width() - 3, tb->height() / 2), &frame->tools},
      {"toolbar button", button, QPoint(2, 3), &frame->tools},
      {"status bar pane", pane, QPoint(1, 1), &frame->status},
      {"control inside the toolbar", frame->edit, QPoint(2, 2), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so each count covers only that case's press.
    frame->presses.clear();
    QTest::mousePress(c.target, Qt::RightButton, {}, c.at);
    QTest::mouseRelease(c.target, Qt::RightButton, {}, c.at);
    if (!c.bar) {
      EXPECT_TRUE(frame->presses.empty());
      continue;
    }
    ASSERT_EQ(frame->presses.size(), 1u);
    const MSG& m = frame->presses[0];
    EXPECT_EQ(m.hwnd, c.bar->m_hWnd);
    // The expected position is the press point moved from the target's coordinates into the bar's.
    // For example, a button's point (2, 3) plus the button's offset inside the toolbar.
    const QPoint want = c.bar->GetWidget()->mapFromGlobal(c.target->mapToGlobal(c.at));
    // lParam packs x in the low word and y in the high word; the int16_t cast keeps negative
    // coordinates negative.
    EXPECT_EQ(static_cast<int16_t>(LOWORD(m.lParam)), want.x());
    EXPECT_EQ(static_cast<int16_t>(HIWORD(m.lParam)), want.y());
  }
  app.m_pMainWnd = nullptr;
  frame->DestroyWindow();
}

}  // namespace
