// platform/os: LoadLibraryA and its folder rules, pseudo modules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "platform/path/win32_files.h"
#include "tests/platform/sandbox.h"

namespace {

// Signature of the test module's exported KelTestModAnswer, which every test here expects to
// return 42.
typedef int (*AnswerFn)();

// Copies a built module (the plain test module unless from says otherwise) over any file at to,
// then sets mode 0755 so the copy is writable by its owner only; the refusal tests loosen modes
// afterwards on purpose.
void CopyModule(const std::string& to, const char* from = KEL_TESTMOD_PATH) {
  std::filesystem::copy_file(from, to,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
}

// Returns -1 for a missing export, so an expectation of 42 fails plainly instead of calling
// through a null pointer.
int CallAnswer(HMODULE m) {
  auto fn = reinterpret_cast<AnswerFn>(GetProcAddress(m, "KelTestModAnswer"));
  return fn ? fn() : -1;
}

}  // namespace

// MapModuleFileName matches the wnaspi32 name in any case and maps it to libwnaspi32.so, even
// after a folder with mixed '/' and '\\' separators, which it drops. Other names get any case of
// ".dll" swapped for ".so", or ".so" appended when there is no extension. A name already ending in
// ".so" is returned as is.
TEST(OsModule, TableMapsWindowsNames) {
  EXPECT_EQ(kelos::MapModuleFileName("WNASPI32.DLL"), "libwnaspi32.so");
  EXPECT_EQ(kelos::MapModuleFileName("wnaspi32.dll"), "libwnaspi32.so");
  EXPECT_EQ(kelos::MapModuleFileName("/opt/nero\\WnAspi32.Dll"), "libwnaspi32.so");
  EXPECT_EQ(kelos::MapModuleFileName("KelResDe.dll"), "KelResDe.so");
  EXPECT_EQ(kelos::MapModuleFileName("KelResDe.DLL"), "KelResDe.so");
  EXPECT_EQ(kelos::MapModuleFileName("KelResDe"), "KelResDe.so");
  EXPECT_EQ(kelos::MapModuleFileName("plugin.so"), "plugin.so");
}

TEST(OsModule, BareNameFromTheProgramFolder) {
  // The test module is built into the program folder (bin/KelTestMod.so).
  ASSERT_EQ(kelpath::FolderOf(KEL_TESTMOD_PATH), kelpath::ProgramFolder());
  // The Windows name is mapped to KelTestMod.so and found in the program folder that the assertion
  // above checks.
  HMODULE m = LoadLibraryA("KelTestMod.dll");
  ASSERT_NE(m, nullptr) << kelos::LastModuleLoadMessage();
  EXPECT_EQ(CallAnswer(m), 42);
  EXPECT_EQ(GetProcAddress(m, "NoSuchFunction"), nullptr);
  // A failed export lookup leaves ERROR_PROC_NOT_FOUND as the last error.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  char path[MAX_PATH];
  // The reported path is the real .so file, not the requested .dll name; n excludes the
  // terminator, which is why the string is built from (path, n).
  DWORD n = GetModuleFileNameA(m, path, sizeof path);
  EXPECT_EQ(std::string(path, n), std::string(KEL_TESTMOD_PATH));
  // Without ".dll", and in another case: found as Windows would find it.
  HMODULE again = LoadLibraryA("KELTESTMOD");
  // Loading an already loaded file returns the same handle and adds a reference that needs its own
  // FreeLibrary.
  EXPECT_EQ(again, m);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(LoadLibraryA("NoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  // A wildcard in the name is not expanded, so nothing matches.
  EXPECT_EQ(LoadLibraryA("KelTest*.dll"), nullptr);
  HMODULE twice = LoadLibraryA("KelTestMod");
  EXPECT_EQ(twice, m);
  EXPECT_TRUE(FreeLibrary(twice));
  // Releases the first load's reference, which is the last one left; after it the handle is gone,
  // so a further FreeLibrary fails with ERROR_INVALID_HANDLE.
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(OsModule, MissingBareNameIsNotSearchedElsewhere) {
  // Even when the library exists in LD_LIBRARY_PATH, a bare name only looks in the program folder.
  kt::TempDir dir;
  // The file exists under its .so name, so only the search rule can make the load below fail.
  CopyModule(dir / "KelOnlyHere.so");
  setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
  EXPECT_EQ(LoadLibraryA("KelOnlyHere.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  // Removed rather than restored, so later tests in this process run without it.
  unsetenv("LD_LIBRARY_PATH");
}

TEST(OsModule, TrustedFolderIsAccepted) {
  // Mode 0700 makes the folder private; the test is skipped, not failed, when a folder above the
  // sandbox is itself untrusted, and why carries the reason.
  kt::TempDir dir(0700);
  std::string why;
  if (!kelpath::IsFolderTrusted(dir.path(), &why)) GTEST_SKIP() << "sandbox not trusted: " << why;
  // Both a plain and a lib-prefixed copy exist; the path check below shows that the mapped
  // libwnaspi32.so is the one chosen.
  CopyModule(dir / "wnaspi32.so");
  CopyModule(dir / "libwnaspi32.so");
  // The form the ASPI loader builds: "%s\wnaspi32.dll" with the stored folder.
  std::string name = dir.path() + "\\wnaspi32.dll";
  HMODULE m = LoadLibraryA(name.c_str());
  ASSERT_NE(m, nullptr) << kelos::LastModuleLoadMessage();
  EXPECT_EQ(CallAnswer(m), 42);
  char path[MAX_PATH];
  GetModuleFileNameA(m, path, sizeof path);
  EXPECT_EQ(std::string(path), dir / "libwnaspi32.so");
  EXPECT_TRUE(FreeLibrary(m));
}

// Each file loads as itself: beside another loaded module, and after a
// module that stays loaded once freed (its function still answers at its
// own address, while the next file's function lies elsewhere).
TEST(OsModule, EveryFileLoadsAsItself) {
  kt::TempDir dir(0700);
  std::string why;
  if (!kelpath::IsFolderTrusted(dir.path(), &why)) GTEST_SKIP() << "sandbox not trusted: " << why;
  // Copied from KEL_TESTMOD_KEPT_PATH rather than the plain test module.
  CopyModule(dir / "kept.so", KEL_TESTMOD_KEPT_PATH);
  CopyModule(dir / "a.so");
  CopyModule(dir / "b.so");
  // Compares raw export addresses; one address shared by two files would mean a mapping was reused
  // for another file.
  auto answerOf = [](HMODULE m) { return reinterpret_cast<void*>(GetProcAddress(m, "KelTestModAnswer")); };

  HMODULE kept = LoadLibraryA((dir / "kept.so").c_str());
  ASSERT_NE(kept, nullptr) << kelos::LastModuleLoadMessage();
  // Taken before the free and called after it, which is valid only because this module stays
  // mapped.
  void* keptAnswer = answerOf(kept);
  ASSERT_NE(keptAnswer, nullptr);
  EXPECT_TRUE(FreeLibrary(kept));

  HMODULE a = LoadLibraryA((dir / "a.so").c_str());
  ASSERT_NE(a, nullptr) << kelos::LastModuleLoadMessage();
  HMODULE b = LoadLibraryA((dir / "b.so").c_str());
  ASSERT_NE(b, nullptr) << kelos::LastModuleLoadMessage();
  // Every pair of the three addresses must differ: 0/1, 0/2 and 1/2.
  const std::vector<void*> answers{keptAnswer, answerOf(a), answerOf(b)};
  for (size_t i = 0; i < answers.size(); ++i)
    for (size_t j = i + 1; j < answers.size(); ++j) EXPECT_NE(answers[i], answers[j]) << i << " and " << j;
  EXPECT_EQ(reinterpret_cast<AnswerFn>(keptAnswer)(), 42);
  EXPECT_EQ(CallAnswer(a), 42);
  EXPECT_EQ(CallAnswer(b), 42);
  char path[MAX_PATH];
  GetModuleFileNameA(b, path, sizeof path);
  EXPECT_EQ(std::string(path), dir / "b.so");
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));
}

TEST(OsModule, WorldWritableFolderIsRefused) {
  kt::TempDir dir(0777);
  // The explicit chmod sets exactly 0777, whatever mode TempDir's creation left.
  chmod(dir.path().c_str(), 0777);
  CopyModule(dir / "KelTestMod.so");
  std::string name = dir / "KelTestMod.dll";
  EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr);
  // An untrusted folder gives ERROR_ACCESS_DENIED, unlike a missing file's ERROR_MOD_NOT_FOUND,
  // and the load message names the writable cause.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_NE(kelos::LastModuleLoadMessage().find("writable"), std::string::npos)
      << kelos::LastModuleLoadMessage();
  // Group-writable is refused too, and so is a sticky folder itself.
  chmod(dir.path().c_str(), 0770);
  // Mode 0770: group write alone is enough to refuse.
  EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr);
  chmod(dir.path().c_str(), 01777);
  // Mode 01777: the sticky bit does not rescue the folder that holds the module, though a sticky
  // parent is accepted in the next test.
  EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr);
  chmod(dir.path().c_str(), 0700);
}

TEST(OsModule, FolderBelowAnUntrustedParentIsRefused) {
  kt::TempDir parent(0777);
  chmod(parent.path().c_str(), 0777);
  // sub itself is private (0700); only its parent is world-writable.
  std::string sub = parent / "sub";
  mkdir(sub.c_str(), 0700);
  CopyModule(sub + "/KelTestMod.so");
  std::string why;
  // The check climbs through parent folders, and its reason names the offending parent.
  EXPECT_FALSE(kelpath::IsFolderTrusted(sub, &why));
  EXPECT_NE(why.find(parent.path()), std::string::npos) << why;
  EXPECT_EQ(LoadLibraryA((sub + "/KelTestMod.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A sticky parent (like /tmp) is acceptable.
  chmod(parent.path().c_str(), 01777);
  EXPECT_TRUE(kelpath::IsFolderTrusted(sub, &why)) << why;
  // The same path loads once the parent is sticky.
  HMODULE m = LoadLibraryA((sub + "/KelTestMod.dll").c_str());
  EXPECT_NE(m, nullptr) << kelos::LastModuleLoadMessage();
  if (m) FreeLibrary(m);
  chmod(parent.path().c_str(), 0700);
}

TEST(OsModule, WritableFileIsRefused) {
  kt::TempDir dir(0700);
  CopyModule(dir / "KelTestMod.so");
  // The folder is private, yet a module file writable by group and others is refused.
  chmod((dir / "KelTestMod.so").c_str(), 0666);
  EXPECT_EQ(LoadLibraryA((dir / "KelTestMod.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST(OsModule, SymlinkIntoAnUntrustedFolderIsRefused) {
  kt::TempDir bad(0777);
  chmod(bad.path().c_str(), 0777);
  kt::TempDir good(0700);
  std::string link = good / "link";
  // good is private but the link resolves into bad, so trust is judged on where the link leads,
  // not on the path as written.
  ASSERT_EQ(symlink(bad.path().c_str(), link.c_str()), 0);
  CopyModule(bad / "KelTestMod.so");
  EXPECT_FALSE(kelpath::IsFolderTrusted(link));
  EXPECT_EQ(LoadLibraryA((link + "/KelTestMod.dll").c_str()), nullptr);
}

TEST(OsModule, RelativeAndDrivePathsAreRefused) {
  kt::TempDir dir(0700);
  CopyModule(dir / "KelTestMod.so");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Moving into the module's own folder shows that a relative name is refused even when it would
  // resolve to an existing file.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(LoadLibraryA("./KelTestMod.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA(".\\KelTestMod.dll"), nullptr);
  // A drive-letter path fails as not found.
  EXPECT_EQ(LoadLibraryA("C:\\x\\KelTestMod.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  // Restores the working directory so later tests are unaffected.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

namespace {
// Registered as InternetGetConnectedState; writes a fixed flag value so the caller can tell that
// this function answered.
BOOL FakeConnected(LPDWORD flags, DWORD) {
  if (flags) *flags = 0x40;
  return TRUE;
}
}  // namespace

TEST(OsModule, PseudoModules) {
  // KERNEL32.DLL is a pseudo module; each spelling of its name below returns the same handle.
  HMODULE k32 = LoadLibraryA("KERNEL32.DLL");
  ASSERT_NE(k32, nullptr);
  EXPECT_EQ(LoadLibraryA("kernel32.dll"), k32);
  EXPECT_EQ(LoadLibraryA("kernel32"), k32);
  auto fn = reinterpret_cast<decltype(&GetDiskFreeSpaceExA)>(GetProcAddress(k32, "GetDiskFreeSpaceExA"));
  ASSERT_NE(fn, nullptr);
  ULARGE_INTEGER avail{}, total{}, free{};
  EXPECT_TRUE(fn(kt::SandboxDir().c_str(), &avail, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  // Module names ignore case; export names do not.
  EXPECT_EQ(GetProcAddress(k32, "getdiskfreespaceexa"), nullptr);  // names are case-sensitive
  char path[MAX_PATH];
  EXPECT_GT(GetModuleFileNameA(k32, path, sizeof path), 0u);
  EXPECT_TRUE(FreeLibrary(k32));

  HMODULE inet = LoadLibraryA("WININET.DLL");
  ASSERT_NE(inet, nullptr);
  // The internet layer registers its own; a registration replaces it.
  FARPROC own = GetProcAddress(inet, "InternetGetConnectedState");
  kelos::RegisterPseudoModuleFunction("WININET.DLL", "InternetGetConnectedState", &FakeConnected);
  auto q = reinterpret_cast<BOOL (*)(LPDWORD, DWORD)>(GetProcAddress(inet, "InternetGetConnectedState"));
  ASSERT_NE(q, nullptr);
  DWORD flags = 0;
  EXPECT_TRUE(q(&flags, 0));
  EXPECT_EQ(flags, 0x40u);
  // Registering null removes the entry, so lookups fail until a function is registered again.
  kelos::RegisterPseudoModuleFunction("WININET.DLL", "InternetGetConnectedState", FARPROC(nullptr));
  EXPECT_EQ(GetProcAddress(inet, "InternetGetConnectedState"), nullptr);
  kelos::RegisterPseudoModuleFunction("WININET.DLL", "InternetGetConnectedState", own);
  FreeLibrary(inet);
}

TEST(OsModule, ProgramFileName) {
  char path[MAX_PATH];
  // A null module asks for the running program's own path.
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(kelpath::FolderOf(std::string(path, n)), kelpath::ProgramFolder());
  EXPECT_EQ(kelpath::FileNameOf(path), "platform_tests");
  char small[4];
  // On a short buffer the call returns the buffer size, sets ERROR_INSUFFICIENT_BUFFER, and still
  // terminates the truncated text in the last byte.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), DWORD(sizeof small));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], 0);
}
