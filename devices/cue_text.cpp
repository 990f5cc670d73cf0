/*
 * Turns the raw bytes of a cue sheet into UTF-8 text. CueTextToUtf8 checks byte-order marks first:
 * UTF-32 marks are refused, UTF-16 marks hand the rest to Utf16ToUtf8, and a UTF-8 mark is
 * dropped. Unmarked text is refused if it holds a NUL byte, kept as is when IsValidUtf8 accepts
 * it, and otherwise read as Windows-1252. Every decoder emits through AppendUtf8, and failures
 * report a line counted from newlines.
 */
#include "devices/cue_text.h"

#include <cstdint>

namespace keldev {

namespace {

// Writes one code point as one to four bytes; for example U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Code points of the bytes 80h..9Fh; the rest of Windows-1252 is ISO 8859-1.
constexpr uint16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string& out, int& line, std::string& error) {
  const char* name = bigEndian ? "UTF-16 (big-endian)" : "UTF-16 (little-endian)";
  // Counting newlines as units are decoded makes `line` point at the line where decoding stopped
  // on failure.
  line = 1;
  auto unit = [&](size_t at) {
    const uint8_t a = uint8_t(bytes[at]), b = uint8_t(bytes[at + 1]);
    return uint16_t(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate in the last unit reads its partner as 0, so it is reported as unpaired
      // instead of reading past the end.
      const uint16_t low = i + 3 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        error = std::string("the ") + name + " text holds an unpaired surrogate";
        return false;
      }
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      error = std::string("the ") + name + " text holds an unpaired surrogate";
      return false;
    }
    if (cp == '\n') ++line;
    AppendUtf8(out, cp);
  }
  // An odd byte count leaves one byte that the loop never consumed.
  if (i < bytes.size()) {
    error = std::string("the ") + name + " text ends in half a character";
    return false;
  }
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t c = uint8_t(in[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Bytes 80..BF, C0, C1 and F5 and above cannot start a sequence, so extra is -1 for them.
    const int extra = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : -1;
    // All continuation bytes must be present; the remaining size must exceed `extra`.
    if (extra < 0 || in.size() - i <= size_t(extra)) return false;
    uint32_t cp = c & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
    for (int k = 1; k <= extra; ++k) {
      const uint8_t d = uint8_t(in[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates and values above U+10FFFF can only be caught
    // after decoding.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += size_t(extra) + 1;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  for (char ch : in) {
    const uint8_t c = uint8_t(ch);
    // Byte 80h becomes U+20AC; bytes A0..FF keep their own value as code points.
    AppendUtf8(out, c >= 0x80 && c <= 0x9F ? k1252High[c - 0x80] : c);
  }
  return out;
}

bool CueTextToUtf8(std::string_view bytes, std::string& text, int& errorLine, std::string& error) {
  text.clear();
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  // The UTF-32 little-endian mark begins with the UTF-16 little-endian one, so it must be tested
  // first.
  if (starts(std::string_view("\xFF\xFE\0\0", 4)) || starts(std::string_view("\0\0\xFE\xFF", 4))) {
    errorLine = 1;
    error = "the cue sheet is UTF-32 text, which is not read; save it as UTF-8";
    return false;
  }
  if (starts("\xFF\xFE")) return Utf16ToUtf8(bytes.substr(2), false, text, errorLine, error);
  if (starts("\xFE\xFF")) return Utf16ToUtf8(bytes.substr(2), true, text, errorLine, error);
  if (starts("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) {
    errorLine = 1;
    // The reported line is one plus the newlines before the first NUL.
    for (size_t i = 0; i < nul; ++i) errorLine += bytes[i] == '\n';
    error = "a NUL byte: UTF-16 text without its byte-order mark is not read; save it as UTF-8";
    return false;
  }
  if (IsValidUtf8(bytes))
    text.assign(bytes);
  else
    text = Windows1252ToUtf8(bytes);
  return true;
}

}  // namespace keldev
