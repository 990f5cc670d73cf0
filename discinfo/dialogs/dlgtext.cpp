/*
 * Wrappers that load resource strings from the active resources through AfxLoadString.
 */
#include "discinfo/dialogs/dlgtext.h"

#include "platform/ui/resources.h"
#include "resources/resource.h"

namespace keldlg {

std::string UnknownText() { return AfxLoadString(IDS_UNKNOWN); }

std::string LoadText(UINT id) { return AfxLoadString(id); }

}  // namespace keldlg
