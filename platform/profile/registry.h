// platform/profile: the registry store beyond the Reg* calls of win32.h.
//
// One text file per user, $XDG_CONFIG_HOME/Tovel/registry.txt (default
// ~/.config/Tovel), holds HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT in a REGEDIT4-like form. It is read at first use (the
// location follows XDG_CONFIG_HOME at that moment). Writes go to memory; the
// file is replaced atomically (temporary file in the same folder, fsync,
// rename, mode 0600) when a key that was written through is closed, by
// RegFlushKey, by Flush() and at exit -- never once per value.
#pragma once
#include <string>

#include "platform/os/win32.h"

namespace kelprofile {

// Writes the store when it holds unwritten changes. False (and a message on
// stderr) when the file could not be written; the changes stay pending.
bool Flush();
// The text the program shows after start-up when the store could not be
// used as found (a damaged file moved aside, an unreadable file); empty
// otherwise. Loads the store when it is not loaded yet.
std::string LastLoadMessage();
// The file of the store (as fixed at first use, or as it would be now).
std::string StorePath();
// Drops the in-memory store without writing it; the next call loads again
// from the then current XDG_CONFIG_HOME. Open keys stay valid handles.
void ResetForTests();

}  // namespace kelprofile

// The 16-bit era calls that the settings use for AudioCD\Shell. They work on
// the default value (name "") of the subkey.
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);     // opens, never creates
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);   // opens or creates
// The default value of subKey as a string; a key without a default value
// gives the empty string. *size is in bytes with the terminator.
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value, LONG* size);
// Sets the default value of subKey (created when missing) to a REG_SZ string.
LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD size);
