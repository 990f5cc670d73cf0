/*
 * Gives typed, checked reads of one profile section. The constructor opens the section's key under
 * HKEY_CURRENT_USER read-only, only to learn each value's registry type; the values themselves
 * still come through kelprofile's GetProfileInt and GetProfileString. A type mismatch yields the
 * default plus a message in the caller's list, and a missing value passes through to kelprofile
 * with the default.
 */
#include "settings/profilereader.h"

#include "settings/settings.h"
#include "platform/profile/profile.h"

namespace kelsettings {

ProfileReader::ProfileReader(const char* section, Messages* messages)
    : section_(section), messages_(messages) {
  const std::string company = kelprofile::RegistryKeyName(), app = kelprofile::ProfileName();
  // Without a registry key name or profile name no key is opened. TypeOf then always says
  // REG_NONE, so reads go to kelprofile without a type check.
  if (company.empty() || app.empty()) return;
  const std::string path = "Software\\" + company + "\\" + app + "\\" + section_;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
}

ProfileReader::~ProfileReader() {
  if (key_) RegCloseKey(key_);
}

DWORD ProfileReader::TypeOf(const char* entry) const {
  if (!key_) return REG_NONE;
  DWORD type = REG_NONE, size = 0;
  LONG rc = RegQueryValueExA(key_, entry, nullptr, &type, nullptr, &size);
  // Only the type is wanted, so no buffer is passed; ERROR_MORE_DATA still comes with the type.
  return rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA ? type : REG_NONE;
}

bool ProfileReader::Has(const char* entry) const { return TypeOf(entry) != REG_NONE; }

void ProfileReader::Report(const std::string& message) {
  if (messages_) messages_->push_back(message);
}

int ProfileReader::Int(const char* entry, int defaultValue) {
  DWORD type = TypeOf(entry);
  if (type != REG_NONE && type != REG_DWORD) {
    Report("The setting \"" + std::string(entry) + "\" of section \"" + section_ +
           "\" is not a number; its default " + std::to_string(defaultValue) + " is used.");
    return defaultValue;
  }
  return int(kelprofile::GetProfileInt(section_.c_str(), entry, defaultValue));
}

bool ProfileReader::Number(const char* entry, int* value) {
  const DWORD type = TypeOf(entry);
  if (type == REG_NONE) return false;
  *value = Int(entry, *value);
  return type == REG_DWORD;
}

std::string ProfileReader::String(const char* entry, const std::string& defaultValue) {
  DWORD type = TypeOf(entry);
  if (type != REG_NONE && type != REG_SZ) {
    Report("The setting \"" + std::string(entry) + "\" of section \"" + section_ +
           "\" is not a text; its default is used.");
    return defaultValue;
  }
  return kelprofile::GetProfileString(section_.c_str(), entry, defaultValue.c_str());
}

void ProfileReader::Text(const char* entry, const std::string& defaultValue, char* field, size_t fieldSize) {
  std::string value = String(entry, defaultValue);
  if (!CopyTextField(field, fieldSize, value))
    Report("The setting \"" + std::string(entry) + "\" of section \"" + section_ + "\" is longer than " +
           std::to_string(fieldSize - 1) + " bytes; it was cut to " + std::to_string(FitUtf8(value, fieldSize)) +
           " bytes.");
}

}  // namespace kelsettings
