// Each language module against the program's English resources: every
// resource is there (but the changer user interface), with the same
// control ids and printf conversions, the English menus item by item, no
// key bound twice, and
// no text left in English but a short list of words that read the same.
#include <cctype>
#include <map>
#include <tuple>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path/path.h"
#include "platform/res/printfformat.h"
#include "settings/langmodule.h"

namespace {

// One language module to test: the library's base name (".so" is added when loading), the
// accelerators it may bind differently from English, and string ids it may carry that English does
// not have.
struct Module {
  const char* file;
  // Accelerators that differ from English: command -> (flags, key).
  std::map<uint32_t, std::pair<uint16_t, uint16_t>> keys;
  // Numeric string ids allowed in the module beyond the English ones; the French module lists one,
  // all others none.
  std::set<uint32_t> extraStrings;
};

// The flags an accelerator override is expected to carry: a virtual-key entry with Alt, as written
// by each entry in keys below.
constexpr uint16_t kAlt = kelres::FVIRTKEY | kelres::FNOINVERT | kelres::FALT;
// Each entry becomes one parameter of ModuleCompleteness and names its tests by file; an override
// replaces the English flags and key of that command only.
const Module kModules[] = {
    {"KelResSp", {}, {}},
    {"KelResDe", {{32842, {kAlt, 'G'}}}, {}},
    {"KelResRu", {}, {}},
    {"KelResHu", {{32840, {kAlt, 'A'}}}, {}},
    {"KelResFr", {{32840, {kAlt, 'A'}}}, {32791}},
};

// Texts that read the same in a language as in English.
const std::set<std::string> kSameEverywhere = {
    "WinKel32", "OK", "ISRC", "IS&RC", "NUM", "EXT", "REC", "SCRL", "Mono", "Stereo", "&Stereo", "Format",
    "Modes", "&Kel", "&Information", "C&onfiguration", "CD-&Player", "&Pause\tCtrl+F4", "&Stop\tF4",
    "Information", "Protection", "C&D-ID", "CD-ID", "%s - CD-Player", "%s - Information",
    "%s - Configuration", "CAP", "Pre-Emphasis", "&Stop", "Info", "&16 Bit/Sample", "&8 Bit/Sample",
    "%d Hz; %d Bit; %s", "Normalizing", "0.0 X", "%4.01f X", "No", "&No", "&Actions",
    // The about box's link: the address it opens.
    "http://www.winkel32.invalid/",
};

// Whether a numeric resource id belongs to the changer user interface, which modules leave out.
// Strings 451..475 count except 460..463, plus 32890..32894; for example 451 is a changer string
// and 460 is not. Named ids are never passed here: callers test IsName first.
bool Changer(kelres::ResType type, uint32_t id) {
  switch (type) {
    case kelres::ResType::String:
      return ((id >= 451 && id <= 475) && !(id >= 460 && id <= 463)) || (id >= 32890 && id <= 32894);
    case kelres::ResType::Menu: return id == 416;
    case kelres::ResType::Dialog: return id == 417 || id == 418;
    case kelres::ResType::Bitmap: return id == 414 || id == 415;
    case kelres::ResType::Icon: return id >= 419 && id <= 424;
    default: return false;
  }
}

// Text form used to key and report ids: the name for a named id, the decimal number otherwise.
std::string Name(const kelres::ResId& id) { return id.IsName() ? id.name : std::to_string(id.id); }

// The module's menu against the English one, item by item: the same
// items in the same order, each with the same command, flags and popup, and
// a key text after a tab exactly where English has one. What differs goes
// into *out as "where: what".
void SameItems(const std::vector<kelres::MenuItem>& en, const std::vector<kelres::MenuItem>& mod,
               const std::string& where, std::vector<std::string>* out) {
  // A count mismatch is reported once; the loop below still compares the items both menus have, up
  // to the shorter length.
  if (en.size() != mod.size())
    out->push_back(where + ": " + std::to_string(mod.size()) + " items, English has " + std::to_string(en.size()));
  for (size_t i = 0; i < en.size() && i < mod.size(); ++i) {
    // The English text builds the path in every message, so "menu 129 > &Actions > P&lay\tF3"
    // locates an item whatever the module calls it.
    const std::string at = where + " > " + en[i].text;
    if (en[i].id != mod[i].id)
      out->push_back(at + ": command " + std::to_string(mod[i].id) + ", English " + std::to_string(en[i].id));
    if (en[i].flags != mod[i].flags) out->push_back(at + ": other flags (\"" + mod[i].text + "\")");
    // Only whether a tab is present is compared, not the key text after it, so a translated key
    // name passes as long as both have one or neither does.
    if ((en[i].text.find('\t') == std::string::npos) != (mod[i].text.find('\t') == std::string::npos))
      out->push_back(at + ": \"" + mod[i].text + "\" differs in its key text");
    // Separators may be empty; any other module item with no text is reported.
    if (!(en[i].flags & kelres::MF_SEPARATOR) && mod[i].text.empty()) out->push_back(at + ": no text");
    // Recurses on every item, not only popups, so a child list that differs in length anywhere is
    // caught.
    SameItems(en[i].children, mod[i].children, at, out);
  }
}

// Collects every non-empty menu text depth-first into *out; separators are skipped by being empty.
void Texts(const std::vector<kelres::MenuItem>& items, std::vector<std::string>* out) {
  for (const auto& i : items) {
    if (!i.text.empty()) out->push_back(i.text);
    Texts(i.children, out);
  }
}

// The mnemonic letter of a text ('&' before it), upper-cased; 0 for none.
uint32_t Mnemonic(const std::string& text) {
  // The bound i + 1 < size means a '&' as the last character never yields a mnemonic and the
  // function falls through to 0.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    // "&&" is a literal ampersand: both characters are skipped, so in "Save && &Quit" the result
    // is 'Q'.
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i + 1]);
    // ASCII letters are upper-cased through toupper, so "&quit" and "&Quit" collide.
    if (c < 0x80) return uint32_t(std::toupper(c));
    // A two-byte UTF-8 letter: compare its code point case-blind for the
    // Latin-1, Latin Extended and Cyrillic upper/lower pairs we use.
    if (i + 2 < text.size()) {
      // The lead byte's low five bits and the continuation byte's low six bits give the code
      // point; for the bytes D0 B0 that is (0x10 << 6) | 0x30 = 0x430, which the next line folds
      // to 0x410.
      uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;         // Cyrillic а..я
      else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 0x20;  // Latin-1 à..þ
      else if (cp >= 0x100 && cp <= 0x17F) cp &= ~1u;      // Latin Extended-A pairs
      return cp;
    }
  }
  return 0;
}

