// Shared helpers of the freedb tests: the settings of a lookup against the
// test CDDB server, reply files, and a private profile store.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "settings/settingsstore.h"
#include "discinfo/freedbrequest.h"
#include "platform/path/path.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "tests/platform/sandbox.h"

namespace kft {

// Settings of a lookup at 127.0.0.1:port, direct, e-mail tester@example.org,
// product version 1.5.2.0.
inline TSettings ServerSettings(uint16_t port) {
  TSettings s;
  kelsettings::ClearSettings(s);
  kelsettings::CopyTextField(s.DefaultCDDBServer, "127.0.0.1");
  s.DefaultCDDBPort = port;
  kelsettings::CopyTextField(s.CDDBPath, "/~cddb/cddb.cgi");
  kelsettings::CopyTextField(s.CDDBEmail, "tester@example.org");
  kelsettings::CopyTextField(s.Wavefile, "Track");
  s.UseHTTPProxy = 1;
  s.CDDBBatchMode = 1;
  s.VersionInfoMS = 0x00010005;
  s.VersionInfoLS = 0x00020000;
  return s;
}

// A reply file holding bytes, in a folder that goes with the object.
class ReplyFiles {
 public:
  std::string Write(const std::string& bytes) {
    const std::string path = dir_ / ("reply" + std::to_string(++n_) + ".txt");
    kt::WriteFile(path, bytes);
    return path;
  }

 private:
  kt::TempDir dir_;
  int n_ = 0;
};

// A private profile store (section "Info" of the lists) for each test.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelprofile::ResetForTests();
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
    kelsettings::UseProgramProfile();
  }
  void TearDown() override {
    kelprofile::ResetForTests();
    kelprofile::SetRegistryKey(nullptr);
    kelprofile::SetProfileName(nullptr);
  }
  kt::TempDir config_;
};

// Files of the temporary folder whose names begin with "kel".
inline std::vector<std::string> KelTempFiles() {
  std::vector<std::string> out;
  for (const std::string& f : kt::ListDir(kelpath::TempFolder()))
    if (f.compare(0, 3, "kel") == 0) out.push_back(f);
  return out;
}

}  // namespace kft
