// platform/os: the thread's locale as a Windows language id.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/os/kelos.h"

namespace {

// One value for the whole process, read by every thread; zero means no override, so storing 0
// clears it.
std::atomic<LANGID> g_localeOverride{0};

struct LocaleEntry {
  const char* name;  // "ll_CC" or "ll" (the language's main id)
  LANGID id;
};

// Language alone first maps to the entry marked by the bare language code.
const LocaleEntry kLocales[] = {
    {"de", 0x0407}, {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07},
    {"de_LU", 0x1007}, {"de_LI", 0x1407}, {"de_BE", 0x0407},
    {"en", 0x0409}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09},
    {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09},
    {"en_IN", 0x4009},
    // Spanish of Spain: the modern sort (0x0C0A), as current Windows reports it.
    {"es", 0x0C0A}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_AR", 0x2C0A},
    {"es_CO", 0x240A}, {"es_CL", 0x340A}, {"es_US", 0x540A},
    {"fr", 0x040C}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"fr_LU", 0x140C},
    {"ru", 0x0419}, {"ru_RU", 0x0419}, {"ru_UA", 0x0819},
    {"hu", 0x040E}, {"hu_HU", 0x040E},
    {"it", 0x0410}, {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"nl", 0x0413}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"pt", 0x0816}, {"pt_PT", 0x0816}, {"pt_BR", 0x0416},
    {"pl", 0x0415}, {"pl_PL", 0x0415}, {"cs", 0x0405}, {"cs_CZ", 0x0405},
    {"sk", 0x041B}, {"sk_SK", 0x041B}, {"sl", 0x0424}, {"sl_SI", 0x0424},
    {"da", 0x0406}, {"da_DK", 0x0406}, {"sv", 0x041D}, {"sv_SE", 0x041D},
    {"sv_FI", 0x081D}, {"fi", 0x040B}, {"fi_FI", 0x040B},
    {"nb", 0x0414}, {"nb_NO", 0x0414}, {"nn", 0x0814}, {"nn_NO", 0x0814},
    {"no", 0x0414}, {"no_NO", 0x0414},
    {"el", 0x0408}, {"el_GR", 0x0408}, {"tr", 0x041F}, {"tr_TR", 0x041F},
    {"uk", 0x0422}, {"uk_UA", 0x0422}, {"ro", 0x0418}, {"ro_RO", 0x0418},
    {"hr", 0x041A}, {"hr_HR", 0x041A}, {"bg", 0x0402}, {"bg_BG", 0x0402},
    {"ja", 0x0411}, {"ja_JP", 0x0411}, {"ko", 0x0412}, {"ko_KR", 0x0412},
    {"zh", 0x0804}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
    {"he", 0x040D}, {"he_IL", 0x040D}, {"ar", 0x0401}, {"ar_SA", 0x0401},
    {"ca", 0x0403}, {"ca_ES", 0x0403}, {"eu", 0x042D}, {"eu_ES", 0x042D},
};

// Exact, case-sensitive linear match, so callers normalize case first; 0 means not found.
LANGID Lookup(const std::string& key) {
  for (const auto& e : kLocales)
    if (key == e.name) return e.id;
  return 0;
}

}  // namespace

namespace kelos {

LANGID LanguageIdFromLocaleName(const std::string& locale) {
  std::string s = locale;
  // Drop ".codeset" and "@modifier".
  size_t cut = s.find_first_of(".@");
  // "de_CH.UTF-8@euro" becomes "de_CH", and ".UTF-8" becomes empty, which gives US English.
  if (cut != std::string::npos) s.resize(cut);
  if (s.empty() || s == "C" || s == "POSIX") return 0x0409;
  std::string lang, country;
  // Both "_" and "-" separate the country: "pt-br" gives language "pt" and country "br".
  size_t us = s.find_first_of("_-");
  lang = s.substr(0, us);
  if (us != std::string::npos) country = s.substr(us + 1);
  // Case is normalized to the table's form, so "DE_ch" is looked up as "de_CH".
  for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The full pair is tried first, then the language alone: "fr_CA" gives 0x0C0C, while "de_XX"
  // falls back to "de" and gives 0x0407.
  if (!country.empty())
    if (LANGID id = Lookup(lang + "_" + country)) return id;
  // An unknown language gives 0, which GetThreadLocaleId turns into 0x0409.
  return Lookup(lang);
}

void SetThreadLocaleOverride(LANGID id) { g_localeOverride.store(id, std::memory_order_relaxed); }

LANGID GetThreadLocaleId() {
  if (LANGID id = g_localeOverride.load(std::memory_order_relaxed)) return id;
  // The first non-empty variable decides even when its locale is unknown: LC_ALL "xx" with LANG
  // "de_DE" gives 0x0409, not German.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      LANGID id = LanguageIdFromLocaleName(v);
      return id ? id : 0x0409;
    }
  }
  return 0x0409;
}

}  // namespace kelos

// The LANGID is widened to an LCID with zero sort bits, which is SORT_DEFAULT.
LCID GetThreadLocale() { return kelos::GetThreadLocaleId(); }
