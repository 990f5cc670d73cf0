// The script editor with a real user's keys and clicks: the list, the
// command edit and its switches, the file dialogs of Load, Save and Select
// program, and the close question.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/scriptdlg.h"
#include "resources/script_ids.h"
#include "tests/platform/sandbox.h"
#include "tests/support/unwritable_folder.h"
#include "tests/ui/listclicks.h"
#include "tests/ui/ui_fixture.h"

namespace {

using Step = std::pair<std::function<bool()>, std::function<void()>>;

// Returns the first visible QFileDialog among the top-level windows, or null when there is none.
QFileDialog* OpenFileDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}
// Returns the first visible QMessageBox among the top-level windows, or null when there is none.
QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}

// Unwinds after a failure, one nested loop at a time: a message box first, then a file dialog, and
// at last the editor itself with IDCANCEL, so DoModal returns. Each reject arms another Abandon
// before it runs, because the reject ends the nested loop and the next window can only be closed
// after that.
void Abandon(CScriptDlg* dlg) {
  if (QMessageBox* box = OpenBox()) {
    uitest::WhenReady([] { return true; }, [dlg] { Abandon(dlg); });
    box->reject();
  } else if (QFileDialog* fd = OpenFileDialog()) {
    uitest::WhenReady([] { return true; }, [dlg] { Abandon(dlg); });
    fd->reject();
  } else {
    dlg->EndDialog(IDCANCEL);
  }
}

// Runs the steps one after the other from inside the dialog's modal loops;
// the next step is armed before an action runs, since the action may open
// a nested loop (a file dialog, a question) that only the next step ends.
void RunSteps(CScriptDlg* dlg, std::deque<Step> steps) {
  // With no steps left, nothing more is scheduled; the last action must end the dialog itself.
  if (steps.empty()) return;
  Step first = steps.front();
  steps.pop_front();
  // polls is shared by the check and the action. It counts the checks so the action can tell that
  // the step timed out after 1000 of them.
  auto polls = std::make_shared<int>(0);
  auto check = first.first;
  // The check also passes on timeout or on any earlier failure. A step that never becomes ready
  // therefore leads to Abandon instead of a hung test.
  uitest::WhenReady([check, polls] { return ++*polls > 1000 || testing::Test::HasFailure() || check(); },
                    [dlg, first, steps, polls] {
    if (*polls > 1000)
      ADD_FAILURE() << "a step never became ready" << (OpenBox() ? "; a message box says: " + OpenBox()->text().toStdString() : "")
                    << (OpenFileDialog() ? "; a file dialog is open" : "");
    // After a failure, the remaining steps are dropped and the dialogs are closed.
    if (testing::Test::HasFailure()) return Abandon(dlg);
    // steps was captured by value, so each level holds only what comes after it.
    RunSteps(dlg, steps);
    first.second();
  });
}

TScriptCommand Cmd(const std::string& text, int wait, int shell) {
  // The command is zero-initialised, and strncpy copies at most size-1 bytes. A command that is
  // too long is cut short but stays terminated.
  TScriptCommand c{};
  std::strncpy(c.Command, text.c_str(), sizeof c.Command - 1);
  c.WaitForEnd = wait;
  c.UseCommandProcessor = shell;
  return c;
}

// Formats each entry as wait flag, shell flag, command. For example, "+-second %T" means wait on
// and shell off, the same form as a line of the saved file.
std::vector<std::string> Entries(const CScriptList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetCount(); ++i) {
    TScriptCommand c;
    list.GetAt(c, i);
    out.push_back(std::string(c.WaitForEnd ? "+" : "-") + (c.UseCommandProcessor ? "+" : "-") + c.Command);
  }
  return out;
}

// The editor, counting the selection notices of its list.
class CountingScriptDlg : public CScriptDlg {
 public:
  using CScriptDlg::CScriptDlg;
  // Counts only LBN_SELCHANGE from the list, then passes every command on, so the editor behaves
  // as usual.
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    if (LOWORD(wParam) == IDC_SCRIPT_LIST && HIWORD(wParam) == LBN_SELCHANGE) ++notices;
    return CScriptDlg::OnCommand(wParam, lParam);
  }
  int notices = 0;
};

