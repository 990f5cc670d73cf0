// Files that cannot be written: each message names the file and the
// system's reason, a full disk is not kept full, Close during the normalize
// pass's wait for a plug-in's unit stops the copy, and every writer's file
// is on the disk before it gets its final name.
#include <sys/statvfs.h>

#include <mutex>

#include "engine/errors.h"
#include "platform/os/slots.h"
#include "platform/path/fdio.h"
#include "tests/support/copy_fixture.h"
#include "tests/support/mounted_disk.h"
#include "tests/support/unwritable_folder.h"

namespace {

using namespace copytest;

// What the user reads when the track fails on a write.
std::string Failure(const char* table, const std::string& file, const char* reason) {
  return std::string(table) + "\nFile: " + file + "\nReason: " + reason + ".";
}

class CopyFailure : public CopyJob {
 protected:
  std::string ArtistFolder() const { return kelpath::FolderOf(OutputName(1)); }
  // Every file under the output folder that looks finished.
  std::vector<std::string> Finished() const {
    std::vector<std::string> out;
    for (const auto& f : OutputFiles())
      if (LooksFinished(f)) out.push_back(f);
    return out;
  }
};

// A folder that takes no files, a disk that takes no writes at all, a disk
// that fills up during the track, a folder removed while the track is
// written: the message names the file and why, in the box and the line,
// alike for the WAVE, the MP3 codec and the FLAC plug-in writer.
TEST_F(CopyFailure, EachMessageNamesTheFileAndTheReason) {
  int mp3Format = -1;
  const int mp3 = CodecDriver(*app_, WAVE_FORMAT_MPEGLAYER3, &mp3Format);
  ASSERT_GE(mp3, 0);
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  const struct {
    const char* name;
    int driver;  // -1: the FLAC plug-in
    const char* extension;
    const char* fullDisk;  // a disk that the track's file fills
  } writers[] = {{"WAVE", 0, ".wav", "size=200k"}, {"MP3", mp3 + 1, ".wav", "size=32k"},
                 {"FLAC", -1, ".flac", "size=32k"}};
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    TSettings& s = app_->m_settings;
    s.Driver = w.driver >= 0 ? w.driver : app_->m_acmCodecs.m_nDrivers + 1;
    s.Mode = w.driver > 0 ? mp3Format : 0;
    s.PlugInUniqueID = int32_t(kFlacId);
    const std::string file = WithExtension(OutputName(2), w.extension);
    struct Case {
      const char* name;
      const char* mount;  // tmpfs options for a disk of its own at the output folder; null: none
      bool readOnly;      // that disk is made read-only once the folder is there
      bool locked;        // the folder takes no files (permission bits, immutable for root)
      bool removeFolder;  // the folder goes while the track is written
      const char* table;
      const char* reason;
      bool removed;       // the failed file was removed to free the disk
    } cases[] = {
        {"read-only folder", nullptr, false, true, false, "Selected file could not be opened!", "permission denied", false},
        {"read-only disk", "size=4m", true, false, false, "Selected file could not be opened!", "the disk is read-only",
         false},
        {"full disk", w.fullDisk, false, false, false, "Couldn't write in file.", "the disk is full", true},
        {"removed folder", nullptr, false, false, true, "Couldn't write in file.", "the folder does not exist", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<kt::MountedDisk> disk;
      if (c.mount) {
        disk = std::make_unique<kt::MountedDisk>(out_->path(), c.mount);
        if (!disk->Works()) {
          std::printf("skipped \"%s\": no tmpfs can be mounted here (root only)\n", c.name);
          continue;
        }
      }
      ASSERT_TRUE(kelpath::CreateDirectoryRecursive(ArtistFolder()));
      if (c.readOnly) {
        ASSERT_TRUE(disk->MakeReadOnly());
      }
      std::unique_ptr<kt::UnwritableFolder> locked;
      if (c.locked) {
        locked = std::make_unique<kt::UnwritableFolder>(ArtistFolder());
        if (!locked->Works()) {
          std::printf("skipped \"%s\": the folder cannot be made unwritable here\n", c.name);
          continue;
        }
      }
      Answers answers;
      answers.question = QMessageBox::No;  // "Not enough diskspace ... abort?": no, copy anyway
      if (c.removeFolder) {
        keldev::DriveFaults faults;
        faults.slowX = 2;
        Drive()->SetFaults(faults);
        answers.duringCopy = [&](CCopyProgressDlg* progress) {
          if (progress->GetProgressPos(IDC_ITEMPROGRESS) < 30 || !std::filesystem::exists(ArtistFolder())) return;
          std::filesystem::remove_all(ArtistFolder());
        };
      }
      Seen seen = Copy({1}, answers);
      Drive()->SetFaults({});
      ExpectDriveReleased();
      std::string expected = Failure(c.table, file, c.reason);
      if (c.removed) expected += "\nThe incomplete file was removed so that it does not keep the disk full.";
      ASSERT_FALSE(seen.boxes.empty());
      EXPECT_EQ(seen.boxes.back(), expected);
      std::string line = expected;
      for (char& ch : line)
        if (ch == '\n') ch = ' ';
      EXPECT_TRUE(Contains(seen.lines, "Track '" + keldev::SampleTrackTitle(2) + "' failed: " + line))
          << (seen.lines.empty() ? "" : seen.lines.back());
      EXPECT_TRUE(Finished().empty());
      // None of these leaves audio behind: the file was never made, was
      // removed, or went with its folder.
      EXPECT_FALSE(std::filesystem::exists(KelIncompleteFileName(file)));
      EXPECT_FALSE(Contains(seen.lines, "The incomplete audio is kept"));
      if (c.removed) {
        // The disk is free again but for its folders.
        struct statvfs fs;
        ASSERT_EQ(statvfs(out_->path().c_str(), &fs), 0);
        EXPECT_GE(fs.f_bfree + 4, fs.f_blocks) << "the failed file keeps the disk full";
        EXPECT_TRUE(OutputFiles().empty());
      }
      locked.reset();
      disk.reset();
      std::error_code ec;
      std::filesystem::remove_all(ArtistFolder(), ec);
    }
  }
  CPlugInEnum::SetFolderForTests("");
}

// A normalized plug-in copy starts its output after the first pass and
// waits there for the plug-in's instance unit: Close during that wait stops
// the copy as the user's stop, not as a file that could not be opened.
TEST_F(CopyFailure, CloseWhileTheNormalizedOutputWaitsForThePlugInsUnit) {
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  TSettings& s = app_->m_settings;
  s.Driver = app_->m_acmCodecs.m_nDrivers + 1;
  s.PlugInUniqueID = int32_t(kFaultyId);
  s.Mode = 0;
  s.Normalize = 1;
  s.MaxInstances = 1;
  kelos::InstanceSlots other;  // another copy writes through the plug-in
  char name[64];
  std::snprintf(name, sizeof name, "WinKel32_PlugIn_Synch%d", int(kFaultyId));
  ASSERT_TRUE(other.Open(name, 1));
  ASSERT_TRUE(other.TryTake());
  Answers answers;
  bool pressed = false;
  answers.duringCopy = [&](CCopyProgressDlg* progress) {
    if (pressed || !Contains(progress->GetStatusLines(), "Normalizing")) return;
    pressed = true;
    progress->OnCancel();
  };
  Seen seen = Copy({0}, answers);
  other.Close();
  CPlugInEnum::SetFolderForTests("");
  EXPECT_TRUE(pressed);
  ExpectDriveReleased();
  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0], "Copyprocess terminated by user!");
  EXPECT_FALSE(seen.waitedForClose) << "a stopped copy closes its window";
  EXPECT_TRUE(OutputFiles().empty()) << "the output was never started";
}

