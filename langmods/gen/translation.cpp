/*
 * Turns a UTF-8 translation file into a Translation and builds a language module's resource table
 * from the English table with it. ParseTranslation reads the file line by line into keyed maps.
 * BuildModuleTable runs a Builder over every English resource type. The Builder drops the changer
 * resources, swaps in translated texts, overrides accelerator keys and adds a fixed version block.
 * Its BuildReport collects missing texts, stale strings and refusals. Skeleton reruns the build
 * and turns the report's missing and stale lists back into translation-file lines, so
 * ParseTranslation and Skeleton share one line format.
 */
#include "langmods/gen/translation.h"

#include <cctype>
#include <cstring>
#include <set>

#include "platform/res/printfformat.h"
#include "platform/res/restable.h"

namespace kellanggen {
namespace {

// The changer user interface that only the program carries.
constexpr uint32_t kChangerMenu = 416;
// Numeric ids only: named dialogs and bitmaps are never dropped, because every filter below checks
// IsName first.
const std::set<uint32_t> kChangerDialogs = {417, 418};
const std::set<uint32_t> kChangerBitmaps = {414, 415};
// Inclusive range of icon ids; for example 419 and 424 are both left out of the module.
constexpr uint32_t kChangerIconFirst = 419, kChangerIconLast = 424;
// Controls of the changer in two dialogs of the drive settings.
const std::map<uint32_t, std::set<uint32_t>> kDroppedControls = {{384, {1184, 1185, 1294}}, {385, {1319, 1320}}};

// A resource name such as "IDB_DIR" that a control carries as its text.
bool IsResourceName(const std::string& s) {
  // An underscore is required, so "OK" or "MP3" still gets translated while "IDB_DIR" is passed
  // through unchanged.
  if (s.find('_') == std::string::npos) return false;
  for (unsigned char c : s)
    if (!(std::isupper(c) || std::isdigit(c) || c == '_')) return false;
  return true;
}

// Any byte at or above 0x80 counts as a letter, so UTF-8 text in other scripts is treated as
// translatable; "..." or "100%" is not.
bool HasLetter(const std::string& s) {
  for (unsigned char c : s)
    if (std::isalpha(c) || c >= 0x80) return true;
  return false;
}

// Reads a quoted text at *p; false when there is none.
bool ReadQuoted(const char*& p, std::string* out) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '"') return false;
  ++p;
  out->clear();
  while (*p && *p != '"') {
    if (*p == '\\' && p[1]) {
      ++p;
      switch (*p) {
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        default: *out += *p; break;
      }
      ++p;
    } else {
      *out += *p++;
    }
  }
  if (*p != '"') return false;
  ++p;
  return true;
}

// Takes everything up to the next blank or tab, so a quoted text that starts without a blank
// before it would be read as part of the word.
bool ReadWord(const char*& p, std::string* out) {
  while (*p == ' ' || *p == '\t') ++p;
  out->clear();
  while (*p && *p != ' ' && *p != '\t') *out += *p++;
  return !out->empty();
}

// A trailing \r or blank is allowed, so CRLF files and trailing spaces pass the check for extra
// text.
bool AtEnd(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
  return *p == '\0';
}

// Base 0 means "0x10" is read as 16 and "010" as 8. Any trailing character, such as "12a", makes
// the whole word fail.
bool ParseNumber(const std::string& w, uint32_t* v) {
  if (w.empty()) return false;
  char* end = nullptr;
  unsigned long n = std::strtoul(w.c_str(), &end, 0);
  if (*end || n > 0xFFFFFFFFul) return false;
  *v = uint32_t(n);
  return true;
}

// Prefixes may come in any order and may repeat. For example, "Ctrl+Shift+s" gives
// FVIRTKEY|FNOINVERT|FCONTROL|FSHIFT with key 'S', because single letters and digits are
// uppercased.
bool ParseKeys(const std::string& w, uint16_t* flags, uint16_t* key) {
  *flags = kelres::FVIRTKEY | kelres::FNOINVERT;
  std::string rest = w;
  for (;;) {
    if (rest.rfind("Alt+", 0) == 0) {
      *flags |= kelres::FALT;
      rest = rest.substr(4);
    } else if (rest.rfind("Ctrl+", 0) == 0) {
      *flags |= kelres::FCONTROL;
      rest = rest.substr(5);
    } else if (rest.rfind("Shift+", 0) == 0) {
      *flags |= kelres::FSHIFT;
      rest = rest.substr(6);
    } else {
      break;
    }
  }
  if (rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0]))) {
    *key = uint16_t(std::toupper(static_cast<unsigned char>(rest[0])));
    return true;
  }
  // F1 to F24 map to the consecutive virtual-key codes from 0x70, so "F10" gives 0x70+9 = 0x79. A
  // lone "F" is a letter key handled above, and "F25" is rejected.
  if (rest.size() >= 2 && rest[0] == 'F') {
    uint32_t n = 0;
    if (ParseNumber(rest.substr(1), &n) && n >= 1 && n <= 24) {
      *key = uint16_t(0x70 + n - 1);
      return true;
    }
  }
  return false;
}

