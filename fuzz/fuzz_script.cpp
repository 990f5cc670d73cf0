// ".ksc" script files: what loads saves and loads back as the same entries,
// each a zero-terminated command of one line, and every line that a loaded
// command expands to fits its buffer, whatever the names put into it.
#include <cstring>

#include "copy/scriptlist.h"
#include "fuzz/fuzz_common.h"

namespace {

bool SameEntries(const CScriptList& a, const CScriptList& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (int i = 0; i < a.GetCount(); ++i) {
    TScriptCommand x{}, y{};
    a.GetAt(x, i);
    b.GetAt(y, i);
    if (std::strcmp(x.Command, y.Command) != 0 || (x.WaitForEnd != 0) != (y.WaitForEnd != 0) ||
        (x.UseCommandProcessor != 0) != (y.UseCommandProcessor != 0))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kelfuzz::Bundle bundle = kelfuzz::SplitBundle(kelfuzz::AsText(data, size));
  const std::string path = kelfuzz::PathIn("input.ksc"), again = kelfuzz::PathIn("again.ksc");
  kelfuzz::WriteFile(path, bundle.main);
  CScriptList list;
  if (!list.Load(path.c_str())) return 0;
  for (int i = 0; i < list.GetCount(); ++i) {
    TScriptCommand c{};
    list.GetAt(c, i);
    const void* end = std::memchr(c.Command, 0, sizeof c.Command);
    KELFUZZ_CHECK(end != nullptr, "a loaded command ends inside its record");
    KELFUZZ_CHECK(!std::strpbrk(c.Command, "\r\n"), "a loaded command is one line");
  }
  KELFUZZ_CHECK(list.Save(again.c_str()), "a loaded script saves");
  CScriptList back;
  KELFUZZ_CHECK(back.Load(again.c_str()), "a saved script loads");
  KELFUZZ_CHECK(SameEntries(list, back), "a saved script loads back as the same entries");

  // The values of the bundle's files (or hostile defaults) go into every
  // entry: an expanded line always fits 259 bytes and ends in a zero.
  std::string values[6] = {"$(touch x)", "a\"b'c`d", "{HOME}", "%T%N", "\\\\", "x y"};
  for (size_t i = 0; i < bundle.files.size() && i < 6; ++i) values[i] = bundle.files[i].second;
  const std::string folder = kelfuzz::Folder() + "/";
  kelfuzz::WriteFile(folder + "track.wav", "");
  for (int i = 0; i < list.GetCount(); ++i) {
    char line[260];
    std::memset(line, 'x', sizeof line);
    BOOL wait = FALSE;
    if (list.ExpandCommand(i, line, &wait, "track.wav", folder.c_str(), values[0].c_str(), values[1].c_str(),
                           values[2].c_str(), values[3].c_str(), values[4].c_str())) {
      KELFUZZ_CHECK(std::memchr(line, 0, sizeof line) != nullptr, "an expanded line ends inside its buffer");
    }
  }
  return 0;
}
