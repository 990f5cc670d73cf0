/*
 * Looks up strings by id in the program's embedded resources, and returns an empty string when
 * parsing fails or the id is unknown.
 */
#include "tests/support/english_text.h"

#include "platform/res/restable.h"

extern const KelResourceBlob KelProgramResources;

namespace kelt {

std::string EnglishText(UINT id) {
  // Initialised once and thread-safely; a failed parse stays null and is never retried.
  static const kelres::ResourceTable* table = [] {
    static kelres::ResourceTable t;
    return t.Parse(KelProgramResources.data, KelProgramResources.size, nullptr) ? &t : nullptr;
  }();
  const std::string* s = table ? table->String(id) : nullptr;
  return s ? *s : std::string();
}

}  // namespace kelt
