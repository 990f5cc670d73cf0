// Times the save of one disc's names into "CDPLAYER.INI" (what the program
// does at exit, or when the drive's disc changes, for a disc with new names)
// against files of 1,000, 5,000, 20,000 and 50,000 other discs of eight
// tracks each, as CD Player writes them.
//
// Per size, in paired rounds that take turns going first: the save of a new
// eight-track disc, and one plain pass over the file (read whole, written to
// a new file beside it, renamed over it), which is the least that any
// rewrite of the file costs. Each row prints the save's median time, what
// it grew by per 1,000 discs from the row before (the same figure in every
// row when the cost is linear in the file, beside a fixed part for the
// lock, the copy's creation and the rename), and the median and spread of
// the paired ratios save / plain pass. Then the key-by-key save (every key read or
// written by a pass over the whole file of its own) against the save, paired
// likewise, at 1,000 and 5,000 discs only, since it takes seconds a round.
//
//   kel-bench-cdplayer [--folder DIR] [--only NAME] [--rounds N]
//
// --folder holds the data folder (a new temporary folder otherwise, removed
// at the end); --only runs one row ("save" or "key-by-key"); --rounds sets
// the paired rounds (15; a third of them for the key-by-key rows).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/bench_common.h"
#include "bench/common/bench_disc.h"
#include "bench/common/cdplayer_discs.h"
#include "discinfo/cdinfo.h"
#include "discinfo/cdplayerdb.h"
#include "discinfo/inimanager.h"
#include "platform/path/fdio.h"
#include "platform/path/path.h"

namespace {

using kelbench::Clock;

bool WriteBytes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = kelpath::WriteAll(fd, bytes.data(), bytes.size());
  return close(fd) == 0 && ok;
}

// The least a rewrite costs: the file read whole, written to a new file
// beside it and renamed over it.
double PlainPass(const std::string& path) {
  const Clock::time_point t0 = Clock::now();
  const std::string bytes = kelbench::ReadAll(path);
  const std::string temp = path + ".pass";
  if (!WriteBytes(temp, bytes) || rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "kel-bench-cdplayer: %s: cannot be rewritten\n", path.c_str());
    std::exit(1);
  }
  return kelbench::Seconds(t0);
}

// A new disc of eight tracks with names and a few extended texts, under an
// id that no disc of the file has.
struct NewDisc {
  CCDInfo info{nullptr};
  NewDisc() {
    info.m_nTracks = info.m_nAudioTracks = 8;
    info.CreateDefaultNames("Track");
    std::snprintf(info.m_szArtist, sizeof info.m_szArtist, "New artist");
    std::snprintf(info.m_szTitle, sizeof info.m_szTitle, "New album");
    for (int i = 0; i < 8; ++i) info.SetTrackName(i, ("New song " + std::to_string(i + 1)).c_str());
    info.SetTrackArtist(2, "with a guest");
  }
};

double Save(NewDisc& disc, uint32_t id) {
  const Clock::time_point t0 = Clock::now();
  disc.info.WriteCDPlayerIni(id);
  return kelbench::Seconds(t0);
}