// Reports mnemonics used twice among the items of one popup level into *twice; each popup's
// children are checked with a fresh map, so the same letter in two different popups is allowed.
void PopupMnemonics(const std::vector<kelres::MenuItem>& items, const std::string& where,
                    std::vector<std::string>* twice) {
  std::map<uint32_t, std::string> seen;
  for (const auto& i : items) {
    if (uint32_t m = Mnemonic(i.text)) {
      auto [it, fresh] = seen.emplace(m, i.text);
      // The message names the text that took the letter first and the one that repeated it.
      if (!fresh) twice->push_back(where + ": \"" + it->second + "\" and \"" + i.text + "\"");
    }
    if (i.flags & kelres::MF_POPUP) PopupMnemonics(i.children, where + " > " + i.text, twice);
  }
}

// Lets gtest print a Module parameter by its file name in failure output.
void PrintTo(const Module& m, std::ostream* os) { *os << m.file; }

class ModuleCompleteness : public ::testing::TestWithParam<Module> {
 protected:
  // Loads the module from the program folder and keeps its resource table; any step that fails
  // ends the test before the table is used.
  void SetUp() override {
    english_ = kellang::EnglishResources();
    ASSERT_NE(english_, nullptr);
    HMODULE m = LoadLibraryA((kelpath::ProgramFolder() + "/" + GetParam().file + ".so").c_str());
    ASSERT_NE(m, nullptr);
    table_ = kellang::ModuleTable(m);
    FreeLibrary(m);
    ASSERT_NE(table_, nullptr);
  }
  const kelres::ResourceTable* english_ = nullptr;
  std::unique_ptr<kelres::ResourceTable> table_;
};

