// platform/profile: the registry store in memory, its REGEDIT4-like text form
// and its file.
//
// Text form:
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Tovel\WinKel32\Settings]
//   "Name"="text"            REG_SZ (UTF-8; \\ \" \n \r \t \xHH escaped)
//   @="text"                 the default value
//   "Name"=dword:0000002a    REG_DWORD
//   "Name"=hex:01,02         REG_BINARY
//   "Name"=hex(7):61,00      any other type or size
// Blank lines and lines starting with ';' are ignored; a line ending in '\'
// continues on the next one (regedit wraps long hex lists so).
#include "platform/profile/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/path/folderlock.h"
#include "platform/path/path.h"

namespace kelprofile::detail {

// ---- keys -----------------------------------------------------------------

std::string Lower(const std::string& s) {
  // Folds one byte at a time with std::tolower; this is what makes key and value names
  // case-insensitive everywhere in the store.
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Key* Key::Child(const std::string& n) const {
  // Children are keyed by the lowercased name; the lookup returns null when there is no such
  // child.
  auto it = children.find(Lower(n));
  return it == children.end() ? nullptr : it->second.get();
}

Key* Key::AddChild(const std::string& n, bool* created) {
  // operator[] inserts an empty slot when there is none, which then gets filled. The name's case
  // from the first creation is kept, and later calls with another case return the same key without
  // renaming it.
  auto& slot = children[Lower(n)];
  if (created) *created = !slot;
  if (!slot) {
    slot = std::make_unique<Key>();
    slot->name = n;
  }
  return slot.get();
}

// index_ maps each lowercased name to its position in values_, while values_ keeps insertion order
// for enumeration and for writing.
Value* ValueList::Find(const std::string& n) {
  auto it = index_.find(Lower(n));
  return it == index_.end() ? nullptr : &values_[it->second];
}

// Does not check for duplicates: emplace would keep an older index entry. Every caller calls Find
// first and overwrites when the name exists.
void ValueList::Add(Value v) {
  index_.emplace(Lower(v.name), values_.size());
  values_.push_back(std::move(v));
}

bool ValueList::Remove(const std::string& n) {
  auto it = index_.find(Lower(n));
  if (it == index_.end()) return false;
  const size_t at = it->second;
  index_.erase(it);
  // Erasing moves every later value one place left, and the loop rewrites their index entries.
  // Example: a, b, c at 0, 1, 2; removing b puts c at 1 and sets index_ of c to 1.
  values_.erase(values_.begin() + std::ptrdiff_t(at));
  for (size_t i = at; i < values_.size(); ++i) index_[Lower(values_[i].name)] = i;
  return true;
}

void ValueList::clear() {
  values_.clear();
  index_.clear();
}

Value* Key::FindValue(const std::string& n) { return values.Find(n); }

bool Key::RemoveValue(const std::string& n) { return values.Remove(n); }

// Empty parts are dropped, so leading, trailing and doubled backslashes add nothing. Example:
// "\A\\B\" gives A and B, and a null or empty path gives no parts, which means the root itself.
std::vector<std::string> SplitKeyPath(const char* path) {
  std::vector<std::string> out;
  if (!path) return out;
  std::string part;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!part.empty()) out.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  return out;
}

// root must lie in 0 to kRootCount - 1; there is no range check.
const char* RootName(int root) {
  static const char* names[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                          "HKEY_LOCAL_MACHINE"};
  return names[root];
}

// ---- text form ------------------------------------------------------------

namespace {

const char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Lead bytes 0xC2 to 0xDF give 2, 0xE0 to 0xEF give 3 and 0xF0 to 0xF4 give 4. Continuation
  // bytes and 0xC0 or 0xC1 give 0.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // Bytes from 0xF5 upward fall into the 3-byte branch of the line above, so they are reset here.
  if (c >= 0xF5) n = 0;
  // The length is checked against the string before any continuation byte is read.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  // Example: E0 80 80 would be an overlong form and ED A0 80 a surrogate; both give 0, and Quote
  // then escapes their bytes one at a time.
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
  if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
  if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
  return n;
}

// Valid UTF-8 is copied as it stands. Control bytes, and bytes that begin no valid sequence,
// become \xHH with lowercase digits, so 0xFF becomes \xff. Unquote undoes every escape, so any
// byte string survives a round trip.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) { out += "\\x"; out += kHex[c >> 4]; out += kHex[c & 15]; }
    else if (c < 0x80) out += static_cast<char>(c);
    else if (size_t n = Utf8Length(s, i)) { out.append(s, i, n); i += n; continue; }
    else { out += "\\x"; out += kHex[c >> 4]; out += kHex[c & 15]; }
    ++i;
  }
  return out + "\"";
}

