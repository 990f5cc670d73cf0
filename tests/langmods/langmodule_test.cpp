// The language modules as the program finds them: the choice by language
// id and locale, the language list, each module's record and the English
// fallback of a module's resources.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "settings/langmodule.h"
#include "tests/platform/sandbox.h"

namespace {

std::string Bin() { return kelpath::ProgramFolder(); }

// Where each library of the cases comes from.
std::string Source(const std::string& what) {
  // A prefix test (rfind at position 0): "KelResDe" becomes the program folder plus
  // "/KelResDe.so", and libwnaspi32 also comes from the program folder.
  if (what.rfind("KelRes", 0) == 0 || what == "libwnaspi32") return Bin() + "/" + what + ".so";
  // An empty path tells Populate to write a file that is not a library.
  if (what == "junk") return {};
  // Every other name (Lang0807, OddVersion, OddTable and so on) is read from KEL_ODD_DIR, a folder
  // given to the build.
  return std::string(KEL_ODD_DIR) + "/" + what + ".so";
}

// A folder holding each library under the given file name.
void Populate(const kt::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, what] : files) {
    std::string from = Source(what);
    if (from.empty()) {
      // The explicit length 23 keeps exactly the 0x7f byte plus the 22 text bytes, so the file
      // begins with the ELF marker but holds no library.
      kt::WriteFile(dir / name, std::string("\x7f" "ELF this is no library", 23));
    } else {
      std::string bytes = kt::ReadFile(from);
      // A fatal assertion here returns from Populate only, and the calling test goes on with the
      // files written so far.
      ASSERT_FALSE(bytes.empty()) << from;
      kt::WriteFile(dir / name, bytes);
    }
    // Mode 0755 makes each file readable and executable by everyone, whether it was copied or
    // written.
    chmod((dir / name).c_str(), 0755);
  }
}

// String 1 of a module's own table: which library was chosen.
std::string ModuleName(HMODULE m) {
  // A null handle maps to "-", the value ChoiceCase uses for "no module chosen".
  if (!m) return "-";
  auto table = kellang::ModuleTable(m);
  // "?" stands for a module without a table or without string 1, so such a case fails with a
  // visible value.
  const std::string* s = table ? table->String(1) : nullptr;
  return s ? *s : "?";
}

uint16_t ModuleLanguage(HMODULE m) {
  // Yields 0 when the export is missing or answers 0; info starts zeroed, so LangID is only read
  // from a successful call.
  auto fn = reinterpret_cast<KelResGetResourceInfoFn>(GetProcAddress(m, kKelResGetResourceInfo));
  TResourceInfo info{};
  return fn && fn(&info) ? info.LangID : 0;
}

struct ChoiceCase {
  const char* what;
  // Pairs of (file name in the temporary folder, source name as resolved by Source).
  std::vector<std::pair<std::string, std::string>> files;
  uint16_t wanted;
  const char* module;  // string 1 of the module chosen, "-": none
  uint16_t language;   // the setting afterwards
};

TEST(LanguageModule, ChoiceByLanguage) {
  const std::vector<std::pair<std::string, std::string>> deSp = {{"KelResDe.so", "KelResDe"},
                                                                  {"KelResSp.so", "KelResSp"}};
  // The cases show the choice rules. 2055 (0x0807) finds no exact module and takes the
  // same-primary German module, so the setting becomes its own id 1031 (0x0407). Between two
  // same-primary modules the later file wins. An exact match beats them. With no match the setting
  // falls back to 1033.
  const ChoiceCase cases[] = {
      {"exact German", {{"KelResDe.so", "KelResDe"}}, 1031, "Deutsch", 1031},
      {"Swiss German takes German", {{"KelResDe.so", "KelResDe"}}, 2055, "Deutsch", 1031},
      {"French without a French module", deSp, 1036, "-", 1033},
      {"no library at all", {}, 1031, "-", 1033},
      {"same primary: the later one wins", {{"a.so", "Lang0807"}, {"b.so", "Lang0C07"}}, 0x1007,
       "Deutsch (Österreich)", 0x0C07},
      {"same primary, names swapped", {{"a.so", "Lang0C07"}, {"b.so", "Lang0807"}}, 0x1007, "Deutsch (Schweiz)",
       0x0807},
      {"exact beats a later same-primary module",
       {{"a.so", "Lang0807"}, {"b.so", "KelResDe"}, {"c.so", "Lang0C07"}}, 0x0407, "Deutsch", 0x0407},
      {"modern Spanish sort takes Spanish", deSp, 0x0C0A, "Español", 0x040A},
      // Each of these reports 0407 and would stop the search if it counted.
      {"damaged and foreign libraries are skipped",
       {{"a.so", "junk"},
        {"b.so", "libwnaspi32"},
        {"c.so", "OddVersion"},
        {"d.so", "OddBuild"},
        {"e.so", "OddZero"},
        {"f.so", "OddTable"},
        {"g.so", "OddNoTable"},
        {"z.so", "KelResDe"}},
       0x0407, "Deutsch", 0x0407},
      {"only libraries that do not count",
       {{"c.so", "OddVersion"}, {"d.so", "OddBuild"}, {"e.so", "OddZero"}, {"f.so", "OddTable"}}, 0x0407, "-",
       1033},
      {"a file not named .so is not looked at", {{"KelResDe.dll", "KelResDe"}}, 0x0407, "-", 1033},
  };
  // Each case gets a fresh temporary folder, so files from one case never reach the next.
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    kt::TempDir dir;
    Populate(dir, c.files);
    uint16_t language = 0;
    // The search looks only in the given folder and writes the chosen language, or 1033 when
    // nothing matched, to language.
    HMODULE m = FindLanguageModuleIn(dir.path(), c.wanted, &language);
    EXPECT_EQ(ModuleName(m), c.module);
    EXPECT_EQ(language, c.language);
    // Only a module that was found is freed; a null handle is never passed on.
    if (m) FreeLibrary(m);
  }
}

