// kel-rc: the resource compiler. Reads a resource script (UTF-8, a subset of
// the Windows .rc syntax) and builds the resource table that the program and
// the language modules link as a blob.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/res/restable.h"

namespace kelrc {

struct Options {
  std::vector<std::string> includeDirs;  // searched after the including file's folder
  std::vector<std::pair<std::string, std::string>> defines;  // as #define NAME VALUE
};

struct Result {
  kelres::ResourceTable table;
  std::vector<std::string> dependencies;  // every file read, the script first
};

// Compiles a script file, or a script text that stands for a file named
// `path` (includes and file references are found beside `path`). False with
// "file:line: message" in *error.
bool CompileFile(const std::string& path, const Options& options, Result* result, std::string* error);
bool CompileText(const std::string& text, const std::string& path, const Options& options, Result* result,
                 std::string* error);

// The C++ source that defines the blob as `const KelResourceBlob symbol`;
// with exportC the symbol has C linkage and default visibility (modules).
std::string GenerateSource(const std::vector<uint8_t>& blob, const std::string& symbol, bool exportC);

}  // namespace kelrc
