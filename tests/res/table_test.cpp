// The blob reader against damaged blobs, and the image decoders against
// hand-made files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "platform/res/restable.h"

using namespace kelres;

namespace {

std::vector<uint8_t> SampleBlob() {
  ResourceTable t;
  t.AddString(1, "one");
  MenuTemplate m;
  MenuItem popup{"&File", 0, MF_POPUP, {{"E&xit", 57665, 0, {}}}};
  m.items.push_back(popup);
  t.AddMenu(128, m);
  DialogTemplate d;
  d.caption = "About";
  d.controls.push_back(DialogControl{1, "BUTTON", "OK", 1, 2, 3, 4, 0x50010001, 0, 0});
  t.AddDialog("ABOUT", d);
  t.AddToolbar(386, ToolbarResource{18, 15, {32778, 0, 32781}});
  t.AddBitmap(386, Image{2, 1, {0xFF000000, 0xFFFFFFFF}});
  t.AddAccelerators(128, AcceleratorTable{{{FVIRTKEY, 0x72, 32778}}});
  VersionInfo v;
  v.strings["ProductName"] = "WinKel32";
  t.AddVersion(1, v);
  return t.Serialize();
}

void FixChecksum(std::vector<uint8_t>& b) {
  uint32_t crc = BlobChecksum(b.data() + kBlobHeaderSize, b.size() - kBlobHeaderSize);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

TEST(ResourceTable, ReadsBackWhatWasWritten) {
  std::vector<uint8_t> b = SampleBlob();
  ResourceTable t;
  std::string err;
  ASSERT_TRUE(t.Parse(b.data(), b.size(), &err)) << err;
  ASSERT_TRUE(t.Menu(128));
  EXPECT_EQ(t.Menu(128)->items[0].children[0].text, "E&xit");
  ASSERT_TRUE(t.Dialog("about"));  // names without regard to case
  EXPECT_EQ(t.Dialog("About")->controls[0].style, 0x50010001u);
  EXPECT_EQ(t.Toolbar(386)->buttons, (std::vector<uint32_t>{32778, 0, 32781}));
  EXPECT_EQ(t.Bitmap(386)->pixels[1], 0xFFFFFFFFu);
  EXPECT_EQ(t.Accelerators(128)->entries[0].key, 0x72);
  EXPECT_EQ(t.Version()->strings.at("ProductName"), "WinKel32");
  EXPECT_EQ(t.Menu(129), nullptr);
  EXPECT_EQ(t.Bitmap(387), nullptr);
}

TEST(ResourceTable, TheChecksumIsTheStandardCrc32AtEveryLengthAndAlignment) {
  const struct {
    const char* text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"1234567", 0x5003699Fu},
      {"12345678", 0x9AE0DAAFu},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    // Also at each offset within an eight-byte word.
    for (size_t shift = 0; shift < 8; ++shift) {
      std::vector<uint8_t> buf(shift, 0xA5);
      buf.insert(buf.end(), text.begin(), text.end());
      EXPECT_EQ(BlobChecksum(buf.data() + shift, text.size()), c.crc) << "offset " << shift;
    }
  }
}

TEST(ResourceTable, AddRefusesTakenIds) {
  ResourceTable t;
  EXPECT_TRUE(t.AddMenu("Main", {}));
  EXPECT_FALSE(t.AddMenu("MAIN", {}));
  EXPECT_TRUE(t.AddToolbar(5, {}));
  EXPECT_FALSE(t.AddToolbar(5, {}));
  EXPECT_TRUE(t.AddBitmap(5, {}));  // another type
  EXPECT_FALSE(t.AddString(0, "a") && t.AddString(0, "b"));
}

TEST(ResourceTable, RejectsDamagedBlobs) {
  std::vector<uint8_t> good = SampleBlob();
  ResourceTable t;
  std::string err;

  for (size_t n = 0; n < good.size(); ++n) {  // every truncation
    EXPECT_FALSE(t.Parse(good.data(), n, &err)) << n;
    EXPECT_NE(err.find("damaged resource table"), std::string::npos);
  }
  std::vector<uint8_t> b = good;
  b[0] = 'X';
  EXPECT_FALSE(t.Parse(b.data(), b.size(), &err));
  EXPECT_EQ(err, "damaged resource table: not a resource table");
  b = good;
  b[4] = 2;
  EXPECT_FALSE(t.Parse(b.data(), b.size(), &err));
  EXPECT_EQ(err, "damaged resource table: format version 2 not known");
  b = good;
  b[good.size() / 2] ^= 0x40;
  EXPECT_FALSE(t.Parse(b.data(), b.size(), &err));
  EXPECT_EQ(err, "damaged resource table: checksum mismatch");
  EXPECT_EQ(t.String(1), nullptr);  // a failed Parse leaves an empty table

  // Damage behind a valid checksum: the structure itself is checked.
  b = good;
  b[kBlobHeaderSize] = 0xFF;  // record count
  FixChecksum(b);
  EXPECT_FALSE(t.Parse(b.data(), b.size(), &err));
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    b = good;
    for (int k = 0; k < 3; ++k) {
      size_t at = kBlobHeaderSize + rng() % (b.size() - kBlobHeaderSize);
      b[at] = static_cast<uint8_t>(rng());
    }
    FixChecksum(b);
    t.Parse(b.data(), b.size(), &err);  // must not read out of bounds
  }
}

