// A hand for the program under test, loaded into it with LD_PRELOAD: once
// the program's QApplication exists it reads commands, one a line, from the
// pipe named by KEL_UI_DRIVER ("<read fd>,<write fd>") and answers each with
// one line. It works the real widgets with the toolkit's test events, as a
// user's mouse and keyboard do: a window that a modal dialog blocks gets
// nothing, a greyed item is not chosen.
//
//   menu mouse|keys <top> <command>  opens the menu bar's popup at position
//       <top> (click, or Alt + its underlined letter) and chooses the item
//       of that command id (click, or its underlined letter, else the arrow
//       keys and Return), opening the submenus that hold it the same way;
//       for keys the main window is made the active one first. Answers
//       "chosen" (before choosing: what it starts may wait), "disabled",
//       "missing" or "blocked" (a modal window is open, or no popup opened).
//   close           the main window's close box: "blocked" while a modal
//                   window is open (the toolkit refuses it then), else
//                   "closing" and the close.
//   key <keys>      a key sequence ("F9", "Ctrl+U") to the window that has
//                   the keyboard: "sent", then the keys.
//   type <text>     the text (UTF-8, to the end of the line) typed key by
//                   key where the keyboard goes: "sent", then the keys.
//   active          the window that has the keyboard: "main" (the main
//                   window), "none", or its class.
//   modal           "none", or the class and title of the modal window.
//   message         the text of the modal message box, its line breaks
//                   written as a backslash and "n"; "none" without one.
//   answer <id>     presses the button of that id (IDYES 6, IDNO 7, IDOK 1,
//                   IDCANCEL 2 of a message box; a dialog's control id) in
//                   the modal window: "pressed" first, or "missing".
//   text <id>       the text of the first visible button of that control id
//                   in any window, or "missing".
//   press <id>      clicks that button: "pressed" first, or "missing".
//   items <id>      the entries of the visible combo box of that control
//                   id in any window ("a|b|c"), or "missing".
//   rows            the track list of the active drive window: its number
//                   of rows and the text of each row's first column
//                   ("2 Track 1|Track 2"), or "missing".
//   enabled <id>    whether that button takes clicks: "yes", "no" or "missing".
//   list <id>       the lines of the first visible list box of that control
//                   id, joined by " | ", or "missing".
//   activate <title> makes the visible window of that title the active one,
//                   as a click into it does: "active", "inactive" (the
//                   toolkit refused) or "missing".
//   closebox <title> the close box of the visible window of that title:
//                   "closing" and the close, or "missing".
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

int g_in = -1, g_out = -1;
std::string g_pending;

void Reply(const std::string& text) {
  const std::string line = text + "\n";
  if (write(g_out, line.data(), line.size()) < 0) {
    // The test has gone: nothing to tell.
  }
}

// The program's main window: the one with the frame's own menu bar.
QMainWindow* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMainWindow*>(w); m && m->isVisible() && m->menuWidget() &&
                                                 m->menuWidget()->objectName() == "kel_frame_menubar")
      return m;
  return nullptr;
}

// The underlined letter of a menu text, 0 when it has none.
QChar Mnemonic(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return text[i + 1].toUpper();
  }
  return QChar();
}

Qt::Key LetterKey(QChar c) { return static_cast<Qt::Key>(c.unicode()); }

// Where the keyboard goes: an open popup, else the focus widget, else the
// active window.
QWidget* KeyTarget() {
  if (QWidget* popup = QApplication::activePopupWidget()) return popup;
  if (QWidget* focus = QApplication::focusWidget()) return focus;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return MainWindow();
}

// After a popup has closed, the offscreen platform can leave the hidden
// popup as the active window, where a desktop gives the keyboard back to
// the window the popup came from: keys then go to the main window, as a
// user's would.
void ActivateMainWhenNoneIs() {
  QMainWindow* main = MainWindow();
  QWidget* active = QApplication::activeWindow();
  if (!main || (active && active->isVisible()) || QApplication::activePopupWidget() ||
      QApplication::activeModalWidget())
    return;
  main->activateWindow();
  for (int i = 0; i < 20 && QApplication::activeWindow() != main; ++i) QApplication::processEvents();
}

void SendKeys(const QKeySequence& keys) {
  ActivateMainWhenNoneIs();
  for (int i = 0; i < keys.count(); ++i) {
    const QKeyCombination k = keys[i];
    if (QWidget* target = KeyTarget()) QTest::keyClick(target, k.key(), k.keyboardModifiers());
  }
}

void CloseOpenPopups() {
  for (int i = 0; i < 5 && QApplication::activePopupWidget(); ++i)
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
}

