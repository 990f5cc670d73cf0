// The texts of the program's English string table, for tests of code that
// takes its texts from a loader the shell installs.
#pragma once
#include <string>

#include "platform/os/win32.h"

namespace kelt {
// The string with that id, empty when the table has none.
std::string EnglishText(UINT id);
}  // namespace kelt
