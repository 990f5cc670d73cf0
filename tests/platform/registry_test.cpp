// platform/profile: the Reg* calls and the store's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "platform/profile/registry.h"
#include "tests/platform/sandbox.h"

namespace {

// Each test gets its own config folder and a freshly loaded store.
class RegistryTest : public ::testing::Test {
 protected:
  // The store is reset before XDG_CONFIG_HOME is changed, so its next load reads this test's own
  // config folder.
  void SetUp() override {
    kelprofile::ResetForTests();
    kt::SetEnv("XDG_CONFIG_HOME", config_.path());
  }
  void TearDown() override { kelprofile::ResetForTests(); }
  std::string StoreFile() const { return config_.path() + "/Tovel/registry.txt"; }
  std::string Folder() const { return config_.path() + "/Tovel"; }

  // A failed create is recorded as a test failure, and the test carries on with whatever handle
  // the call left.
  HKEY Create(const char* path, HKEY root = HKEY_CURRENT_USER) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
  // The size includes the terminator, because REG_SZ data is counted with it.
  void SetString(HKEY k, const char* name, const std::string& v) {
    EXPECT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             DWORD(v.size() + 1)),
              ERROR_SUCCESS);
  }
  void SetDword(HKEY k, const char* name, DWORD v) {
    EXPECT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  }
  // The returned size counts the stored terminator, so one byte is dropped; a size of 0 gives "".
  std::string GetString(HKEY k, const char* name) {
    char buf[1024];
    DWORD size = sizeof buf, type = 0;
    EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    return std::string(buf, size ? size - 1 : 0);
  }
  // The type check catches a value that was stored as a string or as binary.
  DWORD GetDword(HKEY k, const char* name) {
    DWORD v = 0, size = 4, type = 0;
    EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    return v;
  }

  kt::TempDir config_;
};

// The string holds each character that the text file must escape, plus multibyte UTF-8 that is
// written as it is.
const std::string kAwkward = "quote \" backslash \\ newline \n cr \r tab \t bell \x07 UTF-8 äöü €";

}  // namespace