std::string Quote(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '\n') r += "\\n";
    else if (c == '\t') r += "\\t";
    else if (c == '"') r += "\\\"";
    else if (c == '\\') r += "\\\\";
    else r += c;
  }
  return r + "\"";
}

// Holds the English table, the translation and an optional report (r_ may be null and is checked
// before each push). It also keeps a set of already reported dialog and menu keys.
class Builder {
 public:
  Builder(const kelres::ResourceTable& e, const Translation& t, BuildReport* r) : e_(e), t_(t), r_(r) {}

  // Leaves untouched any empty text, text starting with '#', text with no letters, or a resource
  // name. It then tries the exact (id, English) key before the (kAnyResource, English) one, so an
  // entry for one dialog beats a "D *" entry.
  std::string Text(const std::map<std::pair<uint32_t, std::string>, std::string>& table, const char* kind,
                   uint32_t id, const std::string& english) {
    if (english.empty() || english[0] == '#' || !HasLetter(english) || IsResourceName(english)) return english;
    auto it = table.find({id, english});
    if (it == table.end()) it = table.find({kAnyResource, english});
    if (it != table.end()) return it->second;
    std::string key = std::string(kind) + " " + std::to_string(id) + " " + Quote(english);
    // The same English text repeated in one dialog or menu is reported missing only once.
    if (reported_.insert(key).second && r_) r_->missing.push_back(key);
    return english;
  }

  // The English menu item by item, translated: the same items, commands
  // and popups in the same order as the program's own menus.
  void Menu(uint32_t id, std::vector<kelres::MenuItem>& items) {
    for (kelres::MenuItem& item : items) {
      // Nested popups are looked up under the top menu's id, so an "M 129" entry also covers texts
      // inside its submenus.
      item.text = Text(t_.menuTexts, "menu", id, item.text);
      Menu(id, item.children);
    }
  }

