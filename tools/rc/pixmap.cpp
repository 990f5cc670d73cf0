/*
 * Turns a small line-based pixel-art text format into BMP or ICO file bytes. Load reads the
 * statements color, size, use, strip and image into a Source, recursing on use to pull in another
 * file's colours and images. BuildPixmap then takes the strip list, or else this file's own images
 * in order, and passes the pictures to Bmp, which lays them side by side in one 24-bit bitmap, or
 * to Ico, which writes one 32-bit entry per picture. Every error inside is thrown as a Failure and
 * becomes a false return with its message.
 */
#include "tools/rc/pixmap.h"

#include <fstream>
#include <map>
#include <sstream>

namespace kelrc {
namespace {

// Thrown only inside this file and caught in BuildPixmap, so a parse or build error at any depth
// unwinds straight to the caller's error string.
struct Failure {
  std::string message;
};

struct Picture {
  int width = 0, height = 0;
  // Row-major with the top row first, indexed y * width + x; an alpha of zero, from the colour
  // value none, marks a transparent pixel.
  std::vector<uint32_t> pixels;  // 0xAARRGGBB
};

struct Source {
  std::map<char, uint32_t> colours;
  std::map<std::string, Picture> images;
  // Holds only images defined by an image statement in this file; images pulled in by use are
  // reachable only by naming them in a strip.
  std::vector<std::string> own;    // this file's images in order
  std::vector<std::string> strip;  // the strip statement
  bool hasStrip = false;
};

// Depth is checked after opening, so a missing file is reported as such even when nested deeply;
// the root is depth 0 and a ninth nested use fails. The size W and H are local, so a used file's
// size never carries over to the includer.
void Load(const std::string& path, Source* src, int depth) {
  std::ifstream f(path);
  if (!f) throw Failure{path + ": cannot open file"};
  if (depth > 8) throw Failure{path + ": 'use' nested too deeply"};
  std::string line;
  int no = 0, w = 0, h = 0;
  auto fail = [&](const std::string& m) { throw Failure{path + ":" + std::to_string(no) + ": " + m}; };
  while (std::getline(f, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream ls(line);
    std::string word;
    // Blank lines and lines whose first word starts with # are skipped.
    if (!(ls >> word) || word[0] == '#') continue;
    if (word == "color") {
      std::string name, value;
      if (!(ls >> name >> value) || name.size() != 1) fail("expected: color C RRGGBB");
      uint32_t v = 0;
      if (value == "none") {
        v = 0;
      } else {
        if (value.size() != 6 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
          fail("bad colour '" + value + "'");
        // For example "ff8000" gives 0xFFFF8000, fully opaque, while none gives 0.
        v = 0xFF000000u | static_cast<uint32_t>(std::stoul(value, nullptr, 16));
      }
      // A later color line for the same character overwrites the earlier value for the images that
      // follow it.
      src->colours[name[0]] = v;
    } else if (word == "size") {
      if (!(ls >> w >> h) || w <= 0 || h <= 0 || w > 256 || h > 256) fail("expected: size W H (1 to 256)");
    } else if (word == "use") {
      std::string file;
      if (!(ls >> file)) fail("expected: use FILE");
      // A used file is found beside the including file; a path with no slash uses the name as
      // given.
      size_t slash = path.rfind('/');
      Source other;
      Load(slash == std::string::npos ? file : path.substr(0, slash + 1) + file, &other, depth + 1);
      // Emplace keeps entries already present, so definitions made before the use line win over
      // the used file's.
      for (auto& [c, v] : other.colours) src->colours.emplace(c, v);
      for (auto& [n, p] : other.images) src->images.emplace(n, p);
    } else if (word == "strip") {
      src->hasStrip = true;
      for (std::string n; ls >> n;) src->strip.push_back(n);
    } else if (word == "image") {
      std::string name;
      if (!(ls >> name)) fail("expected: image NAME");
      if (!w) fail("image before size");
      // Images pulled in by an earlier use count too, so a name clash with them is an error.
      if (src->images.count(name)) fail("duplicate image '" + name + "'");
      Picture p;
      p.width = w;
      p.height = h;
      for (int y = 0; y < h; ++y) {
        // Rows are counted as lines so that errors inside an image report the right line number.
        ++no;
        if (!std::getline(f, line)) fail("image '" + name + "' has fewer than " + std::to_string(h) + " rows");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Each row must be exactly W characters, and each character's colour must already be
        // defined.
        if (static_cast<int>(line.size()) != w)
          fail("row of " + std::to_string(line.size()) + " characters, expected " + std::to_string(w));
        for (char c : line) {
          auto it = src->colours.find(c);
          if (it == src->colours.end()) fail(std::string("unknown colour '") + c + "'");
          p.pixels.push_back(it->second);
        }
      }
      src->images.emplace(name, std::move(p));
      src->own.push_back(name);
    } else {
      fail("unknown statement '" + word + "'");
    }
  }
}

// Little-endian, as the BMP and ICO headers need.
void Put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}

// The 40-byte info header with no compression and no palette; 2835 pixels per metre is about 72
// DPI.
void InfoHeader(std::vector<uint8_t>& o, int w, int h, int bits, uint32_t imageSize) {
  Put32(o, 40);
  Put32(o, static_cast<uint32_t>(w));
  Put32(o, static_cast<uint32_t>(h));
  Put16(o, 1);
  Put16(o, static_cast<uint32_t>(bits));
  Put32(o, 0);
  Put32(o, imageSize);
  Put32(o, 2835);
  Put32(o, 2835);
  Put32(o, 0);
  Put32(o, 0);
}

// Needs at least one picture, because of front(), and BuildPixmap guarantees this. Two 16x16
// pictures give w = 32, stride (96 + 3) & ~3 = 96 and a file size of 54 + 96 * 16 = 1590; a width
// of 5 pads 15 bytes to 16.
std::vector<uint8_t> Bmp(const std::vector<const Picture*>& pics, const std::string& path) {
  int w = 0, h = pics.front()->height;
  for (const Picture* p : pics) {
    if (p->height != h) throw Failure{path + ": the images of a bitmap must have one height"};
    w += p->width;
  }
  size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> o;
  o.push_back('B');
  o.push_back('M');
  Put32(o, static_cast<uint32_t>(54 + stride * h));
  Put32(o, 0);
  Put32(o, 54);
  InfoHeader(o, w, h, 24, static_cast<uint32_t>(stride * h));
  // Rows are written bottom-up, with each pixel stored as blue, green, red.
  for (int y = h - 1; y >= 0; --y) {
    size_t start = o.size();
    for (const Picture* p : pics)
      for (int x = 0; x < p->width; ++x) {
        uint32_t v = p->pixels[static_cast<size_t>(y) * p->width + x];
        // A 24-bit bitmap has no alpha, so any transparent pixel rejects the whole strip.
        if (!(v >> 24)) throw Failure{path + ": transparent pixels need an icon"};
        o.push_back(static_cast<uint8_t>(v));
        o.push_back(static_cast<uint8_t>(v >> 8));
        o.push_back(static_cast<uint8_t>(v >> 16));
      }
    while (o.size() - start < stride) o.push_back(0);
  }
  return o;
}

// Each entry is an info header of doubled height, for colour plus mask, then BGRA pixels; Put32 of
// 0xAARRGGBB emits B, G, R, A. Mask rows pad to 4 bytes, so a width of 16 gives (16 + 31) / 32 * 4
// = 4 bytes. A set mask bit, most significant first, marks a transparent pixel.
std::vector<uint8_t> Ico(const std::vector<const Picture*>& pics) {
  std::vector<std::vector<uint8_t>> images;
  for (const Picture* p : pics) {
    std::vector<uint8_t> d;
    size_t maskStride = ((static_cast<size_t>(p->width) + 31) / 32) * 4;
    InfoHeader(d, p->width, 2 * p->height, 32,
               static_cast<uint32_t>((4 * p->width + maskStride) * p->height));
    for (int y = p->height - 1; y >= 0; --y)
      for (int x = 0; x < p->width; ++x) Put32(d, p->pixels[static_cast<size_t>(y) * p->width + x]);
    for (int y = p->height - 1; y >= 0; --y) {
      std::vector<uint8_t> row(maskStride, 0);
      for (int x = 0; x < p->width; ++x)
        if (!(p->pixels[static_cast<size_t>(y) * p->width + x] >> 24)) row[x / 8] |= 0x80 >> (x & 7);
      d.insert(d.end(), row.begin(), row.end());
    }
    images.push_back(std::move(d));
  }
  std::vector<uint8_t> o;
  Put16(o, 0);
  Put16(o, 1);
  Put16(o, static_cast<uint32_t>(pics.size()));
  // Image data starts after the 6-byte header and one 16-byte directory entry per picture, so two
  // pictures start at offset 38.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * pics.size());
  for (size_t i = 0; i < pics.size(); ++i) {
    // A width or height of 256 is stored as 0, which the ICO directory reads as 256.
    o.push_back(static_cast<uint8_t>(pics[i]->width & 0xFF));
    o.push_back(static_cast<uint8_t>(pics[i]->height & 0xFF));
    o.push_back(0);
    o.push_back(0);
    Put16(o, 1);
    Put16(o, 32);
    Put32(o, static_cast<uint32_t>(images[i].size()));
    Put32(o, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& d : images) o.insert(o.end(), d.begin(), d.end());
  return o;
}

}  // namespace

bool BuildPixmap(const std::string& path, PixmapFormat format, std::vector<uint8_t>* out, std::string* error) {
  try {
    Source src;
    Load(path, &src, 0);
    // A strip statement, even one with no names, replaces the own list, so an empty strip fails
    // with "no images".
    const std::vector<std::string>& names = src.hasStrip ? src.strip : src.own;
    if (names.empty()) throw Failure{path + ": no images"};
    std::vector<const Picture*> pics;
    for (const std::string& n : names) {
      auto it = src.images.find(n);
      if (it == src.images.end()) throw Failure{path + ": strip names unknown image '" + n + "'"};
      pics.push_back(&it->second);
    }
    *out = format == PixmapFormat::Bmp ? Bmp(pics, path) : Ico(pics);
  } catch (const Failure& f) {
    *error = f.message;
    return false;
  }
  return true;
}

}  // namespace kelrc