// Every value type is written, and closing the key writes the file. The text then must show a
// REGEDIT4 header, dwords as eight lowercase hex digits (42 becomes 0000002a), binary as
// comma-separated lowercase hex, type 7 as hex(7), the default value as @, and strings with
// C-style escapes.
TEST_F(RegistryTest, RoundTripOfAllTypesThroughTheFile) {
  HKEY k = Create("Software\\Tovel\\WinKel32\\Settings");
  SetString(k, "Awkward", kAwkward);
  SetString(k, "Empty", "");
  SetString(k, "Na\"me\\with=odd", "x");
  SetDword(k, "Answer", 42);
  SetDword(k, "Minus", DWORD(-1));
  const BYTE bin[] = {0x00, 0x01, 0xFF, 0x7F};
  ASSERT_EQ(RegSetValueExA(k, "Bin", 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "NoBytes", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  const BYTE multi[] = {'a', 0, 'b', 0, 0};
  // Type 7 is REG_MULTI_SZ: each string ends with a NUL, and one more NUL ends the list, which
  // gives five bytes here.
  ASSERT_EQ(RegSetValueExA(k, "Multi", 0, 7, multi, sizeof multi), ERROR_SUCCESS);
  // A null name sets the key's default value, which is written as @ and read back under the empty
  // name.
  SetString(k, nullptr, "the default");
  ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);

  std::string text = kt::ReadFile(StoreFile());
  EXPECT_EQ(text.substr(0, 9), "REGEDIT4\n");
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tovel\\WinKel32\\Settings]\n"), std::string::npos);
  EXPECT_NE(text.find("\"Answer\"=dword:0000002a\n"), std::string::npos);
  EXPECT_NE(text.find("\"Bin\"=hex:00,01,ff,7f\n"), std::string::npos);
  EXPECT_NE(text.find("\"Multi\"=hex(7):61,00,62,00,00\n"), std::string::npos);
  EXPECT_NE(text.find("@=\"the default\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"Awkward\"=\"quote \\\" backslash \\\\ newline \\n cr \\r tab \\t bell \\x07 UTF-8 äöü €\"\n"),
            std::string::npos)
      << text;

  // The reset drops the store from memory, so every read below comes from the file just written.
  kelprofile::ResetForTests();  // read it back from the file
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tovel\\WinKel32\\Settings", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(k, "Awkward"), kAwkward);
  EXPECT_EQ(GetString(k, "Empty"), "");
  EXPECT_EQ(GetString(k, "Na\"me\\with=odd"), "x");
  EXPECT_EQ(GetString(k, ""), "the default");
  EXPECT_EQ(GetDword(k, "Answer"), 42u);
  // DWORD(-1) comes back as 0xFFFFFFFF, its eight hex digits in the file.
  EXPECT_EQ(GetDword(k, "Minus"), 0xFFFFFFFFu);
  BYTE out[8];
  DWORD size = sizeof out, type = 0;
  ASSERT_EQ(RegQueryValueExA(k, "Bin", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(out, bin, 4), 0);
  size = sizeof out;
  // A binary value with no bytes is kept and reads back with size 0.
  ASSERT_EQ(RegQueryValueExA(k, "NoBytes", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  size = sizeof out;
  ASSERT_EQ(RegQueryValueExA(k, "Multi", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(size, 5u);
  RegCloseKey(k);
  // An empty load message means the file loaded without complaint.
  EXPECT_EQ(kelprofile::LastLoadMessage(), "");
}

TEST_F(RegistryTest, InvalidUtf8IsEscapedReversibly) {
  // Bytes that are not valid UTF-8 are written as lowercase \x escapes and read back as the same
  // bytes.
  HKEY k = Create("Software\\T");
  std::string bytes = "bad \xC3 \xFF end";
  SetString(k, "Latin1", bytes);
  RegCloseKey(k);
  std::string text = kt::ReadFile(StoreFile());
  EXPECT_NE(text.find("\"Latin1\"=\"bad \\xc3 \\xff end\""), std::string::npos) << text;
  kelprofile::ResetForTests();
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetString(k, "Latin1"), bytes);
  RegCloseKey(k);
}

// Reopening the key with a different case reports REG_OPENED_EXISTING_KEY. Writing "MAXDRIVES"
// replaces the value without adding one, and enumeration still gives the first spelling,
// "MaxDrives", with its length of 9 and no terminator. Subkeys also enumerate in their stored
// spelling.
TEST_F(RegistryTest, KeysAndNamesIgnoreCase) {
  HKEY k = Create("Software\\Tovel\\WinKel32\\Settings");
  SetDword(k, "MaxDrives", 3);
  RegCloseKey(k);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\tovel\\winkel32\\SETTINGS", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(GetDword(k, "maxdrives"), 3u);
  SetDword(k, "MAXDRIVES", 4);  // replaces, keeps the first spelling
  char name[64];
  DWORD nameSize = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "MaxDrives");
  EXPECT_EQ(nameSize, 9u);
  nameSize = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(k);
  HKEY parent;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\TOVEL", 0, KEY_READ, &parent), ERROR_SUCCESS);
  nameSize = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "WinKel32");
  RegCloseKey(parent);
}

// The names of a key's values in their order (RegEnumValueA).
std::vector<std::string> ValueNames(HKEY k) {
  // Enumeration goes up from index 0 until the first result that is not success, normally
  // ERROR_NO_MORE_ITEMS. The size returned is the name's length without the terminator, so it
  // builds the string directly.
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    if (RegEnumValueA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

// Values keep the order in which they were made through overwrites in
// another case, deletes and new values, and are found in any case, also
// after the file was written and read again.
TEST_F(RegistryTest, ValuesKeepTheirOrderAndAreFoundInAnyCase) {
  // Expected result: Server0 and server2 are gone. SERVER5 overwrote Server5 in place, keeping the
  // old spelling. sErVeR2, made again after its delete, goes to the end in its new spelling.
  HKEY k = Create("Software\\Tovel\\WinKel32\\Info");
  for (int i = 0; i < 8; ++i) SetDword(k, ("Server" + std::to_string(i)).c_str(), DWORD(i));
  SetDword(k, "SERVER5", 50);                              // an overwrite keeps place and spelling
  EXPECT_EQ(RegDeleteValueA(k, "server2"), ERROR_SUCCESS);  // a delete in the middle
  EXPECT_EQ(RegDeleteValueA(k, "Server0"), ERROR_SUCCESS);  // and at the front
  EXPECT_EQ(RegDeleteValueA(k, "Server0"), ERROR_FILE_NOT_FOUND);
  SetDword(k, "sErVeR2", 22);  // made again: at the end, in its new spelling
  SetDword(k, "Server7", 70);
  const std::vector<std::string> order = {"Server1", "Server3", "Server4", "Server5", "Server6", "Server7", "sErVeR2"};
  const std::vector<std::pair<const char*, DWORD>> values = {
      {"SERVER1", 1}, {"server3", 3}, {"Server4", 4}, {"server5", 50}, {"SERVER6", 6}, {"server7", 70}, {"Server2", 22}};
  auto check = [&](HKEY key) {
    EXPECT_EQ(ValueNames(key), order);
    for (const auto& [name, value] : values) EXPECT_EQ(GetDword(key, name), value) << name;
    DWORD v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "server0", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_FILE_NOT_FOUND);
  };
  check(k);
  RegCloseKey(k);
  // The checks run again after a reset, to show that the order and spellings survive the file.
  kelprofile::ResetForTests();
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\tovel\\winkel32\\info", 0, KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  check(k);
  // Every value deleted in turn from the front: the rest are still found.
  for (size_t i = 0; i < values.size(); ++i) {
    // After each delete, every later value is looked up again, so no removal disturbs the values
    // behind it; at the end no values remain.
    EXPECT_EQ(RegDeleteValueA(k, values[i].first), ERROR_SUCCESS);
    for (size_t j = i + 1; j < values.size(); ++j) EXPECT_EQ(GetDword(k, values[j].first), values[j].second);
  }
  EXPECT_TRUE(ValueNames(k).empty());
  RegCloseKey(k);
}

// A file that names a value twice in different spellings holds it once, at
// its first place, with the later data; the big server list (a fuzz seed)
// loads whole.
TEST_F(RegistryTest, FilesWithManyAndRepeatedValues) {
  // The file names A and then a. They load as one value at A's place, with the later data 3.
  // Unlike an overwrite through RegSetValueExA, a repeat in the file also takes the later
  // spelling, so the name becomes "a".
  mkdir(Folder().c_str(), 0700);
  kt::WriteFile(StoreFile(),
                "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tovel]\n\"A\"=dword:00000001\n\"B\"=dword:00000002\n"
                "\"a\"=dword:00000003\n\"C\"=dword:00000004\n");
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tovel", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"a", "B", "C"}));
  EXPECT_EQ(GetDword(k, "A"), 3u);
  EXPECT_EQ(GetDword(k, "c"), 4u);
  RegCloseKey(k);

  kelprofile::ResetForTests();
  // The seed holds a count value and then three values for each server, so ServerName of server i
  // is at index 1 + 3i. Odd servers use port 8880 and even ones port 80.
  kt::WriteFile(StoreFile(), kt::ReadFile(std::string(KEL_STORE_SEEDS) + "/servers-4096.txt"));
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tovel\\WinKel32\\Info", 0, KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, "CDDBServerCount"), 4096u);
  const std::vector<std::string> names = ValueNames(k);
  ASSERT_EQ(names.size(), 1u + 3 * 4096);
  for (int i = 0; i < 4096; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(names[1 + 3 * i], "ServerName" + n);
    ASSERT_EQ(GetString(k, ("servername" + n).c_str()), "s" + n + ".freedb.example");
    ASSERT_EQ(GetDword(k, ("CDDBPORT" + n).c_str()), i % 2 ? 8880u : 80u);
  }
  // Written back in the same order.
  SetDword(k, "CDDBServerCount", 4096);
  // The count is set to the value it already has, and port 0 goes from 80 to 81, which is hex 50
  // to 51. After Flush the file must equal the seed with only that line changed, so loading and
  // saving keep the order and the text exactly.
  SetDword(k, "CDDBPort0", 81);
  RegCloseKey(k);
  ASSERT_TRUE(kelprofile::Flush());
  std::string expected = kt::ReadFile(std::string(KEL_STORE_SEEDS) + "/servers-4096.txt");
  const std::string port = "\"CDDBPort0\"=dword:00000050";
  expected.replace(expected.find(port), port.size(), "\"CDDBPort0\"=dword:00000051");
  EXPECT_EQ(kt::ReadFile(StoreFile()), expected);
}

TEST_F(RegistryTest, WindowsErrorsAndSizes) {
  HKEY k;
  // A failed open also sets the returned handle to null.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ahead\\Shared", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  k = Create("Software\\Sizes");
  char buf[8];
  DWORD size = sizeof buf, type = 0;
  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_FILE_NOT_FOUND);
  SetString(k, "Long", "0123456789");
  // A null buffer with size 0 asks for the size needed: 11, which is ten digits plus the
  // terminator. An 8-byte buffer gets ERROR_MORE_DATA and is still told 11.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "Long", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 11u);  // with the terminator
  EXPECT_EQ(type, DWORD(REG_SZ));
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(k, "Long", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  // A string set without its terminator is stored with one.
  ASSERT_EQ(RegSetValueExA(k, "NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
  size = 0;
  RegQueryValueExA(k, "NoNul", nullptr, nullptr, nullptr, &size);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegDeleteValueA(k, "Long"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(k, "Long"), ERROR_FILE_NOT_FOUND);
  // After the close, the handle is invalid for a second close and for any query.
  RegCloseKey(k);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(k, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);

  // Access rights of the handle.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Sizes", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
}

TEST_F(RegistryTest, DeleteKeys) {
  // A key with a subkey cannot be deleted (ERROR_ACCESS_DENIED). The delete matches
  // case-insensitively, and a second delete finds nothing. A handle to a deleted key fails writes
  // with ERROR_KEY_DELETED, but it can still be closed.
  RegCloseKey(Create("Software\\Del\\Child\\Grandchild"));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Child"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Child\\Grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Child"), ERROR_FILE_NOT_FOUND);
  HKEY open = Create("Software\\Del\\Gone");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Gone"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(open, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(open), ERROR_SUCCESS);
}

TEST_F(RegistryTest, FileIsWrittenOnlyOnCloseOrFlush) {
  // Closing a created key writes the file. Fifty writes through a handle that is still open leave
  // the file unchanged. A read-only handle sees those pending values, but closing it writes
  // nothing. Only closing the writing handle saves V49, as 00000031.
  HKEY k = Create("Software\\Flush");
  RegCloseKey(k);  // a created key: written
  ASSERT_TRUE(kelpath::Exists(StoreFile()));
  std::string before = kt::ReadFile(StoreFile());
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Flush", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  for (int i = 0; i < 50; ++i) SetDword(k, ("V" + std::to_string(i)).c_str(), DWORD(i));
  EXPECT_EQ(kt::ReadFile(StoreFile()), before) << "no write before the key is closed";
  HKEY reader;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Flush", 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(reader, "V7"), 7u);
  RegCloseKey(reader);  // read only: no write
  EXPECT_EQ(kt::ReadFile(StoreFile()), before);
  RegCloseKey(k);
  std::string after = kt::ReadFile(StoreFile());
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("\"V49\"=dword:00000031"), std::string::npos);

  // RegFlushKey and kelprofile::Flush write too; writes through a predefined key wait for them.
  SetDword(HKEY_CURRENT_USER, "TopLevel", 1);
  EXPECT_EQ(kt::ReadFile(StoreFile()), after);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_NE(kt::ReadFile(StoreFile()).find("[HKEY_CURRENT_USER]\n\"TopLevel\"=dword:00000001"), std::string::npos);
  SetDword(HKEY_CURRENT_USER, "TopLevel", 2);
  EXPECT_TRUE(kelprofile::Flush());
  EXPECT_NE(kt::ReadFile(StoreFile()).find("\"TopLevel\"=dword:00000002"), std::string::npos);
}

TEST_F(RegistryTest, AtomicReplaceWithMode0600AndNoTemporaryFiles) {
  // After six writes, the store file has mode 0600, its folder has mode 0700, and no temporary
  // copies are left. The unchanged-value check relies on a rewrite producing a new file and so a
  // new inode. An identical inode means that setting n to its current value 4 did not rewrite the
  // file.
  HKEY k = Create("Software\\Atomic");
  SetString(k, "a", "b");
  RegCloseKey(k);
  EXPECT_EQ(kt::FileMode(StoreFile()), 0600u);
  for (int i = 0; i < 5; ++i) {
    k = Create("Software\\Atomic");
    SetDword(k, "n", DWORD(i));
    RegCloseKey(k);
  }
  EXPECT_EQ(kt::ListDir(Folder()), std::vector<std::string>{"registry.txt"});
  EXPECT_EQ(kt::FileMode(StoreFile()), 0600u);
  struct stat st {};
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An unchanged value does not rewrite the file.
  struct stat before {}, after {};
  stat(StoreFile().c_str(), &before);
  k = Create("Software\\Atomic");
  SetDword(k, "n", 4);
  RegCloseKey(k);
  stat(StoreFile().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RegistryTest, DamagedFileIsMovedAsideAndDefaultsAreUsed) {
  mkdir(Folder().c_str(), 0700);
  const std::string damaged =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tovel]\n\"Good\"=dword:00000001\n\"Bad\"=\"a \\q b\"\n";
  kt::WriteFile(StoreFile(), damaged);
  testing::internal::CaptureStderr();
  std::string message = kelprofile::LastLoadMessage();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("damaged"), std::string::npos) << message;
  EXPECT_NE(message.find("line 5"), std::string::npos) << message;
  EXPECT_NE(err.find(message), std::string::npos);
  auto files = kt::ListDir(Folder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("registry.txt.damaged-", 0), 0u) << files[0];
  EXPECT_EQ(kt::ReadFile(Folder() + "/" + files[0]), damaged) << "the original survives";
  HKEY k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tovel", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // Later writes make a fresh store beside the damaged one.
  k = Create("Software\\Tovel");
  SetDword(k, "Fresh", 1);
  RegCloseKey(k);
  EXPECT_EQ(kt::ListDir(Folder()).size(), 2u);
}

// A folder where the settings file belongs: the defaults, no writes, and a
// message that says so.
TEST_F(RegistryTest, AFolderAtTheStoresNameIsNamedAsSuch) {
  // The message must say the path is a folder, not give the raw I/O error text. Later writes leave
  // that folder and its contents untouched.
  mkdir(Folder().c_str(), 0700);
  mkdir(StoreFile().c_str(), 0700);
  kt::WriteFile(StoreFile() + "/inside", "kept");
  testing::internal::CaptureStderr();
  const std::string message = kelprofile::LastLoadMessage();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("'" + StoreFile() + "' cannot be read (it is a folder, not a file)"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("Input/output"), std::string::npos) << message;
  HKEY k = Create("Software\\Tovel");
  SetDword(k, "n", 1);
  RegCloseKey(k);
  kelprofile::ResetForTests();
  EXPECT_EQ(kt::ReadFile(StoreFile() + "/inside"), "kept");
  EXPECT_EQ(kt::ListDir(StoreFile()), std::vector<std::string>{"inside"});
}

TEST_F(RegistryTest, OtherDamage) {
  // The entries cover: a missing header, a value before any section, an unknown root, a non-hex
  // digit, a dword of nine hex digits, an unterminated string, and a \x escape with one digit.
  // Each one gets a fresh store and config folder, must give a load message, and must leave the
  // file renamed. The loop ends by pointing XDG_CONFIG_HOME back at the fixture's folder.
  const char* bad[] = {
      "not a registry\n",
      "REGEDIT4\n\"orphan\"=dword:1\n",
      "REGEDIT4\n[HKEY_NOWHERE\\x]\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"h\"=hex:0g\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"d\"=dword:123456789\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"s\"=\"unterminated\n",
      "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n\"s\"=\"\\x4\"\n",
  };
  for (const char* text : bad) {
    kelprofile::ResetForTests();
    kt::TempDir cfg;
    kt::SetEnv("XDG_CONFIG_HOME", cfg.path());
    mkdir((cfg.path() + "/Tovel").c_str(), 0700);
    kt::WriteFile(cfg.path() + "/Tovel/registry.txt", text);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kelprofile::LastLoadMessage().empty()) << text;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(kt::ListDir(cfg.path() + "/Tovel").empty());
    EXPECT_NE(kt::ListDir(cfg.path() + "/Tovel")[0], "registry.txt") << text;
  }
  kelprofile::ResetForTests();
  kt::SetEnv("XDG_CONFIG_HOME", config_.path());
}

