// The toolkit's own texts (the standard buttons of property sheets and
// message boxes: OK, Cancel, Apply, Yes, No) in the language of the
// program's resources, as Windows draws them in the system's language.
#pragma once
#include <cstdint>
#include <string>

namespace kelui {

// The toolkit's translation file name for a Windows language id ("de" for
// 0x0407 and 0x0807, ...); empty for English and languages without one.
std::string ToolkitLanguageName(uint16_t langId);
// Loads the toolkit's translations for that language into the running
// application, in place of any loaded before; false when there are none
// (English: the toolkit's own texts again).
bool InstallToolkitTranslations(uint16_t langId);

}  // namespace kelui
