// A language module: its resource table (generated from the English
// resources and the language's translation table) and the function that
// describes it. Every module is built from this source; KEL_LANGID names
// the language.
#include <cstring>

#include "platform/res/resourceinfo.h"
#include "platform/res/restable.h"

#ifndef KEL_LANGID
#error "KEL_LANGID names the module's language"
#endif

extern "C" const KelResourceBlob KelResourceBlobData;

namespace {

// String 1 of the module's own table, looked up once. Only that record is
// read: the program checks the whole table when it uses the module.
const std::string& OwnName() {
  static const std::string name = [] {
    std::string s;
    return kelres::FindBlobString(KelResourceBlobData.data, KelResourceBlobData.size, 1, &s) ? s : std::string();
  }();
  return name;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int KelResGetResourceInfo(TResourceInfo* info) {
  if (!info) return 0;
  info->Version = kResourceInfoVersion;
  info->Build = kResourceInfoBuild;
  info->LangID = KEL_LANGID;
  // At most 63 bytes, cut at a UTF-8 character boundary.
  const std::string& name = OwnName();
  size_t n = name.size() < sizeof info->Name - 1 ? name.size() : sizeof info->Name - 1;
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(info->Name, name.data(), n);
  info->Name[n] = '\0';
  return 1;
}