// Locale names go through kelos::LanguageIdFromLocaleName. fr_CA and fr_FR both land on the French
// module 0x040C, while it_IT and "C" find none and give 1033.
TEST(LanguageModule, ChoiceByLocaleOfTheRealModules) {
  struct {
    const char* locale;
    uint16_t module, language;
  } cases[] = {
      {"de_DE.UTF-8", 0x0407, 0x0407}, {"de_CH", 0x0407, 0x0407}, {"es_ES.UTF-8", 0x040A, 0x040A},
      {"ru_RU.UTF-8", 0x0419, 0x0419}, {"hu_HU", 0x040E, 0x040E}, {"fr_CA", 0x040C, 0x040C},
      {"fr_FR", 0x040C, 0x040C},       {"it_IT", 0, 1033},         {"C", 0, 1033},
  };
  // One folder serves all cases: the five real modules plus libwnaspi32, which must never be
  // chosen.
  kt::TempDir dir;
  Populate(dir, {{"KelResDe.so", "KelResDe"},
                 {"KelResFr.so", "KelResFr"},
                 {"KelResHu.so", "KelResHu"},
                 {"KelResRu.so", "KelResRu"},
                 {"KelResSp.so", "KelResSp"},
                 {"libwnaspi32.so", "libwnaspi32"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    uint16_t language = 0;
    HMODULE m = FindLanguageModuleIn(dir.path(), kelos::LanguageIdFromLocaleName(c.locale), &language);
    // With no module found the expected module language is 0, which ModuleLanguage is never asked
    // for.
    EXPECT_EQ(m ? ModuleLanguage(m) : 0, c.module);
    EXPECT_EQ(language, c.language);
    if (m) FreeLibrary(m);
  }
}

TEST(LanguageModule, SettingFollowsTheModuleInTheProgramFolder) {
  // The program folder of the tests holds the five modules.
  TSettings s{};
  // FindLanguageModule searches the program folder and writes the result into s.Language. Here
  // 2055 yields the German module and 1031.
  HMODULE m = FindLanguageModule(2055, s);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ModuleLanguage(m), 0x0407);
  uint16_t language = s.Language;  // a packed field: compared by value
  EXPECT_EQ(language, 1031);
  FreeLibrary(m);
  // A language with no module gives a null handle and resets the setting to 1033, even after an
  // earlier call had set 1031.
  EXPECT_EQ(FindLanguageModule(0x0411, s), nullptr);
  language = s.Language;
  EXPECT_EQ(language, 1033);
}

// As at start-up: a worker has looked at the modules before the first
// choice, which takes what it found; a later choice looks again.
TEST(LanguageModule, AChoiceFromTheModulesLookedAtAheadIsTheSame) {
  kellang::DropEarlyProbe();  // nothing to wait for yet
  // Starts the look at the modules ahead of time. The first FindLanguageModule below takes its
  // result, and the second one looks again.
  kellang::StartProbingLanguageModules();
  TSettings s{};
  for (uint16_t wanted : {uint16_t(2055), uint16_t(0x040C)}) {
    SCOPED_TRACE(wanted);
    HMODULE m = FindLanguageModule(wanted, s);
    ASSERT_NE(m, nullptr);
    uint16_t fresh = 0;
    // A fresh search of the same folder is the reference: both ways must pick the same module
    // language and setting.
    HMODULE again = FindLanguageModuleIn(kelpath::ProgramFolder(), wanted, &fresh);
    EXPECT_EQ(ModuleLanguage(m), ModuleLanguage(again));
    uint16_t language = s.Language;  // a packed field: compared by value
    EXPECT_EQ(language, fresh);
    FreeLibrary(again);
    FreeLibrary(m);
  }
  kellang::DropEarlyProbe();  // taken already: nothing to wait for
  // After the early result has been taken, a choice with no module still returns null and sets
  // 1033.
  EXPECT_EQ(FindLanguageModule(0x0411, s), nullptr);
  uint16_t language = s.Language;
  EXPECT_EQ(language, 1033);
}

std::vector<std::pair<uint16_t, std::string>> Entries(CLanguageList& list) {
  std::vector<std::pair<uint16_t, std::string>> r;
  LanguageEntry e;
  // Walks the list as its users do: GetFirst, then GetNext until it returns false.
  for (BOOL more = list.GetFirst(&e); more; more = list.GetNext(&e)) r.emplace_back(e.LangID, e.Name);
  return r;
}

// Found modules appear first, then English. When a module reports 1033 itself, no second English
// entry is added, and OddBuild is left out.
TEST(LanguageList, ModulesInOrderFoundThenEnglish) {
  using L = std::vector<std::pair<uint16_t, std::string>>;
  struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    L expected;
  } cases[] = {
      {"German and Spanish", {{"KelResDe.so", "KelResDe"}, {"KelResSp.so", "KelResSp"}},
       {{1031, "Deutsch"}, {1034, "Español"}, {1033, "English"}}},
      {"a module that reports English itself",
       {{"a.so", "Lang0409"}, {"b.so", "KelResFr"}, {"c.so", "OddBuild"}},
       {{1033, std::string(62, ' ')}, {0x040C, "Français"}}},
      {"nothing but English", {{"x.so", "junk"}}, {{1033, "English"}}},
  };
  // String 1 of the English stand-in is 40 two-byte characters: the record
  // keeps the 31 that fit in 63 bytes.
  std::string cut;
  for (int i = 0; i < 31; ++i) cut += "é";
  // Sets the expected name of the Lang0409 entry. 31 two-byte characters make 62 bytes, and a 32nd
  // would need 64, more than the 63 the record keeps.
  cases[1].expected[0].second = cut;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    kt::TempDir dir;
    Populate(dir, c.files);
    CLanguageList list(dir.path());
    EXPECT_EQ(Entries(list), c.expected);
  }
}

