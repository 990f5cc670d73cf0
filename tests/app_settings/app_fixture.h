// The settings tests' fixture: a private profile store per test (under the
// process sandbox of tests/platform/sandbox.h), the program's profile key,
// and a fixed amount of physical memory.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "settings/settingsstore.h"
#include "platform/os/kelos.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "tests/platform/sandbox.h"

namespace kat {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string StoreFolder() const { return config_.path() + "/Tovel"; }
  std::string StoreFile() const { return StoreFolder() + "/registry.txt"; }
  std::string StoreText() const { return kt::ReadFile(StoreFile()); }
  // A new run: the store written to its file and read again from it.
  void Restart();
  // Writes the store file as an earlier run (or a damaged one) left it;
  // settingsLines go below [HKEY_CURRENT_USER\Software\Tovel\WinKel32\Settings].
  void WriteStoreFile(const std::string& text);
  void WriteSettingsSection(const std::string& settingsLines);
  // The record after a whole start-up load.
  TSettings LoadAll(kelsettings::Messages* messages = nullptr);

  kt::TempDir config_;
};

// True when some message contains every one of the words.
bool HasMessage(const kelsettings::Messages& messages, std::initializer_list<const char*> words);

}  // namespace kat
