// The resource compiler on a script: compiled beside a folder that holds no
// other files, and a table it builds must survive its blob.
#include <sys/stat.h>

#include "fuzz/fuzz_common.h"
#include "tools/rc/compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string script = [] {
    mkdir(kelfuzz::PathIn("rc").c_str(), 0700);
    return kelfuzz::PathIn("rc/fuzz.rc");
  }();
  kelrc::Result result;
  std::string error;
  if (!kelrc::CompileText(std::string(kelfuzz::AsText(data, size)), script, {}, &result, &error)) {
    // "file:line: message"
    const size_t colon = error.find(':');
    size_t digits = colon == std::string::npos ? 0 : colon + 1;
    while (digits < error.size() && error[digits] >= '0' && error[digits] <= '9') ++digits;
    KELFUZZ_CHECK(colon != std::string::npos && digits > colon + 1 && digits < error.size() && error[digits] == ':',
                  "an error names its file and line: " + error);
    return 0;
  }
  const std::vector<uint8_t> blob = result.table.Serialize();
  kelres::ResourceTable back;
  KELFUZZ_CHECK(back.Parse(blob.data(), blob.size(), &error), "a compiled table reads back: " + error);
  KELFUZZ_CHECK(back.Serialize() == blob, "a compiled table reads back unchanged");
  kelrc::GenerateSource(blob, "KelFuzzBlob", false);
  return 0;
}
