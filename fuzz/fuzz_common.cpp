/*
 * Sets up a private folder once, during static initialisation, and gives the fuzz entry points
 * their shared helpers: writing and reading files, splitting an input into a main text and named
 * files, a scoped writer for those files, a UTF-8 check, and the abort that reports a broken
 * property. TheFolder builds the folder and sets the environment on its first call, and
 * kSandboxReady makes that call happen before main. PathIn builds every path through Folder.
 * SplitBundle's result goes to BundleFiles, whose destructor unlinks only the files its
 * constructor wrote.
 */
#include "fuzz/fuzz_common.h"

#include "tests/platform/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelfuzz {
namespace {

// The tests' sandbox (a private HOME, XDG folders and TMPDIR, made before
// main), and in it no stand-in configuration and no physical drives.
const std::string& TheFolder() {
  // A function-local static runs the setup once, on first call, even when another translation
  // unit's static initialiser reaches Folder before kSandboxReady does.
  static const std::string dir = [] {
    std::string folder = kt::SandboxDir();
    // The final argument 1 overwrites any value the process inherited.
    setenv("KEL_DEVICES", (folder + "/no-devices.ini").c_str(), 1);
    setenv("KEL_HIDE_PHYSICAL", "1", 1);
    return folder;
  }();
  return dir;
}

// Before main, so that no library code sees the real environment.
const bool kSandboxReady = (TheFolder(), true);

}  // namespace

const std::string& Folder() { return TheFolder(); }

std::string PathIn(const std::string& name) { return Folder() + "/" + name; }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) Broken(__FILE__, __LINE__, "cannot write " + path);
}

std::string ReadFile(const std::string& path) { return kt::ReadFile(path); }

// Each line keeps its own line end. Marker lines are not copied. For "a\n#--- file x.cue\nb\n",
// main is "a\n" and files holds ("x.cue", "b\n").
Bundle SplitBundle(std::string_view input) {
  static constexpr std::string_view kMarker = "#--- file ";
  Bundle out;
  std::string* into = &out.main;
  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find('\n', at);
    // next points past the newline, or to the end for a last line without one.
    const size_t next = end == std::string_view::npos ? input.size() : end + 1;
    std::string_view line = input.substr(at, next - at);
    std::string_view name;
    if (line.substr(0, kMarker.size()) == kMarker) {
      name = line.substr(kMarker.size());
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.remove_suffix(1);
    }
    // The character set has no '/', so a name cannot leave the folder. A marker line whose name
    // fails these tests (empty, over 40 bytes, or "..") is kept as ordinary text of the current
    // target.
    const bool valid = !name.empty() && name.size() <= 40 && name != "." && name != ".." &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                           std::string_view::npos;
    if (valid) {
      out.files.emplace_back(std::string(name), std::string());
      // into is set again after each emplace_back, because a reallocation of files would leave a
      // pointer to an earlier element dangling.
      into = &out.files.back().second;
    } else {
      into->append(line);
    }
    at = next;
  }
  return out;
}

BundleFiles::BundleFiles(const std::string& folder, const Bundle& bundle) {
  for (const auto& [name, bytes] : bundle.files) {
    const std::string path = folder + "/" + name;
    // Skipped names are not recorded, so the destructor never removes the folder's prepared data.
    // A second bundle file with the same name is also skipped, since the first now exists.
    if (access(path.c_str(), F_OK) == 0) continue;  // the folder's own files stay
    WriteFile(path, bytes);
    paths_.push_back(path);
  }
}

BundleFiles::~BundleFiles() {
  for (const auto& p : paths_) unlink(p.c_str());
}

bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A lead byte whose continuation bytes run past the end is a truncated sequence. For
      // example, a final lone 0xC3 is rejected.
      if (i + k >= text.size()) return false;
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Two-byte overlong forms are already excluded by the 0xC2 lower bound. Longer ones show as a
    // code point below its form's minimum. For example, E0 80 80 decodes to 0 and is refused.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void Broken(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what.c_str());
  // The message is flushed before abort, which does not flush stdio buffers.
  std::fflush(stderr);
  std::abort();
}

}  // namespace kelfuzz