// Produces lowercase pairs joined by commas without spaces, such as 01,ff; empty data gives an
// empty list.
std::string HexList(const std::vector<uint8_t>& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += ',';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Parse turns a quoted value into its text plus exactly one zero byte. Only such values may use
// the quoted form; any other REG_SZ, such as one with an embedded zero or no terminator, is
// written as hex(1): so its bytes come back unchanged.
bool IsPlainString(const Value& v) {
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) return false;
  for (size_t i = 0; i + 1 < v.data.size(); ++i)
    if (v.data[i] == 0) return false;
  return true;
}

// A root gets a header only when it has values. Every other key gets one even when empty, so empty
// keys survive a round trip. Children follow depth-first, with paths built from their stored
// names.
void SerializeKey(const Key& key, const std::string& path, std::string* out, bool isRoot) {
  if (!isRoot || !key.values.empty()) {
    *out += "\n[" + path + "]\n";
    for (const auto& v : key.values) {
      *out += v.name.empty() ? std::string("@") : Quote(v.name);
      *out += '=';
      if (IsPlainString(v)) {
        *out += Quote(std::string(v.data.begin(), v.data.end() - 1));
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        // Reads the bytes little-endian: 2a 00 00 00 becomes dword:0000002a. A REG_DWORD of any
        // other size falls through to the hex(4): form.
        uint32_t d = uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 |
                     uint32_t(v.data[3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        *out += buf;
      } else if (v.type == REG_BINARY) {
        *out += "hex:" + HexList(v.data);
      } else {
        char buf[24];
        // Example: type 7 writes hex(7): followed by the list.
        std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        *out += buf + HexList(v.data);
      }
      *out += '\n';
    }
  }
  for (const auto& [lower, child] : key.children) SerializeKey(*child, path + "\\" + child->name, out, false);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string starting at s[*pos] == '"'; *pos ends after it.
bool Unquote(const std::string& s, size_t* pos, std::string* out, std::string* why) {
  size_t i = *pos;
  if (i >= s.size() || s[i] != '"') {
    *why = "a quoted string was expected";
    return false;
  }
  ++i;
  out->clear();
  // A backslash as the last character breaks out of the loop, which then reports an unterminated
  // string.
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i >= s.size()) break;
    char e = s[i++];
    switch (e) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'x': {
        // Needs two hex digits. Example: \x4 followed by the closing quote fails, because the
        // quote is not a hex digit.
        int h = i + 1 < s.size() ? HexDigit(s[i]) : -1;
        int l = h >= 0 ? HexDigit(s[i + 1]) : -1;
        if (l < 0) {
          *why = "bad \\x escape";
          return false;
        }
        *out += static_cast<char>(h * 16 + l);
        i += 2;
        break;
      }
      default:
        *why = std::string("bad escape \\") + e;
        return false;
    }
  }
  if (i >= s.size()) {
    *why = "unterminated string";
    return false;
  }
  *pos = i + 1;
  return true;
}

bool ParseHexList(const std::string& s, std::vector<uint8_t>* out, std::string* why) {
  out->clear();
  size_t i = 0;
  // Spaces and tabs are allowed around bytes and commas. A blank list gives no bytes, and a
  // trailing comma fails as "bad hex byte".
  auto skip = [&] { while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i; };
  skip();
  if (i == s.size()) return true;
  for (;;) {
    skip();
    int h = i < s.size() ? HexDigit(s[i]) : -1;
    int l = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    if (h < 0 || l < 0) {
      *why = "bad hex byte";
      return false;
    }
    out->push_back(static_cast<uint8_t>(h * 16 + l));
    i += 2;
    skip();
    if (i == s.size()) return true;
    if (s[i] != ',') {
      *why = "bad hex list";
      return false;
    }
    ++i;
  }
}

