// The drive-settings file (CMapDrive::Read): every record the loader takes
// must already lie in the ranges that the stored drive list is brought into
// (kelsettings::CheckDriveInfo), which the engine relies on.
#include <sys/stat.h>

#include <cstring>

#include "engine/mapdrive.h"
#include "fuzz/fuzz_common.h"
#include "settings/settingsstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The folder and path are made once. Each input then overwrites the same file.
  static const std::string file = [] {
    mkdir(kelfuzz::PathIn("drivefile").c_str(), 0700);
    return kelfuzz::PathIn("drivefile/drives.dat");
  }();
  kelfuzz::WriteFile(file, kelfuzz::AsText(data, size));
  CMapDrive drives(0);
  // A refusal must carry a message and leave the drive list empty.
  if (!drives.Read(file.c_str())) {
    KELFUZZ_CHECK(drives.LastMessage()[0] != 0, "a refused file is named with its reason");
    KELFUZZ_CHECK(drives.GetMaxDrives() == 0, "a refused file gives no drives");
    return 0;
  }
  for (int i = 0; i < drives.GetMaxDrives(); ++i) {
    TDriveInfo info = drives.GetInfo(i);
    TDriveInfo checked = info;
    kelsettings::Messages messages;
    // CheckDriveInfo corrects its copy. A record passes only if nothing was reported and every
    // byte is still the same as loaded.
    const bool clean = kelsettings::CheckDriveInfo(checked, i, &messages);
    KELFUZZ_CHECK(clean && std::memcmp(&info, &checked, sizeof info) == 0,
                  "drive " + std::to_string(i) + " is taken as the store would correct it: " +
                      (messages.empty() ? std::string() : messages.front()));
  }
  // These results are not checked. The calls run for every adapter slot on the loaded list.
  for (int a = 0; a < kMaxAdapterSlots; ++a) {
    drives.GetSupportedHostAdapterMemory(a);
    drives.GetMaximumHostAdapterTargets(a);
    drives.GetMaxSektors(a);
  }
  // Round trip: the accepted list is stored, read into a fresh CMapDrive, and each record must
  // match byte for byte.
  const std::string copy = file + ".copy";
  KELFUZZ_CHECK(drives.Store(copy.c_str()), std::string("an accepted list is written again: ") + drives.LastMessage());
  CMapDrive again(0);
  KELFUZZ_CHECK(again.Read(copy.c_str()), std::string("a list written reads back: ") + again.LastMessage());
  KELFUZZ_CHECK(again.GetMaxDrives() == drives.GetMaxDrives(), "a list written reads back whole");
  for (int i = 0; i < drives.GetMaxDrives(); ++i)
    KELFUZZ_CHECK(std::memcmp(&again.GetInfo(i), &drives.GetInfo(i), sizeof(TDriveInfo)) == 0,
                  "a drive record written reads back unchanged");
  return 0;
}
