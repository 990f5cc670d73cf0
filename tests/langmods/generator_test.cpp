// Building a module's table from the English one and a translation file:
// what the file may say, what is refused, what is reported as missing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "langmods/gen/translation.h"

namespace {

// The "@" and four hex digits of TextSum that a string entry must carry for that English text;
// eight bytes hold the six characters with the terminator.
std::string Sum(const std::string& english) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "@%04x", kellanggen::TextSum(english));
  return buf;
}

// A small English table holding changer resources (string 451, dialog 417, control 1184 of dialog
// 384, menu item 32895) beside ordinary ones, to see what the generator keeps and drops.
kelres::ResourceTable English() {
  kelres::ResourceTable e;
  e.AddString(1, "English");
  e.AddString(167, "Copying Track '%s'");
  e.AddString(203, "%6.2f MB selected in %d tracks");
  e.AddString(460, "Ready");
  e.AddString(451, "Jukebox slot %d");  // changer: never in a module
  kelres::DialogTemplate d;
  d.caption = "Select CD";
  d.controls = {{1, "BUTTON", "OK"}, {2, "BUTTON", "Cancel"}, {1184, "BUTTON", "Jukebox"}};
  e.AddDialog(384u, d);
  e.AddDialog(417u, d);
  kelres::MenuTemplate m;
  m.items = {{"&Actions", 0, kelres::MF_POPUP, {{"P&lay\tF3", 32778, 0, {}}, {"Load Jukebox", 32895, 0, {}}}}};
  e.AddMenu(129u, m);
  kelres::AcceleratorTable a;
  a.entries = {{kelres::FVIRTKEY | kelres::FALT, 'C', 32842}, {kelres::FVIRTKEY | kelres::FCONTROL, 'R', 32897}};
  e.AddAccelerators(128u, a);
  return e;
}

