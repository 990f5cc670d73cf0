// BMP, ICO and CUR files decoded into 0xAARRGGBB images, top row first.
#include <cstring>

#include "platform/res/restable.h"

namespace kelres {
namespace {

// Upper bound on either side of a decoded image: at most 16384 x 16384 = 2^28 pixels, so the pixel
// count and the row offsets below stay far inside size_t.
constexpr int kMaxSide = 16384;

// Little-endian reads of 2 and 4 bytes; the caller must already have checked that the bytes are
// there.
uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Rd32(const uint8_t* p) { return Rd16(p) | (static_cast<uint32_t>(Rd16(p + 2)) << 16); }

// Stores the reason only when a sink is given and always returns false, so every failure path is a
// single return statement.
bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

// A device-independent bitmap: the info header, the colour table and the
// pixels. For an icon image `iconHeight` is the height of the image (the DIB
// holds the XOR image and the AND mask below it), else 0. `hasAlpha` tells
// whether a 32-bit image carried any alpha.
bool DecodeDib(const uint8_t* dib, size_t size, const uint8_t* pixels, size_t pixelBytes, int iconHeight,
               Image* out, bool* hasAlpha, std::string* error) {
  // The basic info header is 40 bytes, and every field read below sits at a fixed offset inside
  // it: width at 4, height at 8, bits per pixel at 14, compression at 16 and colours used at 32.
  if (size < 40) return Fail(error, "bitmap header truncated");
  uint32_t hdr = Rd32(dib);
  if (hdr < 40 || hdr > size) return Fail(error, "bitmap header size not handled");
  int32_t w = static_cast<int32_t>(Rd32(dib + 4));
  int32_t h = static_cast<int32_t>(Rd32(dib + 8));
  uint16_t bpp = Rd16(dib + 14);
  uint32_t compression = Rd32(dib + 16);
  uint32_t used = Rd32(dib + 32);
  // A negative height means the rows are stored top row first. INT32_MIN is refused because
  // negating it would overflow.
  bool topDown = h < 0;
  if (topDown) {
    if (h == INT32_MIN) return Fail(error, "bad bitmap size");
    h = -h;
  }
  // An icon DIB normally states twice the image height, because the AND mask follows the XOR
  // image. A height equal to iconHeight is accepted too. Either way only iconHeight rows are
  // decoded: with iconHeight 32, a stated 64 or 32 both become 32.
  if (iconHeight) {
    if (h != 2 * iconHeight && h != iconHeight) return Fail(error, "icon image height does not match");
    h = iconHeight;
  }
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return Fail(error, "bad bitmap size");
  // Only uncompressed pixels are taken, plus bit-field masks on 32-bit pixels.
  if (compression != 0 && !(compression == 3 && bpp == 32))
    return Fail(error, "compressed bitmaps are not handled");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
    return Fail(error, "bitmaps of " + std::to_string(bpp) + " bits a pixel are not handled");

  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  size_t tablePos = hdr;
  if (compression == 3) {
    // The three masks follow the 40 bytes of the basic header, after it or
    // inside a longer one; either way they must lie within the bytes given.
    if (size < 52) return Fail(error, "bitmap masks truncated");
    if (hdr == 40) tablePos = 52;
    for (int i = 0; i < 3; ++i) masks[i] = Rd32(dib + 40 + 4 * i);
  }
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    // A colours-used field of zero means the full table of 2^bpp entries: 256 at 8 bits, 16 at 4
    // and 2 at 1. The length check divides instead of multiplying, so a huge count cannot
    // overflow.
    size_t colours = used ? used : (1u << bpp);
    if (colours > (1u << bpp)) return Fail(error, "bad colour table size");
    if (tablePos > size || (size - tablePos) / 4 < colours) return Fail(error, "colour table truncated");
    for (size_t i = 0; i < colours; ++i) {
      const uint8_t* c = dib + tablePos + 4 * i;
      // Table entries are stored blue, green, red, reserved. The reserved byte is dropped, so
      // every palette colour is opaque.
      palette.push_back(0xFF000000u | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0]);
    }
  }
  // Rows are padded to whole 4-byte words. A 10-pixel row at 24 bits holds 240 bits, so
  // (240+31)/32*4 = 32 bytes. The check below divides, so stride*h is never formed unchecked.
  size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  if (pixelBytes / stride < static_cast<size_t>(h)) return Fail(error, "pixel data truncated");

