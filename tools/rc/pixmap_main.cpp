// kel-pixmap: writes a BMP or ICO file from a picture file (see pixmap.h).
//   kel-pixmap IN.txt OUT.bmp|OUT.ico
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/rc/pixmap.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kel-pixmap IN.txt OUT.bmp|OUT.ico\n");
    return 2;
  }
  std::string out = argv[2];
  // Only names longer than four characters count, so "a.ico" gives ICO but a bare ".ico" gives
  // BMP; ".cur" also gives ICO, and any other name gives BMP.
  bool ico = out.size() > 4 && (out.substr(out.size() - 4) == ".ico" || out.substr(out.size() - 4) == ".cur");
  std::vector<uint8_t> data;
  std::string error;
  // Exit status 1 on a build or write failure, 2 on wrong usage, 0 on success.
  if (!kelrc::BuildPixmap(argv[1], ico ? kelrc::PixmapFormat::Ico : kelrc::PixmapFormat::Bmp, &data, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  f.close();
  // Tested after close so that a failed open, write or close all show here, since the stream's
  // failbit stays set.
  if (!f) {
    std::fprintf(stderr, "%s: cannot write\n", out.c_str());
    return 1;
  }
  return 0;
}
