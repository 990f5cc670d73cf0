// The user-interface call that the program exports to encoder plug-ins
// (plugins/sdk/kelplugin.h): a message box for a plug-in's about box.
#include "plugins/sdk/kelplugin.h"
#include "platform/ui/winapp.h"

extern "C" int32_t KelShowMessage(KelWindow, const char* text, const char* caption) {
  // The window number is opaque to the plug-in and names no window here:
  // the box is modal to the whole program.
  if (!text) return 1;
  return ::MessageBox(nullptr, text, caption, MB_OK | MB_ICONINFORMATION) != 0 ? 0 : 1;
}
