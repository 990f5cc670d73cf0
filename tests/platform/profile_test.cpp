// platform/profile: the framework's profile functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path/path.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "tests/platform/sandbox.h"

namespace {

// Each test starts from a reset store that loads from its own config folder, with the registry key
// and profile name set. TearDown clears both names, so the next test starts without them.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelprofile::ResetForTests();
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
    kelprofile::SetRegistryKey("Tovel");
    kelprofile::SetProfileName("WinKel32");
  }
  void TearDown() override {
    kelprofile::ResetForTests();
    kelprofile::SetRegistryKey(nullptr);
    kelprofile::SetProfileName(nullptr);
  }
  // The store's text file sits under the app folder inside this test's config folder.
  std::string StoreFile() const { return config_.path() + "/Tovel/registry.txt"; }
  kt::TempDir config_;
};

}  // namespace

// Missing entries give the default, or "" when there is none. Section and entry names match in any
// case. Quotes, backslashes and non-ASCII text come back unchanged. An int written as -1 is
// returned as a UINT, so the cast to int gives -1 again. A value stored with the other type gives
// the default.
TEST_F(ProfileTest, IntsAndStringsWithDefaults) {
  EXPECT_EQ(int(kelprofile::GetProfileInt("Settings", "MaxDrives", -1)), -1);
  EXPECT_EQ(kelprofile::GetProfileString("Settings", "Wavefile", "Track"), "Track");
  EXPECT_EQ(kelprofile::GetProfileString("Settings", "Wavefile"), "");
  EXPECT_TRUE(kelprofile::WriteProfileInt("Settings", "MaxDrives", 2));
  EXPECT_TRUE(kelprofile::WriteProfileInt("Settings", "UseCDDB", -1));
  EXPECT_TRUE(kelprofile::WriteProfileString("Settings", "Wavefile", "Spur \"1\" \\ ä"));
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "MaxDrives", -1), 2u);
  EXPECT_EQ(int(kelprofile::GetProfileInt("settings", "usecddb", 0)), -1);
  EXPECT_EQ(kelprofile::GetProfileString("SETTINGS", "wavefile", "Track"), "Spur \"1\" \\ ä");
  // Type mismatch: the default, as MFC's GetProfileInt does for a string.
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "Wavefile", 7), 7u);
  EXPECT_EQ(kelprofile::GetProfileString("Settings", "MaxDrives", "dflt"), "dflt");

  // The values live under HKCU\Software\Tovel\WinKel32\Settings.
  HKEY k;
  // The profile functions store under HKCU\Software, then the registry key, the profile name and
  // the section, so the plain Reg* calls can read the same DWORD.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tovel\\WinKel32\\Settings", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "MaxDrives", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  RegCloseKey(k);
}

// Sixty writes leave no file until Flush. After the flush, the file holds the section and F59 as
// dword 0000003b, which is 59 in hex. After a reset, F42 is loaded back from the file.
TEST_F(ProfileTest, ManyWritesOneFileWrite) {
  for (int i = 0; i < 60; ++i) kelprofile::WriteProfileInt("Settings", ("F" + std::to_string(i)).c_str(), i);
  EXPECT_FALSE(kelpath::Exists(StoreFile())) << "profile writes wait for a flush";
  EXPECT_TRUE(kelprofile::Flush());
  std::string text = kt::ReadFile(StoreFile());
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tovel\\WinKel32\\Settings]"), std::string::npos);
  EXPECT_NE(text.find("\"F59\"=dword:0000003b"), std::string::npos);
  kelprofile::ResetForTests();
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "F42", 0), 42u);
}

// A null value deletes one entry and fails when the entry is already gone. A null entry deletes
// the whole section, including its subkey "Info\\Sub", so the section's key can no longer be
// opened.
TEST_F(ProfileTest, NullEntryDeletesSectionNullValueDeletesEntry) {
  kelprofile::WriteProfileString("Info", "Category0", "rock");
  kelprofile::WriteProfileString("Info", "Category1", "jazz");
  kelprofile::WriteProfileString("Info\\Sub", "x", "y");
  EXPECT_TRUE(kelprofile::WriteProfileString("Info", "Category0", nullptr));
  EXPECT_EQ(kelprofile::GetProfileString("Info", "Category0", "gone"), "gone");
  EXPECT_EQ(kelprofile::GetProfileString("Info", "Category1"), "jazz");
  EXPECT_FALSE(kelprofile::WriteProfileString("Info", "Category0", nullptr));  // nothing left to delete
  EXPECT_TRUE(kelprofile::WriteProfileString("Info", nullptr, nullptr));
  EXPECT_EQ(kelprofile::GetProfileString("Info", "Category1", "gone"), "gone");
  EXPECT_EQ(kelprofile::GetProfileString("Info\\Sub", "x", "gone"), "gone");
  HKEY k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tovel\\WinKel32\\Info", 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);
}

// One form of GetProfileBinary returns a buffer from new[], which the caller frees with delete[],
// together with its length. The other fills a vector. Asking for a DWORD value as binary fails and
// leaves out as nullptr.
TEST_F(ProfileTest, Binary) {
  const BYTE data[] = {1, 2, 3, 0, 255};
  EXPECT_TRUE(kelprofile::WriteProfileBinary("Layout", "Placement", data, sizeof data));
  BYTE* out = nullptr;
  UINT n = 0;
  ASSERT_TRUE(kelprofile::GetProfileBinary("Layout", "Placement", &out, &n));
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(out[4], 255);
  delete[] out;
  std::vector<uint8_t> v;
  EXPECT_TRUE(kelprofile::GetProfileBinary("Layout", "Placement", &v));
  EXPECT_EQ(v, std::vector<uint8_t>(data, data + 5));
  kelprofile::WriteProfileInt("Layout", "Int", 1);
  EXPECT_FALSE(kelprofile::GetProfileBinary("Layout", "Int", &out, &n));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(kelprofile::GetProfileBinary("Layout", "Missing", &v));
}

// GetAppRegistryKey gives a handle that the caller closes. A value set through it reaches the file
// when that handle is closed. GetSectionKey also returns a handle that the caller closes.
TEST_F(ProfileTest, AppAndSectionKeys) {
  HKEY app = kelprofile::GetAppRegistryKey();
  ASSERT_NE(app, nullptr);
  DWORD v = 5;
  EXPECT_EQ(RegSetValueExA(app, "AtApp", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(app);  // written through: flushed
  EXPECT_NE(kt::ReadFile(StoreFile()).find("\"AtApp\"=dword:00000005"), std::string::npos);
  HKEY sec = kelprofile::GetSectionKey("Settings");
  ASSERT_NE(sec, nullptr);
  RegCloseKey(sec);
}

// With no registry key set, writes fail, reads give their defaults, and no app key is handed out.
TEST_F(ProfileTest, WithoutRegistryKeyNothingIsStored) {
  kelprofile::SetRegistryKey(nullptr);
  EXPECT_FALSE(kelprofile::WriteProfileInt("Settings", "x", 1));
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "x", 9), 9u);
  EXPECT_EQ(kelprofile::GetAppRegistryKey(), nullptr);
}