  out->width = w;
  out->height = h;
  out->pixels.assign(static_cast<size_t>(w) * h, 0);
  *hasAlpha = false;
  // Scales a masked channel to 0..255. For the mask 0x7C00 the shift is 10 and max is 31, so a
  // field of 31 becomes 255 and 16 becomes 131.
  auto field = [](uint32_t v, uint32_t mask) -> uint32_t {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t max = mask >> shift;
    return ((v & mask) >> shift) * 255 / max;
  };
  for (int y = 0; y < h; ++y) {
    // Bottom-up bitmaps store the last image row first, so output row y reads stored row h-1-y.
    const uint8_t* row = pixels + stride * static_cast<size_t>(topDown ? y : h - 1 - y);
    uint32_t* dst = &out->pixels[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      uint32_t px;
      if (bpp <= 8) {
        unsigned idx;
        // 4-bit pixels take the high nibble first, and 1-bit pixels take the most significant bit
        // first.
        if (bpp == 8)
          idx = row[x];
        else if (bpp == 4)
          idx = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
        else
          idx = (row[x / 8] >> (7 - (x & 7))) & 1;
        // An index past a short colour table fails the whole decode.
        if (idx >= palette.size()) return Fail(error, "colour index beyond the colour table");
        px = palette[idx];
      } else if (bpp == 24) {
        const uint8_t* c = row + 3 * x;
        px = 0xFF000000u | (uint32_t(c[2]) << 16) | (uint32_t(c[1]) << 8) | c[0];
      } else {
        uint32_t v = Rd32(row + 4 * x);
        if (compression == 3)
          px = 0xFF000000u | (field(v, masks[0]) << 16) | (field(v, masks[1]) << 8) | field(v, masks[2]);
        else
          px = v;
        // Alpha is noted only for plain 32-bit pixels; pixels read through bit-field masks are
        // always made opaque above.
        if (compression == 0 && (v >> 24)) *hasAlpha = true;
      }
      dst[x] = px;
    }
  }
  // A 32-bit image whose alpha bytes are all zero is treated as having no alpha and made opaque.
  // Without this step it would decode as fully transparent.
  if (bpp == 32 && compression == 0 && !*hasAlpha)
    for (uint32_t& p : out->pixels) p |= 0xFF000000u;
  return true;
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Image* out, std::string* error) {
  // A 14-byte file header comes first, followed by at least a 40-byte info header. offBits points
  // at the pixels, and the bytes from offset 14 up to offBits are passed on as the header plus
  // colour table.
  if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file");
  uint32_t offBits = Rd32(data + 10);
  if (offBits < 14 + 40 || offBits > size) return Fail(error, "bad pixel data offset");
  bool alpha;
  // A plain BMP has no mask, so the alpha result is not used.
  return DecodeDib(data + 14, offBits - 14, data + offBits, size - offBits, 0, out, &alpha, error);
}

bool DecodeIco(const uint8_t* data, size_t size, Image* out, std::string* error) {
  // The header holds a reserved word of 0, the type (1 for icons, 2 for cursors) and the image
  // count. Each directory entry that follows is 16 bytes.
  if (size < 6 || Rd16(data) != 0 || (Rd16(data + 2) != 1 && Rd16(data + 2) != 2))
    return Fail(error, "not an ICO or CUR file");
  unsigned count = Rd16(data + 4);
  if (count == 0) return Fail(error, "icon file holds no image");
  if ((size - 6) / 16 < count) return Fail(error, "icon directory truncated");
  // The largest image; of equal sizes the one with the most colours.
  int best = -1;
  long bestArea = -1;
  unsigned bestBits = 0;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* e = data + 6 + 16 * i;
    // A width or height byte of zero in a directory entry stands for 256.
    long w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    unsigned bits = Rd16(e + 6);
    // Given 32x32 at 8 bits and 32x32 at 32 bits, the second entry wins. A 48x48 entry beats both
    // whatever its depth. On a full tie the earlier entry stays.
    if (w * h > bestArea || (w * h == bestArea && bits > bestBits)) {
      best = static_cast<int>(i);
      bestArea = w * h;
      bestBits = bits;
    }
  }
  // Because count is above zero, the first entry always set best.
  const uint8_t* e = data + 6 + 16 * best;
  uint32_t len = Rd32(e + 8), off = Rd32(e + 12);
  if (off > size || len > size - off) return Fail(error, "icon image beyond the file");
  const uint8_t* dib = data + off;
  if (len >= 8 && std::memcmp(dib, "\x89PNG", 4) == 0) return Fail(error, "PNG icon images are not handled");
  if (len < 40) return Fail(error, "icon image truncated");
  uint32_t hdr = Rd32(dib);
  uint16_t bpp = Rd16(dib + 14);
  uint32_t used = Rd32(dib + 32);
  if (hdr < 40 || hdr > len) return Fail(error, "bitmap header size not handled");
  // The colour table is sized here as DecodeDib does it, because DecodeDib receives only the
  // header and table as its DIB bytes, with the pixels starting right after them.
  size_t table = bpp <= 8 ? 4 * (used ? used : (1u << (bpp & 15))) : 0;
  if (bpp > 32 || table > len - hdr) return Fail(error, "colour table truncated");
  int32_t dibHeight = static_cast<int32_t>(Rd32(dib + 8));
  // The directory's height is not used here. The image height is half the DIB height, which covers
  // both the XOR image and the mask.
  int iconHeight = dibHeight > 0 ? dibHeight / 2 : 0;
  if (iconHeight <= 0) return Fail(error, "bad icon image size");
  size_t pixPos = hdr + table;
  bool alpha = false;
  if (!DecodeDib(dib, pixPos, dib + pixPos, len - pixPos, iconHeight, out, &alpha, error)) return false;
  // The AND mask is one bit per pixel, with rows padded to 4 bytes and stored bottom-up after the
  // XOR rows.
  size_t xorStride = ((static_cast<size_t>(out->width) * bpp + 31) / 32) * 4;
  size_t maskStride = ((static_cast<size_t>(out->width) + 31) / 32) * 4;
  size_t maskPos = pixPos + xorStride * out->height;
  bool haveMask = maskPos <= len && (len - maskPos) / maskStride >= static_cast<size_t>(out->height);
  // When the colour pixels carried alpha, the mask is neither required nor read. Otherwise each
  // set mask bit makes its pixel fully transparent (0).
  if (!alpha) {
    if (!haveMask) return Fail(error, "icon mask truncated");
    for (int y = 0; y < out->height; ++y) {
      const uint8_t* row = dib + maskPos + maskStride * (out->height - 1 - y);
      for (int x = 0; x < out->width; ++x)
        if ((row[x / 8] >> (7 - (x & 7))) & 1) out->pixels[static_cast<size_t>(y) * out->width + x] = 0;
    }
  }
  return true;
}

}  // namespace kelres
