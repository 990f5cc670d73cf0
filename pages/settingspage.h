// What every settings page shares: the handler that marks a page modified,
// the check of name patterns, and the sheet that edits a copy of a
// settings record and writes it back in one step.
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/propsheet.h"
#include "settings/settings.h"

// A property page whose controls only need to mark it modified route their
// notifications to OnSettingChanged.
class CSettingsPage : public CPropertyPage {
 public:
  using CPropertyPage::CPropertyPage;
  void OnSettingChanged() { SetModified(TRUE); }
};

// The checks of Apply. Each reads the text of control id of page; when the
// text is refused it shows why (exclamation box), gives the control the
// focus and returns FALSE; nothing is cut or wrapped.
namespace kelpages {
// Refuses a control with the message text (a disabled control is enabled
// for the correction).
BOOL RefuseField(CWnd* page, int id, const std::string& message);
// A text that fits a settings text field (at most 259 bytes).
BOOL CheckTextField(CWnd* page, int id, std::string* text);
// A TCP port: decimal digits only, 1 to 65535.
BOOL CheckPortField(CWnd* page, int id, uint16_t* port);
bool ParsePort(const std::string& text, uint16_t* port);
// A server name that the HTTP layer takes: a host name or an address.
BOOL CheckServerField(CWnd* page, int id, std::string* name);
}  // namespace kelpages

// TRUE when the pattern holds '%' and one of N, U, Z (either case). The scan
// takes the character after each '%' as its letter and goes on behind it,
// so in "%%N" the second '%' is the letter and "N" is text; a '%' at the end
// ends the scan.
BOOL IsUniqueNamePattern(const char* pattern);

// A property sheet over a settings record: its pages edit Work(), a copy
// taken when the sheet is made; when every shown page accepted OK or Apply
// the fields that changed since then are written into the record in one
// step. Cancel leaves the record as it was.
class CSettingsSheet : public CPropertySheet {
 public:
  CSettingsSheet(LPCSTR caption, TSettings* target, CWnd* parent = nullptr, UINT selectPage = 0);
  TSettings* Work() { return &work_; }

 protected:
  void OnApplied() override;

 private:
  TSettings* target_;
  TSettings base_;
  TSettings work_;
};
