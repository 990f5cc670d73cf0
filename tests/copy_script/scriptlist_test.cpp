/*
 * Tests CScriptList, a list of script commands that each carry two flags, wait for end and use the
 * command processor. The helpers write an entry as the wait flag, the processor flag (each '+' or
 * '-') and then the command, which is also the form of a line in a saved .ksc file, so the
 * expected values read like file contents. The tests cover editing with indexes out of range, the
 * CR LF file format, how a damaged file loads, loading time, a Save that fails and leaves the old
 * file, and ExpandCommand placeholders both bare and through a shell. They end with the Windows
 * rules for splitting a command line.
 */
#include "copy/scriptlist.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/process.h"
#include "tests/platform/sandbox.h"
#include "tests/support/unwritable_folder.h"

namespace {

// The value-initialised last byte of Command stays zero, so over-long text is cut and still
// terminated.
TScriptCommand Cmd(const std::string& text, int wait = 1, int shell = 0) {
  TScriptCommand c{};
  std::strncpy(c.Command, text.c_str(), sizeof c.Command - 1);
  c.WaitForEnd = wait;
  c.UseCommandProcessor = shell;
  return c;
}

std::vector<std::string> Commands(const CScriptList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetCount(); ++i) {
    TScriptCommand c;
    list.GetAt(c, i);
    out.push_back(std::string(c.WaitForEnd ? "+" : "-") + (c.UseCommandProcessor ? "+" : "-") + c.Command);
  }
  return out;
}

// The first two characters of each literal are the flags ('+' sets one) and the rest is the
// command, so every literal needs at least two characters.
CScriptList ListOf(std::initializer_list<const char*> lines) {
  CScriptList list;
  for (const char* l : lines) list.Append(Cmd(l + 2, l[0] == '+', l[1] == '+'));
  return list;
}

TEST(ScriptList, EditingOperations) {
  CScriptList list = ListOf({"+-a", "--b", "++c"});
  list.Swap(0, 2);
  EXPECT_EQ(Commands(list), (std::vector<std::string>{"++c", "--b", "+-a"}));
  list.Swap(1, 1);
  // Swap, RemoveAt and SetAt with a missing or negative index leave the list unchanged, as the
  // next expectation checks.
  list.Swap(0, 3);   // no entry 3
  list.Swap(-1, 0);
  list.RemoveAt(5);
  list.SetAt(3, Cmd("x"));
  EXPECT_EQ(Commands(list), (std::vector<std::string>{"++c", "--b", "+-a"}));

  list.SetAt(1, Cmd("B", 0, 1));
  list.RemoveAt(0);
  EXPECT_EQ(Commands(list), (std::vector<std::string>{"-+B", "+-a"}));
  list.RemoveAt(1);
  list.Append(Cmd("z"));
  EXPECT_EQ(Commands(list), (std::vector<std::string>{"-+B", "+-z"}));

  TScriptCommand missing;
  // Filled with 0x55 first, so the all-zero result proves that GetAt past the end writes a zeroed
  // entry.
  std::memset(&missing, 0x55, sizeof missing);
  list.GetAt(missing, 2);
  TScriptCommand zero{};
  EXPECT_EQ(std::memcmp(&missing, &zero, sizeof zero), 0);

  // A copy is its own list.
  CScriptList copy = list;
  copy.RemoveAll();
  EXPECT_EQ(copy.GetCount(), 0);
  EXPECT_EQ(list.GetCount(), 2);
}

TEST(ScriptList, RemoveEmptyTakesEveryEmptyEntry) {
  CScriptList list = ListOf({"+-", "+-a", "+-", "+-", "+-b", "+-"});
  // RemoveEmpty returns true only when it removed something, so a second call returns false.
  EXPECT_TRUE(list.RemoveEmpty());
  EXPECT_EQ(Commands(list), (std::vector<std::string>{"+-a", "+-b"}));
  EXPECT_FALSE(list.RemoveEmpty());
  CScriptList only = ListOf({"--"});
  EXPECT_TRUE(only.RemoveEmpty());
  EXPECT_EQ(only.GetCount(), 0);
}

