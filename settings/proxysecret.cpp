#include "settings/proxysecret.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "settings/settingsstore.h"
#include "platform/profile/profile.h"

namespace kelsettings {

namespace {

constexpr char kPasswordValue[] = "ProxyPassword";
constexpr char kInKeyringValue[] = "ProxyPasswordInKeyring";
// Its values: the password is in the store (or there is none), it is in the
// desktop's keyring, or it was emptied while the keyring did not answer, so
// that a copy may still be there to remove.
constexpr int kNotInKeyring = 0, kInKeyring = 1, kRemovalPending = 2;

// Pairs of the substitution; each character is exchanged with its partner.
constexpr char kLetterPairs[] = "qwertyuiopasdfghjklzxcvbnm";
constexpr char kDigitPairs[] = "0518273946";

char Substitute(char c) {
  auto swap = [](const char* pairs, char x) {
    const char* p = std::strchr(pairs, x);
    size_t i = size_t(p - pairs);
    return pairs[i ^ 1];
  };
  if (c >= 'a' && c <= 'z') return swap(kLetterPairs, c);
  if (c >= 'A' && c <= 'Z') return char(swap(kLetterPairs, char(c - 'A' + 'a')) - 'a' + 'A');
  if (c >= '0' && c <= '9') return swap(kDigitPairs, c);
  return c;
}

// The length of the UTF-8 sequence at text[i], or 1 for a byte that does not
// start a complete sequence.
size_t SequenceLength(const unsigned char* text, size_t i, size_t n) {
  unsigned char b = text[i];
  size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (i + len > n) return 1;
  for (size_t k = 1; k < len; ++k)
    if ((text[i + k] & 0xC0) != 0x80) return 1;
  return len;
}

// libsecret (and GIO beneath it) is loaded by its soname when a secret is
// first stored, looked up or cleared; a run that never touches the proxy
// password does not load it. Without the library there is no secret
// service: the password stays in the store, scrambled.
constexpr const char kSecretLibrary[] = "libsecret-1.so.0";

struct SecretApi {
  decltype(&::secret_password_store_sync) store = nullptr;
  decltype(&::secret_password_lookup_sync) lookup = nullptr;
  decltype(&::secret_password_clear_sync) clear = nullptr;
  decltype(&::secret_password_free) password_free = nullptr;
  decltype(&::g_error_free) error_free = nullptr;  // GLib's, found through libsecret's dependencies
};

// Null when the library or one of its functions cannot be found (said once
// on standard error).
const SecretApi* Libsecret() {
  static std::once_flag once;
  static const SecretApi* api = nullptr;
  std::call_once(once, [] {
    std::string why;
    if (void* h = dlopen(kSecretLibrary, RTLD_NOW | RTLD_LOCAL)) {
      auto* a = new SecretApi;
      const char* missing = nullptr;
      auto find = [&](auto& slot, const char* name) {
        void* f = dlsym(h, name);
        if (!f && !missing) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(f);
      };
      find(a->store, "secret_password_store_sync");
      find(a->lookup, "secret_password_lookup_sync");
      find(a->clear, "secret_password_clear_sync");
      find(a->password_free, "secret_password_free");
      find(a->error_free, "g_error_free");
      if (!missing) {
        api = a;
        return;
      }
      delete a;
      why = std::string("it does not have the function ") + missing;
    } else {
      const char* e = dlerror();
      why = e ? e : "not found";
    }
    std::fprintf(stderr, "%s could not be loaded (%s): the proxy password is kept in the settings store\n",
                 kSecretLibrary, why.c_str());
  });
  return api;
}

class LibSecretStore final : public CSecretStore {
 public:
  Result Store(const std::string& secret) override {
    const SecretApi* api = Libsecret();
    if (!api) return Result::NoService;
    GError* error = nullptr;
    gboolean ok = api->store(Schema(), SECRET_COLLECTION_DEFAULT, "WinKel32 proxy password",
                                             secret.c_str(), nullptr, &error, "application", "WinKel32",
                                             "setting", "ProxyPassword", nullptr);
    if (error) api->error_free(error);
    return ok ? Result::Done : Result::NoService;
  }
  Result Lookup(std::string* secret) override {
    const SecretApi* api = Libsecret();
    if (!api) return Result::NoService;
    GError* error = nullptr;
    gchar* found = api->lookup(Schema(), nullptr, &error, "application", "WinKel32", "setting",
                                               "ProxyPassword", nullptr);
    if (error) {
      api->error_free(error);
      return Result::NoService;
    }
    if (!found) return Result::NotFound;
    *secret = found;
    api->password_free(found);  // wipes the copy
    return Result::Done;
  }
  Result Clear() override {
    const SecretApi* api = Libsecret();
    if (!api) return Result::NoService;
    GError* error = nullptr;
    gboolean removed = api->clear(Schema(), nullptr, &error, "application", "WinKel32",
                                                  "setting", "ProxyPassword", nullptr);
    if (error) {
      api->error_free(error);
      return Result::NoService;
    }
    return removed ? Result::Done : Result::NotFound;
  }

