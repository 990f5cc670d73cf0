#include "engine/jukeinfo.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

CMapInfoJuke::CMapInfoJuke() {
  static const char* const kNames[kJukeTypeCount] = {"SONY    ", "PIONEER ", "JVC     ", "NSM     ", "XSTORE  "};
  static const int32_t kClasses[kJukeTypeCount] = {0, 0, 0, 0, 1};
  for (int i = 0; i < kJukeTypeCount; ++i) {
    std::memcpy(m_Names[i], kNames[i], 9);
    m_Classes[i] = kClasses[i];
  }
}

const char* CMapInfoJuke::GetTypName(int index) const {
  return index >= 0 && index < kJukeTypeCount ? m_Names[index] : "";
}

int CMapInfoJuke::GetTypMapping(int index) const {
  return index >= 0 && index < kJukeTypeCount ? m_Classes[index] : -1;
}

int CMapInfoJuke::FindType(const char* vendor) const {
  char padded[9];
  std::memset(padded, ' ', 8);
  padded[8] = 0;
  size_t n = strnlen(vendor, 8);
  std::memcpy(padded, vendor, n);
  for (int i = 0; i < kJukeTypeCount; ++i)
    if (strncasecmp(padded, m_Names[i], 8) == 0) return i;
  return 0;
}

namespace kel_detail {

void FitJukeRanges(TJukeInfo& info) {
  auto fit = [](uint16_t& count, uint16_t first, unsigned most) {
    unsigned room = 0x10000u - first;
    count = static_cast<uint16_t>(std::min<unsigned>({count, most, room}));
  };
  fit(info.NumSlots, info.FirstSlotAddr, 0x2FFF);
  fit(info.NumImportExport, info.FirstImportExportAddr, 0x1000);
  fit(info.NumDataTransfer, info.FirstDataTransferAddr, 0x1000);
}

}  // namespace kel_detail
