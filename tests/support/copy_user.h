// A user who answers the windows of a copy: message boxes, the dialogs in
// front of the copy (the copy dialog, the overwrite question, file dialogs)
// and the progress window, which is closed once it offers Close. The user
// looks from a timer on the user-interface thread, so that the modal loops
// inside the program's commands are answered too.
#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/copytracksdlg.h"
#include "copy/copyprogressdlg.h"
#include "copy/overwritedlg.h"
#include "platform/ui/frame.h"
#include "resources/copyselection_ids.h"
#include "resources/resource.h"

namespace progtest {

// What the user does while a copy runs. The defaults answer everything
// with the button that goes on.
struct Answers {
  // Message boxes: the button to press (OK where the box has no such
  // button); atBox runs when a box shows, before it is answered.
  QMessageBox::StandardButton question = QMessageBox::Yes;
  std::function<void()> atBox;
  // Whether the user answers the dialogs in front of a copy; false leaves
  // them to the test's own steps.
  bool dialogs = true;
  // The copy dialog: the id that ends it (IDOK, IDCANCEL).
  int copyDialog = IDOK;
  // The overwrite question: the id that ends it (IDYES, IDNO, the All
  // button), or 0 for its cancel (Escape, close box).
  int overwrite = IDYES;
  // File dialogs: the name typed in (empty: the dialog is cancelled), in
  // the copy-selection panel the range in sectors (when given), and what
  // runs just before OK.
  std::string fileName;
  std::string firstSector, lastSector;
  std::function<void()> beforeAccept;
  // The progress window: called while its button says Cancel, and at each
  // look while it says Close; whether Close is pressed once every line has
  // arrived.
  std::function<void(CCopyProgressDlg*)> duringCopy;
  std::function<void(CCopyProgressDlg*)> beforeClose;
  bool pressClose = true;
  // Called first at every look, for windows of the test's own.
  std::function<void()> eachLook;
  // Milliseconds between looks; 0: the test calls Look from a timer of
  // its own.
  int lookEvery = 5;
};

struct Seen {
  std::vector<std::string> boxes;
  std::vector<std::string> overwriteQuestions;
  std::vector<std::string> lines;  // the progress window's last status lines
  std::string caption;
  int fileDialogs = 0;
  bool progressShown = false;
  bool waitedForClose = false;     // the window offered Close and waited
  bool timedOut = false;
  // The timers of no window on the thread that waited for Close, when Close
  // was pressed (-1: no thread waited).
  long waiterTimers = -1;
  // Timers of no window that this thread had more when Close was pressed
  // than before the copy.
  long timersAddedAtClose = -1;
};

class User {
 public:
  User(const Answers& answers, Seen& seen)
      : answers_(answers), seen_(seen), timersBefore_(kelui::ThreadTimerCount(GetCurrentThreadId())) {
    if (answers_.lookEvery <= 0) return;
    timer_.setInterval(answers_.lookEvery);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

  void Look() {
    if (answers_.eachLook) answers_.eachLook();
    // A message box first: the windows behind it take no input meanwhile.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        seen_.boxes.push_back(box->text().toStdString());
        if (answers_.atBox) answers_.atBox();
        Press(*box);
        return;
      }
    CCopyProgressDlg* running = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (answers_.dialogs && AnswerDialog(w)) return;
      auto* progress = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w));
      if (!progress) continue;
      seen_.progressShown = true;
      seen_.lines = progress->GetStatusLines();
      seen_.caption = progress->GetWindowText();
      if (progress->GetControlText(IDCANCEL) == "Close")
        LookAtClose(progress);
      else if (answers_.duringCopy)
        running = progress;
    }
    // Last, since it may run a modal loop that deletes windows of the list.
    if (running) answers_.duringCopy(running);
  }

 private:
  void Press(QMessageBox& box) {
    QAbstractButton* b = box.button(answers_.question);
    if (!b) b = box.button(QMessageBox::Ok);
    if (!b) b = box.defaultButton();
    if (!b && !box.buttons().isEmpty()) b = box.buttons().first();
    if (b) b->click();
  }

  bool AnswerDialog(QWidget* w) {
    if (auto* fd = qobject_cast<QFileDialog*>(w)) {
      ++seen_.fileDialogs;
      if (answers_.fileName.empty()) {
        fd->reject();
        return true;
      }
      if (!answers_.firstSector.empty()) {
        CWnd* dlg = CWnd::FromWidget(fd);
        if (!dlg || !dlg->GetDlgItem(IDC_SEL_SECTOR_MODE)) {
          ADD_FAILURE() << "the copy-selection panel is not there";
        } else {
          qobject_cast<QAbstractButton*>(dlg->GetDlgItem(IDC_SEL_SECTOR_MODE)->GetWidget())->click();
          dlg->SetDlgItemText(IDC_SEL_START_SECTOR, answers_.firstSector.c_str());
          dlg->SetDlgItemText(IDC_SEL_END_SECTOR, answers_.lastSector.c_str());
        }
      }
      fd->selectFile(QString::fromStdString(answers_.fileName));
      if (answers_.beforeAccept) answers_.beforeAccept();
      QMetaObject::invokeMethod(fd, "accept");
      return true;
    }
    CWnd* wnd = CWnd::FromWidget(w);
    if (auto* dialog = dynamic_cast<CCopyTracksDlg*>(wnd)) {
      if (answers_.copyDialog == IDOK)
        dialog->OnOK();
      else
        dialog->OnCancel();
      return true;
    }
    if (auto* question = dynamic_cast<COverwriteDlg*>(wnd)) {
      seen_.overwriteQuestions.push_back(question->GetDlgItemText(IDC_OVERWRITE_TEXT));
      if (answers_.overwrite == 0)
        question->OnCancel();
      else
        question->EndDialog(answers_.overwrite);
      return true;
    }
    return false;
  }

  // Close once every line has arrived: the final line is posted after
  // every other, so the lines are complete once it shows (or, should it
  // never come, once they stopped changing).
  void LookAtClose(CCopyProgressDlg* progress) {
    if (answers_.beforeClose) answers_.beforeClose(progress);
    const bool final = !seen_.lines.empty() &&
                       (seen_.lines.back() == "Copy completed." ||
                        seen_.lines.back().find(" synchronisation failures occured!") != std::string::npos);
    if (seen_.lines != lastLines_) stable_ = 0;
    if (answers_.pressClose && !progress->m_bCancel.load() && seen_.lines == lastLines_ &&
        ++stable_ >= (final ? 3 : 400)) {
      seen_.waitedForClose = true;
      if (const DWORD waiter = progress->CancelWaiter())
        seen_.waiterTimers = static_cast<long>(kelui::ThreadTimerCount(waiter));
      seen_.timersAddedAtClose =
          static_cast<long>(kelui::ThreadTimerCount(GetCurrentThreadId())) - static_cast<long>(timersBefore_);
      progress->OnCancel();
    }
    lastLines_ = seen_.lines;
  }

  const Answers& answers_;
  Seen& seen_;
  size_t timersBefore_;
  QTimer timer_;
  std::vector<std::string> lastLines_;
  int stable_ = 0;
};

}  // namespace progtest