bool ParseValueLine(const std::string& s, Value* v, std::string* why) {
  size_t pos = 0;
  // s is never empty, since Parse skips empty lines before calling this.
  if (s[0] == '@') {
    v->name.clear();
    pos = 1;
  } else if (!Unquote(s, &pos, &v->name, why)) {
    return false;
  }
  if (pos >= s.size() || s[pos] != '=') {
    *why = "'=' expected after the value name";
    return false;
  }
  std::string data = s.substr(pos + 1);
  // A quoted string must take up the rest of the line.
  if (!data.empty() && data[0] == '"') {
    size_t p = 0;
    std::string text;
    if (!Unquote(data, &p, &text, why)) return false;
    if (p != data.size()) {
      *why = "text after the closing quote";
      return false;
    }
    v->type = REG_SZ;
    v->data.assign(text.begin(), text.end());
    v->data.push_back(0);
    return true;
  }
  if (data.compare(0, 6, "dword:") == 0) {
    std::string digits = data.substr(6);
    // From 1 to 8 hex digits, so the value always fits 32 bits; for example dword:2a gives 42.
    if (digits.empty() || digits.size() > 8) {
      *why = "bad dword";
      return false;
    }
    uint32_t d = 0;
    for (char c : digits) {
      int h = HexDigit(c);
      if (h < 0) {
        *why = "bad dword";
        return false;
      }
      d = d * 16 + uint32_t(h);
    }
    v->type = REG_DWORD;
    // Stored little-endian in four bytes, the order SerializeKey reads back.
    v->data = {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
    return true;
  }
  if (data.compare(0, 4, "hex:") == 0) {
    v->type = REG_BINARY;
    return ParseHexList(data.substr(4), &v->data, why);
  }
  if (data.compare(0, 4, "hex(") == 0) {
    // Example: hex(7):61,00 has its close at 5, giving type 7 and the list 61,00; close at 4 means
    // an empty type, as in hex():.
    size_t close = data.find("):");
    if (close == std::string::npos || close == 4) {
      *why = "bad hex type";
      return false;
    }
    uint32_t type = 0;
    for (size_t i = 4; i < close; ++i) {
      int h = HexDigit(data[i]);
      if (h < 0 || close - 4 > 8) {
        *why = "bad hex type";
        return false;
      }
      type = type * 16 + uint32_t(h);
    }
    v->type = type;
    return ParseHexList(data.substr(close + 2), &v->data, why);
  }
  *why = "unknown value form";
  return false;
}

// Carriage returns are trimmed along with spaces and tabs, so files with CRLF line ends read the
// same.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string Serialize(const Key* const roots[kRootCount]) {
  // Every key section follows on a blank line, which SerializeKey writes before each header.
  std::string out = "REGEDIT4\n";
  // Machine, user, classes: the order regedit exports them in.
  for (int r : {kLocalMachine, kCurrentUser, kClassesRoot}) SerializeKey(*roots[r], RootName(r), &out, true);
  return out;
}

