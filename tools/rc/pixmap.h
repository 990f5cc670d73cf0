// kel-pixmap: the editable source of the program's pictures. A picture file
// is text:
//   # a comment
//   color C RRGGBB     a one-character colour name ("none": transparent, icons only)
//   size W H           the size of the images that follow
//   image NAME         then H rows of W colour characters
//   use FILE           take the colours and images of another picture file
//   strip NAME...      the images of the output, in order (default: this
//                      file's own images in their order)
// The output is a BMP file (the images side by side, 24 bits a pixel) or an
// ICO file (one icon image each, 32 bits a pixel with an AND mask).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kelrc {

enum class PixmapFormat { Bmp, Ico };

// False with "file:line: message" in *error.
bool BuildPixmap(const std::string& path, PixmapFormat format, std::vector<uint8_t>* out, std::string* error);

}  // namespace kelrc