// Each writer's file: its data synced, then the rename to the final name,
// then the folder synced.
TEST_F(CopyFailure, EveryWriterSyncsItsFileBeforeItsFinalNameAndTheFolderAfter) {
  int codecFormat = 0;
  const int adpcm = CodecDriver(*app_, WAVE_FORMAT_IMA_ADPCM, &codecFormat);
  ASSERT_GE(adpcm, 0);
  struct Case {
    const char* name;
    int driver;  // -1: the test plug-in
    int normalize;
  } cases[] = {
      {"wave", 0, 0}, {"codec", adpcm + 1, 0}, {"plug-in", -1, 0}, {"normalized wave", 0, 1}, {"normalized plug-in", -1, 1},
  };
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> steps;
  kelpath::SetCommitObserverForTests([&](const std::string& step, const std::string& path) {
    std::lock_guard<std::mutex> l(lock);
    steps.emplace_back(step, path);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSettings& s = app_->m_settings;
    s.Driver = c.driver >= 0 ? c.driver : app_->m_acmCodecs.m_nDrivers + 1;
    s.Mode = c.driver > 0 ? codecFormat : 0;
    s.PlugInUniqueID = int32_t(kFaultyId);
    s.Normalize = c.normalize;
    {
      std::lock_guard<std::mutex> l(lock);
      steps.clear();
    }
    Seen seen = Copy({0});
    ASSERT_FALSE(seen.lines.empty());
    ASSERT_EQ(seen.lines.back(), "Copy completed.");
    const std::vector<std::string> files = OutputFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string final = out_->path() + "/" + files[0];
    std::lock_guard<std::mutex> l(lock);
    auto at = [&](const std::string& step, const std::string& path) {
      return std::find(steps.begin(), steps.end(), std::make_pair(step, path)) - steps.begin();
    };
    const long synced = at("sync", KelIncompleteFileName(final)), renamed = at("rename", final),
               folder = at("sync folder", kelpath::FolderOf(final)), none = long(steps.size());
    EXPECT_LT(synced, none) << "the file's data are synced";
    EXPECT_LT(renamed, none);
    EXPECT_LT(synced, renamed) << "before the rename";
    EXPECT_LT(renamed, folder) << "the folder is synced after it";
    EXPECT_LT(folder, none);
    std::error_code ec;
    std::filesystem::remove(final, ec);
  }
  kelpath::SetCommitObserverForTests(nullptr);
  CPlugInEnum::SetFolderForTests("");
}

}  // namespace