// One string looked up without parsing the table: behind records of other
// types, not confused with a record of another type with the same id, and
// nothing out of bounds for a damaged blob.
TEST(ResourceTable, FindBlobStringStepsOverTheOtherRecords) {
  ResourceTable t;
  t.AddString(1, "one");
  t.AddString(386, "toolbar text");
  t.AddMenu(1, MenuTemplate{});
  t.AddDialog("ABOUT", DialogTemplate{});
  t.AddToolbar(386, ToolbarResource{18, 15, {32778, 0, 32781}});
  t.AddBitmap(2, Image{2, 1, {0xFF000000, 0xFFFFFFFF}});
  const std::vector<uint8_t> good = t.Serialize();
  struct Case {
    uint32_t id;
    const char* text;  // null: not found
  } const cases[] = {{1, "one"}, {386, "toolbar text"}, {2, nullptr}, {128, nullptr}};
  for (const Case& c : cases) {
    std::string text = "untouched";
    EXPECT_EQ(FindBlobString(good.data(), good.size(), c.id, &text), c.text != nullptr) << c.id;
    EXPECT_EQ(text, c.text ? c.text : "untouched") << c.id;
  }
  std::string text;
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(FindBlobString(good.data(), n, 386, &text)) << n;
  std::vector<uint8_t> b = good;
  b[0] = 'X';
  EXPECT_FALSE(FindBlobString(b.data(), b.size(), 1, &text));
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    b = good;
    for (int k = 0; k < 3; ++k) b[kBlobHeaderSize + rng() % (b.size() - kBlobHeaderSize)] = uint8_t(rng());
    FindBlobString(b.data(), b.size(), 386, &text);  // must not read out of bounds
  }
}

