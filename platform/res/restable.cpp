// The resource table and its blob.
//
// Blob layout, all numbers little-endian:
//   header (16 bytes): "KRES", u16 format version (1), u16 0,
//                      u32 body size, u32 CRC-32 of the body
//   body:              u32 record count, then the records
//   record:            u16 type, u8 named, then u32 id (named 0) or a text
//                      (named 1), u32 payload size, payload
//   text:              u32 byte count, UTF-8 bytes
// The payload of each type is written by the Put* functions below and read
// back by the matching Get* functions; a payload must be used up exactly.
#include "platform/res/restable.h"

#include <algorithm>
#include <cstring>

namespace kelres {
namespace {

// Every blob starts with these bytes; Parse and FindBlobString refuse anything else.
constexpr char kMagic[4] = {'K', 'R', 'E', 'S'};
constexpr uint16_t kFormatVersion = 1;
// Limits recursion in GetItems, so deeply nested menu data fails with Damaged instead of recursing
// without bound.
constexpr int kMaxMenuDepth = 16;
constexpr int kMaxImageSide = 16384;

// ASCII-only upper-casing for resource names, so that lookups by name ignore the case of a-z.
// Other bytes are left as they are.
std::string Upper(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// ---- writing ----

class Writer {
 public:
  // Appends to out, little-endian; U16 and U32 are built from U8, low byte first.
  void U8(uint8_t v) { out.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void I32(int v) { U32(static_cast<uint32_t>(v)); }
  // A text is written as a u32 byte count followed by the raw bytes, with no terminator.
  void Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  // A named id is written as flag byte 1 plus a text; a numbered id as 0 plus a u32.
  void Id(const ResId& id) {
    U8(id.IsName() ? 1 : 0);
    if (id.IsName())
      Str(id.name);
    else
      U32(id.id);
  }
  std::vector<uint8_t> out;
};

// Each item writes its text, id and flags, then its children through the same function. A menu is
// therefore a depth-first tree of counted lists.
void PutItems(Writer& w, const std::vector<MenuItem>& items) {
  w.U32(static_cast<uint32_t>(items.size()));
  for (const MenuItem& it : items) {
    w.Str(it.text);
    w.U32(it.id);
    w.U32(it.flags);
    PutItems(w, it.children);
  }
}

void Put(Writer& w, const MenuTemplate& m) { PutItems(w, m.items); }

void Put(Writer& w, const std::string& s) { w.Str(s); }

void Put(Writer& w, const AcceleratorTable& t) {
  w.U32(static_cast<uint32_t>(t.entries.size()));
  for (const Accelerator& a : t.entries) {
    w.U16(a.flags);
    w.U16(a.key);
    w.U32(a.command);
  }
}

void Put(Writer& w, const ToolbarResource& t) {
  w.I32(t.buttonWidth);
  w.I32(t.buttonHeight);
  w.U32(static_cast<uint32_t>(t.buttons.size()));
  for (uint32_t b : t.buttons) w.U32(b);
}

// No pixel count is written; the reader derives it from width times height.
void Put(Writer& w, const Image& im) {
  w.I32(im.width);
  w.I32(im.height);
  for (uint32_t p : im.pixels) w.U32(p);
}

void Put(Writer& w, const DialogTemplate& d) {
  w.U8(d.extended ? 1 : 0);
  w.I32(d.x), w.I32(d.y), w.I32(d.cx), w.I32(d.cy);
  w.U32(d.style), w.U32(d.exStyle);
  w.Str(d.caption);
  w.Str(d.fontName);
  w.I32(d.fontSize), w.I32(d.fontWeight);
  w.U8(d.fontItalic ? 1 : 0);
  w.Id(d.menu);
  w.Str(d.className);
  w.U32(static_cast<uint32_t>(d.controls.size()));
  for (const DialogControl& c : d.controls) {
    w.U32(c.id);
    w.Str(c.className);
    w.Str(c.text);
    w.I32(c.x), w.I32(c.y), w.I32(c.cx), w.I32(c.cy);
    w.U32(c.style), w.U32(c.exStyle), w.U32(c.helpId);
  }
}

void Put(Writer& w, const VersionInfo& v) {
  for (uint16_t n : v.fileVersion) w.U16(n);
  for (uint16_t n : v.productVersion) w.U16(n);
  w.U16(v.language);
  w.U16(v.codePage);
  w.U32(static_cast<uint32_t>(v.strings.size()));
  // Pairs are written in the map's order, key then value.
  for (const auto& [k, val] : v.strings) {
    w.Str(k);
    w.Str(val);
  }
}

// ---- reading ----

struct Damaged {
  // The reason for a failure. Reader throws it, and Parse turns it into the error text.
  std::string what;
};

// Reads little-endian numbers from a fixed byte range and throws Damaged whenever a read would run
// past the end, so record parsers need no length checks of their own.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  size_t Left() const { return n_ - pos_; }
  // Compares against Left() instead of adding to pos_, so a huge k cannot wrap around.
  void Need(size_t k, const char* what) const {
    if (k > Left()) throw Damaged{std::string("truncated ") + what};
  }
  uint8_t U8() {
    Need(1, "number");
    return p_[pos_++];
  }
  uint16_t U16() {
    Need(2, "number");
    uint16_t v = static_cast<uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  int I32() { return static_cast<int>(U32()); }
  // Only 0 and 1 are accepted; any other byte marks the data as damaged.
  bool Bool() {
    uint8_t v = U8();
    if (v > 1) throw Damaged{"bad flag byte"};
    return v == 1;
  }
  std::string Str() {
    uint32_t len = U32();
    Need(len, "text");
    std::string s(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len;
    return s;
  }
  // A count of elements of at least `minSize` bytes each that must fit.
  uint32_t Count(size_t minSize) {
    uint32_t n = U32();
    // Checked before any resize. With 100 bytes left and minSize 16, at most 6 elements pass, so a
    // huge count cannot force a huge allocation. A minSize of 0 skips the check.
    if (minSize && n > Left() / minSize) throw Damaged{"count beyond the data"};
    return n;
  }
  ResId Id() {
    if (Bool()) {
      std::string name = Str();
      // An empty name is refused because an empty name in a Key stands for a numbered id.
      if (name.empty()) throw Damaged{"empty resource name"};
      return ResId(std::move(name));
    }
    return ResId(U32());
  }
  // Returns a Reader limited to the next len bytes and skips them here, so a record's parser
  // cannot read into the following record.
  Reader Sub(size_t len) {
    Need(len, "record");
    Reader r(p_ + pos_, len);
    pos_ += len;
    return r;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

std::vector<MenuItem> GetItems(Reader& r, int depth) {
  if (depth > kMaxMenuDepth) throw Damaged{"menu nested too deep"};
  // 16 bytes is the smallest possible item: text length, id, flags and child count, 4 bytes each.
  std::vector<MenuItem> items(r.Count(16));
  for (MenuItem& it : items) {
    it.text = r.Str();
    it.id = r.U32();
    it.flags = r.U32();
    it.children = GetItems(r, depth + 1);
  }
  return items;
}

void Get(Reader& r, MenuTemplate* m) { m->items = GetItems(r, 0); }

void Get(Reader& r, std::string* s) { *s = r.Str(); }

void Get(Reader& r, AcceleratorTable* t) {
  // Each entry is 8 bytes: flags, key and command.
  t->entries.resize(r.Count(8));
  for (Accelerator& a : t->entries) {
    a.flags = r.U16();
    a.key = r.U16();
    a.command = r.U32();
  }
}

void Get(Reader& r, ToolbarResource* t) {
  t->buttonWidth = r.I32();
  t->buttonHeight = r.I32();
  t->buttons.resize(r.Count(4));
  for (uint32_t& b : t->buttons) b = r.U32();
}

void Get(Reader& r, Image* im) {
  im->width = r.I32();
  im->height = r.I32();
  // The 0..16384 range keeps n*4 small, and Need runs before the resize, so a short payload fails
  // before any allocation.
  if (im->width < 0 || im->height < 0 || im->width > kMaxImageSide || im->height > kMaxImageSide)
    throw Damaged{"bad image size"};
  size_t n = static_cast<size_t>(im->width) * static_cast<size_t>(im->height);
  r.Need(n * 4, "image");
  im->pixels.resize(n);
  for (uint32_t& p : im->pixels) p = r.U32();
}

void Get(Reader& r, DialogTemplate* d) {
  d->extended = r.Bool();
  d->x = r.I32(), d->y = r.I32(), d->cx = r.I32(), d->cy = r.I32();
  d->style = r.U32(), d->exStyle = r.U32();
  d->caption = r.Str();
  d->fontName = r.Str();
  d->fontSize = r.I32(), d->fontWeight = r.I32();
  d->fontItalic = r.Bool();
  d->menu = r.Id();
  d->className = r.Str();
  // 40 bytes is the smallest control: id, two text lengths, four coordinates and three style
  // words, 4 bytes each.
  d->controls.resize(r.Count(40));
  for (DialogControl& c : d->controls) {
    c.id = r.U32();
    c.className = r.Str();
    c.text = r.Str();
    c.x = r.I32(), c.y = r.I32(), c.cx = r.I32(), c.cy = r.I32();
    c.style = r.U32(), c.exStyle = r.U32(), c.helpId = r.U32();
  }
}

void Get(Reader& r, VersionInfo* v) {
  for (uint16_t& n : v->fileVersion) n = r.U16();
  for (uint16_t& n : v->productVersion) n = r.U16();
  v->language = r.U16();
  v->codePage = r.U16();
  // The smallest pair is 8 bytes: two empty texts. When a key repeats, the last value is kept.
  uint32_t n = r.Count(8);
  for (uint32_t i = 0; i < n; ++i) {
    std::string k = r.Str();
    v->strings[k] = r.Str();
  }
}

// CRC-32 (the zlib polynomial), eight bytes a step: tables[k][b] is the
// CRC of byte b followed by k zero bytes.
struct Crc32Tables {
  uint32_t t[8][256];
  Crc32Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Bit-by-bit CRC of the single byte i, one shift per bit.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

uint32_t Crc32(const uint8_t* p, size_t n) {
  static const Crc32Tables tables;
  const auto& t = tables.t;
  // The running value starts at all ones and is inverted again at the end.
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; p += 8, n -= 8) {
    // The first four bytes are folded into the running CRC, while the next four stand alone. Each
    // of the eight bytes is then looked up in the table for its distance from the end of the
    // block.
    const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  // The remaining 0 to 7 bytes are handled one at a time.
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace

// The same CRC that Serialize stores in the header and Parse checks.
uint32_t BlobChecksum(const uint8_t* data, size_t size) { return Crc32(data, size); }

// Orders by type, then numbered ids before names, numbers by value and names bytewise. A Key with
// an empty name is numbered, so id 5 sorts before "ABOUT" of the same type.
bool ResourceTable::Key::operator<(const Key& o) const {
  if (type != o.type) return type < o.type;
  bool named = !name.empty(), oNamed = !o.name.empty();
  if (named != oNamed) return oNamed;  // numbers before names
  if (!named) return id < o.id;
  return name < o.name;
}

namespace {

template <typename T>
bool AddTo(std::map<ResourceTable::Key, T>& m, ResourceTable::Key key, T value) {
  // emplace leaves an existing entry untouched, so the first value under a key wins and false
  // reports the duplicate.
  return m.emplace(std::move(key), std::move(value)).second;
}

// Names are stored upper-cased, so "About" and "ABOUT" give the same key. Numbered ids keep an
// empty name.
ResourceTable::Key MakeKey(ResType type, const ResId& id) {
  ResourceTable::Key k;
  k.type = static_cast<uint16_t>(type);
  k.id = id.IsName() ? 0 : id.id;
  k.name = id.IsName() ? Upper(id.name) : std::string();
  return k;
}
}  // namespace

bool ResourceTable::AddString(uint32_t id, std::string text) {
  return strings_.emplace(id, std::move(text)).second;
}
bool ResourceTable::AddDialog(const ResId& id, DialogTemplate d) {
  return AddTo(dialogs_, MakeKey(ResType::Dialog, id), std::move(d));
}
bool ResourceTable::AddMenu(const ResId& id, MenuTemplate m) {
  return AddTo(menus_, MakeKey(ResType::Menu, id), std::move(m));
}
bool ResourceTable::AddAccelerators(const ResId& id, AcceleratorTable t) {
  return AddTo(accelerators_, MakeKey(ResType::Accelerator, id), std::move(t));
}
bool ResourceTable::AddToolbar(const ResId& id, ToolbarResource t) {
  return AddTo(toolbars_, MakeKey(ResType::Toolbar, id), std::move(t));
}
bool ResourceTable::AddBitmap(const ResId& id, Image im) {
  return AddTo(bitmaps_, MakeKey(ResType::Bitmap, id), std::move(im));
}
bool ResourceTable::AddIcon(const ResId& id, Image im) {
  return AddTo(icons_, MakeKey(ResType::Icon, id), std::move(im));
}
bool ResourceTable::AddCursor(const ResId& id, Image im) {
  return AddTo(cursors_, MakeKey(ResType::Cursor, id), std::move(im));
}
// Versions live in a vector in the order they were added, with a linear scan for duplicates. Two
// keys are equal when neither orders before the other.
bool ResourceTable::AddVersion(const ResId& id, VersionInfo v) {
  Key k = MakeKey(ResType::Version, id);
  for (const Key& have : versionKeys_)
    if (!(have < k) && !(k < have)) return false;
  versionKeys_.push_back(k);
  versions_.push_back(std::move(v));
  return true;
}

namespace {

// Writes one record: type, named flag, then id or name, payload size and the payload bytes. It
// also bumps the record count for the body's first field.
void PutKey(Writer& w, uint16_t type, uint32_t id, const std::string& name, const Writer& payload,
            uint32_t* count) {
  w.U16(type);
  w.U8(name.empty() ? 0 : 1);
  if (name.empty())
    w.U32(id);
  else
    w.Str(name);
  w.U32(static_cast<uint32_t>(payload.out.size()));
  w.out.insert(w.out.end(), payload.out.begin(), payload.out.end());
  ++*count;
}

template <typename T>
void PutAll(Writer& w, const std::map<ResourceTable::Key, T>& m, uint32_t* count) {
  for (const auto& [k, v] : m) {
    Writer p;
    Put(p, v);
    PutKey(w, k.type, k.id, k.name, p, count);
  }
}

}  // namespace

std::vector<uint8_t> ResourceTable::Serialize() const {
  Writer body;
  uint32_t count = 0;
  body.U32(0);  // the count, filled in below
  // Records go out in a fixed type order and, within a type, in Key order, so equal tables
  // serialise to identical bytes.
  for (const auto& [id, s] : strings_) {
    Writer p;
    Put(p, s);
    PutKey(body, static_cast<uint16_t>(ResType::String), id, "", p, &count);
  }
  PutAll(body, dialogs_, &count);
  PutAll(body, menus_, &count);
  PutAll(body, accelerators_, &count);
  PutAll(body, toolbars_, &count);
  PutAll(body, bitmaps_, &count);
  PutAll(body, icons_, &count);
  PutAll(body, cursors_, &count);
  for (size_t i = 0; i < versions_.size(); ++i) {
    Writer p;
    Put(p, versions_[i]);
    PutKey(body, versionKeys_[i].type, versionKeys_[i].id, versionKeys_[i].name, p, &count);
  }
  // Patches the placeholder at the start of the body with the real count, low byte first.
  for (int i = 0; i < 4; ++i) body.out[i] = static_cast<uint8_t>(count >> (8 * i));

  Writer w;
  // The 16-byte header holds magic, version, a zero word, the body size and a CRC over the body
  // alone.
  for (char c : kMagic) w.U8(static_cast<uint8_t>(c));
  w.U16(kFormatVersion);
  w.U16(0);
  w.U32(static_cast<uint32_t>(body.out.size()));
  w.U32(Crc32(body.out.data(), body.out.size()));
  w.out.insert(w.out.end(), body.out.begin(), body.out.end());
  return w.out;
}

namespace {

template <typename T>
void GetInto(Reader& rec, std::map<ResourceTable::Key, T>& m, ResourceTable::Key key) {
  T value;
  Get(rec, &value);
  // A key that repeats within one blob counts as damage.
  if (!m.emplace(std::move(key), std::move(value)).second) throw Damaged{"duplicate resource"};
}

}  // namespace

// Looks up one string without building a table. It checks magic, version and body size but not the
// checksum, and walks the records by skipping their payloads. It returns false on damage, or when
// no numbered string record has that id.
bool FindBlobString(const uint8_t* data, size_t size, uint32_t id, std::string* text) {
  if (!data || size < kBlobHeaderSize || std::memcmp(data, kMagic, 4) != 0) return false;
  try {
    Reader h(data + 4, kBlobHeaderSize - 4);
    if (h.U16() != kFormatVersion) return false;
    h.U16();
    if (h.U32() != size - kBlobHeaderSize) return false;
    Reader r(data + kBlobHeaderSize, size - kBlobHeaderSize);
    // 11 bytes is the smallest record: type 2, flag 1, id 4, payload size 4.
    for (uint32_t i = 0, count = r.Count(11); i < count; ++i) {
      const uint16_t type = r.U16();
      const ResId rid = r.Id();
      Reader rec = r.Sub(r.U32());
      // Every record header up to the match is read in full; payloads of other records are skipped
      // without being parsed.
      if (static_cast<ResType>(type) != ResType::String || rid.IsName() || rid.id != id) continue;
      std::string s;
      Get(rec, &s);
      // A string payload with bytes left over counts as damaged.
      if (rec.Left() != 0) return false;
      *text = std::move(s);
      return true;
    }
  } catch (const Damaged&) {
  }
  return false;
}

bool ResourceTable::Parse(const uint8_t* data, size_t size, std::string* error) {
  *this = ResourceTable();
  auto fail = [&](const std::string& what) {
    *this = ResourceTable();
    if (error) *error = "damaged resource table: " + what;
    return false;
  };
  if (!data || size < kBlobHeaderSize) return fail("shorter than its header");
  if (std::memcmp(data, kMagic, 4) != 0) return fail("not a resource table");
  Reader h(data + 4, kBlobHeaderSize - 4);
  uint16_t version = h.U16();
  if (version != kFormatVersion) return fail("format version " + std::to_string(version) + " not known");
  h.U16();
  uint32_t bodySize = h.U32();
  uint32_t crc = h.U32();
  if (bodySize != size - kBlobHeaderSize) return fail("size does not match its header");
  const uint8_t* body = data + kBlobHeaderSize;
  // The checksum is verified over the whole body before any record is parsed.
  if (Crc32(body, bodySize) != crc) return fail("checksum mismatch");
  try {
    Reader r(body, bodySize);
    uint32_t count = r.Count(11);
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t type = r.U16();
      ResId id = r.Id();
      Reader rec = r.Sub(r.U32());
      // MakeKey upper-cases names, so two names in a blob that differ only in a-z case collide as
      // duplicates.
      Key key = MakeKey(static_cast<ResType>(type), id);
      switch (static_cast<ResType>(type)) {
        case ResType::String: {
          if (id.IsName()) throw Damaged{"named string"};
          std::string s;
          Get(rec, &s);
          if (!strings_.emplace(id.id, std::move(s)).second) throw Damaged{"duplicate string"};
          break;
        }
        case ResType::Dialog: GetInto(rec, dialogs_, key); break;
        case ResType::Menu: GetInto(rec, menus_, key); break;
        case ResType::Accelerator: GetInto(rec, accelerators_, key); break;
        case ResType::Toolbar: GetInto(rec, toolbars_, key); break;
        case ResType::Bitmap: GetInto(rec, bitmaps_, key); break;
        case ResType::Icon: GetInto(rec, icons_, key); break;
        case ResType::Cursor: GetInto(rec, cursors_, key); break;
        case ResType::Version: {
          VersionInfo v;
          Get(rec, &v);
          if (!AddVersion(id, std::move(v))) throw Damaged{"duplicate version block"};
          break;
        }
        default: throw Damaged{"unknown resource type " + std::to_string(type)};
      }
      // Each payload must be used up exactly; leftover bytes mean the stated size and the contents
      // disagree.
      if (rec.Left() != 0) throw Damaged{"record longer than its contents"};
    }
    // Bytes after the counted records also mark the blob as damaged.
    if (r.Left() != 0) throw Damaged{"data after the last record"};
  } catch (const Damaged& d) {
    return fail(d.what);
  }
  return true;
}

namespace {
template <typename T>
const T* Lookup(const std::map<ResourceTable::Key, T>& m, ResType type, const ResId& id) {
  // The query key is upper-cased too, so lookups by name ignore a-z case.
  auto it = m.find(MakeKey(type, id));
  return it == m.end() ? nullptr : &it->second;
}
}  // namespace

// Every lookup returns nullptr when absent, otherwise a pointer into the table itself.
const std::string* ResourceTable::String(uint32_t id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? nullptr : &it->second;
}
const DialogTemplate* ResourceTable::Dialog(const ResId& id) const {
  return Lookup(dialogs_, ResType::Dialog, id);
}
const MenuTemplate* ResourceTable::Menu(const ResId& id) const { return Lookup(menus_, ResType::Menu, id); }
const AcceleratorTable* ResourceTable::Accelerators(const ResId& id) const {
  return Lookup(accelerators_, ResType::Accelerator, id);
}
const ToolbarResource* ResourceTable::Toolbar(const ResId& id) const {
  return Lookup(toolbars_, ResType::Toolbar, id);
}
const Image* ResourceTable::Bitmap(const ResId& id) const { return Lookup(bitmaps_, ResType::Bitmap, id); }
const Image* ResourceTable::Icon(const ResId& id) const { return Lookup(icons_, ResType::Icon, id); }
const Image* ResourceTable::Cursor(const ResId& id) const { return Lookup(cursors_, ResType::Cursor, id); }
// Returns the first version block added, not the one with the lowest key.
const VersionInfo* ResourceTable::Version() const { return versions_.empty() ? nullptr : &versions_.front(); }

namespace {
template <typename T>
void KeysOf(const std::map<ResourceTable::Key, T>& m, std::vector<ResId>* out) {
  // Named keys come back upper-cased, as they are stored.
  for (const auto& [k, v] : m) out->push_back(k.name.empty() ? ResId(k.id) : ResId(k.name));
}
}  // namespace

std::vector<ResId> ResourceTable::Ids(ResType type) const {
  std::vector<ResId> out;
  switch (type) {
    case ResType::String:
      for (const auto& [id, s] : strings_) out.push_back(ResId(id));
      break;
    case ResType::Dialog: KeysOf(dialogs_, &out); break;
    case ResType::Menu: KeysOf(menus_, &out); break;
    case ResType::Accelerator: KeysOf(accelerators_, &out); break;
    case ResType::Toolbar: KeysOf(toolbars_, &out); break;
    case ResType::Bitmap: KeysOf(bitmaps_, &out); break;
    case ResType::Icon: KeysOf(icons_, &out); break;
    case ResType::Cursor: KeysOf(cursors_, &out); break;
    case ResType::Version: {
      // A sorted copy lists versions in Key order like the map-backed types, while versions_ keeps
      // the order they were added.
      std::vector<Key> keys = versionKeys_;
      std::sort(keys.begin(), keys.end());
      for (const Key& k : keys) out.push_back(k.name.empty() ? ResId(k.id) : ResId(k.name));
      break;
    }
  }
  return out;
}

}  // namespace kelres