class ScriptEditor : public ::testing::Test {
 protected:
  // Returns null when the dialog has no control with that id.
  QWidget* Widget(int id) const {
    CWnd* w = dlg_->GetDlgItem(id);
    return w ? w->GetWidget() : nullptr;
  }
  QListWidget* ListBox() const { return qobject_cast<QListWidget*>(Widget(IDC_SCRIPT_LIST)); }
  QLineEdit* CommandEdit() const { return qobject_cast<QLineEdit*>(Widget(IDC_SCRIPT_COMMAND)); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < ListBox()->count(); ++i) out.push_back(ListBox()->item(i)->text().toStdString());
    return out;
  }
  void Click(int id) const { qobject_cast<QAbstractButton*>(Widget(id))->click(); }
  // A key pressed in the widget that has the focus (accelerators included).
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) const {
    // With nothing focused, the dialog window is activated first so that the key has a receiver.
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
      Activate();
      focus = QApplication::focusWidget();
    }
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, key, mods);
  }
  // Puts the focus on a control of the dialog, its window active.
  void Focus(QWidget* w) const {
    Activate();
    w->setFocus();
  }
  // Ready when a file dialog is up with no message box above it; an overwrite question would
  // otherwise be mistaken for the dialog.
  static bool DialogOnly() { return OpenFileDialog() && !OpenBox(); }
  // Types a name into the open file dialog and accepts it.
  static void ChooseFile(const std::string& path) {
    QFileDialog* fd = OpenFileDialog();
    ASSERT_TRUE(fd);
    auto* edit = fd->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(path));
    auto* box = fd->findChild<QDialogButtonBox*>("buttonBox");
    QPushButton* ok = box->button(QDialogButtonBox::Save) ? box->button(QDialogButtonBox::Save)
                                                          : box->button(QDialogButtonBox::Open);
    ASSERT_TRUE(ok && ok->isEnabled());
    ok->click();
  }
  // Records the box's text, when asked, before clicking, because the click closes the box.
  static void Answer(QMessageBox::StandardButton button, std::string* text = nullptr) {
    QMessageBox* box = OpenBox();
    ASSERT_TRUE(box);
    if (text) *text = box->text().toStdString();
    QAbstractButton* b = box->button(button);
    ASSERT_TRUE(b);
    b->click();
  }
  // The editor is shown and no nested box or file dialog is open over it.
  bool Ready() const { return dlg_->GetWidget() && dlg_->GetWidget()->isVisible() && !OpenBox() && !OpenFileDialog(); }
  void Activate() const {
    QWidget* w = dlg_->GetWidget()->window();
    // Both calls are made, so the dialog's window becomes the active one and focusWidget points
    // inside it.
    w->activateWindow();
    QApplication::setActiveWindow(w);
  }

  // Opens the dialog on the list and runs the steps inside it; the result
  // of the modal run.
  INT_PTR Edit(std::deque<Step> steps) {
    // Each Edit makes a new editor on list_ and file_. The tests read both afterwards to see what
    // the editor left in them.
    dlg_ = std::make_unique<CountingScriptDlg>(list_, file_);
    // The first step waits for the dialog to show, then activates it, before any user step runs.
    steps.push_front({[this] { return Ready(); }, [this] { Activate(); }});
    RunSteps(dlg_.get(), steps);
    // DoModal runs the event loop in which the steps fire; it returns once a step or Abandon ends
    // the dialog.
    const INT_PTR result = dlg_->DoModal();
    // The editor is dropped so that the next Edit starts fresh.
    dlg_.reset();
    return result;
  }
  std::function<bool()> ready() { return [this] { return Ready(); }; }

  CScriptList list_;
  std::string file_;
  std::unique_ptr<CountingScriptDlg> dlg_;
  kt::TempDir dir_;
};

