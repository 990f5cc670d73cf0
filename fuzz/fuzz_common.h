// Shared by the fuzz entry points: a private folder for every file an entry
// point writes or reads, and checks that stop the run with a message.
//
// Each entry point defines LLVMFuzzerTestOneInput (and may define
// LLVMFuzzerInitialize); libFuzzer calls them, or the plain driver
// (driver.cpp) does for each file of a corpus.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelfuzz {

// The private folder: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR
// and TMPDIR point into it before main, KEL_DEVICES names a file that does not
// exist and physical drives are hidden, so that no run touches the user's
// files or drives. Removed at exit.
const std::string& Folder();
std::string PathIn(const std::string& name);  // Folder() + "/" + name

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// An input that carries files of its own: the text up to the first line
// "#--- file NAME" is the main input; each such line starts a file of that
// name (letters, digits, '.', '_', '-'; at most 40), holding the bytes up to
// the next such line. An input without such lines is all main input.
struct Bundle {
  std::string main;
  std::vector<std::pair<std::string, std::string>> files;
};
Bundle SplitBundle(std::string_view input);

// Writes a bundle's files into a folder and removes them again, so that each
// run sees only its own. A name that the folder already holds is left alone.
class BundleFiles {
 public:
  BundleFiles(const std::string& folder, const Bundle& bundle);
  ~BundleFiles();
  BundleFiles(const BundleFiles&) = delete;
  BundleFiles& operator=(const BundleFiles&) = delete;

 private:
  std::vector<std::string> paths_;
};

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool ValidUtf8(std::string_view text);

// Stops the run (abort) with the message when the condition does not hold:
// a property every input must keep, so that the fuzzer reports its break.
[[noreturn]] void Broken(const char* file, int line, const std::string& what);
#define KELFUZZ_CHECK(cond, what)                                    \
  do {                                                               \
    if (!(cond)) ::kelfuzz::Broken(__FILE__, __LINE__, (what));      \
  } while (0)

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kelfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