 private:
  static const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
      SecretSchema s{};
      s.name = "org.tovel.WinKel32.ProxyPassword";
      s.flags = SECRET_SCHEMA_NONE;
      s.attributes[0].name = "application";
      s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
      s.attributes[1].name = "setting";
      s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
      return s;
    }();
    return &schema;
  }
};

CSecretStore* g_testStore = nullptr;

CSecretStore& Secrets() { return g_testStore ? *g_testStore : DesktopSecretStore(); }

}  // namespace

void WipeText(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

void ScramblePassword(const char* input, char output[kSettingsTextField]) {
  // A copy first: input may be an unterminated field, or output itself.
  unsigned char in[kSettingsTextField];
  const std::string_view text(input ? input : "", input ? strnlen(input, kSettingsTextField) : 0);
  const size_t n = FitUtf8(text, kSettingsTextField);
  std::memcpy(in, text.data(), n);
  // Characters from the end: split forward, copy each to its mirrored place.
  for (size_t i = 0; i < n;) {
    const size_t len = SequenceLength(in, i, n);
    std::memcpy(output + (n - i - len), in + i, len);
    i += len;
  }
  for (size_t k = 0; k < n; ++k) output[k] = Substitute(output[k]);
  output[n] = '\0';
  std::memset(in, 0, sizeof in);
}

CSecretStore& DesktopSecretStore() {
  static LibSecretStore store;
  return store;
}

void SetSecretStoreForTests(CSecretStore* store) { g_testStore = store; }

void LoadProxyPassword(TSettings& s, Messages* messages) {
  ProfileReader r(kSettingsSection, messages);
  char stored[kSettingsTextField];
  r.Text(kPasswordValue, "", stored);
  const int inKeyring = r.Int(kInKeyringValue, 0);
  s.ProxyPassword[0] = '\0';
  if (stored[0]) {
    ScramblePassword(stored, s.ProxyPassword);
  } else if (inKeyring == kInKeyring) {
    std::string secret;
    switch (Secrets().Lookup(&secret)) {
      case CSecretStore::Result::Done:
        if (!CopyTextField(s.ProxyPassword, secret))
          r.Report("The proxy password in the desktop's keyring is longer than 259 bytes; it was cut.");
        break;
      case CSecretStore::Result::NotFound:
        r.Report("The proxy password is no longer in the desktop's keyring; enter it again in the proxy settings.");
        break;
      case CSecretStore::Result::NoService:
        r.Report("The desktop's secret service does not answer, so the proxy password kept there cannot be read; "
                 "proxy authentication has no password until the service answers again.");
        break;
    }
    WipeText(secret);
  }
  std::memset(stored, 0, sizeof stored);
}

void SaveProxyPassword(const TSettings& s) {
  const std::string_view plain = FieldText(s.ProxyPassword);
  if (plain.empty()) {
    // The keyring is asked only when a password of ours may be there: a
    // store without one and without a pending removal leaves the secret
    // service (and the load of its library) out, as at every exit of a
    // user who has no proxy password.
    if (kelprofile::GetProfileString(kSettingsSection, kPasswordValue, "").empty() &&
        int(kelprofile::GetProfileInt(kSettingsSection, kInKeyringValue, kNotInKeyring)) == kNotInKeyring) {
      kelprofile::WriteProfileString(kSettingsSection, kPasswordValue, "");
      kelprofile::WriteProfileInt(kSettingsSection, kInKeyringValue, kNotInKeyring);
      return;
    }
    const bool removed = Secrets().Clear() != CSecretStore::Result::NoService;
    kelprofile::WriteProfileString(kSettingsSection, kPasswordValue, "");
    kelprofile::WriteProfileInt(kSettingsSection, kInKeyringValue, removed ? kNotInKeyring : kRemovalPending);
    return;
  }
  std::string secret(plain);
  const bool kept = Secrets().Store(secret) == CSecretStore::Result::Done;
  WipeText(secret);
  if (kept) {
    kelprofile::WriteProfileString(kSettingsSection, kPasswordValue, "");
    kelprofile::WriteProfileInt(kSettingsSection, kInKeyringValue, kInKeyring);
    return;
  }
  char scrambled[kSettingsTextField];
  ScramblePassword(s.ProxyPassword, scrambled);
  kelprofile::WriteProfileString(kSettingsSection, kPasswordValue, scrambled);
  kelprofile::WriteProfileInt(kSettingsSection, kInKeyringValue, kNotInKeyring);
  std::memset(scrambled, 0, sizeof scrambled);
}

}  // namespace kelsettings
