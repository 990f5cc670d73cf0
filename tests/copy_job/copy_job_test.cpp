// Copying tracks end to end: the track list's copy command, the checks
// before the copy, the copy job on its own thread with its progress window,
// and the files it leaves, against a stand-in drive.
#include <QAbstractButton>
#include <QWidget>

#include "platform/ui/wnd.h"
#include "tests/support/copy_fixture.h"

namespace {

using namespace copytest;

TEST_F(CopyJob, SelectedTracksBecomeExactWaveFilesNamedByTheTemplates) {
  app_->m_settings.PlaySound = 1;
  const uint64_t beeps = kelui::MessageBeepCount();
  Seen seen = Copy({0, 2});
  EXPECT_EQ(kelui::MessageBeepCount(), beeps + 1);
  EXPECT_EQ(kelui::LastMessageBeep(), MB_OK) << "the sound of a clean copy";
  ExpectDriveReleased();
  EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
  for (int track : {1, 3}) {
    SCOPED_TRACE(track);
    std::vector<uint8_t> file = ReadBytes(OutputName(track));
    ASSERT_GT(file.size(), 44u);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    const std::vector<uint8_t> audio = TrackAudio(track);
    EXPECT_EQ(file.size() - 44, audio.size());
    auto diff = std::mismatch(file.begin() + 44, file.end(), audio.begin(), audio.end());
    EXPECT_TRUE(diff.first == file.end() && diff.second == audio.end())
        << "the audio is the image's track, sample for sample; first difference at byte "
        << (diff.first - file.begin() - 44);
  }
  EXPECT_FALSE(FileExists(OutputName(2)));
  EXPECT_EQ(OutputFiles().size(), 2u);
  EXPECT_TRUE(seen.waitedForClose) << "a copy by command waits for Close";
  EXPECT_EQ(seen.waiterTimers, 0) << "the job thread sleeps until Close, no timer wakes it meanwhile";
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  EXPECT_TRUE(Contains(seen.lines, "Copying Track '" + keldev::SampleTrackTitle(3) + "'"));
  EXPECT_EQ(seen.caption.rfind("Copying from ", 0), 0u) << seen.caption;
  EXPECT_EQ(app_->m_bStopBatch.load(), 1) << "only a clean automatic copy clears it";
  EXPECT_FALSE(Drive()->TrayOpen());
}

TEST_F(CopyJob, NormalizedTracksPeakAtTheWantedLevel) {
  app_->m_settings.Normalize = 1;
  app_->m_settings.MaxLevel = 16384;
  const std::string tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  auto temporaries = [&] {
    int n = 0;
    for (const auto& name : kt::ListDir(tmp)) n += name.rfind("KEL", 0) == 0;
    return n;
  };
  const int before = temporaries();
  Seen seen = Copy({0, 1});
  ExpectDriveReleased();
  EXPECT_TRUE(Contains(seen.lines, "Normalizing"));
  EXPECT_EQ(seen.lines.back(), "Copy completed.");
  for (int track : {1, 2}) {
    SCOPED_TRACE(track);
    std::vector<uint8_t> file = ReadBytes(OutputName(track));
    ASSERT_EQ(file.size(), 44 + TrackAudio(track).size());
    int peak = 0;
    for (size_t at = 44; at + 2 <= file.size(); at += 2)
      peak = std::max(peak, std::abs(int(int16_t(file[at] | file[at + 1] << 8))));
    EXPECT_GE(peak, 16383);
    EXPECT_LE(peak, 16384);
  }
  EXPECT_EQ(temporaries(), before) << "the temporary files are gone";
}

// A press of the button that comes the moment it reads Close, before the
// job's thread has run on (as on a busy machine), ends the job: the press
// is not lost to the job's own clearing of the flag. The press is made on
// the user-interface thread right after the button got its new text, the
// earliest moment a user could see it.
TEST_F(CopyJob, ClosePressedTheMomentTheButtonReadsCloseEndsTheJob) {
  int presses = 0;
  kelui::SetWidgetTextHookForTests([&presses](QWidget* w) {
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (!button || button->text() != "Close") return;
    ++presses;
    button->click();
  });
  Answers answers;
  answers.pressClose = false;
  Seen seen = Copy({0}, answers);
  kelui::SetWidgetTextHookForTests(nullptr);
  EXPECT_EQ(presses, 1) << "the button was pressed as it turned into Close";
  EXPECT_FALSE(seen.timedOut) << "the press was lost: the job still waits for Close";
  ExpectDriveReleased();
  EXPECT_EQ(ReadBytes(OutputName(1)).size(), 44 + TrackAudio(1).size());
}

// The command as the menu or F9 gives it, served by the program's own
// message loop: the update handler lets it run, the progress messages and
// the final status arrive through the loop.
TEST_F(CopyJob, TheCommandCopiesInsideTheProgramsOwnLoop) {
  SelectRows({});
  View()->GetListCtrl().SetItemState(1, LVIS_FOCUSED, LVIS_FOCUSED);
  Seen seen;
  Answers answers;
  User user(answers, seen);
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = frame_->ExecuteCommand(ID_COPY_TRACKS); });
  QTimer watch;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (std::chrono::steady_clock::now() > deadline) {
      seen.timedOut = true;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = dynamic_cast<CCopyProgressDlg*>(CWnd::FromWidget(w))) p->OnCancel();
    }
    if (ran && RunningCopyJobs() == 0) PostQuitMessage(0);
  });
  watch.start(10);
  ranLoop_ = true;
  app_->Run();
  ASSERT_TRUE(ran) << "Copy track(s) is enabled on an audio row and runs";
  EXPECT_FALSE(seen.timedOut);
  EXPECT_TRUE(Contains(seen.lines, "Copy completed."));
  std::vector<uint8_t> file = ReadBytes(OutputName(2));
  EXPECT_EQ(file.size(), 44 + TrackAudio(2).size());
  EXPECT_EQ(OutputFiles().size(), 1u) << "the focused row alone";
}

