// Accelerator tables of dialogs: the keys of a table bound to a dialog's
// window, each sending its command as the frame's accelerators do.
#pragma once
#include <functional>

#include "platform/res/restable.h"
#include "platform/ui/wnd.h"

typedef const kelres::AcceleratorTable* HACCEL;

// The table from the resources; null when there is none.
HACCEL LoadAccelerators(UINT id);

namespace kelui {

// Binds the table's keys to wnd's window (the dialog and every control in
// it): a key sends its command to wnd as a menu command (WM_COMMAND with
// code 0 and lParam 0), so the click handler of a control of that id takes
// it. allow,
// when given, is asked for each command whenever the focus moves: while it
// says no, the key goes to the widget that has the focus, as if there were
// no accelerator. The bindings live as long as the window. FALSE without a
// window or a table.
BOOL AttachAccelerators(CWnd* wnd, HACCEL table, std::function<bool(UINT command)> allow = {});

}  // namespace kelui
