// The proxy password outside the record: never stored in clear.
//
// Where the desktop's secret service (libsecret) answers, the password is
// kept there; the store then holds an empty "ProxyPassword" and
// "ProxyPasswordInKeyring" = 1. Without an answering service the store holds
// ScramblePassword of it in "ProxyPassword" (the store file is mode 0600)
// and "ProxyPasswordInKeyring" = 0. On loading, a non-empty "ProxyPassword"
// is always taken (it is the newer one: every save through the service
// empties it), so stores written by runs without a service, or before the
// service was used, keep working; the next save with a service moves the
// password there.
#pragma once
#include <string>

#include "settings/profilereader.h"
#include "settings/settings.h"

namespace kelsettings {

// The program's reversible scrambler: the text reversed character by
// character (UTF-8 sequences stay whole), letters and digits exchanged by a
// fixed substitution that is its own inverse. Output is at most 259 bytes.
void ScramblePassword(const char* input, char output[kSettingsTextField]);

// One secret kept by the desktop.
class CSecretStore {
 public:
  enum class Result { Done, NotFound, NoService };
  virtual ~CSecretStore() = default;
  virtual Result Store(const std::string& secret) = 0;
  virtual Result Lookup(std::string* secret) = 0;
  virtual Result Clear() = 0;
};

// The desktop's secret service through libsecret.
CSecretStore& DesktopSecretStore();
// Replaces the secret store (null: the desktop's again).
void SetSecretStoreForTests(CSecretStore* store);

// Fills s.ProxyPassword from the store of section "Settings" (and the
// secret service).
void LoadProxyPassword(TSettings& s, Messages* messages = nullptr);
// Writes the password (see above).
void SaveProxyPassword(const TSettings& s);

// Overwrites a text's bytes before it is freed.
void WipeText(std::string& text);

}  // namespace kelsettings