// A termination signal during a copy: the copy is stopped as by its Cancel
// button, then the program closes as by Exit, inside its own loop, and the
// settings and the layout are written.
TEST_F(CopyJob, ATerminationSignalStopsTheCopyAndClosesTheProgram) {
  keldev::DriveFaults faults;
  faults.slowX = 1;  // a copy that lasts seconds
  Drive()->SetFaults(faults);
  SelectRows({});
  View()->GetListCtrl().SetItemState(1, LVIS_FOCUSED, LVIS_FOCUSED);
  Seen seen;
  Answers answers;
  User user(answers, seen);
  kelui::InstallTerminationSignals();
  bool ran = false, signalled = false;
  QTimer::singleShot(0, [&] { ran = frame_->ExecuteCommand(ID_COPY_TRACKS); });
  QTimer watch;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!signalled && ran && RunningCopyJobs() > 0) {
      signalled = true;
      kill(getpid(), SIGTERM);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      seen.timedOut = true;
      PostQuitMessage(1);
    }
  });
  watch.start(10);
  ranLoop_ = true;
  const int code = app_->Run();  // ends with ExitInstance
  EXPECT_FALSE(seen.timedOut);
  EXPECT_TRUE(signalled);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(RunningCopyJobs(), 0);
  EXPECT_EQ(app_->m_pMainWnd, nullptr) << "the main window closed";
  for (const std::string& box : seen.boxes) EXPECT_EQ(box, "Copyprocess terminated by user!") << "as by Cancel";
  EXPECT_FALSE(FileExists(OutputName(2))) << "the stopped copy left no finished file";
  const std::string store = kt::ReadFile(config_->path() + "/Tovel/registry.txt");
  for (const char* written : {"\"Frequency\"=dword:00000004", "\"MainWndCX\"=", "\"MaxDrives\"="})
    EXPECT_NE(store.find(written), std::string::npos) << written;
}

