// What a copy command depends on while it waits in its questions: the disc
// it asked about, the drive it holds and the folder it writes to. Driven
// through the program's copy command against a stand-in drive whose tray
// the test works during the overwrite question.
#include <gtest/gtest.h>

#include <QApplication>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "copy/copyjob.h"
#include "copy/overwritedlg.h"
#include "platform/path/path.h"
#include "tests/platform/sandbox.h"
#include "tests/settings_pages/pages_fixture.h"
#include "tests/support/program_fixture.h"

namespace copywaits {

using pagetest::Script;

template <class T>
T* Showing() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible())
      if (auto* t = dynamic_cast<T*>(CWnd::FromWidget(w))) return t;
  return nullptr;
}

// Closes the progress windows once their copies completed and answers
// message boxes; the test's own steps answer the copy's dialogs.
struct Finisher : progtest::Seen {
  inline static const progtest::Answers kAfterTheDialogs = [] {
    progtest::Answers answers;
    answers.dialogs = false;
    return answers;
  }();
  progtest::User user{kAfterTheDialogs, *this};
};

class CopyWaits : public progtest::ProgramFixture {
 protected:
  static void SetUpTestSuite() {
    keldev::SampleDiscOptions options;
    options.tracks = 2;
    options.seconds = {2.0, 2.0};
    std::string cue;
    WriteDisc(options, &cue);
    // Another disc (of other lengths, so of another disc id) without
    // CD-Text: its tracks get other names.
    options.name = "other";
    options.seconds = {3.0, 2.0};
    options.cdtext = false;
    other_ = WriteDisc(options);
    InstallDrives({{cue, nullptr}});
  }
  static void TearDownTestSuite() {
    other_.reset();
    ProgramFixture::TearDownTestSuite();
  }
  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    UseCopySettings();
    app_->m_settings.DisplayCopyDlg = 0;
    // A disc without names is not looked up on the network.
    app_->m_settings.UseCDDB = -1;
    app_->m_settings.CDDBQueryMode = 1;
  }
  void CopyRows(const std::vector<int>& rows) {
    SelectRows(rows);
    View()->OnCopyTracks();
  }
  inline static std::shared_ptr<keldev::DiscImage> other_;
};

// The first track is copied once; the same copy again asks whether to
// overwrite it, and while the question is open the disc is changed and the
// poll runs. Yes then copies nothing of the new disc under the names that
// were asked about; with Automatic Copy on, the new disc is copied by one
// job at most, never beside the command's own.
TEST_F(CopyWaits, ADiscChangedDuringTheOverwriteQuestionIsNotCopiedUnderItsNames) {
  for (int autoCopy : {0, 1}) {
    SCOPED_TRACE(autoCopy ? "automatic copy on" : "automatic copy off");
    if (autoCopy) {
      UseDisc(home_[0]);
      std::filesystem::remove_all(out_->path());
      std::filesystem::create_directories(out_->path());
    }
    {
      Finisher finisher;
      CopyRows({0});
      WaitForJobs();
    }
    const std::vector<std::string> first = OutputFiles();
    ASSERT_EQ(first.size(), 1u);
    const std::string asked = out_->path() + "/" + first[0];
    const std::string bytes = kt::ReadFile(asked);
    app_->m_settings.AutoCopy = autoCopy;

    int jobsDuringQuestion = -1;
    BOOL heldDuringQuestion = FALSE;
    std::string question;
    Script script({{[] { return Showing<COverwriteDlg>() != nullptr; }, [&] {
                      COverwriteDlg* dlg = Showing<COverwriteDlg>();
                      question = dlg->m_szFile;
                      UseDisc(other_);  // the tray's commands, and the poll
                      jobsDuringQuestion = RunningCopyJobs();
                      heldDuringQuestion = app_->IsDriveBusy(0);
                      dlg->EndDialog(IDYES);
                    }}});
    Finisher finisher;
    app_->m_bCopyJobDone.store(0);
    CopyRows({0});
    Poll(0);  // the idle time after the command finds the new disc
    const int jobsAfter = RunningCopyJobs();
    WaitForJobs();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(question, asked);
    EXPECT_EQ(jobsDuringQuestion, 0) << "a copy began during the question";
    EXPECT_TRUE(heldDuringQuestion) << "the drive was free during the question";
    EXPECT_LE(jobsAfter, 1) << "two copies on one drive";
    EXPECT_EQ(kt::ReadFile(asked), bytes) << "the file asked about was written again";
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 1) << "the command ended without its copy";
    EXPECT_FALSE(app_->IsDriveBusy(0));
    const std::vector<std::string> files = OutputFiles();
    if (!autoCopy) {
      EXPECT_EQ(files, first) << "the new disc was copied under the names asked about";
    } else {
      // The automatic copy of the new disc: its own two files, elsewhere.
      EXPECT_EQ(files.size(), 3u);
      for (const std::string& f : files) {
        if (f == first[0]) continue;
        EXPECT_NE(std::filesystem::path(f).parent_path(), std::filesystem::path(first[0]).parent_path()) << f;
      }
    }
  }
}

// A relative output folder is taken from the folder the program started
// in: a change of the current folder while the copy runs (as a file dialog
// makes) moves none of its files.
TEST_F(CopyWaits, TheCurrentFolderChangedDuringACopyMovesNoFile) {
  kt::TempDir start, elsewhere;
  const std::string saved = kelpath::StartFolder();
  kelpath::SetStartFolderForTests(start.path());
  ASSERT_EQ(chdir(start.path().c_str()), 0);
  TSettings& s = app_->m_settings;
  kelsettings::CopyTextField(s.LastPath, "rel/");
  kelsettings::CopyTextField(s.PathOpt, "");
  kelsettings::CopyTextField(s.FileOpt, "%U");
  {
    Finisher finisher;
    CopyRows({0, 1});
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    WaitForJobs();
    EXPECT_TRUE(finisher.boxes.empty()) << finisher.boxes.front();
  }
  kelpath::SetStartFolderForTests(saved);
  EXPECT_EQ(kt::ListDir(start.path() + "/rel"), (std::vector<std::string>{"01.wav", "02.wav"}));
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "/rel"));
}

}  // namespace copywaits