bool Parse(const std::string& text, Key* roots[kRootCount], int* lineNo, std::string* why) {
  // The roots are cleared first, so after a failure they hold a partial tree; LoadLocked clears
  // them again.
  for (int r = 0; r < kRootCount; ++r) {
    roots[r]->children.clear();
    roots[r]->values.clear();
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= keeps a final empty line after a trailing newline, and empty text gives one empty line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  bool blank = true;
  for (const auto& l : lines) blank = blank && Trim(l).empty();
  if (blank) return true;  // an empty file is an empty store
  Key* current = nullptr;
  bool header = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    *lineNo = int(i + 1);
    std::string line = Trim(lines[i]);
    if (!header) {
      if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line = line.substr(3);
      // Blank lines before the header are skipped; the first non-blank line must be REGEDIT4.
      if (line.empty() && i + 1 < lines.size()) continue;
      if (line != "REGEDIT4") {
        *why = "the first line is not REGEDIT4";
        return false;
      }
      header = true;
      continue;
    }
    // Continuation lines of long values.
    while (!line.empty() && line.back() == '\\' && line[0] != '[' && i + 1 < lines.size())
      line = line.substr(0, line.size() - 1) + Trim(lines[++i]);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        *why = "a key line must end with ']'";
        return false;
      }
      // The root is matched without regard to case. Every key on the path is created as the header
      // is read, including keys that appear only as ancestors.
      auto parts = SplitKeyPath(line.substr(1, line.size() - 2).c_str());
      int root = -1;
      if (!parts.empty())
        for (int r = 0; r < kRootCount; ++r)
          if (Lower(parts[0]) == Lower(RootName(r))) root = r;
      if (root < 0) {
        *why = "unknown root key";
        return false;
      }
      current = roots[root];
      for (size_t k = 1; k < parts.size(); ++k) current = current->AddChild(parts[k], nullptr);
      continue;
    }
    if (!current) {
      *why = "a value before the first key";
      return false;
    }
    Value v;
    if (!ParseValueLine(line, &v, why)) return false;
    // When a name appears twice in a section, the later data wins and the first position is kept.
    if (Value* old = current->FindValue(v.name))
      *old = std::move(v);
    else
      current->values.Add(std::move(v));
  }
  if (!header) {
    *lineNo = 1;
    *why = "the first line is not REGEDIT4";
    return false;
  }
  return true;
}

// ---- the store and its file -------------------------------------------------

namespace {

const char kTempPrefix[] = ".registry.txt.";  // + the six characters of mkstemp

// Removes the temporary copies that a process killed during a flush left
// behind; only called with the folder's lock held, when no flush runs.
void RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const size_t prefix = sizeof kTempPrefix - 1;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != prefix + 6 || name.compare(0, prefix, kTempPrefix) != 0) continue;
    const std::string path = kelpath::Join(folder, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) unlink(path.c_str());
  }
  closedir(dir);
}

// Reads the whole file; false with errno when it cannot be read (ENOENT:
// there is none; EISDIR: a folder stands at its name).
bool ReadWhole(const std::string& path, std::string* text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  struct stat st {};
  // The fstat check catches a folder that fopen opened, giving it EISDIR instead of reading from
  // it.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return false;
  }
  text->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  // A read error that left errno at 0 becomes EIO, so a failure is never reported with errno 0.
  const int readError = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  errno = readError;
  return readError == 0;
}

Key* Walk(Key* k, const std::vector<std::string>& path, bool create) {
  for (const auto& part : path) {
    // With create set, every missing key is added and null is never returned; without it, the walk
    // stops with null at the first missing key.
    k = create ? k->AddChild(part, nullptr) : k->Child(part);
    if (!k) return nullptr;
  }
  return k;
}

// One change of this process, applied to the store as another process left it.
void Apply(Key* const roots[kRootCount], const Change& c) {
  Key* root = roots[c.root];
  switch (c.kind) {
    case Change::kCreateKey:
      Walk(root, c.path, true);
      break;
    case Change::kSetValue: {
      Key* k = Walk(root, c.path, true);
      // Overwrites the type and data in place, so the value keeps its position in the file.
      if (Value* v = k->FindValue(c.name)) {
        v->type = c.type;
        v->data = c.data;
      } else {
        k->values.Add(Value{c.name, c.type, c.data});
      }
      break;
    }
    case Change::kDeleteValue:
      if (Key* k = Walk(root, c.path, false)) k->RemoveValue(c.name);
      break;
    case Change::kDeleteKey: {
      // A change with an empty path is skipped, so no root is ever removed.
      if (c.path.empty()) break;
      Key* parent = Walk(root, std::vector<std::string>(c.path.begin(), c.path.end() - 1), false);
      Key* target = parent ? parent->Child(c.path.back()) : nullptr;
      // Without recursion a key that another process gave subkeys stays, as
      // RegDeleteKey would have refused it.
      if (target && (c.recursive || target->children.empty())) parent->children.erase(Lower(c.path.back()));
      break;
    }
  }
}