TEST_F(CopyJob, UnderJitterEachFileIsOneContiguousSliceOfItsTrack) {
  keldev::DriveFaults faults;
  faults.jitter = 30;
  faults.seed = 11;
  Drive()->SetFaults(faults);
  Seen seen = Copy({0, 1, 2});
  ExpectDriveReleased();
  // The disc's audio with silence around it (what a drive reads outside it).
  const int margin = 588 * 4;
  std::vector<uint8_t> disc(size_t(margin) * 4, 0);
  std::vector<uint8_t> sector(2352);
  for (int32_t s = 0; s < image_->Leadout(); ++s) {
    if (!image_->ReadSector(s, sector.data())) std::fill(sector.begin(), sector.end(), 0);
    disc.insert(disc.end(), sector.begin(), sector.end());
  }
  disc.insert(disc.end(), size_t(margin) * 4, 0);
  for (int track = 1; track <= kTracks; ++track) {
    SCOPED_TRACE(track);
    std::vector<uint8_t> file = ReadBytes(OutputName(track));
    ASSERT_GT(file.size(), 44u);
    TTrackList t{};
    t.TrackNumber = uint8_t(track);
    ASSERT_TRUE(Doc()->m_pCD->ReadTrackInfo(t));
    // Nothing dropped or doubled: the length differs from the track's only
    // by where the last read landed.
    EXPECT_LE(std::abs(long(file.size() - 44) / 4 - long(t.Length) * 588), long(faults.jitter) + 588);
    std::optional<int> shift;
    for (int d = -faults.jitter; d <= faults.jitter && !shift; ++d) {
      size_t at = size_t((long(margin) + long(t.Start) * 588 + d) * 4);
      if (at + file.size() - 44 <= disc.size() && std::equal(file.begin() + 44, file.end(), disc.begin() + long(at)))
        shift = d;
    }
    EXPECT_TRUE(shift.has_value()) << "one contiguous slice within the jitter";
  }
}

// Jitter beyond what the overlap can align: the copy goes on, counts the
// failures, names them in the final line, and an automatic copy keeps its
// window and the disc.
TEST_F(CopyJob, SynchronisationFailuresKeepAnAutomaticCopyOpen) {
  keldev::DriveFaults faults;
  faults.jitter = 40000;
  faults.seed = 2;
  Drive()->SetFaults(faults);
  Seen seen;
  {
    Answers answers;
    User user(answers, seen);
    Doc()->CopyAllTracks(View());
    WaitForJobs(&seen);
  }
  ExpectDriveReleased();
  ASSERT_FALSE(seen.lines.empty());
  EXPECT_NE(seen.lines.back().find(" synchronisation failures occured!"), std::string::npos) << seen.lines.back();
  EXPECT_TRUE(seen.waitedForClose) << "the window stays open";
  EXPECT_EQ(app_->m_bStopBatch.load(), 1);
  EXPECT_FALSE(Drive()->TrayOpen()) << "the disc stays in";
  for (int track = 1; track <= kTracks; ++track) EXPECT_TRUE(FileExists(OutputName(track))) << track;
}