  void Run(kelres::ResourceTable& out) {
    using kelres::ResType;
    for (const kelres::ResId& id : e_.Ids(ResType::String)) {
      // Changer strings are skipped before lookup, so a translation of one is dropped silently
      // rather than reported as unknown.
      if (IsChangerString(id.id)) continue;
      const std::string& english = *e_.String(id.id);
      auto it = t_.strings.find(id.id);
      std::string text = english;
      if (it == t_.strings.end()) {
        if (HasLetter(english) && r_) r_->missing.push_back("string " + std::to_string(id.id) + " " + Quote(english));
      } else {
        // A checksum mismatch only marks the string stale; the translation is still used if its
        // conversions match.
        if (it->second.sum != TextSum(english) && r_)
          r_->stale.push_back("string " + std::to_string(id.id) + " " + Quote(english));
        // On a conversion mismatch the English text is kept and an error is recorded, which makes
        // main refuse to write the module.
        if (kelres::PrintfConversions(it->second.text) != kelres::PrintfConversions(english)) {
          if (r_)
            r_->errors.push_back("line " + std::to_string(it->second.line) + ": string " + std::to_string(id.id) +
                                 ": the printf conversions differ from the English " + Quote(english));
        } else {
          text = it->second.text;
        }
      }
      out.AddString(id.id, text);
    }
    // Checked separately because the loop above only walks English ids.
    for (const auto& [id, text] : t_.strings)
      if (!e_.String(id) && r_)
        r_->errors.push_back("line " + std::to_string(text.line) + ": string " + std::to_string(id) +
                             " is not in the English resources");
    // Extra strings are added after the English ones, without any check against English.
    for (const auto& [id, text] : t_.extraStrings) out.AddString(id, text);

    for (const kelres::ResId& id : e_.Ids(ResType::Dialog)) {
      // Each dialog is copied, its caption and control texts are translated, and the controls
      // listed in kDroppedControls for that dialog id are left out. Ids, order and layout are
      // otherwise kept.
      if (!id.IsName() && kChangerDialogs.count(id.id)) continue;
      kelres::DialogTemplate d = *e_.Dialog(id);
      d.caption = Text(t_.dialogTexts, "dialog", id.id, d.caption);
      auto drop = kDroppedControls.find(id.id);
      std::vector<kelres::DialogControl> controls;
      for (kelres::DialogControl& c : d.controls) {
        if (drop != kDroppedControls.end() && drop->second.count(c.id)) continue;
        c.text = Text(t_.dialogTexts, "dialog", id.id, c.text);
        controls.push_back(c);
      }
      d.controls = std::move(controls);
      out.AddDialog(id, std::move(d));
    }

    for (const kelres::ResId& id : e_.Ids(ResType::Menu)) {
      if (!id.IsName() && id.id == kChangerMenu) continue;
      kelres::MenuTemplate m = *e_.Menu(id);
      Menu(id.id, m.items);
      out.AddMenu(id, std::move(m));
    }

    // Entries keep their English order and commands. Only those with an "A" entry get new flags
    // and key.
    for (const kelres::ResId& id : e_.Ids(ResType::Accelerator)) {
      kelres::AcceleratorTable a;
      for (kelres::Accelerator entry : e_.Accelerators(id)->entries) {
        auto k = t_.accelerators.find(entry.command);
        if (k != t_.accelerators.end()) {
          entry.flags = k->second.first;
          entry.key = k->second.second;
        }
        a.entries.push_back(entry);
      }
      out.AddAccelerators(id, std::move(a));
    }
    for (const kelres::ResId& id : e_.Ids(ResType::Toolbar)) out.AddToolbar(id, *e_.Toolbar(id));
    for (const kelres::ResId& id : e_.Ids(ResType::Bitmap))
      if (id.IsName() || !kChangerBitmaps.count(id.id)) out.AddBitmap(id, *e_.Bitmap(id));
    for (const kelres::ResId& id : e_.Ids(ResType::Icon))
      if (id.IsName() || id.id < kChangerIconFirst || id.id > kChangerIconLast) out.AddIcon(id, *e_.Icon(id));
    for (const kelres::ResId& id : e_.Ids(ResType::Cursor)) out.AddCursor(id, *e_.Cursor(id));

    kelres::VersionInfo v;
    const uint16_t version[4] = {1, 5, 5, 8};
    std::memcpy(v.fileVersion, version, sizeof version);
    std::memcpy(v.productVersion, version, sizeof version);
    v.strings["FileDescription"] = t_.description;
    v.strings["FileVersion"] = "1, 5, 5, 8";
    v.strings["ProductVersion"] = "1, 5, 5, 8";
    v.strings["ProductName"] = "WinKel32";
    // RESLANG wins when it is nonzero; otherwise the resources are tagged with LANG.
    v.language = t_.resourceLangId ? t_.resourceLangId : t_.langId;
    v.codePage = 1252;
    out.AddVersion(kelres::ResId(1u), v);
  }

 private:
  const kelres::ResourceTable& e_;
  const Translation& t_;
  BuildReport* r_;
  std::set<std::string> reported_;
};

}  // namespace

// 460 to 463 among them are the copy job's lines about a failed track,
// which every module carries; so does every module carry the prompts of the
// changer commands that its menus show (32895 to 32898).
bool IsChangerString(uint32_t id) {
  // For example, 455 and 32892 are changer strings, while 461 (a failed-track line) and 32895 are
  // kept.
  return ((id >= 451 && id <= 475) && !(id >= 460 && id <= 463)) || (id >= 32890 && id <= 32894);
}

uint16_t TextSum(const std::string& english) { return uint16_t(kelres::BlobChecksum(reinterpret_cast<const uint8_t*>(english.data()), english.size()) & 0xFFFF); }

