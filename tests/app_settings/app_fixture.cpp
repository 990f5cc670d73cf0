#include "tests/app_settings/app_fixture.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The tests never reach the desktop's secret service: the session bus is one
// that does not exist (the secret-service test starts a bus of its own in a
// child process, which sets KEL_SECRET_CHILD).
const bool kNoDesktopBus = [] {
  if (!std::getenv("KEL_SECRET_CHILD")) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kel-test-no-bus", 1);
    unsetenv("DISPLAY");
  }
  return true;
}();

}  // namespace

namespace kat {

void StoreTest::SetUp() {
  kelprofile::ResetForTests();
  kt::SetEnv("XDG_CONFIG_HOME", config_.path());
  kelsettings::UseProgramProfile();
  kelos::SetTotalPhysOverride(uint64_t(256) << 20);
  kelos::SetThreadLocaleOverride(0x0407);
}

void StoreTest::TearDown() {
  kelprofile::ResetForTests();
  kelprofile::SetRegistryKey(nullptr);
  kelprofile::SetProfileName(nullptr);
  kelos::SetTotalPhysOverride(0);
  kelos::SetThreadLocaleOverride(0);
}

void StoreTest::Restart() {
  ASSERT_TRUE(kelprofile::Flush());
  kelprofile::ResetForTests();
}

void StoreTest::WriteStoreFile(const std::string& text) {
  kelprofile::ResetForTests();
  mkdir(StoreFolder().c_str(), 0700);
  kt::WriteFile(StoreFile(), text);
}

void StoreTest::WriteSettingsSection(const std::string& lines) {
  WriteStoreFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tovel\\WinKel32\\Settings]\n" + lines);
}

TSettings StoreTest::LoadAll(kelsettings::Messages* messages) {
  TSettings s;
  kelsettings::ClearSettings(s);
  kelsettings::LoadLanguage(s);
  kelsettings::LoadSettings(s, messages);
  kelsettings::LoadOutputFolders(s, messages);
  return s;
}

bool HasMessage(const kelsettings::Messages& messages, std::initializer_list<const char*> words) {
  for (const auto& m : messages) {
    bool all = true;
    for (const char* w : words) all = all && m.find(w) != std::string::npos;
    if (all) return true;
  }
  return false;
}

}  // namespace kat
