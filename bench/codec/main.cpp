// Times the codec writer and the FLAC plug-in writer against the tools that
// use the same encoders, side by side in one run, on the PCM of one sample
// disc (20 minutes unless told otherwise): MP3 (libmp3lame, 128 kbit/s), IMA
// ADPCM (2048-byte blocks) and A-law (8000 Hz mono) against ffmpeg, FLAC
// level 5 against flac. Prints each time and the ratio ours / peer.
//
// Our writers hand over a file synced to the disk, flac leaves its file to
// the system's write-back: flac is timed as its users run it and, in
// flac-synced, followed by a sync of its file, the same work as ours.
// Each turn writes a new file (the last turn's is removed before it), so
// that no side pays for freeing the other's or its own earlier file.
//
// Our writers run with the quality a new user gets (1, "high quality
// (slow)": LAME level 2 for MP3); ffmpeg's MP3 is timed twice, with its own
// default level (what its users get) and at our level.
//
//   kel-bench-codec [--minutes N] [--folder DIR] [--keep] [--only NAME]
//
// Our writers are fed from memory in elements of 24 sectors, as the
// extraction engine feeds them; the peers read the same PCM from a raw file.
// Each side runs in alternating pairs (--rounds, 5 unless told otherwise);
// a row gives the median times and the median of the pairs' ratios with
// their lowest and highest.
#include <sys/stat.h>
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

// Our writer: Init, every frame in elements of 24 sectors, drain, Done.
double Ours(int driver, int mode, uint32_t plugInId, const std::vector<DWORD>& pcm, const std::string& file,
            int* code) {
  auto t0 = Clock::now();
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
  *code = out.Lasterror();
  if (*code) {
    out.Done(1);
    return Seconds(t0);
  }
  CBaseWaveMT& w = *out.FillWriter();
  const size_t element = 24 * 588;
  for (size_t at = 0; at < pcm.size(); at += element) {
    WAVEBUFFER* b;
    while (!(b = w.GetBuffer())) usleep(200);
    const size_t n = std::min(element, pcm.size() - at);
    std::memcpy(b->Data, pcm.data() + at, n * 4);
    b->Samples = int32_t(n);
    b->SilenceBefore = 0;
    b->Ready = 1;
    w.SignalBuffer();
  }
  while (!w.WaitForEmpty(1000)) {
  }
  out.Done(0);
  *code = out.Lasterror();
  return Seconds(t0);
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

}  // namespace

// The middle of a set of samples (between the two middle ones for an even count).
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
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

  CAcmCodecList list;
  SetProgramCodecList(&list);
  CPlugInEnum::SetFolderForTests(KEL_PLUGIN_DIR);
  const char* pcmIn = "ffmpeg -nostdin -v error -y -f s16le -ar 44100 -ac 2 -i '%1' ";
  const Row rows[] = {
      {"mp3", 1, 44100, 2, 16000, "-c:a libmp3lame -b:a 128k -f wav '%2'"},
      {"mp3-same-level", 1, 44100, 2, 16000, "-c:a libmp3lame -b:a 128k -compression_level 2 -f wav '%2'"},
      {"ima-adpcm", 2, 44100, 2, 0, "-c:a adpcm_ima_wav -block_size 2048 -f wav '%2'"},
      {"a-law", 5, 8000, 1, 0, "-ar 8000 -ac 1 -c:a pcm_alaw -f wav '%2'"},
      {"flac", 0, 0, 0, 0, ""},
      {"flac-synced", 0, 0, 0, 0, " && sync '%2'"},
  };
  std::printf("%.0f minutes of audio (%.0f MB of PCM)\n", audioSeconds / 60, pcm.size() * 4 / 1048576.0);
  std::printf("our writers at quality 1 (a new user's; LAME level 2), ffmpeg's mp3 at its default level and, in "
              "mp3-same-level, at ours; %d alternating pairs\n",
              args.rounds);
  std::printf("%-15s %10s %10s %8s %11s %12s %12s\n", "format", "ours (s)", "peer (s)", "ratio", "pairs", "ours bytes",
              "peer bytes");
  double worst = 0;
  for (const Row& r : rows) {
    if (!args.only.empty() && args.only != r.name) continue;
    const std::string ours = args.folder + "/ours-" + r.name + (r.driver ? ".wav" : ".flac");
    const std::string peer = args.folder + "/peer-" + r.name + (r.driver ? ".wav" : ".flac");
    int code = 0, status = 0;
    std::vector<double> ourTimes, peerTimes, ratios;
    for (int round = 0; round < args.rounds; ++round) {
      int c = 0, st = 0;
      double tOurs, tPeer;
      auto ourTurn = [&] {
        std::remove(ours.c_str());
        if (r.driver)
          tOurs = Ours(r.driver + 1, FindFormat(list, r.driver, r.rate, r.channels, r.avgBytes), 0, pcm, ours, &c);
        else
          tOurs = Ours(list.m_nDrivers + 1, 1, 0x464C4143u, pcm, ours, &c);
      };
      auto peerTurn = [&] {
        std::remove(peer.c_str());
        if (r.driver)
          tPeer = Peer(Fill(std::string(pcmIn) + r.peer, raw, peer), &st);
        else
          tPeer = Peer(Fill("flac -5 -s -f --force-raw-format --endian=little --sign=signed "
                            "--channels=2 --bps=16 --sample-rate=44100 -o '%2' '%1'" +
                                std::string(r.peer),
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
  SetProgramCodecList(nullptr);
  if (!args.keep) {
    std::string cmd = "rm -rf '" + args.folder + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "kel-bench-codec: %s stays\n", args.folder.c_str());
  }
  return 0;
}
