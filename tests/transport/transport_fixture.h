// Stand-in drives with a sample disc, reached through the real transport.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "devices/cue_image.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "engine/aspi.h"
#include "platform/scsi/device_table.h"

namespace kelt {

inline std::string MakeTempFolder(const char* tag) {
  std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/kel-" + tag + "-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place; on failure the test is marked failed but the
  // pattern is still returned.
  char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

// An INQUIRY text field as the drive returns it: padded with spaces.
inline std::string Padded(const std::string& text, size_t width) {
  // Longer text is cut to the width and shorter text filled with spaces: "ABC" at width 5 becomes
  // "ABC  ".
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

inline void RemoveTree(const std::string& folder) {
  // The empty check keeps a folder that was never made from producing a shell command on a blank
  // path.
  if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
}

// Loads the stand-in configuration and loads the ASPI layer afresh.
inline bool UseDevices(const std::string& config, const std::string& folder) {
  // Hiding physical drives first keeps the machine's own drives out of the rescan below.
  kelscsi::DeviceTable::SetHidePhysical(true);
  bool ok = keldev::Registry::Instance().LoadText(config, folder);
  EXPECT_TRUE(ok) << keldev::Registry::Instance().LastError();
  // The device table is rescanned so drive letters follow the configuration just loaded.
  kelscsi::DeviceTable::Instance().Rescan();
  // Freeing the layer makes the caller's next LoadASPI start from the new configuration.
  FreeASPI();
  return ok;
}

class StandInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = MakeTempFolder("transport");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    // Three tracks of 4, 3 and 5 seconds; the image_ the tests check against is loaded from the
    // cue sheet written here.
    options.seconds = {4, 3, 5};
    options.tracks = 3;
    std::string error;
    ASSERT_TRUE(keldev::WriteSampleDisc(options, cue_, error)) << error;
    auto image = std::make_shared<keldev::DiscImage>();
    ASSERT_TRUE(keldev::LoadCueImage(cue_, *image, error)) << error;
    image_ = image;
  }
  static void TearDownTestSuite() {
    keldev::Registry::Instance().Clear();
    kelscsi::DeviceTable::Instance().Rescan();
    FreeASPI();
    RemoveTree(folder_);
  }
  // Freeing here leaves no layer loaded between tests, even when a test fails partway.
  void TearDown() override { FreeASPI(); }

  static std::string folder_, cue_;
  static std::shared_ptr<const keldev::DiscImage> image_;
};

// Inline definitions of the static members, so several test sources can include this header.
inline std::string StandInTest::folder_, StandInTest::cue_;
inline std::shared_ptr<const keldev::DiscImage> StandInTest::image_;

}  // namespace kelt
