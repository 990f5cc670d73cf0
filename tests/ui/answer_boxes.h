// Runs code that may show message boxes and answers each one with a given
// button, keeping what each box showed.
#pragma once
#include <QMessageBox>
#include <functional>
#include <string>
#include <vector>

namespace uitest {

struct ShownBox {
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::TextFormat format = Qt::AutoText;
};

// The boxes that call() showed, in order; each answered with answer (or
// closed when it has no such button).
std::vector<ShownBox> Answering(QMessageBox::StandardButton answer, const std::function<void()>& call);
// The same, each answered with OK.
inline std::vector<ShownBox> Answering(const std::function<void()>& call) {
  return Answering(QMessageBox::Ok, call);
}

}  // namespace uitest