TEST(ScriptList, CommandNeverHoldsALineEnd) {
  CScriptList list;
  // Append and SetAt drop everything from the first line end on ("c\r\nd" keeps "c"), so a saved
  // entry is always one line.
  list.Append(Cmd("echo a\nrm -rf x"));
  list.Append(Cmd("b"));
  list.SetAt(1, Cmd("c\r\nd"));
  EXPECT_EQ(Commands(list), (std::vector<std::string>{"+-echo a", "+-c"}));
  kt::TempDir dir;
  ASSERT_TRUE(list.Save((dir / "s.ksc").c_str()));
  EXPECT_EQ(kt::ReadFile(dir / "s.ksc"), "+-echo a\r\n+-c\r\n");
}

TEST(ScriptFile, SaveWritesOneCrLfLinePerEntryAndLoadsItBack) {
  kt::TempDir dir;
  CScriptList list;
  list.Append(Cmd("notepad.exe %L", 1, 0));
  // A processor flag of 7 is written as '+' and reads back as 1.
  list.Append(Cmd("", 0, 7));  // nonzero flags other than 1 come back as 1
  list.Append(Cmd(std::string(259, 'x'), 0, 0));
  const std::string path = dir / "a.ksc";
  ASSERT_TRUE(list.Save(path.c_str()));
  EXPECT_EQ(kt::ReadFile(path), "+-notepad.exe %L\r\n-+\r\n--" + std::string(259, 'x') + "\r\n");
  // Save leaves no temporary file behind.
  EXPECT_EQ(kt::ListDir(dir.path()), std::vector<std::string>{"a.ksc"});

  // Load replaces the list, so the "++old" entry is gone afterwards.
  CScriptList loaded = ListOf({"++old"});
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(Commands(loaded),
            (std::vector<std::string>{"+-notepad.exe %L", "-+", "--" + std::string(259, 'x')}));

  CScriptList empty;
  ASSERT_TRUE(empty.Save(path.c_str()));
  EXPECT_EQ(kt::ReadFile(path), "");
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(loaded.GetCount(), 0);
}

TEST(ScriptFile, DamagedFilesKeepTheEntriesBeforeTheDamage) {
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
    std::vector<std::string> entries;  // what the list holds afterwards
  };
  // Two flags plus 259 characters make 261, the longest line accepted; the case below adds "z" to
  // reach 262, which is refused.
  const std::string longest = "--" + std::string(259, 'y');
  const std::vector<Case> cases = {
      {"no final line end", "+-a\r\n-+b", true, {"+-a", "-+b"}},
      {"LF only", "+-a\n--b\n", true, {"+-a", "--b"}},
      {"flags alone", "+-\r\n", true, {"+-"}},
      {"other flag characters", "x*c\r\n", true, {"--c"}},
      {"longest line", longest + "\r\n", true, {longest}},
      // What a text editor leaves at the end.
      {"a trailing empty line", "+-a\r\n\r\n", true, {"+-a"}},
      {"trailing empty lines, CR LF and LF", "+-a\n\r\n\n", true, {"+-a"}},
      {"empty lines only", "\r\n\n", true, {}},
      {"an empty line before an entry", "+-a\r\n\r\n+-b\r\n", false, {"+-a"}},
      {"an empty first line", "\r\n+-b\r\n", false, {}},
      {"one character", "+-a\r\n+\r\n+-b\r\n", false, {"+-a"}},
      {"a line of 262 characters", "+-x\r\n" + longest + "z\r\n+-b\r\n", false, {"+-x"}},
      {"a line of 300 characters", "++" + std::string(298, 'q') + "\r\n", false, {}},
      {"a lone CR inside a command", "+-x\r\n+-a\rb\r\n", false, {"+-x"}},
      {"a zero byte", std::string("+-x\n+-a\0b\r\n", 11), false, {"+-x"}},
  };
  kt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt::WriteFile(dir / "d.ksc", c.bytes);
    // Each case starts from two entries. A failed Load still replaces them with the entries read
    // before the damage, for example {} for an empty first line; only an unreadable file leaves
    // the list as it was.
    CScriptList list = ListOf({"++keep", "--me"});
    EXPECT_EQ(list.Load((dir / "d.ksc").c_str()), c.loads ? TRUE : FALSE);
    EXPECT_EQ(Commands(list), c.entries);
  }
  // A file that cannot be read changes nothing.
  CScriptList list = ListOf({"++keep"});
  EXPECT_FALSE(list.Load((dir / "missing.ksc").c_str()));
  EXPECT_FALSE(list.Load(dir.path().c_str()));
  EXPECT_EQ(Commands(list), std::vector<std::string>{"++keep"});
}