// A copy whose files may differ from the disc: sectors left out at a
// track's start, blocks whose repeated reads never reached their minimum of
// identical ones, joints that could not be placed. The copy goes on; its
// last line says how many sectors of the job may differ and names each
// count; the warning sounds; an automatic copy keeps its window open and
// the disc in, as a copy by command waits for Close.
TEST_F(CopyJob, FilesThatMayDifferFromTheDiscAreNamedInTheLastLine) {
  app_->m_settings.PlaySound = 1;
  const TTrackList one = Track(1);
  const long all = long(Track(1).Length + Track(2).Length + Track(3).Length);
  struct Case {
    const char* what;
    int mode;
    bool skip;       // the first three sectors of track 1 do not read
    bool vote;       // two identical reads of each block, five wanted
    bool jitter;     // far beyond the overlap
    bool automatic;  // as on insertion of the disc; else by command
  } cases[] = {
      {"sectors skipped, by command", 0, true, false, false, false},
      {"sectors skipped, automatic", 0, true, false, false, true},
      {"below the minimum, automatic", 0, false, true, false, true},
      {"skipped and below the minimum, by command", 0, true, true, false, false},
      {"synchronisation failures and sectors skipped, automatic", 1, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDriveInfo& info = Doc()->m_pCD->GetInfo();
    info.Mode = c.mode;
    info.UseParanoidMode = c.vote;
    info.MaximumTries = 2;
    info.MinimumTries = 5;
    // Short blocks with a one-sector overlap: most joints fail under the jitter.
    info.MaxSektors = c.jitter ? 8 : 26;
    info.SynchSektors = c.jitter ? 1 : 3;
    keldev::DriveFaults faults;
    if (c.skip) faults.readErrors = {{one.Start, one.Start + 2}};
    if (c.jitter) faults.jitter = 40000;
    faults.seed = 2;
    Drive()->SetFaults(faults);
    if (Drive()->TrayOpen()) Drive()->CloseTray();
    for (int track = 1; track <= kTracks; ++track) unlink(OutputName(track).c_str());
    app_->m_bStopBatch.store(0);
    const uint64_t beeps = kelui::MessageBeepCount();
    Seen seen;
    if (c.automatic) {
      Answers answers;
      User user(answers, seen);
      app_->m_bCopyJobDone.store(0);
      Doc()->CopyAllTracks(View());
      WaitForJobs(&seen);
      EXPECT_FALSE(seen.timedOut);
    } else {
      seen = Copy({0, 1, 2});
    }
    Drive()->SetFaults({});
    ExpectDriveReleased();
    EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
    ASSERT_FALSE(seen.lines.empty());
    const long failures = std::count(seen.lines.begin(), seen.lines.end(), std::string("Synchronisationfailure"));
    EXPECT_EQ(failures > 0, c.jitter) << failures;
    const long skipped = c.skip ? 3 : 0;
    const long below = c.vote ? all - skipped : 0;
    std::string counts;
    auto name = [&](const std::string& part) { counts += (counts.empty() ? "" : ", ") + part; };
    if (failures) name(std::to_string(failures) + " synchronisation failures (" + std::to_string(failures * 8) + " sectors)");
    if (skipped) name(std::to_string(skipped) + " sectors skipped");
    if (below) name(std::to_string(below) + " sectors below the minimum of identical reads");
    const long differ = std::min(all, failures * 8 + skipped + below);
    EXPECT_EQ(seen.lines.back(),
              "Copy completed, but " + std::to_string(differ) + " sectors may differ from the disc: " + counts + ".");
    EXPECT_FALSE(Contains(seen.lines, "Copy completed."));
    EXPECT_EQ(kelui::MessageBeepCount() - beeps, 1u);
    EXPECT_EQ(kelui::LastMessageBeep(), UINT(MB_ICONEXCLAMATION)) << "the sound for errors";
    EXPECT_TRUE(seen.waitedForClose) << "the window stays open";
    EXPECT_EQ(app_->m_bStopBatch.load(), 1);
    EXPECT_FALSE(Drive()->TrayOpen()) << "the disc stays in";
    for (int track = 1; track <= kTracks; ++track) EXPECT_TRUE(FileExists(OutputName(track))) << track;
    if (c.skip && !c.jitter) {
      EXPECT_EQ(ReadBytes(OutputName(1)).size(), 44 + TrackAudio(1).size() - 3 * 2352) << "the skipped sectors are left out";
    }
  }
}

// The failure line names the first sector that did not read, as the disc
// time the track list shows and as a sector number, in every read mode.
TEST_F(CopyJob, AnUnreadableSectorFailsItsTrackAndSaysWhich) {
  const keldev::ImageTrack* second = image_->FindTrack(2);
  const long bad = second->start + 100;
  keldev::DriveFaults faults;
  faults.readErrors = {{int32_t(bad), int32_t(bad)}};
  Drive()->SetFaults(faults);
  const long frames = bad + 150;
  char at[64];
  std::snprintf(at, sizeof at, " failed at %.2ld:%.2ld:%.2ld.%.2ld (sector %ld): ", frames / 270000,
                frames % 270000 / 4500, frames % 4500 / 75, frames % 75, bad);
  for (int mode : {1, 0, 2}) {
    SCOPED_TRACE("read mode " + std::to_string(mode));
    Doc()->m_pCD->GetInfo().Mode = mode;
    for (int track : {1, 2, 3}) unlink(OutputName(track).c_str());
    Seen seen = Copy({0, 1, 2});
    ExpectDriveReleased();
    EXPECT_EQ(seen.boxes.size(), 1u) << "the reason is shown";
    EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "'" + at)) << "the window names it and where";
    EXPECT_FALSE(Contains(seen.lines, "Copy completed."));
    EXPECT_TRUE(seen.waitedForClose) << "the window stays until the user has read it";
    EXPECT_TRUE(FileExists(OutputName(1))) << "the track before is whole";
    EXPECT_FALSE(FileExists(OutputName(2))) << "no finished-looking file for the failed track";
    EXPECT_FALSE(FileExists(OutputName(3))) << "the job ends at the failed track";
    for (const auto& f : OutputFiles())
      if (f.find(keldisc::SafeName("02 " + keldev::SampleTrackTitle(2))) != std::string::npos) {
        EXPECT_FALSE(LooksFinished(f)) << f;
      }
  }
}

