// The copy fixture: the program fixture with one stand-in drive holding a
// sample disc (three audio tracks and a data track in a second session) and
// the copy settings, and a user who answers the windows of a copy.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/copytracksdlg.h"
#include "app/mainfrm.h"
#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "copy/copyjob.h"
#include "copy/copyprogressdlg.h"
#include "copy/plugin.h"
#include "copy/scriptlist.h"
#include "copy/outputname.h"
#include "copy/overwritedlg.h"
#include "pages/settingspage.h"
#include "pages/wavefiletab.h"
#include "devices/cue_image.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "engine/wavesavemt.h"
#include "discinfo/cdinfo.h"
#include "discinfo/nametemplate.h"
#include "engine/scsicd.h"
#include "platform/acm/msacm.h"
#include "platform/path/path.h"
#include "platform/profile/profile.h"
#include "platform/profile/registry.h"
#include "platform/scsi/device_table.h"
#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/formatpages_ids.h"
#include "resources/pages_ids.h"
#include "resources/resource.h"
#include "tests/copy_script/recording.h"
#include "tests/settings_pages/pages_fixture.h"
#include "tests/platform/sandbox.h"
#include "tests/support/program_fixture.h"

namespace copytest {

using namespace progtest;

constexpr int kTracks = 3;

class CopyJob : public ProgramFixture {
 protected:
  static void SetUpTestSuite() {
    keldev::SampleDiscOptions options;
    options.tracks = kTracks;
    options.seconds = {3.0, 4.0, 2.0};
    options.dataTrack = true;
    options.sessions = 2;  // an enhanced CD: the data track in a session of its own
    std::string cue;
    image_ = WriteDisc(options, &cue);
    // The same tracks with the data track in the audio's session.
    options.name = "single";
    options.sessions = 1;
    single_ = WriteDisc(options);
    InstallDrives({{cue, image_}});
  }
  static void TearDownTestSuite() {
    image_.reset();
    single_.reset();
    ProgramFixture::TearDownTestSuite();
  }

  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    UseCopySettings();
  }

  // The file a track is copied to: folder = disc artist, name = number and title.
  std::string OutputName(int track) const {
    char number[8];
    std::snprintf(number, sizeof number, "%.2d", track);
    return out_->path() + "/" + keldisc::SafeName(keldev::SampleDiscPerformer()) + "/" +
           keldisc::SafeName(std::string(number) + " " + keldev::SampleTrackTitle(track)) + ".wav";
  }

  // The audio of a track as the drive's table of contents bounds it (up to
  // the next track's pregap included).
  std::vector<uint8_t> TrackAudio(int track) const {
    const TTrackList t = Track(track);
    std::vector<uint8_t> audio(size_t(t.Length) * 2352);
    EXPECT_TRUE(image_->ReadSectors(t.Start, t.Length, audio.data()));
    return audio;
  }

  // Selects the rows (track indexes) and chooses Copy track(s); returns what
  // the user saw until the job's thread ended.
  Seen Copy(const std::vector<int>& rows, const Answers& answers = {}) {
    Seen seen;
    User user(answers, seen);
    SelectRows(rows);
    app_->m_bCopyJobDone.store(0);
    View()->OnCopyTracks();
    WaitForJobs(&seen);
    EXPECT_FALSE(seen.timedOut);
    return seen;
  }

  void ExpectDriveReleased() {
    EXPECT_FALSE(app_->IsDriveBusy(0));
    EXPECT_FALSE(Drive()->RemovalPrevented()) << "the door is unlocked again";
    EXPECT_EQ(app_->m_bCopyJobDone.load(), 1);
  }

  static bool LooksFinished(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0 &&
           name.find(".incomplete") == std::string::npos;
  }

  inline static std::shared_ptr<keldev::DiscImage> image_, single_;
};

inline bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// ---- helpers of the codec and plug-in copies ---------------------------------

inline std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::string WithExtension(const std::string& wav, const std::string& ext) { return wav.substr(0, wav.size() - 4) + ext; }

constexpr uint32_t kFlacId = 0x464C4143u;
constexpr uint32_t kFaultyId = 0x7E57u;

// The index of the codec driver of a tag in the program's list (or -1) and
// the first format of it at 44100 Hz stereo.
inline int CodecDriver(CWinKel32App& app, WORD tag, int* format) {
  for (int d = 0; d < app.m_acmCodecs.m_nDrivers; ++d) {
    app.m_acmCodecs.EnumFormats(d);
    if (app.m_acmCodecs.m_nFormats == 0 || app.m_acmCodecs.m_formats[0].FormatTag != tag) continue;
    for (int f = 0; f < app.m_acmCodecs.m_nFormats; ++f)
      if (app.m_acmCodecs.m_formats[f].Format->nSamplesPerSec == 44100 &&
          app.m_acmCodecs.m_formats[f].Format->nChannels == 2) {
        *format = f;
        return d;
      }
  }
  return -1;
}

}  // namespace copytest