std::string Stamp() {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm tmv {};
  localtime_r(&now, &tmv);
  // The stamp is local time as fourteen digits split by a hyphen, so names moved aside sort by
  // time.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
  return stamp;
}

// Renames a damaged file aside; false with errno when that fails.
bool MoveAside(const std::string& path, std::string* aside) {
  const std::string stamp = Stamp();
  *aside = path + ".damaged-" + stamp;
  // Tries suffixes -2, -3 and so on until a name is free, so two damaged files in the same second
  // do not collide.
  for (int k = 2; kelpath::Exists(*aside); ++k) *aside = path + ".damaged-" + stamp + "-" + std::to_string(k);
  return std::rename(path.c_str(), aside->c_str()) == 0;
}

void FlushAtExit() {
  Store& s = Store::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::string error;
  if (!s.FlushLocked(&error)) std::fprintf(stderr, "kelprofile: %s\n", error.c_str());
}
}  // namespace

Store::Store() {
  // Gives each root its name; every other Key gets its name from AddChild.
  for (int r = 0; r < kRootCount; ++r) roots_[r].name = RootName(r);
}

Store& Store::Instance() {
  static Store* store = [] {
    auto* s = new Store();  // never destroyed: used from atexit and late threads
    // The lambda runs once, so FlushAtExit is registered once per process.
    std::atexit(FlushAtExit);
    return s;
  }();
  return *store;
}

void Store::EnsureLoadedLocked() {
  // Loads once; only ResetLocked clears loaded_ and allows another load.
  if (!loaded_) LoadLocked();
}

void Store::ResetLocked() {
  for (auto& r : roots_) {
    r.children.clear();
    r.values.clear();
  }
  changes_.clear();
  // path_ is cleared so that the next load computes it again from the config folder of that
  // moment.
  path_.clear();
  message_.clear();
  loaded_ = dirty_ = readOnly_ = false;
}

void Store::LoadLocked() {
  // loaded_ is set first, so a failed load is not retried: the store stays at its empty defaults
  // until ResetLocked.
  loaded_ = true;
  dirty_ = false;
  readOnly_ = false;
  changes_.clear();
  message_.clear();
  // Recorded so FlushLocked can tell the loading process from a forked child.
  loaderPid_ = long(getpid());
  path_ = kelpath::Join(kelpath::UserConfigFolder(), "registry.txt");
  const std::string folder = kelpath::FolderOf(path_);
  kelpath::FolderLock lock;
  std::string why;
  // When the folder does not exist, nothing is locked. A missing file (ENOENT) is no error: the
  // store starts empty and writable, and the first flush creates folder and file.
  if (kelpath::IsFolder(folder)) {
    if (lock.Acquire(folder, &why))
      RemoveStaleTemporaries(folder);
    else
      std::fprintf(stderr, "kelprofile: the settings folder '%s' cannot be locked: %s\n", folder.c_str(), why.c_str());
  }
  std::string text;
  if (!ReadWhole(path_, &text)) {
    if (errno != ENOENT) {
      // Any other read error makes the store read-only, so FlushLocked never replaces a file it
      // could not read.
      readOnly_ = true;
      const std::string why = errno == EISDIR ? std::string("it is a folder, not a file") : std::strerror(errno);
      message_ = "The settings file '" + path_ + "' cannot be read (" + why +
                 "). The default settings are used, and changes are not saved.";
      std::fprintf(stderr, "%s\n", message_.c_str());
    }
    return;
  }

  Key* roots[kRootCount] = {&roots_[0], &roots_[1], &roots_[2]};
  int line = 0;
  if (Parse(text, roots, &line, &why)) return;

  // The partial tree of the failed parse is dropped, so the defaults are used.
  for (auto& r : roots_) {
    r.children.clear();
    r.values.clear();
  }
  std::string aside;
  std::string where = "line " + std::to_string(line) + ": " + why;
  // When the rename succeeds the store stays writable, and the next flush writes a new file at
  // path_. When it fails, readOnly_ leaves the damaged file as it is.
  if (MoveAside(path_, &aside)) {
    message_ = "The settings file '" + path_ + "' is damaged (" + where + "). It was renamed to '" +
               aside + "', and the default settings are used.";
  } else {
    readOnly_ = true;
    message_ = "The settings file '" + path_ + "' is damaged (" + where +
               ") and could not be renamed (" + std::strerror(errno) +
               "). The default settings are used, and changes are not saved.";
  }
  std::fprintf(stderr, "%s\n", message_.c_str());
}

