/*
 * Answering arms a watcher that uitest::WhenReady runs once call() has returned or a message box
 * is open, then runs call() and marks it finished. Each time the watcher finds a box, it records
 * the box's text, icon and buttons, answers it and arms itself again. Once it finds no box after
 * call() has finished, it sets ended. Answering pumps events until then, so the record it returns
 * is complete.
 */
#include "error_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "tests/ui/ui_fixture.h"

namespace copyerr {
namespace {

QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}

struct Watch {
  std::vector<ShownBox> shown;
  bool finished = false;  // call() has returned
  bool ended = false;     // the watcher saw that and stopped
};

// Answers the next box, then watches for another, until call() returned.
void Arm(const std::shared_ptr<Watch>& w) {
  uitest::WhenReady([w] { return w->finished || OpenBox() != nullptr; },
                    [w] {
                      QMessageBox* box = OpenBox();
                      if (!box) {
                        w->ended = true;
                        return;
                      }
                      w->shown.push_back({box->text().toStdString(), box->icon(), box->standardButtons()});
                      // Boxes without an OK button are rejected instead, so a box of any shape
                      // still closes and the watch goes on.
                      if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                        ok->click();
                      else
                        box->reject();
                      // Arming again catches a box that opens after this one was answered, such as
                      // a second error from the same call.
                      Arm(w);
                    });
}

}  // namespace

std::vector<ShownBox> Answering(const std::function<void()>& call) {
  auto w = std::make_shared<Watch>();
  Arm(w);
  call();
  // The watcher can only end after this is set, so a box that call() opens late is still answered
  // rather than missed.
  w->finished = true;
  EXPECT_TRUE(uitest::PumpUntil([&] { return w->ended; })) << "the box watcher did not stop";
  return w->shown;
}

}  // namespace copyerr
