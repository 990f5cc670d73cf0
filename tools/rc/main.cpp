// kel-rc: compiles a resource script into a C++ source file that defines
// the resource table blob.
//
//   kel-rc [-I dir]... [-D NAME[=VALUE]]... [--export] [--symbol NAME]
//          [--depfile FILE] -o OUT.cpp SCRIPT.rc
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/rc/compiler.h"

namespace {

// Exit status 2 marks a bad command line, apart from 1 for compile or write failures.
int Usage() {
  std::fprintf(stderr,
               "usage: kel-rc [-I dir]... [-D NAME[=VALUE]]... [--export] [--symbol NAME] "
               "[--depfile FILE] -o OUT.cpp SCRIPT.rc\n");
  return 2;
}

std::string DepEscape(const std::string& p) {
  std::string r;
  for (char c : p) {
    if (c == ' ' || c == '#') r += '\\';
    if (c == '$') r += '$';
    r += c;
  }
  return r;
}

// Checking the stream after close catches a failed open, write or flush alike.
bool WriteAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  kelrc::Options opt;
  std::string out, script, depfile, symbol;
  bool exportC = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advancing i keeps the value from being read again as an argument; the lambda fails when the
    // flag is the last argument.
    auto value = [&](std::string* to) {
      if (i + 1 >= argc) return false;
      *to = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-I" || a == "-D" || a == "-o" || a == "--symbol" || a == "--depfile") {
      if (!value(&v)) return Usage();
    } else if ((a.rfind("-I", 0) == 0 || a.rfind("-D", 0) == 0) && a.size() > 2) {
      v = a.substr(2);
      a = a.substr(0, 2);
    }
    if (a == "-I") {
      opt.includeDirs.push_back(v);
    } else if (a == "-D") {
      // "-DFOO" gives ("FOO", "1"), "-DFOO=bar" gives ("FOO", "bar"), and "-DFOO=" gives ("FOO",
      // "").
      size_t eq = v.find('=');
      opt.defines.emplace_back(v.substr(0, eq), eq == std::string::npos ? "1" : v.substr(eq + 1));
    } else if (a == "-o") {
      out = v;
    } else if (a == "--symbol") {
      symbol = v;
    } else if (a == "--depfile") {
      depfile = v;
    } else if (a == "--export") {
      exportC = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (script.empty()) {
      script = a;
    } else {
      return Usage();
    }
  }
  if (out.empty() || script.empty()) return Usage();
  if (symbol.empty()) symbol = exportC ? kelres::kKelResourceBlobSymbol : "KelProgramResources";

  kelrc::Result result;
  std::string error;
  // A failed compile exits before the output file is opened, so an earlier output stays as it was.
  if (!kelrc::CompileFile(script, opt, &result, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!WriteAll(out, kelrc::GenerateSource(result.table.Serialize(), symbol, exportC))) {
    std::fprintf(stderr, "%s: cannot write the output\n", out.c_str());
    return 1;
  }
  if (!depfile.empty()) {
    // Output "a.cpp" with dependencies x.rc and y.h gives "a.cpp: \", then "  x.rc \", then "
    // y.h" on their own lines.
    std::string deps = DepEscape(out) + ":";
    for (const std::string& d : result.dependencies) deps += " \\\n  " + DepEscape(d);
    if (!WriteAll(depfile, deps + "\n")) {
      std::fprintf(stderr, "%s: cannot write the dependency file\n", depfile.c_str());
      return 1;
    }
  }
  return 0;
}
