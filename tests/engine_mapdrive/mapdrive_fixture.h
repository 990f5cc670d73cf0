// Drive detection over stand-in devices, reached through the real transport.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../support/drive_fixture.h"
#include "engine/mapdrive.h"
#include "platform/os/kelos.h"

namespace kelt {

// An INQUIRY text field as a drive sends it: padded with blanks.
inline std::string Field(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

class MapDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempFolder("mapdrive");
    kelos::SetTotalPhysOverride(64u << 20);
  }
  void TearDown() override {
    DropStandIns();
    kelos::SetTotalPhysOverride(0);
    kelos::ClearVersionOverride();
    RemoveFolder(folder_);
  }
  std::string folder_;
};

}  // namespace kelt
