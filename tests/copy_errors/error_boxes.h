// Runs code that may show message boxes on the user-interface thread and
// answers each with its OK button, keeping what it showed.
#pragma once
#include <QMessageBox>
#include <functional>
#include <string>
#include <vector>

namespace copyerr {

struct ShownBox {
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// The boxes that call() showed, in order; each answered with OK.
std::vector<ShownBox> Answering(const std::function<void()>& call);

}  // namespace copyerr
