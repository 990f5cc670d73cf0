// Runs code that may show message boxes and answers each one with a given
// button, keeping what each box showed.
#pragma once
#include <QMessageBox>
#include <functional>
#include <string>
#include <vector>

namespace updtest {

struct ShownBox {
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::TextFormat format = Qt::AutoText;
};

// The boxes that call() showed, in order; each answered with answer (or
// closed when it has no such button).
std::vector<ShownBox> Answering(QMessageBox::StandardButton answer, const std::function<void()>& call);

}  // namespace updtest