// The item of that command in menu or in one of its submenus, with the
// submenus that lead to it (outermost first); null when it has none.
QAction* FindItem(QMenu* menu, unsigned command, std::vector<QAction*>& through) {
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    if (QMenu* sub = a->menu()) {
      through.push_back(a);
      if (QAction* found = FindItem(sub, command, through)) return found;
      through.pop_back();
    } else if (a->data().toUInt() == command) {
      return a;
    }
  }
  return nullptr;
}

// Chooses item of the open popup menu: a click, or its underlined letter
// when no other item has it, else the arrow keys and Return.
void Activate(bool mouse, QMenu* menu, QAction* item) {
  if (mouse) {
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    return;
  }
  const QChar letter = Mnemonic(item->text());
  int sameLetter = 0;
  for (QAction* a : menu->actions())
    if (!letter.isNull() && !a->isSeparator() && Mnemonic(a->text()) == letter) ++sameLetter;
  if (sameLetter == 1) {
    QTest::keyClick(menu, LetterKey(letter));
    return;
  }
  for (int i = 0; i < menu->actions().size() + 1 && menu->activeAction() != item; ++i)
    QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
}

// A popup opens at once after a click on a menu bar title; a submenu may
// open after the toolkit's own delay (within two seconds).
bool WaitForPopup(QMenu* menu) {
  for (int i = 0; i < 20 && QApplication::activePopupWidget() != menu; ++i) QApplication::processEvents();
  for (int i = 0; i < 200 && QApplication::activePopupWidget() != menu; ++i) QTest::qWait(10);
  return QApplication::activePopupWidget() == menu;
}

void ChooseFromMenu(bool mouse, int top, unsigned command) {
  QMainWindow* main = MainWindow();
  QMenuBar* bar = main ? main->menuBar() : nullptr;
  if (!bar || top < 0 || top >= bar->actions().size()) return Reply("missing");
  QAction* title = bar->actions()[top];
  QMenu* menu = title->menu();
  if (!menu) return Reply("missing");
  // A modal window blocks the main window's menu bar for the mouse and the
  // keys alike (the test events would reach it all the same).
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != main) return Reply("blocked");
  if (mouse) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
  } else {
    // The keyboard reaches the main window once it is the active one, as
    // after a click on it.
    if (QApplication::activeWindow() != main) {
      main->activateWindow();
      for (int i = 0; i < 20 && QApplication::activeWindow() != main; ++i) QApplication::processEvents();
    }
    const QChar letter = Mnemonic(title->text());
    if (letter.isNull()) return Reply("missing");
    if (QWidget* target = KeyTarget()) QTest::keyClick(target, LetterKey(letter), Qt::AltModifier);
  }
  if (!WaitForPopup(menu)) {
    CloseOpenPopups();
    return Reply("blocked");
  }
  std::vector<QAction*> through;
  QAction* item = FindItem(menu, command, through);
  if (!item) {
    CloseOpenPopups();
    return Reply("missing");
  }
  // Down through the submenus that hold it, each opened as the user opens it.
  for (QAction* step : through) {
    if (!step->isEnabled()) {
      CloseOpenPopups();
      return Reply("disabled");
    }
    Activate(mouse, menu, step);
    if (!WaitForPopup(step->menu())) {
      CloseOpenPopups();
      return Reply("blocked");
    }
    menu = step->menu();
  }
  if (!item->isEnabled()) {
    CloseOpenPopups();
    return Reply("disabled");
  }
  Reply("chosen");
  Activate(mouse, menu, item);
}

QAbstractButton* ButtonIn(QWidget* window, int id) {
  if (auto* box = qobject_cast<QMessageBox*>(window)) {
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
    switch (id) {
      case 1: standard = QMessageBox::Ok; break;
      case 2: standard = QMessageBox::Cancel; break;
      case 6: standard = QMessageBox::Yes; break;
      case 7: standard = QMessageBox::No; break;
      default: break;
    }
    if (QAbstractButton* b = box->button(standard)) return b;
  }
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->property("kelui_id").toInt() == id) return b;
  return nullptr;
}

QAbstractButton* AnyButton(int id) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible())
      if (QAbstractButton* b = ButtonIn(w, id)) return b;
  return nullptr;
}

QListWidget* AnyList(int id) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible())
      for (QListWidget* l : w->findChildren<QListWidget*>())
        if (l->isVisible() && l->property("kelui_id").toInt() == id) return l;
  return nullptr;
}

QWidget* WindowTitled(const std::string& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().toStdString() == title) return w;
  return nullptr;
}

