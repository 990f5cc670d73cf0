// Sample discs that the test processes of one build share. Every test runs
// as a process of its own, many use the same few discs, and writing one is
// slow in a sanitizer build: the first process that needs a disc writes it
// into the build's disc folder, every later one copies it from there. A copy
// (not a link) keeps a test that changes its files from changing the others'.
#pragma once
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "devices/sample_disc.h"
#include "tests/platform/sandbox.h"

namespace kelt {

namespace shared_disc {

// Everything of the options that shapes the disc (not its folder), and the
// file and change time of the code that writes it, so that a rebuilt writer
// writes its discs anew. Empty when that code cannot be found.
inline std::string Fingerprint(const keldev::SampleDiscOptions& o) {
  Dl_info info{};
  struct stat st {};
  if (!dladdr(reinterpret_cast<void*>(&keldev::WriteSampleDisc), &info) || !info.dli_fname ||
      ::stat(info.dli_fname, &st) != 0)
    return {};
  std::string f = std::string(info.dli_fname) + " " + std::to_string(st.st_size) + " " +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  return f + keldev::SampleDiscFingerprint(o);
}

}  // namespace shared_disc

// Writes the sample disc of the options into options.folder (name.cue and
// name.bin), byte for byte what keldev::WriteSampleDisc writes.
inline bool WriteSharedSampleDisc(const keldev::SampleDiscOptions& options, std::string& cuePath,
                                  std::string& error) {
#ifdef KEL_TEST_DISC_CACHE
  namespace fs = std::filesystem;
  const std::string print = shared_disc::Fingerprint(options);
  if (!print.empty() && !options.folder.empty()) {
    const std::string root = KEL_TEST_DISC_CACHE;
    char key[32];
    std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(print));
    const std::string entry = root + "/" + key;
    // The fingerprint is written last and the folder renamed into place at
    // once: a process that looks meanwhile finds no disc or a whole one.
    auto ready = [&] { return kt::ReadFile(entry + "/fingerprint") == print; };
    std::error_code ec;
    if (!ready()) {
      fs::create_directories(root, ec);
      std::string scratch = entry + ".XXXXXX";
      if (mkdtemp(scratch.data())) {
        keldev::SampleDiscOptions o = options;
        o.folder = scratch;
        std::string cue, why;
        if (keldev::WriteSampleDisc(o, cue, why)) {
          kt::WriteFile(scratch + "/fingerprint", print);
          if (kt::ReadFile(scratch + "/fingerprint") == print)
            std::rename(scratch.c_str(), entry.c_str());  // fails when another process came first
        }
        fs::remove_all(scratch, ec);
      }
    }
    if (ready()) {
      fs::create_directories(options.folder, ec);
      bool copied = true;
      for (const char* ext : {".bin", ".cue"})
        copied = copied && fs::copy_file(entry + "/" + options.name + ext, options.folder + "/" + options.name + ext,
                                         fs::copy_options::overwrite_existing, ec);
      if (copied) {
        cuePath = options.folder + "/" + options.name + ".cue";
        return true;
      }
    }
  }
#endif
  return keldev::WriteSampleDisc(options, cuePath, error);
}

}  // namespace kelt