// Lines are counted from 1 for messages. The first malformed line or duplicate key stops parsing.
// Entries seen before that are already stored in *out.
bool ParseTranslation(const std::string& text, const std::string& path, Translation* out, std::string* error) {
  int lineNo = 0;
  size_t pos = 0;
  auto fail = [&](const std::string& message) {
    *error = path + ":" + std::to_string(lineNo) + ": " + message;
    return false;
  };
  // Using <= together with pos = size+1 also reads a last line that has no newline. A file ending
  // in "\n" yields one extra empty line, which is skipped.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p || *p == '#') continue;
    std::string kind, word, a, b;
    ReadWord(p, &kind);
    if (kind == "LANG") {
      uint32_t v = 0;
      if (!ReadWord(p, &word) || !ParseNumber(word, &v) || v > 0xFFFF || !AtEnd(p)) return fail("LANG needs an id");
      out->langId = uint16_t(v);
    } else if (kind == "RESLANG") {
      uint32_t v = 0;
      if (!ReadWord(p, &word) || !ParseNumber(word, &v) || v > 0xFFFF || !AtEnd(p))
        return fail("RESLANG needs an id");
      out->resourceLangId = uint16_t(v);
    } else if (kind == "DESC") {
      if (!ReadQuoted(p, &out->description) || !AtEnd(p)) return fail("DESC needs a text");
    } else if (kind == "S" || kind == "X") {
      uint32_t id = 0;
      if (!ReadWord(p, &word) || !ParseNumber(word, &id)) return fail("a string entry needs an id");
      uint16_t sum = 0;
      if (kind == "S") {
        uint32_t v = 0;
        // "@1a2b" is read as "0x1a2b", that is 6699. A word without '@' or with more than four hex
        // digits' worth of value fails.
        if (!ReadWord(p, &word) || word[0] != '@' || !ParseNumber("0x" + word.substr(1), &v) || v > 0xFFFF)
          return fail("a string entry needs the @sum of its English text");
        sum = uint16_t(v);
      }
      if (!ReadQuoted(p, &a) || !AtEnd(p)) return fail("a string entry needs one quoted text");
      if (kind == "S") {
        if (!out->strings.emplace(id, Translation::StringEntry{a, sum, lineNo}).second)
          return fail("string " + std::to_string(id) + " is given twice");
      } else if (!out->extraStrings.emplace(id, a).second) {
        return fail("string " + std::to_string(id) + " is given twice");
      }
    } else if (kind == "D" || kind == "M") {
      // "*" leaves the id at kAnyResource, which Text tries after the exact id.
      uint32_t id = kAnyResource;
      if (!ReadWord(p, &word) || (word != "*" && !ParseNumber(word, &id)))
        return fail("a dialog or menu entry needs an id or *");
      if (!ReadQuoted(p, &a) || !ReadQuoted(p, &b) || !AtEnd(p))
        return fail("a dialog or menu entry needs the English text and its translation");
      auto& table = kind == "D" ? out->dialogTexts : out->menuTexts;
      if (!table.emplace(std::make_pair(id, a), b).second) return fail("\"" + a + "\" is given twice");
    } else if (kind == "A") {
      uint32_t command = 0;
      uint16_t flags = 0, key = 0;
      if (!ReadWord(p, &word) || !ParseNumber(word, &command)) return fail("an accelerator entry needs a command");
      if (!ReadWord(p, &word) || !ParseKeys(word, &flags, &key) || !AtEnd(p))
        return fail("an accelerator entry needs keys such as Alt+G");
      if (!out->accelerators.emplace(command, std::make_pair(flags, key)).second)
        return fail("the accelerator of " + std::to_string(command) + " is given twice");
    } else {
      return fail("unknown entry '" + kind + "'");
    }
  }
  if (!out->langId) {
    lineNo = 0;
    return fail("no LANG entry");
  }
  return true;
}

// The table is built fresh each call. Errors and missing texts only go into *report, so the caller
// must check report->errors before using the table.
kelres::ResourceTable BuildModuleTable(const kelres::ResourceTable& english, const Translation& t,
                                       BuildReport* report) {
  kelres::ResourceTable out;
  Builder(english, t, report).Run(out);
  return out;
}

// Builds and discards a table only to get the report. Errors are ignored here, so a skeleton can
// be made from a file that would refuse the build.
std::string Skeleton(const kelres::ResourceTable& english, const Translation& t) {
  BuildReport r;
  BuildModuleTable(english, t, &r);
  std::string s;
  for (const std::string& m : r.missing) {
    // "string 130 \"...\"" -> S 130 @sum ""; "dialog 100 \"x\"" -> D 100 "x" ""
    size_t sp1 = m.find(' '), sp2 = m.find(' ', sp1 + 1);
    // Splits "kind id rest" at the first two blanks. For example, "dialog 100 \"Cancel\"" gives
    // kind "dialog", id "100" and quoted "\"Cancel\"". Spaces inside the quoted text are safe
    // because only the first two are used.
    std::string kind = m.substr(0, sp1), id = m.substr(sp1 + 1, sp2 - sp1 - 1), quoted = m.substr(sp2 + 1);
    if (kind == "string") {
      const std::string* e = english.String(uint32_t(std::stoul(id)));
      char sum[8];
      // Report keys carry no checksum, so it is recomputed from the English string; an id with no
      // English string gets @0000.
      std::snprintf(sum, sizeof sum, "@%04x", e ? TextSum(*e) : 0);
      s += "# " + quoted + "\nS " + id + " " + sum + " " + quoted + "\n";
    } else {
      s += std::string(kind == "dialog" ? "D " : "M ") + id + " " + quoted + " " + quoted + "\n";
    }
  }
  for (const std::string& m : r.stale) s += "# stale: " + m + "\n";
  return s;
}

}  // namespace kellanggen
