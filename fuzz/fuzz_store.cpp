// The store's text form ("registry.txt"): parsed, written again and parsed
// once more, which must give the same text.
#include "fuzz/fuzz_common.h"
#include "platform/profile/store.h"

using namespace kelprofile::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Key first[kRootCount], second[kRootCount];
  Key* a[kRootCount] = {&first[0], &first[1], &first[2]};
  Key* b[kRootCount] = {&second[0], &second[1], &second[2]};
  int line = 0;
  std::string why;
  if (!Parse(std::string(kelfuzz::AsText(data, size)), a, &line, &why)) {
    KELFUZZ_CHECK(!why.empty() && line >= 1, "a refusal names its line and reason");
    return 0;
  }
  const std::string text = Serialize(a);
  line = 0;
  KELFUZZ_CHECK(Parse(text, b, &line, &why),
                "the store reads back what it wrote (line " + std::to_string(line) + ": " + why + ")");
  KELFUZZ_CHECK(Serialize(b) == text, "the store writes the same text after reading it back");
  return 0;
}
