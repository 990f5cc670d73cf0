// Hostile disc names and file names through the expansion and a real child
// process: every value reaches the program exactly as it is, inside the
// argument where its placeholder stands, and nothing it holds is run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "copy/scriptlist.h"
#include "platform/os/process.h"
#include "tests/copy_script/recording.h"
#include "tests/platform/sandbox.h"

namespace {


const std::vector<std::string> kHostile = {
    "a\"; rm -rf ~; \"", "$(touch M)", "`touch M`", "'; touch M; '", "x & touch M", "x > M", "-rf", "%P",
    "a\nb", "a\\", "\\\"", "a\\\\\"b", "\"", "\"\"", "$HOME", "${HOME}", " lead and trail ", "*", "it's",
    // A CD-Text title that ends an ANSI-C quote early: "\'" there is a quote.
    "\\'; touch M; #",
    // Harmless as text, but a shell reads each after a "$" as an expansion,
    // or in bash's arithmetic as code.
    "(touch M)", "{HOME}", "HOME", "ME", "1", "'x'", "\"x\"", "\xC3\x9C(touch M)", "a[$(touch M)]", "",
};

using Why = CScriptList::ExpandFailure;

struct Place {
  const char* name;
  std::string pattern;  // with X for the placeholder
  // What the program gets as its one argument through a shell; nullptr:
  // the line is refused, for the reason given.
  std::string (*shell)(const std::string&);
  Why refused;
  std::string (*split)(const std::string&);
};

std::string Same(const std::string& v) { return v; }
std::string Dollar(const std::string& v) { return "$" + v; }
std::string Backslash(const std::string& v) { return "\\" + v; }

const Place kPlaces[] = {
    {"bare", "X", Same, Why::None, Same},
    {"in double quotes", "\"X\"", Same, Why::None, Same},
    {"in single quotes", "'X'", Same, Why::None, [](const std::string& v) { return "'" + v + "'"; }},
    {"inside a word", "pre-X-post", [](const std::string& v) { return "pre-" + v + "-post"; }, Why::None,
     [](const std::string& v) { return "pre-" + v + "-post"; }},
    {"after an escaped dollar", "\\$X", Dollar, Why::None, [](const std::string& v) { return "\\$" + v; }},
    {"after a dollar in single quotes", "'$X'", Dollar, Why::None,
     [](const std::string& v) { return "'$" + v + "'"; }},
    {"after a variable, bare", "${NOPE}X", Same, Why::None, [](const std::string& v) { return "${NOPE}" + v; }},
    {"after a backslash", "\\X", nullptr, Why::Joins, Backslash},
    {"after a backslash in double quotes", "\"\\X\"", nullptr, Why::Joins, Backslash},
    {"after a dollar", "$X", nullptr, Why::Joins, Dollar},
    {"after a dollar in double quotes", "\"$X\"", nullptr, Why::Joins, Dollar},
    {"after a name in double quotes", "\"$HOX\"", nullptr, Why::Joins,
     [](const std::string& v) { return "$HO" + v; }},
    {"in bash's $[ ]", "$[X]", nullptr, Why::ReadAgain, [](const std::string& v) { return "$[" + v + "]"; }},
    {"in bash's $[ ] in double quotes", "\"$[X]\"", nullptr, Why::ReadAgain,
     [](const std::string& v) { return "$[" + v + "]"; }},
    {"in an ANSI-C quote", "$'X'", nullptr, Why::ReadAgain, [](const std::string& v) { return "$'" + v + "'"; }},
    {"in a locale quote", "$\"X\"", nullptr, Why::ReadAgain, [](const std::string& v) { return "$" + v; }},
    {"in arithmetic", "$((X))", nullptr, Why::ReadAgain, [](const std::string& v) { return "$((" + v + "))"; }},
    {"before a pattern", "X*", nullptr, Why::InPattern, [](const std::string& v) { return v + "*"; }},
    {"in a subscript", "a[X]", nullptr, Why::InPattern, [](const std::string& v) { return "a[" + v + "]"; }},
};

// Lines that are refused as a whole, before the program's name: a command
// the shell reads as arithmetic or a here-document.
struct Statement {
  const char* pattern;  // R for the program, X for the placeholder
  Why refused;
};
const Statement kStatements[] = {
    {"(( X )); R", Why::ReadAgain},
    {"[[ X -eq 0 ]]; R", Why::ReadAgain},
    {"R <<<X", Why::ReadAgain},
    {"R <(echo X)", Why::ReadAgain},
};

// How the line is run: split into arguments, or through a shell.
struct Mode {
  const char* name;
  int viaShell;
  const char* comspec;  // nullptr: COMSPEC unset, /bin/sh
};
const Mode kModes[] = {{"split", 0, nullptr},
                       {"via /bin/sh", 1, nullptr},
                       {"via bash", 1, "/bin/bash"},
                       {"via dash", 1, "/bin/dash"}};

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(getcwd(oldCwd_, sizeof oldCwd_));
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    kt::SetEnv("HOME", home_.path());
    kt::WriteFile(home_ / "canary", "still here");
    kt::SetEnv("KEL_RECORD", record_.path() + "/record");
    unsetenv("COMSPEC");
    unsetenv("comspec");
    folder_ = files_.path() + "/";
  }
  void TearDown() override {
    unsetenv("KEL_RECORD");
    kt::SetEnv("HOME", oldHome_);
    ASSERT_EQ(chdir(oldCwd_), 0);
  }

  // Expands the command for the file and, when it expands, runs it,
  // waiting for its end; the reason when it does not.
  Why ExpandAndRun(const std::string& command, int shell, const std::string& file, const std::string& title,
                   const std::string& name = "n") {
    CScriptList list;
    TScriptCommand c{};
    std::strncpy(c.Command, command.c_str(), sizeof c.Command - 1);
    c.WaitForEnd = 1;
    c.UseCommandProcessor = shell;
    list.Append(c);
    char line[260];
    BOOL wait = 0;
    Why why = Why::None;
    if (!list.ExpandCommand(0, line, &wait, file.c_str(), folder_.c_str(), title.c_str(), name.c_str(), "a", "c",
                            "d", &why)) {
      EXPECT_NE(why, Why::None);
      return why;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, shell ? CREATE_VIA_COMMAND_PROCESSOR : 0,
                               nullptr, nullptr, &si, &pi))
        << line;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Why::None;
  }

  // Sets COMSPEC for the mode; false when its shell is not installed.
  static bool UseMode(const Mode& mode) {
    if (mode.comspec && access(mode.comspec, X_OK) != 0) return false;
    if (mode.comspec) kt::SetEnv("COMSPEC", mode.comspec);
    else unsetenv("COMSPEC");
    return true;
  }

  void ExpectNothingRan() {
    EXPECT_FALSE((access((work_ / "M").c_str(), F_OK) == 0)) << "a marker file appeared";
    EXPECT_EQ(kt::ReadFile(home_ / "canary"), "still here");
  }

  char oldCwd_[4096];
  std::string oldHome_;
  kt::TempDir work_, home_, record_, files_;
  std::string folder_;
};

