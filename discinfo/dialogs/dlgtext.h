// Texts shared by the disc-information dialogs.
#pragma once
#include <string>

#include "platform/os/win32.h"

namespace keldlg {

// String 372, "(unknown)", of the active resources.
std::string UnknownText();
// The text of a string id from the active resources.
std::string LoadText(UINT id);

}  // namespace keldlg