// An empty path returns the root. The lookup records no change.
Key* Store::FindLocked(int root, const std::vector<std::string>& path) {
  Key* k = &roots_[root];
  for (const auto& part : path) {
    k = k->Child(part);
    if (!k) return nullptr;
  }
  return k;
}

Key* Store::CreateLocked(int root, const std::vector<std::string>& path, bool* created) {
  Key* k = &roots_[root];
  bool any = false;
  for (const auto& part : path) {
    bool c = false;
    k = k->AddChild(part, &c);
    any = any || c;
  }
  if (any) {
    dirty_ = true;
    // A change is recorded only when at least one key was new. It carries the whole path, since
    // Apply creates every missing key along it.
    changes_.emplace_back(Change::kCreateKey, root, path);
  }
  if (created) *created = any;
  return k;
}

void Store::SetValueLocked(int root, const std::vector<std::string>& path, Key* key, const std::string& name,
                           DWORD type, const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes;
  // Example: the 5 bytes "ab", 0, "cd" are stored as "ab" plus one zero (3 bytes), and a size of 0
  // stores a single zero byte. data must hold size bytes.
  if (type == REG_SZ) {
    size_t n = 0;
    while (n < size && data[n] != 0) ++n;
    bytes.assign(data, data + n);
    bytes.push_back(0);
  } else if (size) {
    bytes.assign(data, data + size);
  }
  if (Value* v = key->FindValue(name)) {
    // An identical write records nothing and leaves dirty_ alone, so the flush on closing the
    // handle writes nothing.
    if (v->type == type && v->data == bytes) return;
    v->type = type;
    v->data = bytes;
  } else {
    key->values.Add(Value{name, type, bytes});
  }
  // The change carries the bytes as stored, so the merge in FlushLocked applies exactly what this
  // process holds.
  Change c(Change::kSetValue, root, path, name);
  c.type = type;
  c.data = std::move(bytes);
  changes_.push_back(std::move(c));
  dirty_ = true;
}

bool Store::DeleteValueLocked(int root, const std::vector<std::string>& path, Key* key, const std::string& name) {
  if (!key->RemoveValue(name)) return false;
  changes_.emplace_back(Change::kDeleteValue, root, path, name);
  dirty_ = true;
  return true;
}

LONG Store::DeleteKeyLocked(int root, const std::vector<std::string>& path, bool recursive) {
  // A root cannot be deleted. A missing parent or target gives ERROR_FILE_NOT_FOUND, and erasing
  // the map entry frees the whole subtree.
  if (path.empty()) return ERROR_ACCESS_DENIED;
  Key* parent = FindLocked(root, std::vector<std::string>(path.begin(), path.end() - 1));
  Key* target = parent ? parent->Child(path.back()) : nullptr;
  if (!target) return ERROR_FILE_NOT_FOUND;
  if (!recursive && !target->children.empty()) return ERROR_ACCESS_DENIED;
  parent->children.erase(Lower(path.back()));
  Change c(Change::kDeleteKey, root, path);
  c.recursive = recursive;
  changes_.push_back(std::move(c));
  dirty_ = true;
  return ERROR_SUCCESS;
}

