// Libraries that look like language modules but must not count: a wrong
// version or build, an export that answers 0, a damaged or missing table.
#include <cstring>

#include "platform/res/resourceinfo.h"
#include "platform/res/restable.h"

#ifndef ODD_VERSION
#define ODD_VERSION 1
#endif
#ifndef ODD_BUILD
#define ODD_BUILD 550
#endif
#ifndef ODD_RESULT
#define ODD_RESULT 1
#endif

#ifdef ODD_DAMAGED_TABLE
namespace {
const uint8_t kBad[32] = {'K', 'R', 'E', 'S', 1, 0, 0, 0, 16, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef};
}
extern "C" __attribute__((visibility("default"))) const KelResourceBlob KelResourceBlobData = {kBad, sizeof kBad};
#endif

extern "C" __attribute__((visibility("default"))) int KelResGetResourceInfo(TResourceInfo* info) {
  if (!info) return 0;
  info->Version = ODD_VERSION;
  info->Build = ODD_BUILD;
  info->LangID = 0x0407;
  std::strcpy(info->Name, "Deutsch");
  return ODD_RESULT;
}