TEST(LanguageGenerator, ParseRefusesMalformedLinesAndKeysGivenTwice) {
  struct {
    const char* text;
    // A file that parses has an empty error, and finding "" in it always succeeds, so that check
    // also holds for the good case.
    const char* error;  // part of the message, "" when the file is fine
  } cases[] = {
      {"LANG 0x0407\nS 1 @3b9c \"Deutsch\"\n", ""},
      {"S 1 @3b9c \"Deutsch\"\n", "no LANG entry"},
      {"LANG 0x0407\nS 1 \"Deutsch\"\n", ":2: a string entry needs the @sum"},
      {"LANG 0x0407\nS 1 @3b9c \"Deutsch\"\nS 1 @3b9c \"Nochmal\"\n", ":3: string 1 is given twice"},
      {"LANG 0x0407\nD * \"OK\" \"OK\"\nD * \"OK\" \"Gut\"\n", ":3: \"OK\" is given twice"},
      {"LANG 0x0407\nD 100 \"OK\"\n", "needs the English text and its translation"},
      {"LANG 0x0407\nA 32842 Alt+\n", "keys such as Alt+G"},
      {"LANG 0x0407\nA 32842 Alt+G\nA 32842 Alt+H\n", "given twice"},
      {"LANG 0x0407\nQ 1 \"x\"\n", "unknown entry 'Q'"},
      {"LANG 0x0407\nS 1 @3b9c \"unterminated\n", "one quoted text"},
  };
  // Every case must fail exactly when a message part is given, and the message must contain that
  // part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    kellanggen::Translation t;
    std::string error;
    bool ok = kellanggen::ParseTranslation(c.text, "de.txt", &t, &error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Each case parses a translation, builds the table and checks errors and stale entries by count
// and substring, missing texts by substring only; string 203 shows whether a translation was
// taken.
TEST(LanguageGenerator, ConversionsStaleTextsAndMissingTexts) {
  const kelres::ResourceTable english = English();
  struct {
    const char* what;
    std::string file;
    std::vector<std::string> errors, stale, missing;
    const char* string203;  // what the module's string 203 reads
    // When set, the report must list no missing text at all, not only the ones named.
    bool complete = false;  // nothing at all left in English
  } cases[] = {
      {"complete",
       "LANG 0x0407\nS 1 " + Sum("English") + " \"Deutsch\"\nS 167 " + Sum("Copying Track '%s'") +
           " \"Kopiere '%s'\"\nS 203 " + Sum("%6.2f MB selected in %d tracks") +
           " \"%6.2f MB in %d Titeln\"\nS 460 " + Sum("Ready") +
           " \"Bereit\"\nD * \"Select CD\" \"CD wählen\"\nD * \"OK\" \"OK\"\nD * \"Cancel\" \"Abbrechen\"\n"
           "M * \"&Actions\" \"&Aktionen\"\nM * \"P&lay\\tF3\" \"&Abspielen\\tF3\"\n"
           "M 129 \"Load Jukebox\" \"Jukebox laden\"\n",
       {}, {}, {}, "%6.2f MB in %d Titeln", true},
      {"swapped conversions are refused",
       "LANG 0x0407\nS 203 " + Sum("%6.2f MB selected in %d tracks") + " \"%d Titel mit %6.2f MB\"\n",
       {"line 2: string 203: the printf conversions differ"}, {}, {}, "%6.2f MB selected in %d tracks"},
      {"a lost conversion is refused",
       "LANG 0x0407\nS 203 " + Sum("%6.2f MB selected in %d tracks") + " \"%6.2f MB gewählt\"\n",
       {"line 2: string 203: the printf conversions differ"}, {}, {}, "%6.2f MB selected in %d tracks"},
      {"a changed English text shows as stale",
       "LANG 0x0407\nS 203 @0000 \"%6.2f MB in %d Titeln\"\n", {}, {"string 203"}, {}, "%6.2f MB in %d Titeln"},
      {"an id English does not have is refused", "LANG 0x0407\nS 999 @0000 \"x\"\n",
       {"string 999 is not in the English resources"}, {}, {}, "%6.2f MB selected in %d tracks"},
      {"texts not translated are listed", "LANG 0x0407\n", {}, {},
       {"string 1 \"English\"", "string 167 \"Copying Track '%s'\"", "dialog 384 \"Select CD\"",
        "menu 129 \"&Actions\"", "menu 129 \"Load Jukebox\""},
       "%6.2f MB selected in %d tracks"},
  };
  // All files here must parse; what is wrong shows in the build report instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kellanggen::Translation t;
    std::string error;
    ASSERT_TRUE(kellanggen::ParseTranslation(c.file, "de.txt", &t, &error)) << error;
    kellanggen::BuildReport r;
    kelres::ResourceTable m = kellanggen::BuildModuleTable(english, t, &r);
    auto contains = [](const std::vector<std::string>& all, const std::string& part) {
      for (const auto& s : all)
        if (s.find(part) != std::string::npos) return true;
      return false;
    };
    EXPECT_EQ(r.errors.size(), c.errors.size()) << ::testing::PrintToString(r.errors);
    for (const auto& e : c.errors) EXPECT_TRUE(contains(r.errors, e)) << e;
    EXPECT_EQ(r.stale.size(), c.stale.size()) << ::testing::PrintToString(r.stale);
    for (const auto& e : c.stale) EXPECT_TRUE(contains(r.stale, e)) << e;
    // Missing entries are not counted, so a case may list just some of them.
    for (const auto& e : c.missing) EXPECT_TRUE(contains(r.missing, e)) << e << ::testing::PrintToString(r.missing);
    if (c.complete) {
      EXPECT_TRUE(r.missing.empty()) << ::testing::PrintToString(r.missing);
    }
    // A refused translation leaves string 203 with its English text rather than dropping it.
    ASSERT_NE(m.String(203), nullptr);
    EXPECT_EQ(*m.String(203), c.string203);
  }
}

// Only an accelerator is translated; the table keeps English texts, leaves changer strings and
// dialogs out, drops changer controls and still holds the menu's changer item.
TEST(LanguageGenerator, ModuleDifferencesFromTheEnglishResources) {
  kellanggen::Translation t;
  std::string error;
  ASSERT_TRUE(kellanggen::ParseTranslation("LANG 0x0407\nA 32842 Alt+G\n", "de.txt", &t, &error)) << error;
  // A null report is accepted, since only the table is checked here.
  kelres::ResourceTable m = kellanggen::BuildModuleTable(English(), t, nullptr);
  EXPECT_EQ(m.String(451), nullptr) << "changer strings stay out";
  EXPECT_EQ(m.Dialog(417u), nullptr) << "changer dialogs stay out";
  ASSERT_NE(m.Dialog(384u), nullptr);
  std::vector<uint32_t> controls;
  for (const auto& c : m.Dialog(384u)->controls) controls.push_back(c.id);
  EXPECT_EQ(controls, (std::vector<uint32_t>{1, 2}));
  ASSERT_NE(m.Menu(129u), nullptr);
  const auto& actions = m.Menu(129u)->items[0].children;
  std::vector<uint32_t> ids;
  for (const auto& i : actions) ids.push_back(i.id);
  // The menu's items are the English ones, the changer's among them, and
  // nothing else.
  EXPECT_EQ(ids, (std::vector<uint32_t>{32778, 32895}));
  ASSERT_NE(m.Accelerators(128u), nullptr);
  // The Ctrl+R entry for the changer's menu item is kept, and the override changes only the key of
  // 32842, here from C to G.
  ASSERT_EQ(m.Accelerators(128u)->entries.size(), 2u) << "Ctrl+R of the menu's changer item stays";
  EXPECT_EQ(m.Accelerators(128u)->entries[0].key, 'G');
  EXPECT_EQ(m.Accelerators(128u)->entries[0].command, 32842u);
  EXPECT_EQ(m.Accelerators(128u)->entries[1].command, 32897u);
  // The built table gets a version resource, whose first and last parts are fixed here.
  ASSERT_NE(m.Version(), nullptr);
  EXPECT_EQ(m.Version()->fileVersion[0], 1);
  EXPECT_EQ(m.Version()->fileVersion[3], 8);
}

}  // namespace