// A long script (generated here: 200,000 lines) loads, and its copy is
// made, in a bounded amount of processor time: the child process that does
// it is ended by SIGXCPU after 30 seconds. Line by line this takes well
// under a second; walking the list for every line took minutes.
constexpr int kLongScriptLines = 200000;

// Made in one call: the 200,000 lines are written on every run, and a chain
// of string additions for each was most of the test in a sanitizer build.
std::string LongScriptLine(int k) {
  char line[48];
  // k % 2 picks the wait flag and k % 3 the processor flag: k = 0 gives "--tag %P%L 0", 1 gives
  // "++tag %P%L 1", 2 gives "-+tag %P%L 2".
  std::snprintf(line, sizeof line, "%c%ctag %%P%%L %d", k % 2 ? '+' : '-', k % 3 ? '+' : '-', k);
  return line;
}

// In the child: 0 when the copy of the loaded list holds every line.
[[noreturn]] void LoadLongScriptAndExit(const std::string& path) {
  // The 30-second soft limit raises SIGXCPU, which ends the child by default, and the hard limit
  // is one second later; either way the exit code is not 0.
  const rlimit cpu{30, 31};
  setrlimit(RLIMIT_CPU, &cpu);
  CScriptList list;
  // The exit codes 2, 3 and 4 tell the failed step apart: load, count, or an entry's content.
  if (!list.Load(path.c_str())) std::_Exit(2);
  const CScriptList copy = list;
  if (copy.GetCount() != kLongScriptLines) std::_Exit(3);
  for (int k : {0, 1, 2, 12345, kLongScriptLines - 1}) {
    TScriptCommand c;
    copy.GetAt(c, k);
    const std::string got =
        std::string(c.WaitForEnd ? "+" : "-") + (c.UseCommandProcessor ? "+" : "-") + c.Command;
    if (got != LongScriptLine(k)) std::_Exit(4);
  }
  // _Exit ends the death-test child without running destructors or atexit handlers.
  std::_Exit(0);
}

TEST(ScriptFile, ALongScriptLoadsAndCopiesInLinearTime) {
  kt::TempDir dir;
  std::string bytes;
  bytes.reserve(size_t(kLongScriptLines) * 24);
  for (int k = 0; k < kLongScriptLines; ++k) {
    bytes += LongScriptLine(k);
    bytes += "\r\n";
  }
  const std::string path = dir / "long.ksc";
  kt::WriteFile(path, bytes);
  // In the threadsafe style gtest runs the test binary again for this death test, so the file is
  // written a second time in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadLongScriptAndExit(path), ::testing::ExitedWithCode(0), "");
}

TEST(ScriptFile, FailedSaveKeepsTheOldFile) {
  kt::TempDir dir;
  const std::string path = dir / "keep.ksc";
  kt::WriteFile(path, "+-old\r\n");
  {
    // The folder is unwritable only inside this scope; where that cannot be arranged, the test is
    // skipped.
    kt::UnwritableFolder locked(dir.path());
    if (!locked.Works()) GTEST_SKIP() << "no way to make a folder unwritable here";
    CScriptList list = ListOf({"--new"});
    EXPECT_FALSE(list.Save(path.c_str()));
  }
  // After the lock is lifted, the old content is intact and no temporary file is left next to it.
  EXPECT_EQ(kt::ReadFile(path), "+-old\r\n");
  EXPECT_EQ(kt::ListDir(dir.path()), std::vector<std::string>{"keep.ksc"});
}