TEST_F(RegistryTest, AcceptsRegeditForms) {
  // The file uses CRLF line ends, a ';' comment, roots other than HKEY_CURRENT_USER, and a hex
  // value that continues past a trailing backslash onto an indented line. Those two lines join
  // into four bytes, 01 to 04.
  mkdir(Folder().c_str(), 0700);
  kt::WriteFile(StoreFile(),
                "REGEDIT4\r\n\r\n; a comment\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ahead\\Shared]\r\n"
                "\"NeroAPI\"=\"/opt/nero\"\r\n\"Long\"=hex:01,02,\\\r\n  03,04\r\n"
                "[HKEY_CLASSES_ROOT\\AudioCD\\Shell]\r\n@=\"play\"\r\n");
  EXPECT_EQ(kelprofile::LastLoadMessage(), "");
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ahead\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetString(k, "NeroAPI"), "/opt/nero");
  BYTE data[8];
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(k, "Long", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data[3], 4);
  RegCloseKey(k);
  // The 16-bit era calls on the default value.
  char verb[260];
  // RegQueryValueA reads a subkey's default value, and its size counts the terminator: "play"
  // gives 5. After the value is set to "", the size is 1. A key with no default value still
  // succeeds, as an empty string of size 1.
  LONG vsize = sizeof verb;
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "AudioCD\\Shell", verb, &vsize), ERROR_SUCCESS);
  EXPECT_STREQ(verb, "play");
  EXPECT_EQ(vsize, 5);
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "AudioCD\\Shell", REG_SZ, "", 1), ERROR_SUCCESS);
  vsize = sizeof verb;
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "AudioCD\\Shell", verb, &vsize), ERROR_SUCCESS);
  EXPECT_STREQ(verb, "");
  EXPECT_EQ(vsize, 1);
  RegCloseKey(Create("NoDefault", HKEY_CLASSES_ROOT));
  vsize = sizeof verb;
  EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "NoDefault", verb, &vsize), ERROR_SUCCESS);
  EXPECT_EQ(vsize, 1);
  ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "AudioCD\\Shell", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "Missing", &k), ERROR_FILE_NOT_FOUND);
}

