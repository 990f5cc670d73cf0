#include "pages/settingspage.h"

#include <cstring>

#include "platform/inet/inet.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/settingspages_ids.h"
#include "settings/settingsstore.h"

namespace kelpages {

BOOL RefuseField(CWnd* page, int id, const std::string& message) {
  AfxMessageBox(message.c_str(), MB_OK | MB_ICONEXCLAMATION);
  if (CWnd* field = page->GetDlgItem(id)) {
    // A field that is switched off (a local playlist name while local
    // playlists are off) is still checked: it opens for the correction
    // until the page's next change applies its enabling again.
    field->EnableWindow(TRUE);
    field->SetFocus();
  }
  return FALSE;
}

BOOL CheckTextField(CWnd* page, int id, std::string* text) {
  *text = page->GetDlgItemText(id);
  if (text->size() < kSettingsTextField) return TRUE;
  return RefuseField(page, id, AfxLoadString(IDS_TEXT_TOO_LONG));
}

bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

BOOL CheckPortField(CWnd* page, int id, uint16_t* port) {
  const std::string text = page->GetDlgItemText(id);
  if (ParsePort(text, port)) return TRUE;
  return RefuseField(page, id, AfxFormatString1(IDS_BAD_PORT, text));
}

BOOL CheckServerField(CWnd* page, int id, std::string* name) {
  *name = page->GetDlgItemText(id);
  if (kelinet::IsValidServerName(*name)) return TRUE;
  return RefuseField(page, id, AfxFormatString1(IDS_BAD_HOST_NAME, *name));
}

}  // namespace kelpages

BOOL IsUniqueNamePattern(const char* pattern) {
  if (!pattern) return FALSE;
  for (const char* p = std::strchr(pattern, '%'); p; p = std::strchr(p, '%')) {
    const char letter = p[1];
    if (!letter) break;
    if (letter == 'N' || letter == 'n' || letter == 'U' || letter == 'u' || letter == 'Z' || letter == 'z')
      return TRUE;
    p += 2;
  }
  return FALSE;
}

CSettingsSheet::CSettingsSheet(LPCSTR caption, TSettings* target, CWnd* parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage), target_(target) {
  std::memcpy(&base_, target, sizeof base_);
  std::memcpy(&work_, target, sizeof work_);
}

void CSettingsSheet::OnApplied() {
  // What the pages changed, field by field; what others changed in the
  // record meanwhile stays.
  kelsettings::MergeChangedFields(*target_, base_, work_);
}
