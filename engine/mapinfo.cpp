#include "engine/mapinfo.h"

#include <cstring>

namespace {
struct TypeRow {
  const char* name;
  int commandClass;
};
constexpr TypeRow kTypes[kDriveTypeCount] = {
    {"TOSHIBA ", 0}, {"SONY    ", 1}, {"NEC     ", 2}, {"HITACHI ", 1}, {"YAMAHA  ", 1},
    {"PIONEER ", 1}, {"IBM     ", 1}, {"PLEXTOR ", 8}, {"PHILIPS ", 3}, {"GRUNDIG ", 3},
    {"HP      ", 3}, {"IMS     ", 3}, {"MITSUMI ", 3}, {"ATAPI   ", 4}, {"TOSHNEW ", 5},
    {"RICOH   ", 6}, {"MATSHITA", 7}, {"PLASMON ", 3}, {"KODAK   ", 3}, {"TEAC    ", 1},
    {"CyberDrv", 9}, {"MMC     ", 10},
};
}  // namespace

CMapInfo::CMapInfo() {
  for (int i = 0; i < kDriveTypeCount; ++i) {
    std::memcpy(m_Names[i], kTypes[i].name, 8);
    m_Names[i][8] = 0;
    m_Classes[i] = kTypes[i].commandClass;
  }
  m_Empty[0] = 0;
}

// A type outside the table is never used as an index: stored records are
// checked when they are loaded, and anything that slips through gets an
// empty name and no class instead of reading past the table.
char* CMapInfo::GetTypName(int index) {
  return IsValidType(index) ? m_Names[index] : m_Empty;
}

int CMapInfo::GetTypMapping(int index) const {
  return IsValidType(index) ? m_Classes[index] : -1;
}

int CMapInfo::GetTypMappingRev(int commandClass) const {
  for (int i = 0; i < kDriveTypeCount; ++i)
    if (m_Classes[i] == commandClass) return i;
  return kDriveTypeCount;
}
