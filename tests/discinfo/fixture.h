// Disc-information tests: a drive object whose track list and CD-Text a
// test sets directly, and a per-test data folder (CDPLAYER.INI and
// CDDBBATCH.INI live there).
#pragma once
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "discinfo/cdinfo.h"
#include "engine/basecd.h"
#include "platform/path/path.h"
#include "tests/platform/sandbox.h"

namespace dit {

struct Track {
  int start, length;
  bool data = false;
  const char* title = "";
  const char* artist = "";
};

class FakeCD : public CBaseCD {
 public:
  FakeCD() = default;
  explicit FakeCD(const std::vector<Track>& tracks) { SetTracks(tracks); }

  void SetTracks(const std::vector<Track>& tracks, int firstNumber = 1) {
    EnterTrackList();
    DeleteTrackList();
    for (size_t i = 0; i < tracks.size(); ++i) {
      TTrackList t{};
      t.TrackNumber = uint8_t(firstNumber + int(i));
      t.Start = tracks[i].start;
      t.Length = tracks[i].length;
      t.Channels = 2;
      t.DataTrack = tracks[i].data ? 4 : 0;
      std::strncpy(t.Title, tracks[i].title, sizeof t.Title - 1);
      std::strncpy(t.Artist, tracks[i].artist, sizeof t.Artist - 1);
      AppendTrack(t);
    }
    LeaveTrackList();
  }
  void SetDiscText(const char* artist, const char* title, const char* category = "") {
    std::strncpy(m_CDArtist, artist, sizeof m_CDArtist - 1);
    std::strncpy(m_CDName, title, sizeof m_CDName - 1);
    std::strncpy(m_Category, category, sizeof m_Category - 1);
  }

  int isrcCalls = 0;
  std::string isrc;  // empty: "DEA" and the track number

  void PrepareCDDA() override {}
  void ReadCDDA(CCDAdress, long, void*, int) override {}
  int WaitCDDA(int) override { return 0; }
  void FinishCDDA() override {}
  void SortWaveData(DWORD*, int) override {}
  CCDAdress GetErrorAdress() override { return CCDAdress(); }
  void Play_Audio(CCDAdress, long) override {}
  void Stop_Audio() override {}
  void Pause_Audio() override {}
  void Resume_Audio() override {}
  TDriveStatus Get_DriveStatus() override { return TDriveStatus{}; }
  TDriveCapabilities Get_DriveCapabilities() override { return TDriveCapabilities{}; }
  int MediaChanged() override { return 0; }
  TAudioStatus Get_AudioStatus_Info() override { return TAudioStatus{}; }
  void Get_MediaCatalogNumber(char* const out) override { out[0] = 0; }
  void Get_ISRC_Number(int track, char* const out) override {
    ++isrcCalls;
    if (!isrc.empty()) {
      std::snprintf(out, 13, "%s", isrc.c_str());
      return;
    }
    std::snprintf(out, 13, "DEA%09d", track);
  }
  void EjectDisk() override {}
  void LockDoor(int) override {}
  void CloseTray() override {}
  void ReRead() override {}
  CCDAdress GetLastReadableAddress(CCDAdress from) override { return from; }
  int GetMaxSektors() override { return 26; }
  int GetSynchSektors() override { return 3; }
  int GetMode() override { return 2; }
  int GetSpeed(unsigned char) override { return 0; }
  int GetSpeed() override { return 0; }
  void InitSpeedTable() override {}
  unsigned char GetSupportedSpeeds() override { return 0; }
  int GetCurrentSpeed() override { return 0; }
  void SetCurrentSpeed(int) override {}
  int ReZeroUnit() override { return 0; }
  int StartUnit() override { return 0; }
  int StopUnit() override { return 0; }

 protected:
  void ReadCDText() override {}
};

// Tracks of the given lengths, each starting where the one before ends.
inline std::vector<Track> Contiguous(const std::vector<int>& lengths, int first = 0) {
  std::vector<Track> tracks;
  int at = first;
  for (int l : lengths) {
    tracks.push_back({at, l});
    at += l;
  }
  return tracks;
}

// Every test gets an empty data folder of its own.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kt::TempDir>();
    kt::SetEnv("XDG_DATA_HOME", dir_->path());
  }
  std::string DataFile(const std::string& name) const {
    return kelpath::Join(kelpath::UserDataFolder(), name);
  }
  std::string Read(const std::string& name) const {
    return kelpath::Exists(DataFile(name)) ? kt::ReadFile(DataFile(name)) : std::string("<missing>");
  }
  void Write(const std::string& name, const std::string& bytes) const {
    kelpath::CreateDirectoryRecursive(kelpath::UserDataFolder());
    kt::WriteFile(DataFile(name), bytes);
  }
  std::unique_ptr<kt::TempDir> dir_;
};

// How often the files of a folder were opened and put in place by a rename,
// as the kernel reports it (inotify), between construction and Take. The
// closes and the names moved away are watched too, so that no two events in
// a row are the same and the kernel never merges two opens or two renames.
class FileEvents {
 public:
  explicit FileEvents(const std::string& folder) {
    kelpath::CreateDirectoryRecursive(folder);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FileEvents() {
    if (fd_ >= 0) close(fd_);
  }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;
  bool Watching() const { return fd_ >= 0; }

  struct Counts {
    int opens = 0, replaces = 0;
  };
  // The events of the file name since the last Take (the others are dropped).
  Counts Take(const std::string& name) {
    Counts c;
    alignas(inotify_event) char buffer[65536];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len && name == e->name) {
          if (e->mask & IN_OPEN) ++c.opens;
          if (e->mask & IN_MOVED_TO) ++c.replaces;
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
    return c;
  }

 private:
  int fd_ = -1;
};

// Runs in a folder of its own while it lives (the trace file "Debug.txt"
// is written to the current folder).
class InFolder {
 public:
  InFolder() {
    if (!getcwd(old_, sizeof old_)) old_[0] = 0;
    if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir_.path();
  }
  ~InFolder() {
    if (old_[0] && chdir(old_) != 0) ADD_FAILURE() << "cannot go back to " << old_;
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  // What the trace wrote so far; empties it.
  std::string TakeTrace() const {
    const std::string path = dir_ / "Debug.txt";
    if (!kelpath::Exists(path)) return {};
    std::string text = kt::ReadFile(path);
    std::remove(path.c_str());
    return text;
  }

 private:
  kt::TempDir dir_;
  char old_[4096];
};

// CR LF for LF.
inline std::string Crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace dit