// Four threads each create, set, read and close their own key fifty times, and each close writes
// the file. After the reset, T3 must load its last value, 49, from the file.
TEST_F(RegistryTest, ManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      std::string path = "Software\\Threads\\T" + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        HKEY k = Create(path.c_str());
        SetDword(k, "i", DWORD(i));
        EXPECT_EQ(GetDword(k, "i"), DWORD(i));
        RegCloseKey(k);
      }
    });
  for (auto& th : threads) th.join();
  kelprofile::ResetForTests();
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Threads\\T3", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, "i"), 49u);
  RegCloseKey(k);
}

TEST_F(RegistryTest, PendingWritesReachTheFileAtExit) {
  // The block runs in a child process that sets a value and exits without closing the key. The
  // file must hold the value afterward, so pending writes are saved when the process exits.
  EXPECT_EXIT(
      {
        HKEY k = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\AtExit", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr);
        DWORD v = 9;
        RegSetValueExA(k, "Pending", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        std::exit(0);  // the key is never closed
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(kt::ReadFile(StoreFile()).find("\"Pending\"=dword:00000009"), std::string::npos);
}

TEST_F(RegistryTest, AForkedChildDoesNotWriteTheParentsStore) {
  // The value is pending and not flushed. The death test's child exits, and the file must still
  // not exist, so the child does not write the parent's pending changes.
  SetDword(HKEY_CURRENT_USER, "ParentOnly", 1);  // loaded and dirty in this process
  EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(kelpath::Exists(StoreFile()));
}

namespace {

// A child process that loads the store, says so, and then runs its part
// each time the parent lets it.
class StoreChild {
 public:
  // The go_ pipe carries bytes from parent to child, and done_ carries them back. The child first
  // sends one byte once it has loaded its store. It then runs part once for each byte read from
  // go_ and answers each run. When every write end of go_ is closed, read returns 0 and the loop
  // stops. The exit code is 1 if any expectation failed in the child.
  explicit StoreChild(std::function<void(int round)> part) {
    if (pipe(go_) != 0 || pipe(done_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(go_[1]);
      close(done_[0]);
      kelprofile::ResetForTests();
      kelprofile::LastLoadMessage();  // loads this process's own copy
      char c = 'l';
      if (write(done_[1], &c, 1) != 1) _exit(2);
      for (int round = 0; read(go_[0], &c, 1) == 1; ++round) {
        part(round);
        if (write(done_[1], &c, 1) != 1) _exit(2);
      }
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(go_[0]);
    close(done_[1]);
  }
  // False means the child's end of done_ closed before it sent a byte.
  bool WaitDone() {
    char c;
    return read(done_[0], &c, 1) == 1;
  }
  void Go() {
    char c = 'g';
    EXPECT_EQ(write(go_[1], &c, 1), 1);
  }
  // Lets the child end; every child must be let go before any is waited
  // for (a later child holds copies of the earlier ones' pipes).
  void LetGo() {
    // -1 marks the end as closed, so a later LetGo or Finish does not close it again.
    if (go_[1] >= 0) close(go_[1]);
    go_[1] = -1;
  }
  // The result is the child's exit code, or 128 plus the signal number if a signal ended it.
  int Finish() {
    LetGo();
    int status = 0;
    waitpid(pid_, &status, 0);
    close(done_[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int go_[2], done_[2];
  pid_t pid_ = -1;
};

// A failed create ends the child with code 3, which Finish then reports.
void SetShared(const std::string& name, DWORD value) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
    _exit(3);
  RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(k);  // a written key: flushed
}

}  // namespace

// Two processes that share the store: a flush reads the file again and adds
// only its own changes, so neither process loses what the other wrote after
// it had loaded its copy.
TEST_F(RegistryTest, TwoProcessesFlushingKeepEachOthersValues) {
  // The file starts with Old and Gone. In round 0, A adds "A" and deletes Gone, and B then adds
  // "B" from a copy loaded before A's changes. In round 1, both write forty values at the same
  // time. Afterwards every value must be present, Gone must stay deleted, and only registry.txt
  // may remain.
  mkdir(Folder().c_str(), 0700);
  kt::WriteFile(StoreFile(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Shared]\n\"Old\"=dword:00000001\n"
                             "\"Gone\"=dword:00000001\n");
  StoreChild a([](int round) {
    if (round == 0) {
      SetShared("A", 1);
      HKEY k = nullptr;
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_ALL_ACCESS, &k);
      RegDeleteValueA(k, "Gone");
      RegCloseKey(k);
    } else {
      for (int i = 0; i < 40; ++i) SetShared("A" + std::to_string(i), DWORD(i));
    }
  });
  StoreChild b([](int round) {
    if (round == 0)
      SetShared("B", 2);  // its copy predates A's value
    else
      for (int i = 0; i < 40; ++i) SetShared("B" + std::to_string(i), DWORD(i));
  });
  // Both children must report that they loaded before either runs, so both copies hold the file as
  // it first was.
  ASSERT_TRUE(a.WaitDone());
  ASSERT_TRUE(b.WaitDone());  // both hold the file as it was at the start
  a.Go();
  ASSERT_TRUE(a.WaitDone());
  b.Go();
  ASSERT_TRUE(b.WaitDone());
  a.Go();  // then both at once
  b.Go();
  ASSERT_TRUE(a.WaitDone());
  ASSERT_TRUE(b.WaitDone());
  a.LetGo();
  b.LetGo();
  EXPECT_EQ(a.Finish(), 0);
  EXPECT_EQ(b.Finish(), 0);

  kelprofile::ResetForTests();
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, "Old"), 1u);
  EXPECT_EQ(GetDword(k, "A"), 1u);
  EXPECT_EQ(GetDword(k, "B"), 2u);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "Gone", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND)
      << "a value that A deleted stays deleted after B's flush";
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(GetDword(k, ("A" + std::to_string(i)).c_str()), DWORD(i)) << i;
    EXPECT_EQ(GetDword(k, ("B" + std::to_string(i)).c_str()), DWORD(i)) << i;
  }
  RegCloseKey(k);
  EXPECT_EQ(kt::ListDir(Folder()), std::vector<std::string>{"registry.txt"});
}

// A flush also lets this process see what another one wrote meanwhile.
TEST_F(RegistryTest, AFlushTakesInTheOtherProcessesValues) {
  // The parent flushes Mine=1 before the child loads. The child writes Theirs and flushes. The
  // parent's next flush reads the file again, so the parent sees Theirs while keeping its own
  // Mine=2.
  SetDword(HKEY_CURRENT_USER, "Mine", 1);
  ASSERT_TRUE(kelprofile::Flush());
  StoreChild other([](int) { SetShared("Theirs", 7); });
  ASSERT_TRUE(other.WaitDone());
  other.Go();
  ASSERT_TRUE(other.WaitDone());
  EXPECT_EQ(other.Finish(), 0);
  SetDword(HKEY_CURRENT_USER, "Mine", 2);
  ASSERT_TRUE(kelprofile::Flush());
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, "Theirs"), 7u);
  RegCloseKey(k);
  EXPECT_EQ(GetDword(HKEY_CURRENT_USER, "Mine"), 2u);
}

// The temporary copy of a process killed during its flush is removed at the
// next start; other files of the folder stay.
TEST_F(RegistryTest, TemporariesOfAKilledFlushAreRemovedAtTheNextStart) {
  // Files named ".registry.txt." plus a suffix, including a dangling symlink, are removed when the
  // store loads. notes.txt and registry.txt stay, and the stored value v=5 still loads.
  mkdir(Folder().c_str(), 0700);
  kt::WriteFile(StoreFile(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\T]\n\"v\"=dword:00000005\n");
  kt::WriteFile(Folder() + "/.registry.txt.Ab12Cd", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\T]\n");
  ASSERT_EQ(symlink("/nonexistent", (Folder() + "/.registry.txt.zz99YY").c_str()), 0);
  kt::WriteFile(Folder() + "/notes.txt", "mine");
  kelprofile::ResetForTests();
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(k, "v"), 5u);
  RegCloseKey(k);
  EXPECT_EQ(kt::ListDir(Folder()), (std::vector<std::string>{"notes.txt", "registry.txt"}));
}