// The save as it was made key by key, each read and each write a pass over
// the whole file.
double SaveKeyByKey(const CCDInfo& info, uint32_t id) {
  const Clock::time_point t0 = Clock::now();
  char section[16], number[16];
  std::snprintf(section, sizeof section, "%X", id);
  const char* file = keldisc::kCDPlayerIni;
  auto unlessBothEmpty = [&](const char* key, const char* value) {
    char stored[260];
    IniReadString(section, key, "", stored, sizeof stored, file);
    if (value[0] || stored[0]) IniWriteString(section, key, value, file);
  };
  IniWriteString(section, "EntryType", "1", file);
  std::snprintf(number, sizeof number, "%d", info.m_nAudioTracks);
  IniWriteString(section, "numtracks", number, file);
  IniWriteString(section, "artist", info.m_szArtist, file);
  IniWriteString(section, "title", info.m_szTitle, file);
  unlessBothEmpty("extd", info.m_szExtended);
  unlessBothEmpty("category", info.m_szCategory);
  int i = 0;
  for (const TTrackName* node = info.m_pNames; node; node = node->Next, ++i) {
    const std::string name = std::to_string(i), extt = "extt" + std::to_string(i);
    IniWriteString(section, name.c_str(), node->Name, file);
    unlessBothEmpty(extt.c_str(), node->Artist);
  }
  return kelbench::Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  kelbench::Arguments args;
  if (!kelbench::ParseArguments(argc, argv, "kel-bench-cdplayer", args)) return 2;
  bool removeFolder = false;
  if (args.folder.empty()) {
    char pattern[] = "/tmp/kel-bench-cdplayer-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::fprintf(stderr, "kel-bench-cdplayer: cannot make a temporary folder\n");
      return 1;
    }
    args.folder = pattern;
    removeFolder = true;
  }
  // The per-user data folder, where "CDPLAYER.INI" lives.
  setenv("XDG_DATA_HOME", args.folder.c_str(), 1);
  kelpath::CreateDirectoryRecursive(kelpath::UserDataFolder());
  const std::string path = keldisc::IniFilePath(keldisc::kCDPlayerIni);
  std::printf("kel-bench-cdplayer: %s, %d paired rounds per row\n", path.c_str(), args.rounds);

  NewDisc disc;
  uint32_t nextId = 0x7000000;  // above every id of the file
  const int sizes[] = {1000, 5000, 20000, 50000};
  if (args.only.empty() || args.only == "save") {
    std::vector<double> medians, slopes;  // slopes: s per 1,000 discs from the row before
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const int n = sizes[k];
      const std::string file = kelbench::CDPlayerDiscs(n);
      if (!WriteBytes(path, file)) {
        std::fprintf(stderr, "kel-bench-cdplayer: %s: cannot be written\n", path.c_str());
        return 1;
      }
      Save(disc, nextId++);  // once before the rounds, so that the file is in the page cache
      std::vector<double> saves, ratios;
      for (int r = 0; r < args.rounds; ++r) {
        double save, pass;
        if (r % 2 == 0) {
          save = Save(disc, nextId++);
          pass = PlainPass(path);
        } else {
          pass = PlainPass(path);
          save = Save(disc, nextId++);
        }
        saves.push_back(save);
        ratios.push_back(kelbench::Ratio(save, pass));
      }
      medians.push_back(kelbench::Summarise(saves).median);
      char growth[64] = "";
      if (k > 0) {
        slopes.push_back((medians[k] - medians[k - 1]) / (n - sizes[k - 1]) * 1000);
        std::snprintf(growth, sizeof growth, ", %+.5f s per 1,000 discs more", slopes.back());
      }
      std::printf("save of a new 8-track disc, %6d discs (%5.1f MB): %.4f s%s; save / plain pass %s\n", n,
                  double(file.size()) / 1e6, medians[k], growth,
                  kelbench::SpreadText(kelbench::Summarise(ratios)).c_str());
    }
    std::printf("growth per 1,000 discs from 20,000 to 50,000 / from 1,000 to 5,000: %.2f (1 when linear, above 1 when it grows faster); "
                "save at 50,000 discs below 0.3 s: %s\n",
                kelbench::Ratio(slopes.back(), slopes.front()), medians.back() < 0.3 ? "yes" : "NO");
  }
  if (args.only.empty() || args.only == "key-by-key") {
    const int rounds = std::max(1, args.rounds / 3);
    for (int n : {1000, 5000}) {
      if (!WriteBytes(path, kelbench::CDPlayerDiscs(n))) {
        std::fprintf(stderr, "kel-bench-cdplayer: %s: cannot be written\n", path.c_str());
        return 1;
      }
      std::vector<double> ratios, old;
      for (int r = 0; r < rounds; ++r) {
        double save, keyByKey;
        if (r % 2 == 0) {
          save = Save(disc, nextId++);
          keyByKey = SaveKeyByKey(disc.info, nextId++);
        } else {
          keyByKey = SaveKeyByKey(disc.info, nextId++);
          save = Save(disc, nextId++);
        }
        old.push_back(keyByKey);
        ratios.push_back(kelbench::Ratio(keyByKey, save));
      }
      std::printf("key-by-key save of a new 8-track disc, %5d discs: %.3f s; key by key / save %s\n", n,
                  kelbench::Summarise(old).median, kelbench::SpreadText(kelbench::Summarise(ratios)).c_str());
    }
  }
  if (removeFolder) kelbench::RemoveFolder(args.folder);
  return 0;
}