// A drive that holds a read and ignores the abort, as a physical drive does.
// The read ends at the pending-read limit (shortened here), the track fails
// with the read error and the sector, and Stop, pressed while the drive holds
// the read, ends the copy; neither waits longer than the drive's bounds.
TEST_F(CopyJob, AHeldReadEndsTheTrackWithinItsBoundAndStopAnswers) {
  SetReadTimeoutForTests(300);
  kelscsi::SetKernelTimeoutsForTests(300, 5000);
  const keldev::ImageTrack* second = image_->FindTrack(2);
  const int32_t held = second->start + 100;
  keldev::DriveFaults faults;
  faults.timeoutAt = held;
  faults.timeoutIgnoresAbort = true;
  Drive()->SetFaults(faults);
  auto holding = [held] {
    for (const auto& c : Drive()->RecordedCommands()) {
      if (c.Opcode() != 0xBE && c.Opcode() != 0x28 && c.Opcode() != 0xD8 && c.Opcode() != 0xD4) continue;
      const int32_t lba = int32_t(c.cdb[2]) << 24 | int32_t(c.cdb[3]) << 16 | int32_t(c.cdb[4]) << 8 | c.cdb[5];
      if (lba <= held && held < lba + 27) return true;
    }
    return false;
  };
  {
    SCOPED_TRACE("left to end");
    const auto begin = std::chrono::steady_clock::now();
    Seen seen = Copy({1});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    ExpectDriveReleased();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], "An error occured during read operation from CD!");
    EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "' failed at "));
    EXPECT_FALSE(FileExists(OutputName(2)));
  }
  {
    SCOPED_TRACE("stopped while the drive holds the read");
    Drive()->ClearRecorded();
    Answers answers;
    bool pressed = false;
    answers.duringCopy = [&](CCopyProgressDlg* progress) {
      if (pressed || !holding()) return;
      pressed = true;
      progress->OnCancel();
    };
    const auto begin = std::chrono::steady_clock::now();
    Seen seen = Copy({1}, answers);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_TRUE(pressed);
    ExpectDriveReleased();
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
    EXPECT_FALSE(seen.waitedForClose) << "a stopped copy closes its window";
  }
  SetReadTimeoutForTests(0);
  kelscsi::SetKernelTimeoutsForTests(0, 0);
}

TEST_F(CopyJob, CancelStopsTheCopyAndLeavesNoFinishedFile) {
  keldev::DriveFaults faults;
  faults.slowX = 2;  // a track takes a second or two
  Drive()->SetFaults(faults);
  Answers answers;
  answers.duringCopy = [](CCopyProgressDlg* progress) {
    if (progress->GetProgressPos(IDC_ITEMPROGRESS) < 30) return;
    // KEL_SCREENSHOT_DIR: a picture of the window in the middle of a copy.
    if (progress->m_bCancel.load()) return;
    if (const char* dir = getenv("KEL_SCREENSHOT_DIR"))
      progress->GetWidget()->window()->grab().save(QString::fromUtf8(dir) + "/kel-copy-progress.png");
    progress->OnCancel();
  };
  Seen seen = Copy({1, 2}, answers);
  ExpectDriveReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
  EXPECT_FALSE(seen.waitedForClose) << "a stopped copy closes its window";
  for (const auto& f : OutputFiles()) EXPECT_FALSE(LooksFinished(f)) << f;
}