TEST_F(Hostile, TitlesAndFileNamesStayOneArgumentInEveryPlaceAndMode) {
  kt::WriteFile(folder_ + "f.wav", "RIFF");
  unsetenv("NOPE");
  unsetenv("HO");
  for (const std::string& value : kHostile) {
    // The written file carries the value as its name, the title too.
    const std::string file = value;
    const bool asFile = value.find('/') == std::string::npos && !value.empty();
    if (asFile) kt::WriteFile(folder_ + file, "RIFF");
    for (const Place& place : kPlaces) {
      for (const Mode& mode : kModes) {
        if (!UseMode(mode)) continue;
        const int shell = mode.viaShell;
        for (const char* placeholder : {"%T", "%L"}) {
          if (placeholder[1] == 'L' && !asFile) continue;
          SCOPED_TRACE(std::string(place.name) + ", " + mode.name + ", " + placeholder + " = [" + value + "]");
          std::string pattern = place.pattern;
          pattern.replace(pattern.find('X'), 1, placeholder);
          unlink((record_ / "record").c_str());
          const Why why = ExpandAndRun(kt::kRecorder + " " + pattern, shell, asFile ? file : "f.wav", value);
          std::vector<kt::Run> runs = kt::ReadRuns(record_ / "record");
          if (shell && !place.shell) {
            EXPECT_EQ(why, place.refused);
            EXPECT_TRUE(runs.empty());
          } else {
            EXPECT_EQ(why, Why::None);
            ASSERT_EQ(runs.size(), 1u);
            const std::string expected = shell ? place.shell(value) : place.split(value);
            EXPECT_EQ(runs[0].args, std::vector<std::string>{expected});
          }
          ExpectNothingRan();
        }
      }
      unsetenv("COMSPEC");
    }
    if (asFile) unlink((folder_ + file).c_str());
  }
}

