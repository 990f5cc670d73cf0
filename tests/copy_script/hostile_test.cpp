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
    // Harmless as text, but a shell reads each after a "$" as an expansion.
    "(touch M)", "{HOME}", "HOME", "1", "'x'", "\"x\"", "\xC3\x9C(touch M)",
};

struct Place {
  const char* name;
  std::string pattern;  // with X for the placeholder
  std::string (*shell)(const std::string&);
  std::string (*split)(const std::string&);
};

std::string Same(const std::string& v) { return v; }
std::string Dollar(const std::string& v) { return "$" + v; }

const Place kPlaces[] = {
    {"bare", "X", Same, Same},
    {"in double quotes", "\"X\"", Same, Same},
    {"in single quotes", "'X'", Same, [](const std::string& v) { return "'" + v + "'"; }},
    {"inside a word", "pre-X-post", [](const std::string& v) { return "pre-" + v + "-post"; },
     [](const std::string& v) { return "pre-" + v + "-post"; }},
    {"after a backslash", "\\X", Same, [](const std::string& v) { return "\\" + v; }},
    {"after a dollar", "$X", Dollar, Dollar},
    {"after a dollar in double quotes", "\"$X\"", Dollar, Dollar},
    {"after a dollar in single quotes", "'$X'", Dollar, [](const std::string& v) { return "'$" + v + "'"; }},
};

// How the line is run: split into arguments, or through a shell.
struct Mode {
  const char* name;
  int viaShell;
  const char* comspec;  // nullptr: COMSPEC unset, /bin/sh
};
const Mode kModes[] = {{"split", 0, nullptr}, {"via /bin/sh", 1, nullptr}, {"via bash", 1, "/bin/bash"}};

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

  // Expands the command for the file and runs it, waiting for its end.
  void ExpandAndRun(const std::string& command, int shell, const std::string& file, const std::string& title) {
    CScriptList list;
    TScriptCommand c{};
    std::strncpy(c.Command, command.c_str(), sizeof c.Command - 1);
    c.WaitForEnd = 1;
    c.UseCommandProcessor = shell;
    list.Append(c);
    char line[260];
    BOOL wait = 0;
    ASSERT_TRUE(list.ExpandCommand(0, line, &wait, file.c_str(), folder_.c_str(), title.c_str(), "n", "a", "c",
                                   "d"))
        << command;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, shell ? CREATE_VIA_COMMAND_PROCESSOR : 0,
                               nullptr, nullptr, &si, &pi))
        << line;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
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
  for (const std::string& value : kHostile) {
    // The written file carries the value as its name, the title too.
    const std::string file = value;
    const bool asFile = value.find('/') == std::string::npos && !value.empty();
    if (asFile) kt::WriteFile(folder_ + file, "RIFF");
    for (const Place& place : kPlaces) {
      for (const Mode& mode : kModes) {
        if (mode.comspec && access(mode.comspec, X_OK) != 0) continue;
        if (mode.comspec) kt::SetEnv("COMSPEC", mode.comspec);
        else unsetenv("COMSPEC");
        const int shell = mode.viaShell;
        for (const char* placeholder : {"%T", "%L"}) {
          if (placeholder[1] == 'L' && !asFile) continue;
          SCOPED_TRACE(std::string(place.name) + ", " + mode.name + ", " + placeholder + " = [" + value + "]");
          std::string pattern = place.pattern;
          pattern.replace(pattern.find('X'), 1, placeholder);
          unlink((record_ / "record").c_str());
          ExpandAndRun(kt::kRecorder + " " + pattern, shell, asFile ? file : "f.wav", value);
          std::vector<kt::Run> runs = kt::ReadRuns(record_ / "record");
          ASSERT_EQ(runs.size(), 1u);
          const std::string expected = shell ? place.shell(value) : place.split(value);
          EXPECT_EQ(runs[0].args, std::vector<std::string>{expected});
          ExpectNothingRan();
        }
      }
      unsetenv("COMSPEC");
    }
    if (asFile) unlink((folder_ + file).c_str());
  }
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
                              "echo \"$(echo %T)\"", "echo $(true) %T"}) {
    CScriptList list;
    TScriptCommand c{};
    std::strncpy(c.Command, command, sizeof c.Command - 1);
    c.UseCommandProcessor = 1;
    list.Append(c);
    char line[260] = "";
    BOOL wait = 0;
    EXPECT_FALSE(list.ExpandCommand(0, line, &wait, "f.wav", folder_.c_str(), "t; touch M", "", "", "", ""))
        << command << " gave " << line;
  }
  // A bare "$" and a value that begins with a line end: the backslash that
  // would keep the "$" a character joins the lines instead.
  {
    CScriptList list;
    TScriptCommand c{};
    std::strncpy(c.Command, "echo $%T", sizeof c.Command - 1);
    c.UseCommandProcessor = 1;
    list.Append(c);
    char line[260] = "";
    BOOL wait = 0;
    EXPECT_FALSE(list.ExpandCommand(0, line, &wait, "f.wav", folder_.c_str(), "\ntouch M", "", "", "", ""))
        << line;
    EXPECT_TRUE(list.ExpandCommand(0, line, &wait, "f.wav", folder_.c_str(), "t\ntouch M", "", "", "", ""));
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
}

}  // namespace