TEST_F(CopyJob, TheOverwriteQuestion) {
  struct Case {
    const char* name;
    int answer;
    bool copied;
  } cases[] = {
      {"Yes overwrites", IDYES, true},
      {"All overwrites without further questions", IDC_OVERWRITE_ALL, true},
      {"No copies nothing", IDNO, false},
      {"closing the question copies nothing", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int track : {1, 2}) {
      std::string name = OutputName(track);
      CreateDirectoryRecursive(kelpath::FolderOf(name).c_str());
      kt::WriteFile(name, "earlier copy");
    }
    Answers answers;
    answers.overwrite = c.answer;
    Seen seen = Copy({0, 1}, answers);
    ExpectDriveReleased();
    ASSERT_FALSE(seen.overwriteQuestions.empty());
    EXPECT_NE(seen.overwriteQuestions[0].find(OutputName(1)), std::string::npos) << seen.overwriteQuestions[0];
    if (c.answer == IDC_OVERWRITE_ALL) {
      EXPECT_EQ(seen.overwriteQuestions.size(), 1u);
    }
    if (c.answer == IDYES) {
      EXPECT_EQ(seen.overwriteQuestions.size(), 2u);
    }
    for (int track : {1, 2}) {
      std::vector<uint8_t> file = ReadBytes(OutputName(track));
      if (c.copied) {
        EXPECT_EQ(file.size(), 44 + TrackAudio(track).size());
      } else {
        EXPECT_EQ(kt::ReadFile(OutputName(track)), "earlier copy");
      }
    }
  }
}

bool TinyDisk(const char*, uint64_t* available) {
  *available = 1000;
  return true;
}

TEST_F(CopyJob, TooLittleFreeSpaceAsksFirst) {
  SetFreeBytesSourceForTests(&TinyDisk);
  Answers abort;
  abort.question = QMessageBox::Yes;  // "Do you want to abort the operation?"
  Seen seen = Copy({0}, abort);
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_NE(seen.boxes[0].find("Not enough diskspace"), std::string::npos);
  EXPECT_FALSE(FileExists(OutputName(1)));
  ExpectDriveReleased();

  Answers goOn;
  goOn.question = QMessageBox::No;
  seen = Copy({0}, goOn);
  EXPECT_TRUE(FileExists(OutputName(1))) << "No copies anyway";
  ExpectDriveReleased();
}

TEST_F(CopyJob, AWriteFailureInTheMiddleOfATrackFailsIt) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 200000;  // about a second of audio
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Seen seen = Copy({1});
  setrlimit(RLIMIT_FSIZE, &before);
  ExpectDriveReleased();
  // The file size limit (EFBIG) has no text of its own: the system's words.
  const std::string why = "Couldn't write in file.\nFile: " + OutputName(2) + "\nReason: " + std::strerror(EFBIG) + ".";
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], why);
  EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "' failed: Couldn't write in file. File: " +
                                       OutputName(2) + " Reason: "));
  EXPECT_TRUE(Contains(seen.lines, "The incomplete audio is kept as '" + KelIncompleteFileName(OutputName(2)) + "'."));
  EXPECT_FALSE(FileExists(OutputName(2)));
  for (const auto& f : OutputFiles()) EXPECT_FALSE(LooksFinished(f)) << f;
}

