/*
 * Turns a resource accelerator table into QShortcuts on a window's widget. Each key becomes a
 * window-wide shortcut that, when it fires, looks the window up again by handle and sends it the
 * command. An optional allow callback re-enables or disables the shortcuts each time the focus
 * moves.
 */
#include "platform/ui/accel.h"

#include <QApplication>
#include <QShortcut>
#include <QWidget>
#include <utility>
#include <vector>

#include "platform/ui/keys.h"
#include "platform/ui/resources.h"

HACCEL LoadAccelerators(UINT id) {
  const CResourceSource* r = AfxGetResourceSource();
  return r ? r->Accelerators(id) : nullptr;
}

namespace kelui {

BOOL AttachAccelerators(CWnd* wnd, HACCEL table, std::function<bool(UINT command)> allow) {
  QWidget* widget = wnd ? wnd->GetWidget() : nullptr;
  if (!widget || !table) return FALSE;
  const HWND hwnd = wnd->m_hWnd;
  std::vector<std::pair<QShortcut*, UINT>> shortcuts;
  for (const kelres::Accelerator& e : table->entries) {
    const QKeySequence seq = AcceleratorKey(e.flags, e.key);
    if (seq.isEmpty()) continue;
    auto* shortcut = new QShortcut(seq, widget);
    shortcut->setContext(Qt::WindowShortcut);
    const UINT command = e.command;
    // The handle, not the CWnd pointer, is captured, and the window is looked up by it at each
    // activation.
    auto fire = [hwnd, command] {
      // As a menu command: also the handlers of a control's clicks take it.
      if (CWnd* target = CWnd::FromHandle(hwnd)) target->SendMessage(WM_COMMAND, MAKEWPARAM(command, 0), 0);
    };
    QObject::connect(shortcut, &QShortcut::activated, fire);
    // An ambiguous key, where two shortcuts share one sequence, still fires its command instead of
    // being dropped.
    QObject::connect(shortcut, &QShortcut::activatedAmbiguously, fire);
    shortcuts.emplace_back(shortcut, command);
  }
  if (allow) {
    // A shortcut that is off leaves its key to the focused widget.
    auto update = [shortcuts, allow] {
      // The vector of shortcuts is copied into the lambda, so this list stays fixed after
      // attaching.
      for (auto [shortcut, command] : shortcuts) shortcut->setEnabled(allow(command));
    };
    update();
    // The widget is the connection's context, so the connection ends when the widget is destroyed.
    QObject::connect(qApp, &QApplication::focusChanged, widget, update);
  }
  return TRUE;
}

}  // namespace kelui