void Click(QAbstractButton* b) {
  Reply("pressed");
  QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

// The rows of the active drive window's track list.
void Rows() {
  QMainWindow* main = MainWindow();
  QMdiArea* mdi = main ? main->findChild<QMdiArea*>() : nullptr;
  QMdiSubWindow* child = mdi ? mdi->activeSubWindow() : nullptr;
  QTreeWidget* list = child ? child->findChild<QTreeWidget*>() : nullptr;
  if (!list) return Reply("missing");
  std::string rows = std::to_string(list->topLevelItemCount());
  for (int r = 0; r < list->topLevelItemCount(); ++r)
    rows += (r ? "|" : " ") + list->topLevelItem(r)->text(0).toStdString();
  Reply(rows);
}

void Run(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "menu") {
    std::string how;
    int top = -1;
    unsigned command = 0;
    in >> how >> top >> command;
    return ChooseFromMenu(how == "mouse", top, command);
  }
  if (verb == "close") {
    QMainWindow* main = MainWindow();
    if (!main) return Reply("missing");
    if (QApplication::activeModalWidget() && QApplication::activeModalWidget() != main) return Reply("blocked");
    Reply("closing");
    main->close();
    return;
  }
  if (verb == "key") {
    std::string keys;
    std::getline(in >> std::ws, keys);
    Reply("sent");
    SendKeys(QKeySequence::fromString(QString::fromStdString(keys)));
    return;
  }
  if (verb == "type") {
    std::string text;
    std::getline(in >> std::ws, text);
    Reply("sent");
    ActivateMainWhenNoneIs();
    if (QWidget* target = KeyTarget()) QTest::keyClicks(target, QString::fromUtf8(text.c_str()));
    return;
  }
  if (verb == "active") {
    QWidget* active = QApplication::activeWindow();
    return Reply(!active ? "none" : active == MainWindow() ? "main" : active->metaObject()->className());
  }
  if (verb == "activate" || verb == "closebox") {
    std::string title;
    std::getline(in >> std::ws, title);
    QWidget* w = WindowTitled(title);
    if (!w) return Reply("missing");
    if (verb == "closebox") {
      Reply("closing");
      w->close();
      return;
    }
    w->activateWindow();
    for (int i = 0; i < 50 && QApplication::activeWindow() != w; ++i) QApplication::processEvents();
    return Reply(QApplication::activeWindow() == w ? "active" : "inactive");
  }
  if (verb == "modal") {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return Reply("none");
    return Reply(std::string(modal->metaObject()->className()) + " " + modal->windowTitle().toStdString());
  }
  if (verb == "rows") return Rows();
  if (verb == "message") {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return Reply("none");
    return Reply(box->text().replace(QChar('\n'), QStringLiteral("\\n")).toStdString());
  }
  int id = 0;
  in >> id;
  if (verb == "answer") {
    QWidget* modal = QApplication::activeModalWidget();
    QAbstractButton* b = modal ? ButtonIn(modal, id) : nullptr;
    if (!b) return Reply("missing");
    return Click(b);
  }
  if (verb == "items") {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      for (QComboBox* c : w->findChildren<QComboBox*>()) {
        if (!c->isVisible() || c->property("kelui_id").toInt() != id) continue;
        std::string items;
        for (int i = 0; i < c->count(); ++i) items += (i ? "|" : "") + c->itemText(i).toStdString();
        return Reply(items);
      }
    }
    return Reply("missing");
  }
  if (verb == "text") {
    QAbstractButton* b = AnyButton(id);
    return Reply(b ? b->text().toStdString() : "missing");
  }
  if (verb == "enabled") {
    QAbstractButton* b = AnyButton(id);
    return Reply(!b ? "missing" : b->isEnabled() ? "yes" : "no");
  }
  if (verb == "list") {
    QListWidget* l = AnyList(id);
    if (!l) return Reply("missing");
    std::string lines;
    for (int i = 0; i < l->count(); ++i) lines += (i ? " | " : "") + l->item(i)->text().toStdString();
    return Reply(lines);
  }
  if (verb == "press") {
    QAbstractButton* b = AnyButton(id);
    if (!b) return Reply("missing");
    return Click(b);
  }
  Reply("unknown");
}

// Each command in an event of its own, so that one that waits (a modal
// loop it started) leaves the next to that loop.
void ReadCommands(QSocketNotifier* notifier) {
  char buf[512];
  const ssize_t n = read(g_in, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    // The test has gone: the pipe would stay readable at its end for good,
    // and the program must not spin on it.
    notifier->setEnabled(false);
    return;
  }
  if (n < 0) return;
  g_pending.append(buf, size_t(n));
  size_t nl;
  while ((nl = g_pending.find('\n')) != std::string::npos) {
    const std::string line = g_pending.substr(0, nl);
    g_pending.erase(0, nl + 1);
    QTimer::singleShot(0, qApp, [line] { Run(line); });
  }
}

void Start() {
  const char* fds = std::getenv("KEL_UI_DRIVER");
  if (!fds || std::sscanf(fds, "%d,%d", &g_in, &g_out) != 2) return;
  auto* notifier = new QSocketNotifier(g_in, QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, [notifier] { ReadCommands(notifier); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