TEST_F(Hostile, ShellStatementsThatReadAValueAsCodeAreRefused) {
  kt::WriteFile(folder_ + "f.wav", "RIFF");
  for (const Statement& statement : kStatements) {
    for (const Mode& mode : kModes) {
      if (!mode.viaShell || !UseMode(mode)) continue;
      std::string pattern = statement.pattern;
      pattern.replace(pattern.find('R'), 1, kt::kRecorder);
      pattern.replace(pattern.find('X'), 1, "%T");
      SCOPED_TRACE(pattern + ", " + mode.name);
      EXPECT_EQ(ExpandAndRun(pattern, 1, "f.wav", "a[$(touch M)]"), statement.refused);
      ExpectNothingRan();
    }
  }
  unsetenv("COMSPEC");
}

// Lines with two values, one of them empty: the empty one must not leave
// the user's text around it to join with the next value or text.
TEST_F(Hostile, AnEmptyValueJoinsNothing) {
  kt::WriteFile(folder_ + "f.wav", "RIFF");
  struct Case {
    std::string command;  // after the program
    std::string name, title;
    // The arguments through a shell; empty with refused set: refused.
    std::vector<std::string> shell;
    Why refused;
    std::vector<std::string> split;
  } cases[] = {
      // bash reads "$'" as an ANSI-C quote, where "\'" does not end it.
      {"$%N%T", "", "\\'; touch M; #", {}, Why::Joins, {"$\\'; touch M; #"}},
      // dash reads "$$" as its process id.
      {"x$%N$%NL", "", "t", {}, Why::Joins, {"x$$L"}},
      // The name would complete the user's variable.
      {"\"$HO%N\"", "ME", "t", {}, Why::Joins, {"$HOME"}},
      // bash drops a backslash that ends the line after a value with a line end.
      {"%T x\\", "", "a\nb", {}, Why::Joins, {"a\nb", "x\\"}},
      {"pre%N%Tpost", "", "", {"prepost"}, Why::None, {"prepost"}},
      {"%N %T", "", "", {"", ""}, Why::None, {"", ""}},
      {"'%N'\"%N\"%N", "", "", {""}, Why::None, {"''"}},
      // Without a shell, the user's backslashes before a value are read as
      // before any other character, whatever the value is.
      {"\"\\\\%N\"", "", "t", {"\\"}, Why::None, {"\\\\"}},
      {"\"\\\\%N\"", "x", "t", {"\\x"}, Why::None, {"\\\\x"}},
      {"\\\\%N", "", "t", {"\\"}, Why::None, {"\\\\"}},
      {"\"a\\%N\" b", "", "t", {}, Why::Joins, {"a\\", "b"}},
  };
  for (const Case& c : cases) {
    for (const Mode& mode : kModes) {
      if (!UseMode(mode)) continue;
      SCOPED_TRACE(c.command + " N=[" + c.name + "] T=[" + c.title + "], " + mode.name);
      unlink((record_ / "record").c_str());
      const Why why = ExpandAndRun(kt::kRecorder + " " + c.command, mode.viaShell, "f.wav", c.title, c.name);
      std::vector<kt::Run> runs = kt::ReadRuns(record_ / "record");
      if (mode.viaShell && c.shell.empty()) {
        EXPECT_EQ(why, c.refused);
        EXPECT_TRUE(runs.empty());
      } else {
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].args, mode.viaShell ? c.shell : c.split);
      }
      ExpectNothingRan();
    }
  }
  unsetenv("COMSPEC");
}

