// The proxy password: the scrambler, the stored form without a secret
// service, the hand-over between the store and a secret service, and the
// desktop's secret service itself (started privately in a child process).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "settings/proxysecret.h"
#include "tests/app_settings/app_fixture.h"

namespace {

using kat::HasMessage;
using kelsettings::CSecretStore;
using kelsettings::Messages;

std::string Scrambled(const std::string& text) {
  char out[kSettingsTextField];
  kelsettings::ScramblePassword(text.c_str(), out);
  return out;
}

// A secret service that can be switched off, holding at most one secret.
class FakeSecrets : public CSecretStore {
 public:
  bool answers = true;
  std::optional<std::string> held;
  int clears = 0;
  Result Store(const std::string& secret) override {
    if (!answers) return Result::NoService;
    held = secret;
    return Result::Done;
  }
  Result Lookup(std::string* secret) override {
    if (!answers) return Result::NoService;
    if (!held) return Result::NotFound;
    *secret = *held;
    return Result::Done;
  }
  Result Clear() override {
    if (!answers) return Result::NoService;
    ++clears;
    bool had = held.has_value();
    held.reset();
    return had ? Result::Done : Result::NotFound;
  }
};

class ProxyPasswordTest : public kat::StoreTest {
 protected:
  void TearDown() override {
    kelsettings::SetSecretStoreForTests(nullptr);
    kat::StoreTest::TearDown();
  }
  void Save(const char* password) {
    TSettings s;
    kelsettings::ClearSettings(s);
    kelsettings::CopyTextField(s.ProxyPassword, password);
    kelsettings::SaveProxyPassword(s);
    Restart();
  }
  std::string Load(Messages* messages = nullptr) {
    TSettings s;
    kelsettings::ClearSettings(s);
    kelsettings::LoadProxyPassword(s, messages);
    return s.ProxyPassword;
  }
  std::string StoredValue() { return kelprofile::GetProfileString("Settings", "ProxyPassword", "(none)"); }
};

}  // namespace

TEST(ScramblePasswordTest, ReversibleAndOnlyLettersAndDigitsChange) {
  std::string longest(259, 'k');
  const std::string inputs[] = {"", "a", "Sesam0ffne", "pa ss-wörd €9!", "\xF0\x9F\x8E\xB5Zz09", longest};
  for (const std::string& in : inputs) {
    const std::string once = Scrambled(in);
    EXPECT_EQ(once.size(), in.size());
    EXPECT_EQ(Scrambled(once), in);
  }
  // Reversed character by character; letters stay letters, digits digits.
  const std::string once = Scrambled("aB3-\xC3\xA4");
  ASSERT_EQ(once.size(), 6u);
  EXPECT_EQ(once.substr(0, 3), "\xC3\xA4-");
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(once[3])));
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(once[4])));
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(once[5])));
  EXPECT_NE(Scrambled("password"), "drowssap") << "not a mere reversal";
  // Overlong input is cut to the field, at a character boundary.
  std::string overlong = "x";
  for (int i = 0; i < 200; ++i) overlong += "ä";
  EXPECT_EQ(Scrambled(overlong).size(), 259u);
}

TEST_F(ProxyPasswordTest, WithoutASecretServiceTheStoreHoldsTheScrambledForm) {
  // The desktop's store, on a session bus that does not exist.
  Save("Geheim 42 ä");
  EXPECT_EQ(StoredValue(), Scrambled("Geheim 42 ä"));
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "ProxyPasswordInKeyring", -1), 0u);
  EXPECT_EQ(StoreText().find("Geheim"), std::string::npos);
  EXPECT_EQ(kt::FileMode(StoreFile()), 0600u);
  Messages messages;
  EXPECT_EQ(Load(&messages), "Geheim 42 ä");
  EXPECT_TRUE(messages.empty());
}

TEST_F(ProxyPasswordTest, HandOverBetweenTheStoreAndTheSecretService) {
  FakeSecrets secrets;
  kelsettings::SetSecretStoreForTests(&secrets);

  // Saved with an answering service: nothing of it in the store.
  Save("erster");
  EXPECT_EQ(secrets.held, "erster");
  EXPECT_EQ(StoredValue(), "");
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "ProxyPasswordInKeyring", 0), 1u);
  EXPECT_EQ(Load(), "erster");

  // The service is away at the next start: no password, and a message.
  secrets.answers = false;
  Messages messages;
  EXPECT_EQ(Load(&messages), "");
  EXPECT_TRUE(HasMessage(messages, {"secret service", "does not answer"}));

  // Saved while it is away: the scrambled form, which wins over the stale
  // copy in the service once that answers again.
  Save("zweiter");
  EXPECT_EQ(StoredValue(), Scrambled("zweiter"));
  secrets.answers = true;
  EXPECT_EQ(Load(), "zweiter");
  Save("zweiter");
  EXPECT_EQ(secrets.held, "zweiter");
  EXPECT_EQ(StoredValue(), "");

  // The item was removed from the keyring by someone else.
  secrets.held.reset();
  messages.clear();
  EXPECT_EQ(Load(&messages), "");
  EXPECT_TRUE(HasMessage(messages, {"no longer in the desktop's keyring"}));

  // An emptied password removes the secret and never comes back.
  Save("dritter");
  Save("");
  EXPECT_EQ(secrets.held, std::nullopt);
  secrets.held = "dritter";  // a copy that could not be removed
  EXPECT_EQ(Load(), "");
}

