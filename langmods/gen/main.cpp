// kel-langgen: builds a language module's resource table from the
// program's English resource script and a translation file.
//
//   kel-langgen [-I dir]... -e ENGLISH.rc -t LANG.txt -o OUT.cpp
//               [--report FILE] [--depfile FILE]
//   kel-langgen [-I dir]... -e ENGLISH.rc -t LANG.txt --skeleton
//
// Printf conversions that differ from the English text refuse the build.
// Texts still in English are written to the report, one a line, and the
// skeleton prints them as entries ready to be translated.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "langmods/gen/translation.h"
#include "tools/rc/compiler.h"

namespace {

bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

bool WriteAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

int Usage() {
  std::fprintf(stderr,
               "usage: kel-langgen [-I dir]... -e ENGLISH.rc -t LANG.txt (-o OUT.cpp [--report FILE] "
               "[--depfile FILE] | --skeleton)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kelrc::Options opt;
  std::string english, translation, out, report, depfile;
  bool skeleton = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string* to) {
      if (i + 1 >= argc) return false;
      *to = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-I") {
      if (!next(&v)) return Usage();
      opt.includeDirs.push_back(v);
    } else if (a == "-e") {
      if (!next(&english)) return Usage();
    } else if (a == "-t") {
      if (!next(&translation)) return Usage();
    } else if (a == "-o") {
      if (!next(&out)) return Usage();
    } else if (a == "--report") {
      if (!next(&report)) return Usage();
    } else if (a == "--depfile") {
      if (!next(&depfile)) return Usage();
    } else if (a == "--skeleton") {
      skeleton = true;
    } else {
      return Usage();
    }
  }
  if (english.empty() || translation.empty() || (out.empty() && !skeleton)) return Usage();

  kelrc::Result compiled;
  std::string error;
  if (!kelrc::CompileFile(english, opt, &compiled, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::string text;
  if (!ReadAll(translation, &text)) {
    std::fprintf(stderr, "%s: cannot read\n", translation.c_str());
    return 1;
  }
  kellanggen::Translation t;
  if (!kellanggen::ParseTranslation(text, translation, &t, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (skeleton) {
    std::fputs(kellanggen::Skeleton(compiled.table, t).c_str(), stdout);
    return 0;
  }
  kellanggen::BuildReport r;
  kelres::ResourceTable table = kellanggen::BuildModuleTable(compiled.table, t, &r);
  if (!r.errors.empty()) {
    for (const std::string& e : r.errors) std::fprintf(stderr, "%s:%s\n", translation.c_str(), e.c_str() + 4);
    return 1;
  }
  if (!WriteAll(out, kelrc::GenerateSource(table.Serialize(), kelres::kKelResourceBlobSymbol, true))) {
    std::fprintf(stderr, "%s: cannot write\n", out.c_str());
    return 1;
  }
  if (!report.empty()) {
    std::string lines;
    for (const std::string& m : r.missing) lines += "missing " + m + "\n";
    for (const std::string& m : r.stale) lines += "stale " + m + "\n";
    if (!WriteAll(report, lines)) return 1;
  }
  if (!depfile.empty()) {
    std::string deps = out + ": " + translation;
    for (const std::string& d : compiled.dependencies) deps += " \\\n  " + d;
    if (!WriteAll(depfile, deps + "\n")) return 1;
  }
  return 0;
}