std::vector<uint8_t> Le(std::initializer_list<std::pair<uint32_t, int>> fields) {
  std::vector<uint8_t> o;
  for (auto [v, n] : fields)
    for (int i = 0; i < n; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return o;
}

TEST(ImageFiles, DecodesPaletteBitmapsAndRejectsBadOnes) {
  // A 3 x 2 bitmap of 1 bit a pixel, bottom row first: black, white colours.
  std::vector<uint8_t> bmp = Le({{'B' | ('M' << 8), 2}, {70, 4}, {0, 4}, {62, 4},
                                 {40, 4}, {3, 4}, {2, 4}, {1, 2}, {1, 2}, {0, 4}, {8, 4}, {0, 4}, {0, 4}, {2, 4}, {0, 4},
                                 {0x000000, 4}, {0xFFFFFF, 4},
                                 {0xA0, 4},    // bottom row: 1 0 1
                                 {0x40, 4}});  // top row:    0 1 0
  Image im;
  std::string err;
  ASSERT_TRUE(DecodeBmp(bmp.data(), bmp.size(), &im, &err)) << err;
  EXPECT_EQ(im.width, 3);
  EXPECT_EQ(im.height, 2);
  EXPECT_EQ(im.pixels, (std::vector<uint32_t>{0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000,
                                              0xFFFFFFFF}));

  std::vector<uint8_t> bad = bmp;
  bad.resize(bmp.size() - 2);
  EXPECT_FALSE(DecodeBmp(bad.data(), bad.size(), &im, &err));
  EXPECT_EQ(err, "pixel data truncated");
  bad = bmp;
  bad[30] = 1;  // RLE
  EXPECT_FALSE(DecodeBmp(bad.data(), bad.size(), &im, &err));
  EXPECT_EQ(err, "compressed bitmaps are not handled");
  bad = bmp;
  bad[46] = 9;  // more colours than 1 bit can index
  EXPECT_FALSE(DecodeBmp(bad.data(), bad.size(), &im, &err));

  std::vector<uint8_t> ico = Le({{0, 2}, {1, 2}, {1, 2}, {4, 1}, {4, 1}, {0, 2}, {1, 2}, {32, 2}, {5000, 4}, {22, 4}});
  EXPECT_FALSE(DecodeIco(ico.data(), ico.size(), &im, &err));
  EXPECT_EQ(err, "icon image beyond the file");
}

// 32-bit bitmaps with bit masks: the masks lie in a header longer than 40
// bytes or after a 40-byte one, and a file that ends before they do is
// refused without being read past its end.
TEST(ImageFiles, BitfieldMasksWithinTheFile) {
  // One pixel 0x00123456 with the masks red 0xFF0000, green 0xFF00, blue 0xFF.
  auto bitmap = [](uint32_t header, bool withPixel) {
    std::vector<uint8_t> dib = Le({{header, 4}, {1, 4}, {1, 4}, {1, 2}, {32, 2}, {3, 4}, {4, 4}, {0, 4}, {0, 4},
                                   {0, 4}, {0, 4}});
    const std::vector<uint8_t> masks = Le({{0xFF0000, 4}, {0xFF00, 4}, {0xFF, 4}});
    dib.insert(dib.end(), masks.begin(), masks.end());
    dib.resize(std::max<size_t>(header, 40), 0);
    if (header == 40) dib.insert(dib.end(), masks.begin(), masks.end());
    if (!withPixel) dib.resize(header);
    const uint32_t offBits = uint32_t(14 + dib.size());
    std::vector<uint8_t> file = Le({{'B' | ('M' << 8), 2}, {offBits + (withPixel ? 4 : 0), 4}, {0, 4}, {offBits, 4}});
    file.insert(file.end(), dib.begin(), dib.end());
    if (withPixel) {
      const std::vector<uint8_t> pixel = Le({{0x00123456, 4}});
      file.insert(file.end(), pixel.begin(), pixel.end());
    }
    return file;
  };
  struct Case {
    const char* name;
    uint32_t header;
    bool withPixel;
    bool decodes;
  };
  const Case cases[] = {
      {"masks after a 40-byte header", 40, true, true},
      {"masks inside a 56-byte header", 56, true, true},
      {"a 44-byte header that ends the file", 44, false, false},
      {"a 48-byte header that ends the file", 48, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = bitmap(c.header, c.withPixel);
    // A copy of exactly the file's size, so that a read past its end is caught.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[file.size()]);
    std::copy(file.begin(), file.end(), exact.get());
    Image im;
    std::string err;
    EXPECT_EQ(DecodeBmp(exact.get(), file.size(), &im, &err), c.decodes) << err;
    if (c.decodes) {
      EXPECT_EQ(im.pixels, std::vector<uint32_t>{0xFF123456});
    } else {
      EXPECT_EQ(err, "bitmap masks truncated");
    }
  }
}

}  // namespace