// Compares resource ids per type: changer ids drop out of the English side, so the module must
// have every other English id, and anything the module has beyond them is an error unless it is a
// string listed in extraStrings.
TEST_P(ModuleCompleteness, EveryEnglishResourceButTheChangerOnes) {
  using kelres::ResType;
  std::vector<std::string> missing, extra;
  for (ResType type : {ResType::String, ResType::Dialog, ResType::Menu, ResType::Accelerator, ResType::Toolbar,
                       ResType::Bitmap, ResType::Icon, ResType::Cursor}) {
    std::set<std::string> en, mod;
    for (const auto& id : english_->Ids(type))
      if (id.IsName() || !Changer(type, id.id)) en.insert(Name(id));
    for (const auto& id : table_->Ids(type)) mod.insert(Name(id));
    for (const auto& id : en)
      if (!mod.count(id)) missing.push_back("type " + std::to_string(int(type)) + " id " + id);
    for (const auto& id : mod)
      if (!en.count(id) && !(type == ResType::String && GetParam().extraStrings.count(std::stoul(id))))
        extra.push_back("type " + std::to_string(int(type)) + " id " + id);
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
}

// Checks that translation kept structure: printf conversions per string, control ids and styles
// per dialog, menus item by item, toolbar buttons, and accelerator entries with the module's
// allowed key overrides.
TEST_P(ModuleCompleteness, SameCommandsControlsAndConversions) {
  // Strings: the same printf conversions.
  for (const auto& id : table_->Ids(kelres::ResType::String)) {
    const std::string* en = english_->String(id.id);
    // A string the module has and English lacks is skipped here; the id test above reports it.
    if (!en) continue;
    EXPECT_EQ(kelres::PrintfConversions(*table_->String(id.id)), kelres::PrintfConversions(*en))
        << "string " << id.id << ": " << *table_->String(id.id);
  }
  // Dialogs: the same controls in the same order (384 and 385 less the
  // changer's), and the same styles.
  const std::map<uint32_t, std::set<uint32_t>> dropped = {{384, {1184, 1185, 1294}}, {385, {1319, 1320}}};
  for (const auto& id : table_->Ids(kelres::ResType::Dialog)) {
    const kelres::DialogTemplate* en = english_->Dialog(id);
    const kelres::DialogTemplate* mod = table_->Dialog(id);
    // ASSERT stops the whole test, so a module dialog that English lacks ends the later checks
    // too.
    ASSERT_NE(en, nullptr);
    std::vector<std::pair<uint32_t, uint32_t>> a, b;
    for (const auto& c : en->controls) {
      auto d = dropped.find(id.id);
      if (d == dropped.end() || !d->second.count(c.id)) a.emplace_back(c.id, c.style);
    }
    for (const auto& c : mod->controls) b.emplace_back(c.id, c.style);
    EXPECT_EQ(a, b) << "dialog " << Name(id);
  }
  // Menus: the English items one for one.
  for (const auto& id : english_->Ids(kelres::ResType::Menu)) {
    // The changer menu is not in modules, so it is not looked up.
    if (!id.IsName() && Changer(kelres::ResType::Menu, id.id)) continue;
    ASSERT_NE(table_->Menu(id), nullptr) << "menu " << Name(id);
    std::vector<std::string> differences;
    SameItems(english_->Menu(id)->items, table_->Menu(id)->items, "menu " + Name(id), &differences);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
  }
  // Toolbars: the same buttons.
  for (const auto& id : table_->Ids(kelres::ResType::Toolbar))
    EXPECT_EQ(english_->Toolbar(id)->buttons, table_->Toolbar(id)->buttons) << "toolbar " << Name(id);
  // Accelerators: the same commands on the same keys, but the language's
  // own keys.
  for (const auto& id : table_->Ids(kelres::ResType::Accelerator)) {
    // Multisets, so an entry English has twice must appear twice in the module as well, and order
    // does not matter.
    std::multiset<std::tuple<uint32_t, uint16_t, uint16_t>> en, mod;
    for (const auto& e : english_->Accelerators(id)->entries) {
      // With the German override, English's entry for 32842 is expected as (32842, kAlt, 'G')
      // instead of its own flags and key.
      auto k = GetParam().keys.find(e.command);
      if (k != GetParam().keys.end())
        en.emplace(e.command, k->second.first, k->second.second);
      else
        en.emplace(e.command, e.flags, e.key);
    }
    for (const auto& e : table_->Accelerators(id)->entries) mod.emplace(e.command, e.flags, e.key);
    EXPECT_EQ(en, mod) << "accelerators " << Name(id);
  }
}

// Collects every doubled key: accelerators within a table, mnemonics within a menu popup level and
// mnemonics within a dialog.
TEST_P(ModuleCompleteness, NoKeyTwice) {
  std::vector<std::string> twice;
  for (const auto& id : table_->Ids(kelres::ResType::Accelerator)) {
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> seen;
    for (const auto& e : table_->Accelerators(id)->entries) {
      // Only Alt, Ctrl and Shift tell two accelerators apart, so entries differing just in other
      // flag bits count as the same key.
      uint16_t mods = e.flags & (kelres::FALT | kelres::FCONTROL | kelres::FSHIFT);
      auto [it, fresh] = seen.emplace(std::make_pair(mods, e.key), e.command);
      // The same key bound twice to one command is allowed; only two different commands on one key
      // are reported.
      if (!fresh && it->second != e.command)
        twice.push_back("key " + std::to_string(e.key) + " for " + std::to_string(it->second) + " and " +
                        std::to_string(e.command));
    }
  }
  for (const auto& id : table_->Ids(kelres::ResType::Menu))
    PopupMnemonics(table_->Menu(id)->items, "menu " + Name(id), &twice);
  // A dialog's mnemonics are checked across all its controls at once, since they share one window.
  for (const auto& id : table_->Ids(kelres::ResType::Dialog)) {
    std::map<uint32_t, std::string> seen;
    for (const auto& c : table_->Dialog(id)->controls) {
      uint32_t m = Mnemonic(c.text);
      if (!m) continue;
      auto [it, fresh] = seen.emplace(m, c.text);
      if (!fresh) twice.push_back("dialog " + Name(id) + ": \"" + it->second + "\" and \"" + c.text + "\"");
    }
  }
  EXPECT_TRUE(twice.empty()) << ::testing::PrintToString(twice);
}

// Reports any text with letters that the module left exactly as English, unless it is in
// kSameEverywhere or contains an underscore.
TEST_P(ModuleCompleteness, NothingLeftInEnglish) {
  std::vector<std::string> same;
  auto check = [&](const std::string& where, const std::string& en, const std::string& mod) {
    // Letters outside the printf conversions.
    std::string rest = en;
    // Conversions are cut out first, so a text such as "%d" alone has no letters and is never
    // reported.
    for (const std::string& conv : kelres::PrintfConversions(en)) rest.erase(rest.find(conv), conv.size());
    bool letters = false;
    for (unsigned char c : rest) letters = letters || std::isalpha(c);
    // The underscore exemption only matters when the texts are equal, which the same condition
    // already requires.
    if (letters && en == mod && !kSameEverywhere.count(en) && !(en.find('_') != std::string::npos && en == mod))
      same.push_back(where + " \"" + en + "\"");
  };
  for (const auto& id : table_->Ids(kelres::ResType::String))
    if (const std::string* en = english_->String(id.id)) check("string " + Name(id), *en, *table_->String(id.id));
  for (const auto& id : table_->Ids(kelres::ResType::Dialog)) {
    const auto* en = english_->Dialog(id);
    const auto* mod = table_->Dialog(id);
    check("dialog " + Name(id), en->caption, mod->caption);
    std::map<uint32_t, std::string> texts;
    for (const auto& c : mod->controls) texts[c.id] = c.text;
    // Control texts are paired by id; English controls that begin with '#' and those with id
    // 0xFFFF or 0xFFFFFFFF are not checked.
    for (const auto& c : en->controls)
      if (texts.count(c.id) && c.text.rfind("#", 0) != 0 && c.id != 0xFFFF && c.id != 0xFFFFFFFF)
        check("dialog " + Name(id) + " control " + std::to_string(c.id), c.text, texts[c.id]);
  }
  for (const auto& id : table_->Ids(kelres::ResType::Menu)) {
    std::vector<std::string> en, mod;
    Texts(english_->Menu(id)->items, &en);
    Texts(table_->Menu(id)->items, &mod);
    std::set<std::string> modSet(mod.begin(), mod.end());
    // Menus are compared as text sets: an English text found anywhere in the module's menu is
    // checked as untranslated, whatever item holds it.
    for (const auto& t : en)
      if (modSet.count(t)) check("menu " + Name(id), t, t);
  }
  EXPECT_TRUE(same.empty()) << ::testing::PrintToString(same);
}

// Names each instance after the module's file, such as Languages/ModuleCompleteness.X/KelResDe.
INSTANTIATE_TEST_SUITE_P(Languages, ModuleCompleteness, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.file); });

}  // namespace
