// The resource table's blob as a language module brings it, and the image
// files the compiler decodes. The first byte picks the reader: 0 the blob as
// it is, 1 the blob with its size and checksum put right (so that the fuzzer
// reaches the records), 2 a BMP file, 3 an ICO or CUR file.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "platform/res/restable.h"

namespace {

using namespace kelres;

void CheckImage(const Image& im) {
  KELFUZZ_CHECK(im.width >= 0 && im.height >= 0 &&
                    im.pixels.size() == size_t(im.width) * size_t(im.height),
                "an image holds width x height pixels");
}

// Every lookup of every id the table lists.
void Walk(const ResourceTable& t) {
  for (const ResId& id : t.Ids(ResType::String)) KELFUZZ_CHECK(t.String(id.id), "a listed string is found");
  for (const ResId& id : t.Ids(ResType::Dialog)) KELFUZZ_CHECK(t.Dialog(id), "a listed dialog is found");
  for (const ResId& id : t.Ids(ResType::Menu)) KELFUZZ_CHECK(t.Menu(id), "a listed menu is found");
  for (const ResId& id : t.Ids(ResType::Accelerator))
    KELFUZZ_CHECK(t.Accelerators(id), "a listed accelerator table is found");
  for (const ResId& id : t.Ids(ResType::Toolbar)) KELFUZZ_CHECK(t.Toolbar(id), "a listed toolbar is found");
  for (const ResId& id : t.Ids(ResType::Bitmap)) {
    const Image* im = t.Bitmap(id);
    KELFUZZ_CHECK(im, "a listed bitmap is found");
    CheckImage(*im);
  }
  for (const ResId& id : t.Ids(ResType::Icon)) {
    const Image* im = t.Icon(id);
    KELFUZZ_CHECK(im, "a listed icon is found");
    CheckImage(*im);
  }
  for (const ResId& id : t.Ids(ResType::Cursor)) {
    const Image* im = t.Cursor(id);
    KELFUZZ_CHECK(im, "a listed cursor is found");
    CheckImage(*im);
  }
  t.Version();
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] & 3;
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  std::string error;
  Image image;
  switch (kind) {
    case 0:
    case 1: {
      if (kind == 1 && bytes.size() >= kBlobHeaderSize) {
        PutLe32(bytes.data() + 8, uint32_t(bytes.size() - kBlobHeaderSize));
        PutLe32(bytes.data() + 12, BlobChecksum(bytes.data() + kBlobHeaderSize, bytes.size() - kBlobHeaderSize));
      }
      ResourceTable table;
      if (!table.Parse(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &error)) {
        KELFUZZ_CHECK(!error.empty(), "a damaged table is named");
        KELFUZZ_CHECK(table.Ids(ResType::String).empty() && !table.Version(), "a damaged table is left empty");
        return 0;
      }
      Walk(table);
      const std::vector<uint8_t> blob = table.Serialize();
      ResourceTable back;
      KELFUZZ_CHECK(back.Parse(blob.data(), blob.size(), &error), "a table reads back what it wrote: " + error);
      KELFUZZ_CHECK(back.Serialize() == blob, "a table writes the same blob after reading it back");
      break;
    }
    case 2:
      if (DecodeBmp(bytes.data(), bytes.size(), &image, &error)) CheckImage(image);
      break;
    case 3:
      if (DecodeIco(bytes.data(), bytes.size(), &image, &error)) CheckImage(image);
      break;
  }
  return 0;
}
