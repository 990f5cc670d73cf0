// What the benchmarks share: their arguments and the sample disc they copy
// (eight tracks of equal length), made anew in a temporary folder or taken
// again from a folder that holds one.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/cue_image.h"
#include "devices/sample_disc.h"

namespace kelbench {

struct Arguments {
  int minutes = 20;
  std::string folder;  // empty: a new temporary folder
  bool keep = false;   // leave the disc for a later run
  std::string only;    // one row only
  bool verify = true;  // compare the outputs with the disc
  int rounds = 15;     // paired rounds, where a benchmark alternates two copies
  std::string lengths = "5,20";  // minutes of the discs of whole runs, where a benchmark has them
};

// False (after printing the usage line) for an argument it does not know.
inline bool ParseArguments(int argc, char** argv, const char* program, Arguments& a) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc)
      a.minutes = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
      a.folder = argv[++i];
    else if (!std::strcmp(argv[i], "--keep"))
      a.keep = true;
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
      a.only = argv[++i];
    else if (!std::strcmp(argv[i], "--no-verify"))
      a.verify = false;
    else if (!std::strcmp(argv[i], "--lengths") && i + 1 < argc)
      a.lengths = argv[++i];
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
      a.rounds = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr,
                   "usage: %s [--minutes N] [--folder DIR] [--keep] [--only NAME] [--no-verify] [--rounds N] [--lengths M,M]\n",
                   program);
      return false;
    }
  }
  return true;
}

// Writes the disc (or finds it from an earlier run, which keeps it) and
// loads it; cue is set to its cue sheet. False with a message.
inline bool PrepareDisc(Arguments& a, std::string& cue, keldev::DiscImage& image, std::string& error) {
  if (a.folder.empty()) {
    char pattern[] = "/tmp/kel-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
      error = "cannot make a temporary folder";
      return false;
    }
    a.folder = pattern;
  }
  keldev::SampleDiscOptions options;
  options.folder = a.folder;
  options.tracks = 8;
  options.seconds.assign(8, a.minutes * 60.0 / 8);
  options.pregapTracks = {};
  cue = a.folder + "/disc.cue";
  if (access(cue.c_str(), R_OK) == 0)
    a.keep = true;  // a disc of an earlier run: leave it for the next
  else if (!keldev::WriteSampleDisc(options, cue, error))
    return false;
  return keldev::LoadCueImage(cue, image, error);
}

}  // namespace kelbench
