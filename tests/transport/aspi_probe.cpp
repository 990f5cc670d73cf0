// Loads the ASPI layer as the program does and prints what it found:
// "loaded=<LoadASPI> adapters=<count> nt=<g_bNT>". With an argument, the
// "NeroAPI" value is set to that folder first.
#include <cstdio>
#include <cstring>

#include "devices/registry.h"
#include "engine/aspi.h"

int main(int argc, char** argv) {
  keldev::Registry::Instance();  // the stand-ins of $KEL_DEVICES
  if (argc > 1) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ahead\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return 2;
    RegSetValueExA(key, "NeroAPI", 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[1]),
                   DWORD(std::strlen(argv[1]) + 1));
    RegCloseKey(key);
  }
  int loaded = LoadASPI();
  std::printf("loaded=%d adapters=%d nt=%d\n", loaded, g_nHostAdapters, g_bNT);
  FreeASPI();
  return 0;
}
