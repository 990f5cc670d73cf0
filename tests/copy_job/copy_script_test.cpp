// The script that runs after each copied file.
#include "tests/support/copy_fixture.h"

namespace {

using namespace copytest;

// ---- the script after each file --------------------------------------------

TScriptCommand ScriptCommand(const std::string& text, int wait, int shell) {
  TScriptCommand c{};
  std::strncpy(c.Command, text.c_str(), sizeof c.Command - 1);
  c.WaitForEnd = wait;
  c.UseCommandProcessor = shell;
  return c;
}

class CopyScript : public CopyJob {
 protected:
  void SetUp() override {
    CopyJob::SetUp();
    record_ = std::make_unique<kt::TempDir>();
    kt::SetEnv("KEL_RECORD", record_->path() + "/record");
    app_->m_bUseScript = 1;
  }
  void TearDown() override {
    unsetenv("KEL_RECORD");
    CopyJob::TearDown();
  }
  void Script(std::initializer_list<TScriptCommand> commands) {
    app_->m_scriptList.RemoveAll();
    for (const TScriptCommand& c : commands) app_->m_scriptList.Append(c);
  }
  std::vector<kt::Run> Runs() const { return kt::ReadRuns(record_->path() + "/record"); }
  // The records once there are at least `count`: a command the job does not
  // wait for may still be starting when the copy has ended. Waits within a
  // generous bound, then returns what there is.
  std::vector<kt::Run> RunsOnceThere(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<kt::Run> runs = Runs();
    while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      runs = Runs();
    }
    return runs;
  }
  // The status lines from the first "Executing script..." on.
  static std::vector<std::string> ScriptLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines) {
      if (l == "Executing script...") in = true;
      if (in && l.rfind("Copying Track", 0) != 0) out.push_back(l);
    }
    return out;
  }
  std::unique_ptr<kt::TempDir> record_;
  const std::string rec_ = KEL_RECORDER;
};

TEST_F(CopyScript, RunsAfterEveryFileWithItsValuesAndReturnValues) {
  Script({ScriptCommand(rec_ + " \"%P%L\" %T %N %A", 1, 0), ScriptCommand(rec_ + " --exit=3", 1, 1),
          ScriptCommand(rec_ + " nowait", 0, 0)});
  Answers answers;
  // The job runs its own copy: edits of the live script during the copy
  // do not reach it.
  answers.duringCopy = [this](CCopyProgressDlg*) {
    app_->m_scriptList.RemoveAll();
    app_->m_bUseScript = 0;
  };
  Seen seen = Copy({0, 1, 2}, answers);
  ExpectDriveReleased();
  EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
  std::vector<std::string> expected;
  for (int track = 1; track <= 3; ++track) {
    const std::string file = OutputName(track);
    const std::string folder = kelpath::FolderOf(file) + "/";
    auto q = [](const std::string& v) { return "\"" + v + "\""; };
    expected.push_back("Executing script...");
    expected.push_back(rec_ + " \"" + folder + kelpath::FileNameOf(file) + "\" " + q(keldev::SampleDiscTitle()) + " " +
                       q(keldev::SampleTrackTitle(track)) + " " + q(keldev::SampleDiscPerformer()));
    expected.push_back("Return value : 0");
    expected.push_back("/bin/sh -c " + rec_ + " --exit=3");
    expected.push_back("Return value : 3");
    expected.push_back(rec_ + " nowait");
  }
  expected.push_back("Copy completed.");
  EXPECT_EQ(ScriptLines(seen.lines), expected);

  // The last file's command that is not waited for may still be starting.
  std::vector<kt::Run> runs = RunsOnceThere(9);
  ASSERT_EQ(runs.size(), 9u);
  std::vector<std::vector<std::string>> firsts;
  for (const kt::Run& r : runs) {
    EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2})) << "no drive, file, lock or socket reaches the child";
    if (r.args.size() == 4) firsts.push_back(r.args);
  }
  ASSERT_EQ(firsts.size(), 3u);
  for (int track = 1; track <= 3; ++track)
    EXPECT_EQ(firsts[track - 1], (std::vector<std::string>{OutputName(track), keldev::SampleDiscTitle(),
                                                           keldev::SampleTrackTitle(track),
                                                           keldev::SampleDiscPerformer()}));
}