TEST_F(Hostile, FolderAndNameTogetherInTheUsersQuotes) {
  kt::WriteFile(folder_ + "x > M.wav", "RIFF");
  for (int shell : {0, 1}) {
    unlink((record_ / "record").c_str());
    ExpandAndRun(kt::kRecorder + " \"%P%L\" %l", shell, "x > M.wav", "t");
    std::vector<kt::Run> runs = kt::ReadRuns(record_ / "record");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{folder_ + "x > M.wav", "x > M"}));
    ExpectNothingRan();
  }
}

TEST_F(Hostile, PlaceholdersWhereNoQuotingHoldsAreRefused) {
  kt::WriteFile(folder_ + "f.wav", "RIFF");
  // Inside a command substitution, backquotes, parameter expansion or
  // ANSI-C quotes the shell reads the text again: no line is made.
  for (const char* command : {"echo $(basename %L)", "echo `echo %T`", "echo ${X:-%T}", "echo $'%T'",
                              "echo \"$(echo %T)\"", "echo $(true) %T", "echo $%T", "echo x$%T",
                              // No comment inside an expansion this does not follow.
                              "echo ${X-a #}%T", "echo $(: #) %T"}) {
    CScriptList list;
    TScriptCommand c{};
    std::strncpy(c.Command, command, sizeof c.Command - 1);
    c.UseCommandProcessor = 1;
    list.Append(c);
    char line[260] = "";
    BOOL wait = 0;
    for (const char* title : {"t; touch M", "", "\ntouch M"})
      EXPECT_FALSE(list.ExpandCommand(0, line, &wait, "f.wav", folder_.c_str(), title, "", "", "", ""))
          << command << " gave " << line;
  }
  // ${NAME} alone is fine, and so are these places outside the shell.
  CScriptList list;
  TScriptCommand c{};
  std::strncpy(c.Command, "echo ${HOME} %T # %T", sizeof c.Command - 1);
  c.UseCommandProcessor = 1;
  list.Append(c);
  char line[260] = "";
  BOOL wait = 0;
  EXPECT_TRUE(list.ExpandCommand(0, line, &wait, "f.wav", folder_.c_str(), "t\ntouch M", "", "", "", ""));
  EXPECT_EQ(std::string(line), "/bin/sh -c echo ${HOME} 't\ntouch M' # t touch M");
  // The position of the placeholder that cannot stand where it is.
  std::strncpy(c.Command, "echo %T $%N %A", sizeof c.Command - 1);
  list.SetAt(0, c);
  int at = -1;
  Why why = Why::None;
  EXPECT_FALSE(list.ExpandCommand(0, line, &wait, "f.wav", folder_.c_str(), "t", "", "", "", "", &why, &at));
  EXPECT_EQ(why, Why::Joins);
  EXPECT_EQ(at, 9);
  std::strncpy(c.Command, "ls %P*.wav", sizeof c.Command - 1);
  list.SetAt(0, c);
  EXPECT_FALSE(list.ExpandCommand(0, line, &wait, "f.wav", folder_.c_str(), "t", "", "", "", "", &why, &at));
  EXPECT_EQ(why, Why::InPattern);
  EXPECT_EQ(at, 3);
}

}  // namespace
