// Registry keys handed to encoder plug-ins as 32-bit numbers, and the C
// registry calls that the program exports to them (plugins/sdk/kelplugin.h).
#pragma once
#include <cstdint>

#include "platform/os/win32.h"

namespace kelprofile {

// A number for key (never 0) that the plug-in calls accept until
// ForgetPluginKey; a null key gives 0.
uint32_t NumberPluginKey(HKEY key);
void ForgetPluginKey(uint32_t number);

// The language that KelGetLanguage tells plug-ins: the user interface's
// (0x0409, English, until the program sets it).
void SetPluginLanguage(uint16_t language);

}  // namespace kelprofile