bool Store::FlushLocked(std::string* error) {
  // The flush reads the file again, replays this process's change log onto it, writes a temporary
  // file, and renames it over the old one. Changes made by other processes since the load survive,
  // and for the same value this process's change wins, because it is applied last.
  if (!loaded_ || !dirty_) return true;
  if (long(getpid()) != loaderPid_) return true;  // a forked child never writes the parent's store
  if (readOnly_) {
    *error = "the settings file '" + path_ + "' is kept as found; changes are not saved";
    return false;
  }
  std::string folder = kelpath::FolderOf(path_);
  if (!kelpath::IsFolder(folder)) {
    std::string parent = kelpath::FolderOf(folder);
    // Failures here are not checked; they show up below as a lock or mkostemp error.
    kelpath::CreateDirectoryRecursive(parent);
    mkdir(folder.c_str(), 0700);
  }
  kelpath::FolderLock lock;
  std::string why;
  if (!lock.Acquire(folder, &why)) {
    *error = "cannot write the settings in '" + folder + "': the folder cannot be locked (" + why + ")";
    return false;
  }

  // The file as other processes left it, with this process's changes on top.
  Key merged[kRootCount];
  for (int r = 0; r < kRootCount; ++r) merged[r].name = RootName(r);
  Key* mergedRoots[kRootCount] = {&merged[0], &merged[1], &merged[2]};
  bool useMerged = true;
  std::string current;
  if (ReadWhole(path_, &current)) {
    int line = 0;
    if (!Parse(current, mergedRoots, &line, &why)) {
      // Damaged since this process read it: kept aside, and this process's
      // whole store is written in its place.
      std::string aside;
      if (!MoveAside(path_, &aside)) {
        *error = "the settings file '" + path_ + "' is damaged (line " + std::to_string(line) + ": " + why +
                 ") and could not be renamed (" + std::strerror(errno) + "); changes are not saved";
        return false;
      }
      std::fprintf(stderr, "kelprofile: the settings file '%s' is damaged (line %d: %s); it was renamed to '%s'\n",
                   path_.c_str(), line, why.c_str(), aside.c_str());
      // Without the merge, the whole in-memory store is written and kept as it is.
      useMerged = false;
    }
  } else if (errno != ENOENT) {
    *error = "cannot read the settings file '" + path_ + "' again: " + std::strerror(errno);
    return false;
  }
  if (useMerged)
    for (const Change& c : changes_) Apply(mergedRoots, c);
  const Key* roots[kRootCount] = {&roots_[0], &roots_[1], &roots_[2]};
  const Key* written[kRootCount] = {&merged[0], &merged[1], &merged[2]};
  std::string text = Serialize(useMerged ? written : roots);

  // mkostemp replaces the six X characters, which gives the names RemoveStaleTemporaries looks
  // for.
  std::string tmp = kelpath::Join(folder, std::string(kTempPrefix) + "XXXXXX");
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back(0);
  int fd = mkostemp(name.data(), O_CLOEXEC);  // O_CREAT | O_EXCL: never follows a planted link
  if (fd < 0) {
    *error = "cannot write the settings in '" + folder + "': " + std::strerror(errno);
    return false;
  }
  // The mode is set before any settings are written into the file.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin forever.
    if (w <= 0) ok = false;
    else done += size_t(w);
  }
  // The cause is saved here and at each later failure, so the message names the first error even
  // though close still runs after a failed fsync.
  int saved = errno;
  if (ok && fsync(fd) != 0) ok = false, saved = errno;
  if (close(fd) != 0 && ok) ok = false, saved = errno;
  // rename replaces the file in one step within the folder, so readers see either the old text or
  // the new.
  if (ok && std::rename(name.data(), path_.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    // The temporary file is removed, and changes_ and dirty_ are kept, so a later flush tries
    // again.
    unlink(name.data());
    *error = "cannot write the settings file '" + path_ + "': " + std::strerror(saved);
    return false;
  }
  // Syncing the folder makes the rename itself durable; a failure here is ignored.
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  // From here this process sees what the other processes wrote as well.
  if (useMerged)
    for (int r = 0; r < kRootCount; ++r) {
      roots_[r].children = std::move(merged[r].children);
      roots_[r].values = std::move(merged[r].values);
    }
  // The log is cleared only after a successful write, so the next merge replays only later
  // changes.
  changes_.clear();
  dirty_ = false;
  return true;
}

}  // namespace kelprofile::detail