TEST(LanguageList, CursorRules) {
  kt::TempDir dir;
  Populate(dir, {{"KelResRu.so", "KelResRu"}});
  // With one Russian module the list holds exactly two entries: 0x0419 "Русский", then 1033.
  CLanguageList list(dir.path());
  LanguageEntry e;
  EXPECT_FALSE(list.GetNext(&e)) << "GetNext before GetFirst";
  ASSERT_TRUE(list.GetFirst(&e));
  EXPECT_EQ(e.LangID, 0x0419);
  EXPECT_STREQ(e.Name, "Русский");
  ASSERT_TRUE(list.GetNext(&e));
  EXPECT_EQ(e.LangID, 1033);
  EXPECT_FALSE(list.GetNext(&e));
  EXPECT_FALSE(list.GetNext(&e)) << "stays at the end";
  ASSERT_TRUE(list.GetFirst(&e)) << "GetFirst starts again";
  EXPECT_EQ(e.LangID, 0x0419);
}

TEST(LanguageModule, EachModuleDescribesItself) {
  struct {
    const char* file;
    uint16_t id;
    const char* name;
    uint16_t resources;  // the language the resources are tagged with
  } modules[] = {{"KelResSp", 0x040A, "Español", 0x0C0A},
                 {"KelResDe", 0x0407, "Deutsch", 0x0407},
                 {"KelResRu", 0x0419, "Русский", 0x0419},
                 {"KelResHu", 0x040E, "Magyar", 0x040E},
                 {"KelResFr", 0x040C, "Français", 0x040C}};
  for (const auto& mod : modules) {
    SCOPED_TRACE(mod.file);
    HMODULE m = LoadLibraryA(Source(mod.file).c_str());
    ASSERT_NE(m, nullptr) << kelos::LastModuleLoadMessage();
    auto fn = reinterpret_cast<KelResGetResourceInfoFn>(GetProcAddress(m, kKelResGetResourceInfo));
    ASSERT_NE(fn, nullptr);
    TResourceInfo info;
    // The 0x55 fill means a field the export fails to write shows up as a wrong value rather than
    // as a lucky zero.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(fn(&info), 1);
    EXPECT_EQ(info.Version, 1);
    EXPECT_EQ(info.Build, 550);
    EXPECT_EQ(info.LangID, mod.id);
    EXPECT_STREQ(info.Name, mod.name);
    // A null record is refused with 0 instead of being written.
    EXPECT_EQ(fn(nullptr), 0);
    auto table = kellang::ModuleTable(m);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->Version(), nullptr);
    const kelres::VersionInfo& v = *table->Version();
    EXPECT_EQ(std::vector<uint16_t>(v.fileVersion, v.fileVersion + 4), (std::vector<uint16_t>{1, 5, 5, 8}));
    EXPECT_EQ(v.strings.count("CompanyName"), 0u);
    EXPECT_EQ(v.strings.count("LegalCopyright"), 0u);
    EXPECT_FALSE(v.strings.at("FileDescription").empty());
    // For KelResSp this is 0x0C0A while its export reports 0x040A, which is why a request for
    // 0x0C0A picks Español with the setting 0x040A.
    EXPECT_EQ(v.language, mod.resources);
    FreeLibrary(m);
  }
}

