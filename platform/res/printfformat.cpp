/*
 * Finds each '%' and consumes flags, width, precision and length letters, then takes one more
 * character as the conversion, so "%-5.2ld" comes out whole. "%%" is skipped. A '%' at the very
 * end yields just "%".
 */
#include "platform/res/printfformat.h"

#include <cctype>
#include <cstring>

namespace kelres {

std::vector<std::string> PrintfConversions(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && std::strchr("-+ #0'", text[j])) ++j;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '*')) ++j;
    if (j < text.size() && text[j] == '.') {
      ++j;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '*')) ++j;
    }
    while (j < text.size() && std::strchr("hlLqjztI", text[j])) ++j;
    size_t end = j < text.size() ? j + 1 : j;
    out.push_back(text.substr(i, end - i));
    i = end - 1;
  }
  return out;
}

}  // namespace kelres