TEST_F(ScriptEditor, KeysAndButtonsEditTheListAndSaveAndLoadRoundTrip) {
  const std::string path = dir_ / "round.ksc";
  std::vector<std::string> shown;
  INT_PTR result = Edit({
      {ready(), [this] { Key(Qt::Key_Insert); }},  // New: the focus moves into the edit
      {[this] { return QApplication::focusWidget() == CommandEdit(); },
       [this] {
         EXPECT_EQ(list_.GetCount(), 1);
         QTest::keyClicks(CommandEdit(), "tag %P%L");
         // Insert and Delete while typing belong to the text.
         Key(Qt::Key_Insert);
         Key(Qt::Key_Left);
         Key(Qt::Key_Delete);
         Click(IDC_SCRIPT_WAIT);  // off
       }},
      {ready(), [this] {
         // "-+": Wait was clicked off, and Shell keeps the default of a new entry.
         EXPECT_EQ(Entries(list_), std::vector<std::string>{"-+tag %P%"});
         EXPECT_EQ(Lines(), std::vector<std::string>{"tag %P%"});
         Click(IDC_SCRIPT_NEW);
         QTest::keyClicks(CommandEdit(), "second %T");
         Click(IDC_SCRIPT_SHELL);  // off
         Focus(ListBox());
         // The new entry keeps Wait on with Shell clicked off, and Alt+Up puts it first: "+-second
         // %T".
         Key(Qt::Key_Up, Qt::AltModifier);  // moves the second above the first
       }},
      {ready(), [this, &shown] {
         EXPECT_EQ(Entries(list_), (std::vector<std::string>{"+-second %T", "-+tag %P%"}));
         shown = Lines();
         Click(IDC_SCRIPT_SAVE);
       }},
      {DialogOnly, [path] { ChooseFile(path); }},
      {ready(), [this] { Click(IDOK); }},  // saved: no question
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(shown, (std::vector<std::string>{"second %T", "tag %P%"}));
  // One entry per line, each ended by CR LF, in the form Entries uses.
  EXPECT_EQ(kt::ReadFile(path), "+-second %T\r\n-+tag %P%\r\n");
  EXPECT_EQ(file_, path);

  // Loaded into another list, through Load.
  CScriptList saved = list_;
  list_.RemoveAll();
  file_.clear();
  result = Edit({
      {ready(), [this] { Click(IDC_SCRIPT_LOAD); }},
      {DialogOnly, [path] { ChooseFile(path); }},
      {ready(), [this] {
         EXPECT_EQ(Lines(), (std::vector<std::string>{"second %T", "tag %P%"}));
         // After a load, the first entry is selected and shown in the command edit.
         EXPECT_EQ(ListBox()->currentRow(), 0);
         EXPECT_EQ(CommandEdit()->text().toStdString(), "second %T");
         // Delete on the list removes the selected entry.
         Focus(ListBox());
         Key(Qt::Key_Delete);
       }},
      {ready(), [this] {
         EXPECT_EQ(Lines(), std::vector<std::string>{"tag %P%"});
         Focus(ListBox());
         Key(Qt::Key_Delete);
       }},
      {ready(), [this] {
         EXPECT_TRUE(Lines().empty());
         // With the list empty, the command edit, both switches and Select program are disabled.
         for (int id : {IDC_SCRIPT_COMMAND, IDC_SCRIPT_WAIT, IDC_SCRIPT_SHELL, IDC_SCRIPT_OPEN})
           EXPECT_FALSE(Widget(id)->isEnabled()) << id;
         dlg_->OnCancel();  // Escape: no question, the edits stay
       }},
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(list_.GetCount(), 0);
  EXPECT_EQ(file_, path);
  EXPECT_EQ(kt::ReadFile(path), "+-second %T\r\n-+tag %P%\r\n");
}

TEST_F(ScriptEditor, ADamagedFileShowsWhatWasReadBeforeTheDamage) {
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
    std::vector<std::string> lines;  // the list box after the load
  };
  // The first two cases fail to load. Only what was read before the damage shows, and a
  // 300-character line shows nothing. A missing final line end or a trailing empty line still
  // loads.
  const Case cases[] = {
      {"an empty line before an entry", "+-a\r\n\r\n+-b\r\n", false, {"a"}},
      {"a 300-character line", "++" + std::string(298, 'q') + "\r\n", false, {}},
      {"no final line end", "+-a\r\n-+b", true, {"a", "b"}},
      {"a trailing empty line", "+-a\r\n-+b\r\n\r\n", true, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / "damaged.ksc";
    kt::WriteFile(path, c.bytes);
    list_.RemoveAll();
    list_.Append(Cmd("keep", 1, 0));
    file_ = "/old.ksc";
    std::string message, question;
    std::vector<std::string> entries;
    std::deque<Step> steps = {
        {ready(), [this] { Click(IDC_SCRIPT_LOAD); }},
        {DialogOnly, [path] { ChooseFile(path); }},
        {[c] { return c.loads ? true : OpenBox() != nullptr; },
         [c, &message] {
           if (!c.loads) Answer(QMessageBox::Ok, &message);
         }},
        {ready(), [this, c, &entries] {
           EXPECT_EQ(Lines(), c.lines) << "the list box shows what the list holds";
           entries = Entries(list_);
           // What a failed load read is not the file: Close asks.
           if (c.loads) dlg_->OnCancel();
           else Click(IDOK);
         }},
    };
    if (!c.loads)
      steps.push_back({[] { return OpenBox() != nullptr; }, [&question] { Answer(QMessageBox::No, &question); }});
    Edit(steps);
    if (c.loads) {
      EXPECT_EQ(Entries(list_), (std::vector<std::string>{"+-a", "-+b"}));
      EXPECT_EQ(file_, path);
    } else {
      EXPECT_EQ(message, "Error reading the script file!");
      EXPECT_EQ(entries.size(), c.lines.size());
      EXPECT_EQ(question, "Save changes to the current script?");
      // No brings back the list and file name as they were when the editor opened, not what the
      // failed load read.
      EXPECT_EQ(Entries(list_), std::vector<std::string>{"+-keep"}) << "No puts the list back";
      EXPECT_EQ(file_, "/old.ksc");
    }
  }
}

TEST_F(ScriptEditor, TheCloseQuestionAndASaveThatFails) {
  kt::TempDir locked;
  const std::string old = locked / "old.ksc";
  kt::WriteFile(old, "+-old\r\n");
  ASSERT_TRUE(list_.Load(old.c_str()));
  file_ = old;
  kt::UnwritableFolder lock(locked.path());
  // Without an unwritable folder the failing save cannot be made, so the test is skipped.
  if (!lock.Works()) GTEST_SKIP() << "no way to make a folder unwritable here";

  std::string question, failure;
  // Changed, then Close: Cancel stays; Yes with a failing save stays (189);
  // No puts the list back as it was at the opening.
  INT_PTR result = Edit({
      {ready(), [this] {
         Click(IDC_SCRIPT_NEW);
         QTest::keyClicks(CommandEdit(), "new one");
         Click(IDOK);
       }},
      {[] { return OpenBox() != nullptr; }, [&question] { Answer(QMessageBox::Cancel, &question); }},
      {ready(), [this] {
         EXPECT_EQ(Lines(), (std::vector<std::string>{"old", "new one"})) << "still open";
         Click(IDOK);
       }},
      {[] { return OpenBox() != nullptr; }, [] { Answer(QMessageBox::Yes); }},
      {DialogOnly, [old] { ChooseFile(old); }},
      {[] { return OpenBox() != nullptr; }, [] { Answer(QMessageBox::Yes); }},  // replace it?
      {[] { return OpenBox() != nullptr && !OpenFileDialog(); }, [&failure] { Answer(QMessageBox::Ok, &failure); }},
      {ready(), [this] { Click(IDOK); }},
      {[] { return OpenBox() != nullptr; }, [] { Answer(QMessageBox::No); }},
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(question, "Save changes to the current script?");
  EXPECT_EQ(failure, "Error writing the script file!");
  EXPECT_EQ(kt::ReadFile(old), "+-old\r\n") << "the old file is intact";
  EXPECT_EQ(Entries(list_), std::vector<std::string>{"+-old"}) << "No restores the list";
}

TEST_F(ScriptEditor, NoRestoresAnUnsavedScriptAndYesSavesIt) {
  list_.Append(Cmd("first", 1, 1));
  const std::string path = dir_ / "yes.ksc";
  // No runs first and puts list_ back to "first", so the Yes round starts from the same entry.
  for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::No ? "No" : "Yes");
    std::deque<Step> steps = {
        {ready(), [this] {
           uitest::ClickItem(ListBox(), 0);
           Focus(CommandEdit());
           // End puts the cursor after "first", so the typed text is appended to it.
           Key(Qt::Key_End);
           QTest::keyClicks(CommandEdit(), " changed");
           Click(IDOK);
         }},
        {[] { return OpenBox() != nullptr; }, [answer] { Answer(answer); }},
    };
    // Yes with no file name yet opens the save dialog.
    if (answer == QMessageBox::Yes) steps.push_back({DialogOnly, [path] { ChooseFile(path); }});
    EXPECT_EQ(Edit(steps), IDOK);
    if (answer == QMessageBox::No) {
      EXPECT_EQ(Entries(list_), std::vector<std::string>{"++first"}) << "as at the opening, with no file";
      EXPECT_TRUE(file_.empty());
    } else {
      EXPECT_EQ(Entries(list_), std::vector<std::string>{"++first changed"});
      EXPECT_EQ(kt::ReadFile(path), "++first changed\r\n");
      EXPECT_EQ(file_, path);
    }
  }
}

TEST_F(ScriptEditor, SelectProgramQuotesAPathWithBlanksAndEmptyEntriesGo) {
  const std::string program = dir_ / "my tool";
  kt::WriteFile(program, "#!/bin/sh\n");
  list_.Append(Cmd("a", 1, 1));
  list_.Append(Cmd("b", 0, 0));
  Edit({
      {ready(), [this] {
         // An empty entry before "b": New, then moved up.
         Click(IDC_SCRIPT_NEW);
         Focus(ListBox());
         Key(Qt::Key_Up, Qt::AltModifier);
       }},
      {ready(), [this] {
         EXPECT_EQ(Lines(), (std::vector<std::string>{"a", "", "b"}));
         // Clicking "b" removes the empty entry and keeps "b" selected.
         uitest::ClickItem(ListBox(), 2);
       }},
      {ready(), [this] {
         EXPECT_EQ(Lines(), (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(ListBox()->currentRow(), 1);
         EXPECT_EQ(CommandEdit()->text().toStdString(), "b");
         EXPECT_FALSE(qobject_cast<QCheckBox*>(Widget(IDC_SCRIPT_WAIT))->isChecked());
         Focus(CommandEdit());
         // Ctrl+O in the command edit opens Select program.
         Key(Qt::Key_O, Qt::ControlModifier);
       }},
      {DialogOnly, [program] { ChooseFile(program); }},
      {ready(), [this] { dlg_->OnCancel(); }},
  });
  // The chosen path contains a blank, so it is put in double quotes. It replaces the command of
  // "b", which keeps its switches off ("--"), and the empty entry is gone.
  EXPECT_EQ(Entries(list_), (std::vector<std::string>{"++a", "--\"" + program + "\""}));
}

// A click, a key, a double click or the editor's own selection shows the
// chosen entry in the command edit and its switches, all enabled, and the
// editor hears of each change of the selection once; nothing typed is lost.
TEST_F(ScriptEditor, EveryWayOfChoosingAnEntryShowsItOnce) {
  using Act = std::function<void()>;
  // Each helper returns an action, so a case can be built from parts before the dialog exists.
  const auto click = [this](int row) -> Act { return [this, row] { uitest::ClickItem(ListBox(), row); }; };
  const auto key = [this](Qt::Key k) -> Act {
    return [this, k] {
      Focus(ListBox());
      Key(k);
    };
  };
  const auto mouseOn = [this](int id) -> Act { return [this, id] { QTest::mouseClick(Widget(id), Qt::LeftButton); }; };
  // Runs a, then b, inside the same step.
  const auto then = [](Act a, Act b) -> Act { return [a, b] { a(); b(); }; };
  const auto type = [this](const char* text) -> Act {
    return [this, text] {
      Focus(CommandEdit());
      Key(Qt::Key_End);
      QTest::keyClicks(CommandEdit(), text);
    };
  };
  struct Case {
    const char* what;
    Act act;
    int notices;
    std::vector<std::string> lines;
    int row;
    const char* command;
    bool wait, shell;
  };
  const std::vector<std::string> abc = {"a", "b", "c"};
  // notices counts selection changes, not clicks. A click on the entry already chosen gives 0.
  // Delete then a click gives 2: the editor selects "c", which takes the deleted entry's place,
  // and the click on row 1 selects "c" again.
  const std::vector<Case> cases = {
      {"a click on b", click(1), 1, abc, 1, "b", false, true},
      {"a click on the chosen entry", click(0), 0, abc, 0, "a", true, false},
      {"Down", key(Qt::Key_Down), 1, abc, 1, "b", false, true},
      {"End", key(Qt::Key_End), 1, abc, 2, "c", true, true},
      {"a double click on c", [this] { uitest::DoubleClickItem(ListBox(), 2); }, 1, abc, 2, "c", true,
       true},
      // Delete selects the entry that takes the place (the editor's own
      // selection), then a click chooses another.
      {"Delete with the mouse, then a click on c", then(mouseOn(IDC_SCRIPT_DELETE), click(1)), 2, {"b", "c"}, 1, "c",
       true, true},
      // A new empty entry goes when another is clicked.
      {"New with the mouse, then a click on b", then(mouseOn(IDC_SCRIPT_NEW), click(1)), 2, abc, 1, "b", false, true},
      {"typed into a, c clicked, a clicked", then(type(" more"), then(click(2), click(0))), 2, {"a more", "b", "c"}, 0,
       "a more", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list_.RemoveAll();
    list_.Append(Cmd("a", 1, 0));
    list_.Append(Cmd("b", 0, 1));
    list_.Append(Cmd("c", 1, 1));
    // Each case runs in its own editor on a fresh a, b, c list. The counter is reset inside the
    // step, so the opening activation is not counted.
    Edit({{ready(), [this, &c] {
             dlg_->notices = 0;
             c.act();
             EXPECT_EQ(dlg_->notices, c.notices);
             EXPECT_EQ(Lines(), c.lines);
             EXPECT_EQ(ListBox()->currentRow(), c.row);
             EXPECT_TRUE(ListBox()->item(c.row)->isSelected());
             EXPECT_EQ(CommandEdit()->text().toStdString(), c.command);
             for (int id : {IDC_SCRIPT_COMMAND, IDC_SCRIPT_WAIT, IDC_SCRIPT_SHELL, IDC_SCRIPT_OPEN})
               EXPECT_TRUE(Widget(id)->isEnabled()) << id;
             EXPECT_EQ(qobject_cast<QCheckBox*>(Widget(IDC_SCRIPT_WAIT))->isChecked(), c.wait);
             EXPECT_EQ(qobject_cast<QCheckBox*>(Widget(IDC_SCRIPT_SHELL))->isChecked(), c.shell);
             // Cancel closes without a question, so the next case starts from a closed editor.
             dlg_->OnCancel();
           }}});
  }
}

}  // namespace