TEST_F(CopyScript, AFailingCommandEndsTheScriptOfThatFileOnly) {
  struct Case {
    const char* what;
    std::vector<TScriptCommand> script;
    std::vector<std::string> lines;  // per file, after "Executing script..."
    size_t runsPerFile;
  };
  // A command of 259 characters that the folder makes longer.
  const std::string longer(259 - rec_.size() - 4, 'x');
  const Case cases[] = {
      {"the file is gone",
       {ScriptCommand("rm %P%L", 1, 1), ScriptCommand(rec_ + " %L", 1, 0)},
       {"<rm>", "Return value : 0", rec_ + " %L", "Error in script. The script is aborted!"},
       0},
      {"the expanded line does not fit",
       {ScriptCommand(rec_ + " " + longer + " %P", 1, 0), ScriptCommand(rec_, 1, 0)},
       {rec_ + " " + longer + " %P",
        "The command line is too long with its values inserted (more than 259 bytes).",
        "Error in script. The script is aborted!"},
       0},
      {"the program cannot start",
       {ScriptCommand("no-such-program-h19s %L", 1, 0), ScriptCommand(rec_, 1, 0)},
       {"<no-such>", "The command couldn't be executed. The script is aborted!"},
       0},
      {"a command that ends by a signal",
       {ScriptCommand(rec_ + " --signal=9", 1, 0), ScriptCommand(rec_, 1, 0)},
       {rec_ + " --signal=9", "Return value : 137", rec_, "Return value : 0"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((record_->path() + "/record").c_str());
    for (int track : {1, 2}) unlink(OutputName(track).c_str());
    app_->m_scriptList.RemoveAll();
    for (const TScriptCommand& s : c.script) app_->m_scriptList.Append(s);
    Seen seen = Copy({0, 1});
    ExpectDriveReleased();
    std::vector<std::string> lines = ScriptLines(seen.lines);
    ASSERT_EQ(lines.size(), 2 * (1 + c.lines.size()) + 1);
    for (int file = 0; file < 2; ++file) {
      const size_t at = file * (1 + c.lines.size());
      EXPECT_EQ(lines[at], "Executing script...");
      for (size_t k = 0; k < c.lines.size(); ++k) {
        const std::string& want = c.lines[k];
        if (want == "<rm>") EXPECT_EQ(lines[at + 1 + k].rfind("/bin/sh -c rm '", 0), 0u) << lines[at + 1 + k];
        else if (want == "<no-such>") EXPECT_EQ(lines[at + 1 + k].rfind("no-such-program-h19s \"", 0), 0u);
        else EXPECT_EQ(lines[at + 1 + k], want);
      }
    }
    EXPECT_EQ(lines.back(), "Copy completed.") << "the copy goes on";
    EXPECT_EQ(Runs().size(), 2 * c.runsPerFile);
  }
}

TEST_F(CopyScript, NoScriptForAFailedOrCancelledTrack) {
  Script({ScriptCommand(rec_ + " %L", 1, 0)});
  // Track 2 fails at an unreadable sector: track 1's script runs, track 2's not.
  const long bad = image_->FindTrack(2)->start + 100;
  keldev::DriveFaults faults;
  faults.readErrors = {{int32_t(bad), int32_t(bad)}};
  Drive()->SetFaults(faults);
  Seen failed = Copy({0, 1, 2});
  ExpectDriveReleased();
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs()[0].args, std::vector<std::string>{kelpath::FileNameOf(OutputName(1))});

  // Cancelled in the middle of the first track: no script at all.
  unlink((record_->path() + "/record").c_str());
  faults = {};
  faults.slowX = 2;
  Drive()->SetFaults(faults);
  Answers answers;
  answers.duringCopy = [](CCopyProgressDlg* progress) {
    if (progress->GetProgressPos(IDC_ITEMPROGRESS) >= 30 && !progress->m_bCancel.load()) progress->OnCancel();
  };
  Seen cancelled = Copy({1, 2}, answers);
  ExpectDriveReleased();
  EXPECT_FALSE(Contains(cancelled.lines, "Executing script..."));
  EXPECT_TRUE(Runs().empty());

  // Without the switch, or with an empty list, nothing runs either.
  faults = {};
  Drive()->SetFaults(faults);
  app_->m_bUseScript = 0;
  Seen off = Copy({0});
  EXPECT_FALSE(Contains(off.lines, "Executing script..."));
  app_->m_bUseScript = 1;
  app_->m_scriptList.RemoveAll();
  Seen empty = Copy({0});
  EXPECT_FALSE(Contains(empty.lines, "Executing script..."));
  EXPECT_TRUE(Runs().empty());
}

TEST_F(CopyScript, CloseDuringAWaitedCommandStopsTheCopy) {
  Script({ScriptCommand(rec_ + " --hang", 1, 0), ScriptCommand(rec_ + " after", 1, 0)});
  Answers answers;
  answers.duringCopy = [this](CCopyProgressDlg* progress) {
    if (!progress->m_bCancel.load() && Runs().size() == 1) progress->OnCancel();
  };
  Seen seen = Copy({0, 1}, answers);
  ExpectDriveReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
  EXPECT_FALSE(seen.waitedForClose) << "a stopped copy closes its window";
  EXPECT_TRUE(FileExists(OutputName(1))) << "the file before the script is whole";
  EXPECT_FALSE(FileExists(OutputName(2))) << "the copy ended";
  std::vector<kt::Run> runs = Runs();
  ASSERT_EQ(runs.size(), 1u) << "the next command did not run";
  // The command goes on by itself; once it ends it is reaped.
  const std::string proc = "/proc/" + std::to_string(runs[0].pid);
  EXPECT_TRUE(FileExists(proc));
  kill(runs[0].pid, SIGKILL);
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = !FileExists(proc);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "no zombie is left";
}

// A disc whose names are shell code, through the copy job's own runner with
// the shell as the command processor: every value that may stand where it
// is reaches the program whole, every other place refuses the line with the
// reason, and nothing in a name runs.
TEST_F(CopyScript, HostileDiscNamesThroughEachShell) {
  const std::string marker = record_->path() + "/M";
  const std::string titles[] = {"\\'; touch " + marker + "; #", "$(touch " + marker + ")",
                                "`touch " + marker + "`", "a[$(touch " + marker + ")]", ""};
  struct Line {
    std::string command;  // after the program
    // The status line that names the reason; empty: the line runs and the
    // program gets the title (and the empty category) as its arguments.
    std::string reason;
    std::vector<std::string> (*args)(const std::string& title);
  };
  const Line lines[] = {
      {"%T \"%T\" '%T' %C", "", [](const std::string& t) { return std::vector<std::string>{t, t, t, ""}; }},
      {"pre%C%Tpost", "", [](const std::string& t) { return std::vector<std::string>{"pre" + t + "post"}; }},
      // An empty category after "$": bash would read "$'" before the title.
      {"$%C%T",
       "The value of %C cannot stand right after '$', a backslash or, inside double quotes, a variable's name, nor "
       "before a backslash that ends the command: the command processor would join it with that text.",
       nullptr},
      {"$[%T]",
       "The value of %T stands inside or after a command substitution, backquotes, arithmetic, '[[', a '$' quote "
       "or a here-document, which the command processor may read again as code.",
       nullptr},
      {"%T*",
       "The value of %T stands in one word with '*', '?' or '[', where the command processor would read it as "
       "part of a pattern.",
       nullptr},
  };
  std::strcpy(Doc()->m_pCDInfo->m_szCategory, "");
  for (const char* shell : {"/bin/bash", "/bin/sh"}) {
    kt::SetEnv("COMSPEC", shell);
    for (const std::string& title : titles) {
      std::snprintf(Doc()->m_pCDInfo->m_szTitle, sizeof Doc()->m_pCDInfo->m_szTitle, "%s", title.c_str());
      for (const Line& line : lines) {
        SCOPED_TRACE(std::string(shell) + ": " + line.command + " with the title [" + title + "]");
        unlink((record_->path() + "/record").c_str());
        unlink(OutputName(1).c_str());
        Script({ScriptCommand(rec_ + " " + line.command, 1, 1)});
        Seen seen = Copy({0});
        std::vector<std::string> status = ScriptLines(seen.lines);
        std::vector<kt::Run> runs = Runs();
        if (line.reason.empty()) {
          ASSERT_EQ(runs.size(), 1u);
          EXPECT_EQ(runs[0].args, line.args(title));
        } else {
          EXPECT_TRUE(runs.empty());
          const std::vector<std::string> want = {"Executing script...", rec_ + " " + line.command, line.reason,
                                                 "Error in script. The script is aborted!", "Copy completed."};
          EXPECT_EQ(status, want);
        }
        EXPECT_FALSE(FileExists(marker)) << "a name ran as a command";
        unlink(marker.c_str());
      }
    }
  }
  unsetenv("COMSPEC");
}

}  // namespace
