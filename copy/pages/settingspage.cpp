/*
 * IsUniqueNamePattern reports whether a name pattern holds a percent code with N, U or Z in either
 * case. CSettingsSheet keeps two copies of the target record, base and work, and on apply writes
 * to the target only the bytes where work differs from base.
 */
#include "copy/pages/settingspage.h"

#include <cstring>

BOOL IsUniqueNamePattern(const char* pattern) {
  if (!pattern) return FALSE;
  for (const char* p = std::strchr(pattern, '%'); p; p = std::strchr(p, '%')) {
    const char letter = p[1];
    if (!letter) break;
    if (letter == 'N' || letter == 'n' || letter == 'U' || letter == 'u' || letter == 'Z' || letter == 'z')
      return TRUE;
    // Skipping the letter makes "%%" a pair, so "%%N" holds no code: after "%%" the scan finds no
    // further percent sign.
    p += 2;
  }
  return FALSE;
}

CSettingsSheet::CSettingsSheet(LPCSTR caption, TSettings* target, CWnd* parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage), target_(target) {
  std::memcpy(&base_, target, sizeof base_);
  std::memcpy(&work_, target, sizeof work_);
}

void CSettingsSheet::OnApplied() {
  // Byte by byte what the pages changed; what others changed in the record
  // meanwhile stays.
  const auto* work = reinterpret_cast<const unsigned char*>(&work_);
  auto* base = reinterpret_cast<unsigned char*>(&base_);
  auto* target = reinterpret_cast<unsigned char*>(target_);
  for (size_t i = 0; i < sizeof(TSettings); ++i)
    if (work[i] != base[i]) target[i] = base[i] = work[i];
}