TEST(ScriptFile, SaveOntoAFolderFailsAndLeavesNoTemporaryFile) {
  kt::TempDir dir;
  ASSERT_EQ(mkdir((dir / "x.ksc").c_str(), 0700), 0);
  CScriptList list = ListOf({"--new"});
  EXPECT_FALSE(list.Save((dir / "x.ksc").c_str()));
  EXPECT_FALSE(list.Save((dir / "no/such/folder.ksc").c_str()));
  EXPECT_EQ(kt::ListDir(dir.path()), std::vector<std::string>{"x.ksc"});
}

// ---- expansion ------------------------------------------------------------

class Expand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder ends with '/' because %P is placed directly before %L.
    folder_ = dir_.path() + "/";
    kt::WriteFile(folder_ + "Track01.wav", "RIFF");
    unsetenv("COMSPEC");
    unsetenv("comspec");
    unsetenv("ComSpec");
  }
  // The expanded line, or "<0>" when there is none.
  std::string Run(const std::string& command, int shell = 0, const char* file = "Track01.wav",
                  const char* trackArtist = "TA") {
    CScriptList list;
    list.Append(Cmd(command, 1, shell));
    char line[260];
    // The line is filled with 'u' and wait set to 7, so a failed expansion is seen to touch
    // neither; on success wait takes the entry's WaitForEnd, 1.
    std::memset(line, 'u', sizeof line);
    BOOL wait = 7;
    if (!list.ExpandCommand(0, line, &wait, file, folder_.c_str(), "Title", "Name", trackArtist, "rock",
                            "Disc Artist")) {
      EXPECT_EQ(line[0], 'u') << "untouched on 0";
      EXPECT_EQ(wait, 7);
      return "<0>";
    }
    EXPECT_EQ(wait, 1);
    return line;
  }
  kt::TempDir dir_;
  std::string folder_;
};