// Links planted in a shared output folder: at a track's incomplete name the
// track fails with the writer's reason and the link's target stays as it
// was; at the playlist's name the window says the playlist could not be
// written, and its target stays as well.
TEST_F(CopyJob, PlantedLinksInTheOutputFolderAreNeverFollowed) {
  kt::TempDir elsewhere;
  const std::string victim = elsewhere / "victim";
  kt::WriteFile(victim, "not yours");
  app_->m_settings.WriteLocalPlaylist = 1;
  kelsettings::CopyTextField(app_->m_settings.LocalPlaylistName, "disc.m3u");
  const std::string folder = kelpath::FolderOf(OutputName(1));
  kelpath::CreateDirectoryRecursive(folder);
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/disc.m3u").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), KelIncompleteFileName(OutputName(2)).c_str()), 0);
  Seen seen = Copy({0, 1});
  std::string shown;
  for (const auto& l : seen.lines) shown += l + "\n";
  for (const auto& b : seen.boxes) shown += "box: " + b + "\n";
  SCOPED_TRACE(shown);
  ExpectDriveReleased();
  EXPECT_EQ(kt::ReadFile(victim), "not yours");
  EXPECT_TRUE(FileExists(OutputName(1)));
  EXPECT_TRUE(Contains(seen.lines, "The playlist '" + folder + "/disc.m3u' could not be written."));
  EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "' failed: Selected file could not be opened!"));
  // The box names the file where the link stands and says why.
  ASSERT_FALSE(seen.boxes.empty());
  EXPECT_EQ(seen.boxes.back(), "Selected file could not be opened!\nFile: " + KelIncompleteFileName(OutputName(2)) +
                                   "\nReason: a symbolic link is in the way.");
  EXPECT_FALSE(Contains(seen.lines, "The incomplete audio is kept")) << "the link is not the copy's file";
  EXPECT_EQ(seen.boxes.size(), 1u);
  EXPECT_FALSE(FileExists(OutputName(2)));
}

uint64_t g_availableBytes = 0;
bool ExactlyAvailable(const char*, uint64_t* available) {
  *available = g_availableBytes;
  return true;
}

// A single-session disc whose last track is data: the last audio track ends
// where the data track's pregap begins. In every read mode its copy is that
// track's audio, sample for sample, and the free-space rule asks for no more
// room than that audio takes.
TEST_F(CopyJob, TheLastAudioTrackBeforeADataTrackOfItsSessionIsCopiedExactly) {
  const std::shared_ptr<const keldev::DiscImage> enhanced = Drive()->Disc();
  UseDisc(single_);
  TTrackList listed{};
  listed.TrackNumber = kTracks;
  ASSERT_TRUE(Doc()->m_pCD->ReadTrackInfo(listed));
  const keldev::ImageTrack* last = single_->FindTrack(kTracks);
  ASSERT_EQ(single_->FindTrack(kTracks + 1)->session, last->session);
  EXPECT_EQ(listed.Start, last->start);
  EXPECT_EQ(listed.Length, last->length) << "the list's length and size";
  std::vector<uint8_t> audio(size_t(last->length) * 2352);
  ASSERT_TRUE(single_->ReadSectors(last->start, last->length, audio.data()));
  g_availableBytes = audio.size() + 44;
  SetFreeBytesSourceForTests(&ExactlyAvailable);
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("read mode " + std::to_string(mode));
    Doc()->m_pCD->GetInfo().Mode = mode;
    unlink(OutputName(kTracks).c_str());
    Seen seen = Copy({kTracks - 1});
    ExpectDriveReleased();
    EXPECT_TRUE(seen.boxes.empty()) << seen.boxes.front();
    ASSERT_FALSE(seen.lines.empty());
    EXPECT_EQ(seen.lines.back(), "Copy completed.");
    std::vector<uint8_t> file = ReadBytes(OutputName(kTracks));
    ASSERT_EQ(file.size(), 44 + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + 44));
  }
  UseDisc(enhanced);
}

TEST_F(CopyJob, TwoTracksOfTheSameNameAreRefusedWithoutATrackNumber) {
  Doc()->m_pCDInfo->SetTrackName(2, Doc()->m_pCDInfo->GetTrackName(0));
  kelsettings::CopyTextField(app_->m_settings.FileOpt, "%N");
  Seen seen = Copy({0, 2});
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "The track '" + keldev::SampleTrackTitle(1) + "' is\nmore than once on the CD!");
  EXPECT_TRUE(OutputFiles().empty());
  EXPECT_EQ(app_->m_bCopyJobDone.load(), 1);

  // A track number in the pattern makes the names unique.
  kelsettings::CopyTextField(app_->m_settings.FileOpt, "%N %u");
  seen = Copy({0, 2});
  EXPECT_TRUE(seen.boxes.empty());
  EXPECT_EQ(OutputFiles().size(), 2u);
}

