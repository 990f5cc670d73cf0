#include "tests/settings_pages/pages_fixture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace pagetest {

QWidget* ActiveModal(QWidget* not_) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != not_ && w->isVisible() && w->isModal() && !qobject_cast<QMessageBox*>(w)) return w;
  return nullptr;
}

bool BoxOpen() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
  return false;
}

class Script::Timer : public QTimer {};

Script::Script(std::vector<Step> steps) : steps_(std::move(steps)), timer_(new Timer) {
  timer_->setInterval(5);
  QObject::connect(timer_, &QTimer::timeout, [this] {
    if (Done() || !steps_[next_].ready()) return;
    const size_t i = next_++;
    steps_[i].act();
  });
  timer_->start();
}

Script::~Script() { delete timer_; }

class BoxRecorder::Timer : public QTimer {};

BoxRecorder::BoxRecorder() : timer_(new Timer) {
  timer_->setInterval(5);
  QObject::connect(timer_, &QTimer::timeout, [this] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      texts.push_back(box->text().toStdString());
      icons.push_back(box->icon());
      QAbstractButton* b = box->defaultButton();
      if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
      if (b) b->click();
    }
  });
  timer_->start();
}

BoxRecorder::~BoxRecorder() { delete timer_; }

void Press(CWnd& wnd, int id) { wnd.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

}  // namespace pagetest
