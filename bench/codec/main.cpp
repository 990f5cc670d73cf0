// Times the codec writer and the FLAC plug-in writer against the tools that
// use the same encoders, on the PCM of one sample disc (20 minutes unless
// told otherwise): MP3 (libmp3lame, 128 kbit/s), IMA ADPCM (2048-byte
// blocks) and A-law (8000 Hz mono) against ffmpeg, FLAC level 5 against
// flac. Both sides do the same work as whole processes: a process started
// through the shell reads the raw PCM file and writes its output file, and
// that file is synced to the disk before the process's time ends (our
// writers sync their file and its folder themselves; each peer is followed
// by `sync` of its file and the folder). Ours is this program again with
// --encode, feeding the writer in elements of 24 sectors read from the file,
// as the extraction engine feeds it.
//
// Our writers run with the quality a new user gets (1, "high quality
// (slow)": LAME level 2 for MP3); ffmpeg's MP3 is timed twice, with its own
// default level (what its users get) and at our level (mp3-same-level).
// Each turn writes a new file (the last turn's is removed before it), so
// that no side pays for freeing the other's or its own earlier file.
//
//   kel-bench-codec [--minutes N] [--folder DIR] [--keep] [--only NAME] [--rounds N]
//
// Each row runs in alternating pairs (--rounds, 5 unless told otherwise) and
// gives the median times and the median of the pairs' ratios with their
// lowest and highest.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "bench/common/bench_disc.h"
#include "copy/acmcodeclist.h"
#include "copy/plugin.h"
#include "copy/waveoutput.h"
#include "devices/cue_image.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The index of the format of driver `driver` that matches, or -1.
int FindFormat(CAcmCodecList& list, int driver, DWORD rate, WORD channels, DWORD avgBytes) {
  list.EnumFormats(driver);
  for (int f = 0; f < list.m_nFormats; ++f) {
    const WAVEFORMATEX* w = list.m_formats[f].Format;
    if (w->nSamplesPerSec == rate && w->nChannels == channels && (avgBytes == 0 || w->nAvgBytesPerSec == avgBytes))
      return f;
  }
  return -1;
}

// Our writer: Init, the raw file read in elements of 24 sectors straight
// into the ring, drain, Done (which syncs the file). 0, else the writer's
// code, or 1 when the raw file cannot be read.
int Ours(int driver, int mode, uint32_t plugInId, const std::string& raw, const std::string& file) {
  const int in = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  CWaveOutput out(driver, 4, 0, 24, 0, 0);
  TWaveOutputParams p{};
  std::snprintf(p.FileName, sizeof p.FileName, "%s", file.c_str());
  p.WriteHeader = 1;
  p.Mode = mode;
  p.Quality = 1;  // a new user's
  p.PlugInUniqueID = int32_t(plugInId);
  TPlugInTagInfo tag{};
  tag.Size = sizeof tag;
  p.TagInfo = &tag;
  out.Init(p);
  if (int code = out.Lasterror()) {
    out.Done(1);
    ::close(in);
    return code;
  }
  CBaseWaveMT& w = *out.FillWriter();
  const size_t element = 24 * 588 * 4;
  for (;;) {
    WAVEBUFFER* b;
    while (!(b = w.GetBuffer())) usleep(200);
    size_t n = 0;
    for (ssize_t got = 1; n < element && got > 0; n += size_t(std::max<ssize_t>(got, 0)))
      got = ::read(in, reinterpret_cast<char*>(b->Data) + n, element - n);
    b->Samples = int32_t(n / 4);
    b->SilenceBefore = 0;
    b->Ready = 1;
    w.SignalBuffer();
    if (n < element) break;
  }
  ::close(in);
  while (!w.WaitForEmpty(1000)) {
  }
  out.Done(0);
  return out.Lasterror();
}

std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string SelfPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

double Peer(const std::string& command, int* status) {
  auto t0 = Clock::now();
  *status = std::system(command.c_str());
  return Seconds(t0);
}

struct Row {
  const char* name;
  int driver;  // 0: the FLAC plug-in
  DWORD rate;
  WORD channels;
  DWORD avgBytes;
  const char* peer;  // %1 = the raw input, %2 = the output; for flac what follows it
};

std::string Fill(std::string text, const std::string& raw, const std::string& out) {
  for (size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, raw);
  for (size_t at; (at = text.find("%2")) != std::string::npos;) text.replace(at, 2, out);
  return text;
}

const Row kRows[] = {
    {"mp3", 1, 44100, 2, 16000, "-c:a libmp3lame -b:a 128k -f wav '%2'"},
    {"mp3-same-level", 1, 44100, 2, 16000, "-c:a libmp3lame -b:a 128k -compression_level 2 -f wav '%2'"},
    {"ima-adpcm", 2, 44100, 2, 0, "-c:a adpcm_ima_wav -block_size 2048 -f wav '%2'"},
    {"a-law", 5, 8000, 1, 0, "-ar 8000 -ac 1 -c:a pcm_alaw -f wav '%2'"},
    {"flac", 0, 0, 0, 0, ""},
};