// The copy command refuses such a folder before it starts a job; a job handed
// one anyway fails its track with the same words and writes nothing.
TEST_F(CopyJob, AJobWhoseFolderDoesNotFitFailsItsTrackWithTheFoldersMessage) {
  const std::string base = out_->path() + "/" + std::string(200, 'f') + "/";
  auto* job = new TCopyJob{};
  job->ViewWindow = View()->GetSafeHwnd();
  job->Tracks = new int32_t[1]{0};
  job->TrackCount = 1;
  job->DriveIndex = 0;
  job->Drive = Doc()->m_pCD;
  job->SettingsSnapshot = app_->m_settings;
  kelsettings::CopyTextField(job->SettingsSnapshot.LastPath, base);
  job->CDInfo = new CCDInfo(Doc()->m_pCD);
  job->CDInfo->CopyNames(*Doc()->m_pCDInfo);
  job->OwnsCDInfo = TRUE;
  job->Automatic = FALSE;
  Seen seen;
  const Answers answers;
  User user(answers, seen);
  app_->SetDriveBusy(0, TRUE);
  ASSERT_TRUE(StartCopyJob(job));
  WaitForJobs(&seen);
  EXPECT_FALSE(seen.timedOut);
  ExpectDriveReleased();
  const std::string folderText = "The output folder\n'" + base;
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].rfind(folderText, 0), 0u) << seen.boxes[0];
  EXPECT_NE(seen.boxes[0].find("'\nis too long: "), std::string::npos) << seen.boxes[0];
  const std::string line = "Track '" + keldev::SampleTrackTitle(1) + "' failed: The output folder '" + base;
  EXPECT_TRUE(std::any_of(seen.lines.begin(), seen.lines.end(),
                          [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
      << (seen.lines.empty() ? std::string() : seen.lines.back());
  EXPECT_FALSE(kelpath::Exists(base));
  EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(CopyJob, ASelectionWithADataTrackIsRefused) {
  Seen seen = Copy({0, kTracks});
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "The current selection contains at least one data track.");
  EXPECT_TRUE(OutputFiles().empty());
}


TEST_F(CopyJob, InsertingADiscCopiesItsAudioTracksAndEjectsIt) {
  app_->m_settings.AutoCopy = 1;
  app_->m_settings.WriteLocalPlaylist = 1;
  kelsettings::CopyTextField(app_->m_settings.LocalPlaylistName, "disc.m3u");
  Drive()->RemoveDisc();
  Poll();
  CWinKel32Doc* doc = Doc();
  Drive()->InsertDisc(image_);
  Seen seen;
  {
    Answers answers;
    answers.pressClose = false;  // the window must close by itself
    User user(answers, seen);
    for (int i = 0; i < 3 && RunningCopyJobs() == 0; ++i) {
      doc->m_dwLastPoll = GetTickCount() - 10000;
      doc->OnIdle();
    }
    ASSERT_GT(RunningCopyJobs(), 0) << "the insertion started a copy";
    WaitForJobs(&seen);
  }
  ExpectDriveReleased();
  EXPECT_FALSE(seen.timedOut) << "a clean automatic copy closes by itself";
  EXPECT_EQ(app_->m_bStopBatch.load(), 0);
  EXPECT_TRUE(Drive()->TrayOpen()) << "and ejects the disc";
  for (int track = 1; track <= kTracks; ++track) EXPECT_TRUE(FileExists(OutputName(track))) << track;
  EXPECT_EQ(OutputFiles().size(), size_t(kTracks) + 1) << "the data track is left out; one playlist";
  std::string playlist = kt::ReadFile(kelpath::FolderOf(OutputName(1)) + "/disc.m3u");
  EXPECT_EQ(playlist, OutputName(1) + "\r\n" + OutputName(2) + "\r\n" + OutputName(3) + "\r\n");
}

}  // namespace