TEST(LanguageModule, OnlyTheTwoExportsAreVisible) {
  // dlsym of a symbol the module uses inside must fail: the module shares
  // nothing else with the program that loads it.
  HMODULE m = LoadLibraryA(Source("KelResDe").c_str());
  ASSERT_NE(m, nullptr);
  // The resource blob must be exported, and the C++ symbol below must not be.
  EXPECT_NE(GetProcAddress(m, "KelResourceBlobData"), nullptr);
  EXPECT_EQ(GetProcAddress(m, "_ZN6kelres13ResourceTable5ParseEPKhmPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
            nullptr);
  FreeLibrary(m);
}

TEST(ModuleResources, FallsBackToEnglishAndNotesIt) {
  kelres::ResourceTable english;
  english.AddString(10, "Copy %d of %s");
  english.AddString(11, "Ready");
  english.AddString(12, "Only in English");
  english.AddMenu(128u, kelres::MenuTemplate{});
  kelres::Image hand;
  hand.width = hand.height = 1;
  hand.pixels = {0xFF000000};
  english.AddCursor(207u, hand);
  english.AddCursor(208u, hand);
  auto module = std::make_unique<kelres::ResourceTable>();
  module->AddString(10, "Kopie %s von %d");  // conversions swapped: refused
  module->AddString(11, "Bereit");
  kelres::Image moduleHand = hand;
  moduleHand.pixels = {0xFFFFFFFF};
  module->AddCursor(207u, moduleHand);
  // The module table is moved in, and the English table is used for every lookup the module cannot
  // serve.
  kellang::CModuleResources res(std::move(module), &english);
  struct {
    uint32_t id;
    const char* text;
  } cases[] = {{10, "Copy %d of %s"}, {11, "Bereit"}, {12, "Only in English"}};
  for (const auto& c : cases) {
    ASSERT_NE(res.String(c.id), nullptr);
    EXPECT_EQ(*res.String(c.id), c.text) << c.id;
  }
  // An id found nowhere returns null, yet it is still recorded as a fallback.
  EXPECT_EQ(res.String(13), nullptr);
  EXPECT_NE(res.Menu(128u), nullptr);
  // Cursors come from the module first, then from English, like every other kind.
  const struct {
    uint32_t id;
    uint32_t pixel;  // 0: none anywhere
  } cursors[] = {{207, 0xFFFFFFFF}, {208, 0xFF000000}, {209, 0}};
  for (const auto& c : cursors) {
    const kelres::Image* img = res.Cursor(kelres::ResId(c.id));
    if (!c.pixel) {
      EXPECT_EQ(img, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(img, nullptr) << c.id;
    ASSERT_EQ(img->pixels.size(), 1u) << c.id;
    EXPECT_EQ(img->pixels[0], c.pixel) << c.id;
  }
  // Every lookup that left the module is noted, including the one that failed. String 11 and
  // cursor 207 came from the module and are absent.
  EXPECT_EQ(res.Fallbacks(), (std::set<std::string>{"string 10", "string 12", "string 13", "menu 128", "cursor 208",
                                                    "cursor 209"}));
}

}  // namespace
