/*
 * Answers and records each message box a call opens. Answering runs the call under a watcher on a
 * shared Watch that arms itself again after each box. It then pumps events until the watcher,
 * finding the call finished and no box open, sets ended.
 */
#include "tests/ui/answer_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "tests/ui/ui_fixture.h"

namespace uitest {
namespace {

QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}

struct Watch {
  QMessageBox::StandardButton answer;
  std::vector<ShownBox> shown;
  bool finished = false;
  bool ended = false;
};

void Arm(const std::shared_ptr<Watch>& w) {
  uitest::WhenReady([w] { return w->finished || OpenBox() != nullptr; },
                    [w] {
                      QMessageBox* box = OpenBox();
                      // This branch is reached only after finished was set with no box left open,
                      // so it ends the chain of watchers armed one after another.
                      if (!box) {
                        w->ended = true;
                        return;
                      }
                      w->shown.push_back(
                          {box->text().toStdString(), box->icon(), box->standardButtons(), box->textFormat()});
                      // A box that lacks the wanted button is rejected, so it still closes and the
                      // chain goes on.
                      if (QAbstractButton* b = box->button(w->answer))
                        b->click();
                      else
                        box->reject();
                      Arm(w);
                    });
}

}  // namespace

std::vector<ShownBox> Answering(QMessageBox::StandardButton answer, const std::function<void()>& call) {
  auto w = std::make_shared<Watch>();
  w->answer = answer;
  Arm(w);
  call();
  w->finished = true;
  EXPECT_TRUE(uitest::PumpUntil([&] { return w->ended; })) << "the box watcher did not stop";
  return w->shown;
}

}  // namespace uitest
