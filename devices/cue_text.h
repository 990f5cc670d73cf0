// The text encodings of cue sheets as CD tools write them: UTF-8 (with or
// without a byte-order mark), UTF-16 with its byte-order mark, and, for any
// text that is not valid UTF-8, Windows-1252 (the default of common Windows
// programs).
#pragma once
#include <string>
#include <string_view>

namespace keldev {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Windows-1252 bytes as UTF-8; the five bytes that code page leaves unused
// become the control characters of the same number, as Windows reads them.
std::string Windows1252ToUtf8(std::string_view bytes);

// The text of a cue sheet's bytes as UTF-8, without a byte-order mark. False
// with the line and a message that names the encoding for UTF-32, for broken
// UTF-16 and for text without a byte-order mark that holds NUL bytes (UTF-16
// without its mark).
bool CueTextToUtf8(std::string_view bytes, std::string& text, int& errorLine, std::string& error);

}  // namespace keldev