// No password, none in the store and none left to remove: the secret
// service is not asked at all. A password emptied while the service is away
// is removed from it once it answers again, and never comes back meanwhile.
TEST_F(ProxyPasswordTest, AnEmptyPasswordAsksTheServiceOnlyWhenACopyMayBeThere) {
  FakeSecrets secrets;
  kelsettings::SetSecretStoreForTests(&secrets);
  Save("");
  Save("");
  EXPECT_EQ(secrets.clears, 0);
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "ProxyPasswordInKeyring", 9), 0u);

  Save("vierter");
  EXPECT_EQ(secrets.held, "vierter");
  secrets.answers = false;
  Save("");
  Messages messages;
  EXPECT_EQ(Load(&messages), "");
  EXPECT_TRUE(messages.empty());
  secrets.answers = true;
  EXPECT_EQ(Load(), "") << "the emptied password came back from the service";
  Save("");
  EXPECT_EQ(secrets.held, std::nullopt) << "the copy in the service was not removed";
  const int clears = secrets.clears;
  Save("");
  EXPECT_EQ(secrets.clears, clears);
}

TEST_F(ProxyPasswordTest, AnOlderStoreMovesIntoTheSecretService) {
  WriteSettingsSection("\"ProxyPassword\"=\"" + Scrambled("alt") + "\"\n");
  FakeSecrets secrets;
  kelsettings::SetSecretStoreForTests(&secrets);
  EXPECT_EQ(Load(), "alt");
  Save("alt");
  EXPECT_EQ(secrets.held, "alt");
  EXPECT_EQ(StoredValue(), "");
}

// ---- the desktop's secret service -------------------------------------------

// Runs in a child process on a private session bus with an unlocked keyring
// (see RealSecretService below); disabled in ordinary runs.
TEST_F(ProxyPasswordTest, DISABLED_SecretServiceChild) {
  ASSERT_NE(std::getenv("KEL_SECRET_CHILD"), nullptr);
  const char* password = "Kennwort 7 \xC3\xA4";
  Save(password);
  EXPECT_EQ(StoredValue(), "");
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "ProxyPasswordInKeyring", 0), 1u);
  EXPECT_EQ(StoreText().find("Kennwort"), std::string::npos);
  EXPECT_EQ(StoreText().find(Scrambled(password)), std::string::npos);
  std::string held;
  ASSERT_EQ(kelsettings::DesktopSecretStore().Lookup(&held), CSecretStore::Result::Done);
  EXPECT_EQ(held, password);
  EXPECT_EQ(Load(), password);
  Save("");
  EXPECT_EQ(kelsettings::DesktopSecretStore().Lookup(&held), CSecretStore::Result::NotFound);
}

TEST(RealSecretService, PasswordKeptByTheDesktopKeyring) {
  if (std::system("command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon: the secret-service path is not tested";
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // A keyring of its own in the sandbox, unlocked with a throw-away password.
  kt::TempDir keyring;
  const std::string command =
      "cd '" + keyring.path() + "' && HOME='" + keyring.path() + "' XDG_DATA_HOME='" + keyring.path() +
      "' KEL_SECRET_CHILD=1 timeout 120 dbus-run-session -- sh -c "
      "'printf kel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 && exec \"$0\" "
      "--gtest_also_run_disabled_tests --gtest_filter=ProxyPasswordTest.DISABLED_SecretServiceChild' '" +
      std::string(self) + "' >child.log 2>&1";
  int status = std::system(command.c_str());
  const std::string log = kt::ReadFile(keyring / "child.log");
  if (log.find("[ RUN      ]") == std::string::npos)
    GTEST_SKIP() << "the private secret service could not be started:\n" << log;
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

// ---- without libsecret ---------------------------------------------------------

// Runs in a child process whose libsecret-1.so.0 cannot be loaded (see
// MissingLibsecret below); disabled in ordinary runs.
TEST_F(ProxyPasswordTest, DISABLED_WithoutLibsecretChild) {
  ASSERT_NE(std::getenv("KEL_SECRET_CHILD"), nullptr);
  std::string held;
  EXPECT_EQ(kelsettings::DesktopSecretStore().Lookup(&held), CSecretStore::Result::NoService);
  Save("Kennwort 8");
  EXPECT_EQ(StoredValue(), Scrambled("Kennwort 8"));
  EXPECT_EQ(kelprofile::GetProfileInt("Settings", "ProxyPasswordInKeyring", -1), 0u);
  EXPECT_EQ(Load(), "Kennwort 8");
  // A store that says the password is in the keyring.
  kelprofile::WriteProfileString("Settings", "ProxyPassword", "");
  kelprofile::WriteProfileInt("Settings", "ProxyPasswordInKeyring", 1);
  Messages messages;
  EXPECT_EQ(Load(&messages), "");
  EXPECT_TRUE(HasMessage(messages, {"secret service", "does not answer"}));
}

// libsecret is loaded when a secret is first used. A libsecret-1.so.0 that
// cannot be loaded, or lacks the functions, is no secret service: the
// password stays scrambled in the store, and standard error names the
// library once.
TEST(MissingLibsecret, ThePasswordStaysInTheStoreAndTheLibraryIsNamed) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  struct Case {
    const char* name;
    std::string file;  // what the folder's libsecret-1.so.0 holds
    const char* why;
  } const cases[] = {
      {"empty", "", "libsecret-1.so.0 could not be loaded ("},
      {"a library of other functions", kt::ReadFile(KEL_TESTMOD_PATH), "does not have the function secret_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt::TempDir dir;
    kt::WriteFile(dir / "libsecret-1.so.0", c.file);
    const std::string command = "cd '" + dir.path() + "' && LD_LIBRARY_PATH='" + dir.path() +
                                "' KEL_SECRET_CHILD=1 '" + self +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=ProxyPasswordTest.DISABLED_WithoutLibsecretChild >child.log 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = kt::ReadFile(dir / "child.log");
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    const size_t at = log.find(c.why);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("libsecret-1.so.0 could not be loaded", at + 1), std::string::npos) << "said twice:\n" << log;
  }
}
