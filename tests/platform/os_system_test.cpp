// platform/os: last error, ticks, debugger output, version, memory, names,
// locale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/os/kelos.h"
#include "tests/platform/sandbox.h"

TEST(OsErrors, LastErrorIsPerThread) {
  // The value set on the main thread must survive the other thread's SetLastError.
  SetLastError(1234);
  DWORD other = 0;
  std::thread t([&] {
    SetLastError(77);
    other = GetLastError();
  });
  t.join();
  EXPECT_EQ(other, 77u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(OsTime, TickCountAdvancesWithSleep) {
  DWORD a = GetTickCount();
  Sleep(30);
  DWORD b = GetTickCount();
  EXPECT_GE(kelos::TickElapsed(a, b), 25u);
}

TEST(OsTime, TickHelpersAcrossTheWrap) {
  // before is 16 ticks below the wrap and after is 16 past it, so 0x10 + 0x10 = 0x20 have elapsed.
  const DWORD before = 0xFFFFFFF0u, after = 0x00000010u;
  EXPECT_EQ(kelos::TickElapsed(before, after), 0x20u);
  // TickReached(a, b) holds when a is at or past b; after counts as past before although it is
  // numerically smaller.
  EXPECT_TRUE(kelos::TickReached(after, before));
  EXPECT_FALSE(kelos::TickReached(before, after));
  EXPECT_TRUE(kelos::TickReached(after, after));

  // GetTickCount itself wraps: bias it to just below 2^32.
  kelos::SetTickCountBias(0);
  DWORD raw = GetTickCount();
  // With the bias, the count sits about 5 ms below 0xFFFFFFFF, so the 20 ms sleep carries it
  // across the wrap.
  kelos::SetTickCountBias(0xFFFFFFFFu - raw - 5);
  DWORD start = GetTickCount();
  Sleep(20);
  DWORD end = GetTickCount();
  kelos::SetTickCountBias(0);
  EXPECT_LT(end, start) << "the count should have wrapped";
  EXPECT_GE(kelos::TickElapsed(start, end), 15u);
  // start + 10 wraps as well; end is about 20 past start, so it counts as reached.
  EXPECT_TRUE(kelos::TickReached(end, start + 10));
}

TEST(OsDebug, HookCapturesOutput) {
  std::string captured;
  // The hook receives each string until it is reset with nullptr; the null string adds nothing to
  // the capture.
  kelos::SetDebugOutputHook([&](const char* s) { captured += s; });
  OutputDebugStringA("Execute Timed out\n");
  OutputDebugStringA(nullptr);
  kelos::SetDebugOutputHook(nullptr);
  OutputDebugStringA("not captured");
  EXPECT_EQ(captured, "Execute Timed out\n");
}

TEST(OsDebug, StderrOnlyWithEnvironment) {
  unsetenv("KEL_DEBUG_OUTPUT");
  testing::internal::CaptureStderr();
  OutputDebugStringA("quiet\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Without KEL_DEBUG_OUTPUT nothing reaches stderr; with it set, the text is written unchanged.
  setenv("KEL_DEBUG_OUTPUT", "1", 1);
  testing::internal::CaptureStderr();
  OutputDebugStringA("loud\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud\n");
  unsetenv("KEL_DEBUG_OUTPUT");
}

static OSVERSIONINFOA Version() {
  OSVERSIONINFOA v;
  // The fill makes fields the call does not write stand out from zeros; the zero first byte of
  // szCSDVersion then shows the call wrote it.
  std::memset(&v, 0xCC, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  EXPECT_TRUE(GetVersionExA(&v));
  return v;
}

TEST(OsVersion, DefaultIsNt51) {
  unsetenv("KEL_PLATFORM");
  // Clears both the environment setting and any override, so the built-in default is what remains.
  kelos::ClearVersionOverride();
  OSVERSIONINFOA v = Version();
  EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.szCSDVersion[0], 0);
}

TEST(OsVersion, OverrideAndEnvironment) {
  // An override decides the platform and version; only the low 16 bits of the build number are
  // checked.
  kelos::SetVersionOverride(VER_PLATFORM_WIN32_WINDOWS, 4, 0);
  OSVERSIONINFOA v = Version();
  EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_WINDOWS));
  EXPECT_EQ(v.dwMajorVersion, 4u);
  EXPECT_EQ(v.dwBuildNumber & 0xFFFF, 950u);
  kelos::ClearVersionOverride();

  // With no override, KEL_PLATFORM selects the platform id and major version.
  setenv("KEL_PLATFORM", "win95", 1);
  EXPECT_EQ(Version().dwPlatformId, DWORD(VER_PLATFORM_WIN32_WINDOWS));
  setenv("KEL_PLATFORM", "NT4", 1);
  v = Version();
  EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(v.dwMajorVersion, 4u);
  setenv("KEL_PLATFORM", "nt5", 1);
  EXPECT_EQ(Version().dwMajorVersion, 5u);
  unsetenv("KEL_PLATFORM");
}

TEST(OsVersion, SizeFieldChecked) {
  OSVERSIONINFOA v{};
  // 20 bytes is smaller than the structure, so the call fails with ERROR_INSUFFICIENT_BUFFER.
  v.dwOSVersionInfoSize = 20;
  EXPECT_FALSE(GetVersionExA(&v));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(OsMemory, TotalPhysFromSystem) {
  unsetenv("KEL_TOTAL_PHYS");
  // 0 clears the override, so the system's own total is reported.
  kelos::SetTotalPhysOverride(0);
  MEMORYSTATUS m{};
  GlobalMemoryStatus(&m);
  EXPECT_EQ(m.dwLength, sizeof m);
  EXPECT_GT(m.dwTotalPhys, 0u);
  uint64_t real = kelos::TotalPhysBytes();
  // dwTotalPhys is a DWORD, so any total above 0xFFFFFFFF is reported as 0xFFFFFFFF.
  EXPECT_EQ(m.dwTotalPhys, real > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(real));
  EXPECT_LE(m.dwAvailPhys, m.dwTotalPhys);
  EXPECT_LE(m.dwMemoryLoad, 100u);
}

TEST(OsMemory, SaturatesAt32Bits) {
  MEMORYSTATUS m{};
  // 16 GiB exceeds 32 bits and saturates, 0xFFFFFFFF fits exactly, and 64 MiB passes through
  // unchanged.
  kelos::SetTotalPhysOverride(16ull << 30);  // 16 GiB
  GlobalMemoryStatus(&m);
  EXPECT_EQ(m.dwTotalPhys, 0xFFFFFFFFu);
  kelos::SetTotalPhysOverride(0xFFFFFFFFull);
  GlobalMemoryStatus(&m);
  EXPECT_EQ(m.dwTotalPhys, 0xFFFFFFFFu);
  kelos::SetTotalPhysOverride(64ull << 20);  // 64 MiB
  GlobalMemoryStatus(&m);
  EXPECT_EQ(m.dwTotalPhys, 64u << 20);
  kelos::SetTotalPhysOverride(0);

  setenv("KEL_TOTAL_PHYS", "50331648", 1);  // 48 MB, the limit rule's boundary
  GlobalMemoryStatus(&m);
  EXPECT_EQ(m.dwTotalPhys, 50331648u);
  // 8589934592 is 8 GiB, which saturates when it comes from the environment too.
  setenv("KEL_TOTAL_PHYS", "8589934592", 1);
  GlobalMemoryStatus(&m);
  EXPECT_EQ(m.dwTotalPhys, 0xFFFFFFFFu);
  unsetenv("KEL_TOTAL_PHYS");
}

TEST(OsNames, UserNameSizeRules) {
  DWORD size = 0;
  // A null buffer fails and writes the needed size, terminator included, into size.
  EXPECT_FALSE(GetUserNameA(nullptr, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(size, 1u);  // with the terminator
  std::string buf(size, 'x');
  DWORD n = size;
  ASSERT_TRUE(GetUserNameA(buf.data(), &n));
  EXPECT_EQ(n, size);  // GetUserName counts the terminator
  EXPECT_EQ(std::strlen(buf.c_str()) + 1, size);
  DWORD small = size - 1;
  // One byte too few fails and again reports the full size.
  EXPECT_FALSE(GetUserNameA(buf.data(), &small));
  EXPECT_EQ(small, size);
}

TEST(OsNames, ComputerNameSizeRules) {
  char host[256] = {};
  // One byte short of the zeroed array, so the last byte keeps the result terminated.
  gethostname(host, sizeof host - 1);
  char buf[256];
  DWORD n = sizeof buf;
  ASSERT_TRUE(GetComputerNameA(buf, &n));
  EXPECT_STREQ(buf, host);
  // On success the count excludes the terminator, but on overflow the needed size includes it, and
  // the error is ERROR_BUFFER_OVERFLOW rather than GetUserNameA's ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(n, std::strlen(host));  // without the terminator
  DWORD small = 1;
  EXPECT_FALSE(GetComputerNameA(buf, &small));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(small, std::strlen(host) + 1);
}

TEST(OsLocale, Table) {
  struct {
    const char* name;
    LANGID id;
  } cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de_CH.UTF-8", 0x0807}, {"de_AT@euro", 0x0C07},
      {"en_US", 0x0409},       {"en_GB.UTF-8", 0x0809}, {"es_ES.UTF-8", 0x0C0A},
      {"fr_FR", 0x040C},       {"fr_CA.UTF-8", 0x0C0C}, {"ru_RU.UTF-8", 0x0419},
      {"hu_HU.UTF-8", 0x040E}, {"C", 0x0409},           {"POSIX", 0x0409},
      {"C.UTF-8", 0x0409},     {"de", 0x0407},          {"de_XX", 0x0407},
      {"xx_YY", 0},
  };
  // Language and region pick the id, and a charset or "@" suffix is ignored. An unknown region
  // falls back to its language, "C" and "POSIX" give 0x0409, and an unknown language gives 0.
  for (const auto& c : cases) EXPECT_EQ(kelos::LanguageIdFromLocaleName(c.name), c.id) << c.name;
}

TEST(OsLocale, EnvironmentOrderAndOverride) {
  // An empty LC_ALL is passed over, so LC_MESSAGES wins over LANG.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "hu_HU.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(kelos::GetThreadLocaleId(), 0x040E);
  setenv("LC_ALL", "fr_CA.UTF-8", 1);
  EXPECT_EQ(kelos::GetThreadLocaleId(), 0x0C0C);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(kelos::GetThreadLocaleId(), 0x0407);
  // Where LanguageIdFromLocaleName gives 0 for an unknown name, the thread locale falls back to
  // 0x0409.
  setenv("LANG", "tlh_QO", 1);  // unknown: US English
  EXPECT_EQ(kelos::GetThreadLocaleId(), 0x0409);
  // A nonzero override beats every environment variable; setting 0 removes it.
  kelos::SetThreadLocaleOverride(0x0419);
  EXPECT_EQ(kelos::GetThreadLocaleId(), 0x0419);
  // GetThreadLocale carries the language id in its low 16 bits.
  EXPECT_EQ(GetThreadLocale() & 0xFFFF, 0x0419u);
  kelos::SetThreadLocaleOverride(0);
  unsetenv("LANG");
  EXPECT_EQ(kelos::GetThreadLocaleId(), 0x0409);
}
