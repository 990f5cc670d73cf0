// Checked reads of one profile section for the settings, layout and info
// stores: a value of another type than the field expects, or a text longer
// than its field, gives the default (or the cut text) and a message for the
// user, instead of being taken silently.
#pragma once
#include <string>
#include <vector>

#include "platform/os/win32.h"

namespace kelsettings {

// Messages for the user, collected while the stores are read.
using Messages = std::vector<std::string>;

class ProfileReader {
 public:
  // messages may be null (then nothing is reported).
  ProfileReader(const char* section, Messages* messages);
  ~ProfileReader();
  ProfileReader(const ProfileReader&) = delete;
  ProfileReader& operator=(const ProfileReader&) = delete;

  // True when the section holds a value of that name (any type).
  bool Has(const char* entry) const;
  // GetProfileInt; a value that is not a number gives the default and a message.
  int Int(const char* entry, int defaultValue);
  // True and *value when a number is stored; a value of another type gives
  // false and a message.
  bool Number(const char* entry, int* value);
  // GetProfileString; a value that is not a text gives the default and a message.
  std::string String(const char* entry, const std::string& defaultValue);
  // String, copied into a fixed field; an overlong value is cut at a
  // character boundary, with a message.
  void Text(const char* entry, const std::string& defaultValue, char* field, size_t fieldSize);
  template <size_t N>
  void Text(const char* entry, const std::string& defaultValue, char (&field)[N]) {
    Text(entry, defaultValue, field, N);
  }

  // Adds a message (when messages were given).
  void Report(const std::string& message);
  const char* Section() const { return section_.c_str(); }

 private:
  // The registry type of the value, or REG_NONE when it is missing.
  DWORD TypeOf(const char* entry) const;
  std::string section_;
  Messages* messages_;
  HKEY key_ = nullptr;  // read only; null when the section does not exist
};

}  // namespace kelsettings
