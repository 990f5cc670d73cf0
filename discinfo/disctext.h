// Where the disc-information object takes its texts from: the shell hands
// in the string loader of the chosen language at start-up.
#pragma once
#include <string>

#include "platform/os/win32.h"

namespace keldisc {

using TextLoader = std::string (*)(UINT id);
void SetTextLoader(TextLoader loader);  // null: no texts
// The string with that id, empty without a loader or without the string.
std::string LoadText(UINT id);

}  // namespace keldisc