// Our side of one row as a process of its own: the raw file into the
// row's writer; the exit status is 0 or the writer's code.
int Encode(const std::string& name, const std::string& raw, const std::string& file) {
  CAcmCodecList list;
  SetProgramCodecList(&list);
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  int code = 2;
  for (const Row& r : kRows) {
    if (name != r.name) continue;
    if (r.driver)
      code = Ours(r.driver + 1, FindFormat(list, r.driver, r.rate, r.channels, r.avgBytes), 0, raw, file);
    else
      code = Ours(list.m_nDrivers + 1, 1, 0x464C4143u, raw, file);
  }
  SetProgramCodecList(nullptr);
  return code ? 1 : 0;
}

}  // namespace

// The middle of a set of samples (between the two middle ones for an even count).
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc == 5 && !std::strcmp(argv[1], "--encode")) return Encode(argv[2], argv[3], argv[4]);
  kelbench::Arguments args;
  args.rounds = 5;  // pairs of each row
  if (!kelbench::ParseArguments(argc, argv, "kel-bench-codec", args)) return 2;
  std::string cue, error;
  keldev::DiscImage image;
  if (!kelbench::PrepareDisc(args, cue, image, error)) {
    std::fprintf(stderr, "kel-bench-codec: %s\n", error.c_str());
    return 1;
  }
  const int32_t first = image.tracks.front().start;
  const int32_t sectors = image.Leadout() - first;
  std::vector<DWORD> pcm(size_t(sectors) * 588);
  if (!image.ReadSectors(first, sectors, reinterpret_cast<uint8_t*>(pcm.data()))) {
    std::fprintf(stderr, "kel-bench-codec: the disc cannot be read\n");
    return 1;
  }
  const std::string raw = args.folder + "/disc.raw";
  if (FILE* f = std::fopen(raw.c_str(), "wb")) {
    std::fwrite(pcm.data(), 4, pcm.size(), f);
    std::fclose(f);
  }
  const double audioSeconds = double(pcm.size()) / 44100.0;

  const std::string self = SelfPath();
  const char* pcmIn = "ffmpeg -nostdin -v error -y -f s16le -ar 44100 -ac 2 -i '%1' ";
  std::printf("%.0f minutes of audio (%.0f MB of PCM)\n", audioSeconds / 60, pcm.size() * 4 / 1048576.0);
  std::printf("both sides whole processes reading the raw PCM file and leaving a synced file; our writers at "
              "quality 1 (a new user's; LAME level 2), ffmpeg's mp3 at its default level and, in mp3-same-level, at "
              "ours; flac at level 5; %d alternating pairs\n",
              args.rounds);
  std::printf("%-15s %10s %10s %8s %11s %12s %12s\n", "format", "ours (s)", "peer (s)", "ratio", "pairs", "ours bytes",
              "peer bytes");
  double worst = 0;
  for (const Row& r : kRows) {
    if (!args.only.empty() && args.only != r.name) continue;
    const std::string ours = args.folder + "/ours-" + r.name + (r.driver ? ".wav" : ".flac");
    const std::string peer = args.folder + "/peer-" + r.name + (r.driver ? ".wav" : ".flac");
    int code = 0, status = 0;
    std::vector<double> ourTimes, peerTimes, ratios;
    for (int round = 0; round < args.rounds; ++round) {
      int c = 0, st = 0;
      double tOurs, tPeer;
      // Both sides: a process that reads the raw file and leaves its output
      // synced.
      auto ourTurn = [&] {
        std::remove(ours.c_str());
        tOurs = Peer(Quoted(self) + " --encode " + r.name + " " + Quoted(raw) + " " + Quoted(ours), &c);
      };
      const std::string synced = " && sync '%2' " + Quoted(args.folder);
      auto peerTurn = [&] {
        std::remove(peer.c_str());
        if (r.driver)
          tPeer = Peer(Fill(std::string(pcmIn) + r.peer + synced, raw, peer), &st);
        else
          tPeer = Peer(Fill("flac -5 -s -f --force-raw-format --endian=little --sign=signed "
                            "--channels=2 --bps=16 --sample-rate=44100 -o '%2' '%1'" +
                                synced,
                            raw, peer),
                       &st);
      };
      // In turns first, so that a drift of the machine's load falls on both.
      if (round % 2 == 0) {
        ourTurn();
        peerTurn();
      } else {
        peerTurn();
        ourTurn();
      }
      ourTimes.push_back(tOurs);
      peerTimes.push_back(tPeer);
      ratios.push_back(tPeer > 0 ? tOurs / tPeer : 0);
      code |= c;
      status |= st;
    }
    const double ratio = Median(ratios);
    const double tOurs = Median(ourTimes), tPeer = Median(peerTimes);
    worst = std::max(worst, ratio);
    char range[48];
    std::snprintf(range, sizeof range, "%.2f..%.2f", *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    std::printf("%-15s %10.2f %10.2f %8.2f %11s %12lld %12lld%s\n", r.name, tOurs, tPeer, ratio, range,
                FileSize(ours), FileSize(peer), code || status ? "   (failed)" : "");
    std::fflush(stdout);
    std::remove(ours.c_str());
    std::remove(peer.c_str());
  }
  std::printf("worst median ratio %.2f (target: none above 1.15)\n", worst);
  std::remove(raw.c_str());
  if (!args.keep) {
    std::string cmd = "rm -rf '" + args.folder + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "kel-bench-codec: %s stays\n", args.folder.c_str());
  }
  return 0;
}
