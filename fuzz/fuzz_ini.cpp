// The whole-file INI manager on a damaged or hostile "CDPLAYER.INI": values
// read whole and cut short, a key replaced, a key added and removed again.
// The section is the file's first one and the key its first key (when their
// names are plain text), so that writes land among the input's own lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "discinfo/inimanager.h"
#include "fuzz/fuzz_common.h"

namespace {

bool Plain(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// The first section of the text and its first key, as the manager reads them.
void FirstNames(std::string_view text, std::string* section, std::string* key) {
  *section = "Fuzz";
  *key = "Key";
  size_t at = 0;
  bool inSection = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inSection) {
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        const std::string name = line.substr(1, line.size() - 2);
        if (!Plain(name)) return;
        *section = name;
        inSection = true;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    if (Plain(line.substr(0, eq))) *key = line.substr(0, eq);
    return;
  }
}

std::string Read(const std::string& section, const std::string& key, const std::string& file, int size) {
  std::vector<char> buffer(size_t(size), 'X');
  const int n = IniReadString(section.c_str(), key.c_str(), "<none>", buffer.data(), size, file.c_str());
  KELFUZZ_CHECK(n >= 0 && n < size && buffer[size_t(n)] == 0 && std::strlen(buffer.data()) == size_t(n),
                "a value read is terminated within its buffer and its length is returned");
  return buffer.data();
}

int Done(const std::string& folder) {
  unlink((folder + "/CDPLAYER.INI").c_str());
  unlink((folder + "/CDPLAYER.TMP").c_str());
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const std::string dir = kelfuzz::PathIn("ini");
    mkdir(dir.c_str(), 0700);
    return dir;
  }();
  const std::string file = folder + "/CDPLAYER.INI";
  const std::string_view text = kelfuzz::AsText(data, size);
  kelfuzz::WriteFile(file, text);
  std::string section, key;
  FirstNames(text, &section, &key);

  // Cut short: a prefix of the whole value, at a character boundary.
  const std::string whole = Read(section, key, file, 1 << 16);
  for (int cut : {1, 2, 5, 17, 256}) {
    const std::string part = Read(section, key, file, cut);
    KELFUZZ_CHECK(whole.compare(0, part.size(), part) == 0, "a value cut short is a prefix of the whole value");
    if (kelfuzz::ValidUtf8(whole))
      KELFUZZ_CHECK(kelfuzz::ValidUtf8(part), "a value cut short ends at a character boundary");
  }
  IniReadInt(section.c_str(), key.c_str(), 7, file.c_str());

  IniWriteString(section.c_str(), key.c_str(), "fuzz value", file.c_str());
  KELFUZZ_CHECK(Read(section, key, file, 64) == "fuzz value", "a key written reads back");
  // A key of that name in the input itself (maybe twice) is left to the
  // other cases.
  std::string lower(text);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("fuzzadded") != std::string::npos) return Done(folder);
  IniWriteString(section.c_str(), "FuzzAdded", "added", file.c_str());
  KELFUZZ_CHECK(Read(section, "FuzzAdded", file, 64) == "added", "a key added reads back");
  KELFUZZ_CHECK(Read(section, key, file, 64) == "fuzz value", "adding a key keeps the others");
  IniWriteString(section.c_str(), "FuzzAdded", nullptr, file.c_str());
  KELFUZZ_CHECK(Read(section, "FuzzAdded", file, 64) == "<none>", "a key removed is gone");
  KELFUZZ_CHECK(Read(section, key, file, 64) == "fuzz value", "removing a key keeps the others");

  return Done(folder);
}
