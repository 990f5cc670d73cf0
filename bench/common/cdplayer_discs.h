// The text of a "CDPLAYER.INI" of many discs, as CD Player writes them: n
// discs of eight tracks with names, CR LF line ends, ids from 0x10000 up.
#pragma once
#include <cstdio>
#include <string>

namespace kelbench {

inline std::string CDPlayerDiscs(int n) {
  std::string text;
  for (int d = 0; d < n; ++d) {
    char head[64];
    std::snprintf(head, sizeof head, "[%X]\nEntryType=1\nnumtracks=8\n", 0x10000 + d);
    text += head;
    text += "artist=Artist " + std::to_string(d) + "\ntitle=Album " + std::to_string(d) + "\n";
    for (int t = 0; t < 8; ++t) text += std::to_string(t) + "=Song " + std::to_string(t) + " of " + std::to_string(d) + "\n";
  }
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace kelbench
