// The devices file: the stand-in configuration read whole, with the cue
// sheets it names. An input brings its cue sheets and CD-Text pack files as
// bundle files (fuzz_common.h); "audio.bin" (3000 sectors) and "disc.cue"
// (one track of it) are always there.
#include <sys/stat.h>
#include <unistd.h>

#include "devices/registry.h"
#include "fuzz/fuzz_common.h"

namespace {

const std::string& DataFolder() {
  static const std::string folder = [] {
    const std::string dir = kelfuzz::PathIn("devices");
    mkdir(dir.c_str(), 0700);
    kelfuzz::WriteFile(dir + "/audio.bin", "");
    if (truncate((dir + "/audio.bin").c_str(), 3000 * 2352) != 0) kelfuzz::Broken(__FILE__, __LINE__, "truncate");
    kelfuzz::WriteFile(dir + "/disc.cue", "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = DataFolder();
  const kelfuzz::Bundle bundle = kelfuzz::SplitBundle(kelfuzz::AsText(data, size));
  const kelfuzz::BundleFiles files(folder, bundle);
  keldev::Registry& registry = keldev::Registry::Instance();
  if (registry.LoadText(bundle.main, folder)) {
    for (const auto& e : registry.Entries()) KELFUZZ_CHECK(e.device != nullptr, "every entry has its device");
  } else {
    const std::string error = registry.LastError();
    KELFUZZ_CHECK(error.compare(0, 5, "line ") == 0, "a refusal names its line: " + error);
    KELFUZZ_CHECK(registry.Entries().empty() && registry.Adapters().empty(), "a refused file gives no devices");
  }
  registry.Clear();
  return 0;
}