TEST_F(Expand, PlaceholdersWithoutTheShell) {
  const std::string P = folder_;
  struct Case {
    std::string command, expected;
  } cases[] = {
      {"copy %P%L /b/%l.bak", "copy \"" + P + "\"\"Track01.wav\" /b/\"Track01\".bak"},
      {"x %a %A", "x \"TA\" \"TA\""},
      {"x %n%t%c", "x \"Name\"\"Title\"\"rock\""},
      {"%S %s", "\"Track01.wav\" \"Track01\""},
      {"%p %x 100%% %", "%p %x 100%% "},
      {"%%L", "%%L"},
      {"\"%L\"", "\"Track01.wav\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.command), c.expected) << c.command;
  // An empty track artist makes %a fall back to the disc artist.
  EXPECT_EQ(Run("%a", 0, "Track01.wav", ""), "\"Disc Artist\"");
}

TEST_F(Expand, PlaceholdersThroughTheShell) {
  const std::string P = folder_;
  // Through the shell each value is put in single quotes after the "/bin/sh -c " prefix, and
  // inside the user's quotes it is inserted bare.
  EXPECT_EQ(Run("cp %P%L /b/%l.bak", 1), "/bin/sh -c cp '" + P + "''Track01.wav' /b/'Track01'.bak");
  EXPECT_EQ(Run("cp \"%P%L\" '%l'", 1), "/bin/sh -c cp \"" + P + "Track01.wav\" 'Track01'");
  // A value stands only where every shell reads it as plain text that
  // cannot join with the user's text: an active "$" (or "$NAME" inside
  // double quotes) or backslash before it refuses the line.
  struct Case {
    const char* command;
    const char* expected;  // nullptr: refused
  } afterDollar[] = {
      {"echo $%T", nullptr},
      {"echo \"$%T\"", nullptr},
      {"echo '$%T'", "echo '$Title'"},
      {"echo \\$%T", "echo \\$'Title'"},
      {"echo $$%T", "echo $$'Title'"},
      {"echo $$$%T", nullptr},
      {"echo ${HOME}%T", "echo ${HOME}'Title'"},
      {"echo $HO%T", "echo $HO'Title'"},
      {"echo \"$HO%T\"", nullptr},
      {"echo \"${HO}%T\"", "echo \"${HO}Title\""},
      {"echo $%T%N", nullptr},
      {"echo \\%T", nullptr},
      {"echo \"\\%T\"", nullptr},
      {"echo \"\\\\%T\"", "echo \"\\\\Title\""},
  };
  // For example "$$%T" is accepted because "$$" is already complete, while "$$$%T" leaves an
  // active "$" right before the value and is refused.
  for (const Case& c : afterDollar)
    EXPECT_EQ(Run(c.command, 1), c.expected ? std::string("/bin/sh -c ") + c.expected : "<0>") << c.command;
  // ComSpec changes the prefix, and the unknown %p stays as typed.
  setenv("ComSpec", "/bin/bash", 1);
  EXPECT_EQ(Run("x %p", 1), "/bin/bash -c x %p");
  unsetenv("ComSpec");
}

TEST_F(Expand, NoCommandForAMissingEntryOrFile) {
  // The file must exist in the folder under exactly this name; a different case or a wildcard does
  // not match.
  EXPECT_EQ(Run("x %L", 0, "track01.wav"), "<0>") << "the exact name only";
  EXPECT_EQ(Run("x %L", 0, "Track0?.wav"), "<0>") << "no wildcards";
  EXPECT_EQ(Run("x %L", 0, "None.wav"), "<0>");
  CScriptList list;
  char line[260] = "u";
  BOOL wait = 0;
  EXPECT_FALSE(list.ExpandCommand(0, line, &wait, "Track01.wav", folder_.c_str(), "", "", "", "", ""));
}

TEST_F(Expand, ALineBeyond259BytesIsNotRunNorCut) {
  // "echo " plus 240 + 240 title characters is well over 259 bytes, so the reason is TooLong and
  // line is left untouched.
  const std::string longTitle(240, 't');
  CScriptList list;
  list.Append(Cmd("echo %T%T"));
  char line[260];
  line[0] = 'u';
  BOOL wait = 0;
  CScriptList::ExpandFailure why = CScriptList::ExpandFailure::None;
  EXPECT_FALSE(list.ExpandCommand(0, line, &wait, "Track01.wav", folder_.c_str(), longTitle.c_str(), "", "", "",
                                  "", &why));
  EXPECT_EQ(line[0], 'u');
  EXPECT_EQ(why, CScriptList::ExpandFailure::TooLong);
  // The other reasons.
  EXPECT_FALSE(list.ExpandCommand(1, line, &wait, "Track01.wav", folder_.c_str(), "", "", "", "", "", &why));
  EXPECT_EQ(why, CScriptList::ExpandFailure::NoEntry);
  EXPECT_FALSE(list.ExpandCommand(0, line, &wait, "None.wav", folder_.c_str(), "", "", "", "", "", &why));
  EXPECT_EQ(why, CScriptList::ExpandFailure::NoFile);
  CScriptList unquotable;
  unquotable.Append(Cmd("echo `echo %T`", 1, 1));
  EXPECT_FALSE(unquotable.ExpandCommand(0, line, &wait, "Track01.wav", folder_.c_str(), "", "", "", "", "", &why));
  EXPECT_EQ(why, CScriptList::ExpandFailure::ReadAgain);
  EXPECT_TRUE(list.ExpandCommand(0, line, &wait, "Track01.wav", folder_.c_str(), "t", "", "", "", "", &why));
  EXPECT_EQ(why, CScriptList::ExpandFailure::None);
  // The prefix "/bin/sh -c " is 11 bytes, so a 248-byte command fills exactly 259 and one more
  // byte is refused.
  const std::string fits(259 - std::strlen("/bin/sh -c "), 'f');
  EXPECT_EQ(Run(fits, 1), "/bin/sh -c " + fits);
  EXPECT_EQ(Run(fits + "a", 1), "<0>");
}

// Backslashes are literal unless a quote follows them. 2n backslashes before a quote give n
// backslashes and the quote toggles quoting; 2n+1 give n backslashes and a literal quote, so a\\"b
// c" becomes a\b c.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"  \"a b\" c  ", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\" a", {"", "a"}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"a\\\\\"", {"a\\"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kelos::SplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
