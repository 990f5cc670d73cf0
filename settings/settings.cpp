// The settings record's constructor state and the bounded text copy of its
// fixed fields.
#include "settings/settings.h"

#include <cstring>

namespace kelsettings {

void ClearSettings(TSettings& s) {
  std::memset(&s, 0, sizeof s);
  s.Frequency = kSettingsNeverLoaded;
}

size_t FitUtf8(std::string_view text, size_t fieldSize) {
  if (fieldSize == 0) return 0;
  const size_t room = fieldSize - 1;
  if (text.size() <= room) return text.size();
  // text[room] is the first byte left out. When it continues a sequence,
  // drop the sequence's start as well (at most three continuation bytes;
  // longer runs are not UTF-8, and any cut of them is as good).
  size_t n = room;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back)
    --n;
  if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) return room;
  return n;
}

bool CopyTextField(char* field, size_t fieldSize, std::string_view text) {
  if (fieldSize == 0) return text.empty();
  const size_t n = FitUtf8(text, fieldSize);
  if (n) std::memcpy(field, text.data(), n);
  field[n] = '\0';
  return n == text.size();
}

}  // namespace kelsettings
