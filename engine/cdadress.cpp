#include "engine/cdadress.h"

#include <cstdint>

void CCDAdress::SetRedbook(long packed) {
  uint32_t v = static_cast<uint32_t>(packed);
  int m = (v >> 8) & 0xFF, s = (v >> 16) & 0xFF, f = (v >> 24) & 0xFF;
  m_Adress = (m * 60 + s) * 75 + f;
}

long CCDAdress::GetRedbook() const {
  // Minutes are not limited to 99; they fill their byte as far as it goes.
  uint32_t m = static_cast<uint32_t>(m_Adress / 4500) & 0xFF;
  uint32_t s = static_cast<uint32_t>((m_Adress / 75) % 60) & 0xFF;
  uint32_t f = static_cast<uint32_t>(m_Adress % 75) & 0xFF;
  return static_cast<long>((m << 8) | (s << 16) | (f << 24));
}
