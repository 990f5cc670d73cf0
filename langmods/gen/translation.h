// The translation table of one language and the building of a language
// module's resource table from the program's English table.
//
// A translation file (UTF-8) holds one entry a line; '#' starts a comment
// line. Texts are C-style quoted strings ("\n", "\t", "\"", "\\").
//
//   LANG 0x0407                      the id the module reports
//   RESLANG 0x0C0A                   the language its resources are tagged
//                                    with, when it is not LANG
//   DESC "German Language Resources" the version block's file description
//   S 130 @1a2b "Übersetzung"        string 130; @1a2b is the check sum of
//                                    the English text it translates (a
//                                    changed English text shows as stale)
//   X 32791 "Lit la piste"           a string the module has beyond English
//   D 100 "English" "Übersetzung"    a caption or control text of dialog 100
//   D * "Cancel" "Abbrechen"         the same in every dialog
//   M 129 "&Actions" "&Aktionen"     a menu text of menu 129 (M * for all)
//   A 32842 Alt+G                    the accelerator key of a command
//
// Dialog and menu entries are keyed by the English text, so that control
// ids and the structure always come from the English resources.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/res/restable.h"

namespace kellanggen {

struct Translation {
  uint16_t langId = 0;
  uint16_t resourceLangId = 0;  // 0: langId
  std::string description;
  struct StringEntry {
    std::string text;
    uint16_t sum = 0;
    int line = 0;
  };
  std::map<uint32_t, StringEntry> strings;
  std::map<uint32_t, std::string> extraStrings;
  // Keyed by (resource id or 0xFFFFFFFF for "*", English text).
  std::map<std::pair<uint32_t, std::string>, std::string> dialogTexts, menuTexts;
  std::map<uint32_t, std::pair<uint16_t, uint16_t>> accelerators;  // command -> (flags, key)
};

constexpr uint32_t kAnyResource = 0xFFFFFFFF;

// The check sum that a string entry carries: the low 16 bits of the
// CRC-32 of the English text.
uint16_t TextSum(const std::string& english);

// False with "file:line: message" for a malformed line or a key given twice.
bool ParseTranslation(const std::string& text, const std::string& path, Translation* out, std::string* error);

// What building a module table found: texts left in English (with what a
// later pass needs to fill them in) and refused entries.
struct BuildReport {
  std::vector<std::string> missing;  // "string 130 \"English\"", "dialog 100 \"English\"", ...
  std::vector<std::string> stale;    // string entries whose English text changed
  std::vector<std::string> errors;   // conversions that differ from English, unknown ids
};

// The module's table: every English resource but the changer user interface,
// translated where the table says so, with the module's dialog differences
// and its accelerator keys; its menus have the English items one for one.
kelres::ResourceTable BuildModuleTable(const kelres::ResourceTable& english, const Translation& t,
                                       BuildReport* report);

// The ids and texts that the changer user interface alone uses; no module
// carries them.
bool IsChangerString(uint32_t id);

// Lines in translation-file form for everything the report lists as missing
// or stale, with the English text in a comment: the skeleton of a later pass.
std::string Skeleton(const kelres::ResourceTable& english, const Translation& t);

}  // namespace kellanggen
