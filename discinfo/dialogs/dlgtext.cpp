#include "discinfo/dialogs/dlgtext.h"

#include "discinfo/freedblookup.h"
#include "platform/ui/resources.h"
#include "resources/resource.h"

namespace keldlg {

std::string UnknownText() {
  std::string s = AfxLoadString(IDS_UNKNOWN);
  return s.empty() ? std::string("(unknown)") : s;
}

std::string LoadText(UINT id) {
  std::string s = AfxLoadString(id);
  return s.empty() ? keldisc::FreedbDefaultString(id) : s;
}

}  // namespace keldlg
