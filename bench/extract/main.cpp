// Copies one sample disc of 20 minutes or more in several ways, side by
// side in one run, and prints how fast each was and whether its output is
// the disc's audio. First the rows in the same shape on both sides: whole
// processes that copy the disc into a raw file synced to the disk, in
// alternating pairs (--rounds): the extraction engine in burst mode (this
// program again with --copy, from a stand-in drive into the WAVE writer)
// against cd-paranoia -Z (no verification), and in synchronised mode
// against cd-paranoia's default mode, each cd-paranoia followed by a sync
// of its file and folder. Then, in process and into memory, for comparing
// the modes with each other: a plain read of the image (the limit), the
// extraction engine from a stand-in drive in every read mode, with and
// without jitter and read errors, and the single-thread engine in its
// three modes beside the threaded one; cd-paranoia's own row there is its
// process writing a file, for reference. Last, synchronised copies of the
// disc from a drive with jitter and from one that drifts, in paired rounds
// against the clean copy (in turns first): their time and number of drive
// reads divided by the clean copy's, as medians with their spread.
//
//   kel-bench-extract [--minutes N] [--folder DIR] [--keep] [--only NAME] [--rounds N]
//
// With --folder, a disc already there is used again; --only runs one row
// ("processes", "plain", "cd-paranoia", an engine row such as
// "synchronised", "paired" for the paired rounds, or "pauses" for the
// copies of a disc with the pauses of ordinary music); --rounds sets the
// pairs (15).
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/bench_disc.h"
#include "bench/common/bench_spread.h"
#include "devices/cue_image.h"
#include "devices/registry.h"
#include "devices/sample_disc.h"
#include "devices/standin_drive.h"
#include "engine/aspi.h"
#include "engine/basewavemt.h"
#include "engine/kel.h"
#include "engine/kelmt.h"
#include "engine/scsicd.h"
#include "engine/wavesavemt.h"
#include "platform/scsi/device_table.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class MemoryWriter : public CBaseWaveMT {
 public:
  MemoryWriter(int sectors, size_t expectFrames) : CBaseWaveMT(4u << 20, 0, sectors, 0) {
    frames_.reserve(expectFrames + 65536);
  }
  ~MemoryWriter() override { StopThread(1); }
  bool Init() { return StartThread() != FALSE; }
  void Done() { StopThread(0); }
  void WritePuffer(int32_t n, const DWORD* data) override { frames_.insert(frames_.end(), data, data + n); }
  std::vector<DWORD>& Frames() { return frames_; }

 private:
  std::vector<DWORD> frames_;  // written by the writer thread only, read after Done
};

// The single-thread engine's sink, written on the copying thread.
class MemorySink : public CBaseWave {
 public:
  explicit MemorySink(size_t expectFrames) { frames_.reserve(expectFrames + 65536); }
  void WritePuffer(int32_t n, const DWORD* data) override { frames_.insert(frames_.end(), data, data + n); }
  std::vector<DWORD>& Frames() { return frames_; }

 private:
  std::vector<DWORD> frames_;
};

struct Result {
  double seconds = 0;
  double readPerDelivered = 0;  // 0: not known
  long readCommands = 0;        // audio reads the drive was sent
  std::string verdict;
  int error = 0;
  long reported = 0;          // synchronisation failures, skipped sectors, votes below the minimum
  std::vector<DWORD> frames;  // the output, kept for the rows compared with each other
};

// The threaded engine, counting what a copy says may differ from the disc
// (the copy job's closing line says so for each).
class ReportingCopy : public CKelMT {
 public:
  using CKelMT::CKelMT;
  void WriteSynchError() override { ++reported; }
  void WriteSektorsSkipped(CCDAdress, long count) override { reported += count; }
  void WriteMinimumSektorsNotReached(CCDAdress, long sectors, unsigned long) override { reported += sectors; }
  long reported = 0;
};

// The offset of the output within the disc's audio when it is one
// contiguous slice of it (searching ±maxShift frames around frame 0).
std::optional<long> Slice(const std::vector<DWORD>& out, const std::vector<DWORD>& disc, long maxShift) {
  if (out.empty()) return std::nullopt;
  for (long shift = -maxShift; shift <= maxShift; ++shift) {
    long at = shift;
    size_t skip = 0;
    if (at < 0) {
      // Frames before the disc's start read as silence.
      skip = size_t(-at);
      if (skip > out.size()) continue;
      bool zeros = true;
      for (size_t i = 0; i < skip && zeros; ++i) zeros = out[i] == 0;
      if (!zeros) continue;
      at = 0;
    }
    size_t n = out.size() - skip;
    size_t avail = disc.size() > size_t(at) ? disc.size() - size_t(at) : 0;
    size_t common = std::min(n, avail);
    if (!std::equal(out.begin() + long(skip), out.begin() + long(skip + common), disc.begin() + at)) continue;
    bool tailZero = true;  // past the lead-out a drive returns silence
    for (size_t i = skip + common; i < out.size() && tailZero; ++i) tailZero = out[i] == 0;
    if (tailZero) return shift;
  }
  return std::nullopt;
}

// Whether the output is one contiguous slice of the disc's audio starting
// within ±maxShift frames of frame `from`.
bool SeamlessFrom(const std::vector<DWORD>& out, const std::vector<DWORD>& disc, long from, long maxShift) {
  if (out.empty()) return false;
  for (long at = from - maxShift; at <= from + maxShift; ++at) {
    if (at < 0 || size_t(at) + out.size() > disc.size()) continue;
    if (out[0] == disc[size_t(at)] && std::equal(out.begin(), out.end(), disc.begin() + at)) return true;
  }
  return false;
}

std::vector<DWORD> ReadFrames(const std::string& path) {
  std::vector<DWORD> frames;
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0);
  frames.resize(size_t(size) / 4);
  in.read(reinterpret_cast<char*>(frames.data()), std::streamsize(frames.size() * 4));
  return frames;
}

Result PlainRead(const std::string& bin) {
  Result r;
  auto t0 = Clock::now();
  FILE* f = std::fopen(bin.c_str(), "rb");
  std::vector<char> chunk(1 << 20);
  size_t total = 0, n;
  while (f && (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) total += n;
  if (f) std::fclose(f);
  r.seconds = Seconds(t0);
  r.readPerDelivered = 1.0;
  r.verdict = total ? "identical" : "no data";
  return r;
}

Result Paranoia(const std::string& folder, const std::string& cue, const std::vector<DWORD>& disc) {
  Result r;
  std::string out = folder + "/paranoia.raw";
  std::string cmd = "cd '" + folder + "' && cd-paranoia -q -d '" + cue + "' -r -- 1- '" + out + "' >/dev/null 2>&1";
  auto t0 = Clock::now();
  int status = std::system(cmd.c_str());
  r.seconds = Seconds(t0);
  if (status != 0) {
    r.verdict = "cd-paranoia failed";
    r.error = 1;
    return r;
  }
  auto frames = ReadFrames(out);
  std::remove(out.c_str());
  r.verdict = frames == disc ? "identical" : (Slice(frames, disc, 2000) ? "seamless" : "differs");
  return r;
}

struct EngineRun {
  const char* name;
  int mode;
  int paranoid;
  std::string faults;
  bool jitter;
  bool single = false;  // the single-thread engine
};

// One copy of `sectors` sectors from `first` (the whole disc when sectors
// is 0) from a fresh stand-in with the run's faults.
Result Engine(const EngineRun& run, const std::string& folder, const keldev::DiscImage& image,
              const std::vector<DWORD>& disc, int32_t first = 0, int32_t sectors = 0) {
  Result r;
  const bool whole = sectors == 0;
  if (whole) sectors = image.Leadout();
  std::string config = "[adapter 0]\nmax-transfer = 131072\n[drive bench]\nroute = aspi 0:1:0\npersonality = mmc\n"
                       "image = disc.cue\n" + run.faults;
  if (!keldev::Registry::Instance().LoadText(config, folder)) {
    r.verdict = keldev::Registry::Instance().LastError();
    r.error = 1;
    return r;
  }
  kelscsi::DeviceTable::Instance().Rescan();
  FreeASPI();
  LoadASPI();
  auto standIn = keldev::Registry::Instance().FindDrive("bench");
  TDriveInfo info{};
  info.ID = 1;
  info.Type = 21;
  info.MaxSektors = 26;
  info.SynchSektors = 3;
  info.Mode = run.mode;
  info.UseParanoidMode = run.paranoid;
  info.MaximumTries = 20;
  info.MinimumTries = 2;
  info.CDTextMode = 1;
  CSCSICD drive(info);
  drive.Lasterror();
  standIn->ClearRecorded();
  const size_t frames = size_t(sectors) * 588;
  MemoryWriter writer(26, run.single ? 0 : frames);
  MemorySink sink(run.single ? frames : 0);
  CCDAdress start;
  start.SetHSG(first);
  auto t0 = Clock::now();
  if (run.single) {
    CKel copy(&drive, &sink, start, sectors, 0, 0, 0, 0);
    r.error = copy.Lasterror();
    if (r.error == 0) {
      copy.Copy();
      r.error = copy.Lasterror();
    }
  } else {
    writer.Init();
    ReportingCopy copy(&drive, &writer, start, sectors, 0, 0, 0, 0, 0, 0, 0);
    r.error = copy.Lasterror();
    if (r.error == 0) {
      copy.Copy();
      r.error = copy.Lasterror();
    }
    r.reported = copy.reported;
    writer.Done();
  }
  r.seconds = Seconds(t0);
  long read = 0;
  for (const auto& cmd : standIn->RecordedCommands())
    if (cmd.Opcode() == 0xBE) {
      read += long(cmd.cdb[6]) << 16 | long(cmd.cdb[7]) << 8 | cmd.cdb[8];
      ++r.readCommands;
    }
  standIn->ClearRecorded();
  auto& out = run.single ? sink.Frames() : writer.Frames();
  r.readPerDelivered = out.empty() ? 0 : double(read) / (double(out.size()) / 588.0);
  const long from = long(first) * 588;
  const bool identical = whole ? out == disc
                               : out.size() == frames && size_t(from) + frames <= disc.size() &&
                                     std::equal(out.begin(), out.end(), disc.begin() + from);
  if (r.error)
    r.verdict = "failed (" + std::to_string(r.error) + ")";
  else if (identical)
    r.verdict = "identical";
  else if (run.jitter)
    r.verdict = (whole ? Slice(out, disc, 4000).has_value() : SeamlessFrom(out, disc, from, 4000)) ? "seamless"
                                                                                                    : "not seamless";
  else
    r.verdict = "differs";
  if (r.reported) r.verdict += ", reported " + std::to_string(r.reported);
  if (run.mode == 1 && run.faults.empty()) r.frames = std::move(out);
  return r;
}

void Print(const char* name, const Result& r, double audioSeconds) {
  char ratio[32] = "n/a";
  if (r.readPerDelivered > 0) std::snprintf(ratio, sizeof ratio, "%.3f", r.readPerDelivered);
  std::printf("%-28s %9.1fx %14s   %s\n", name, r.seconds > 0 ? audioSeconds / r.seconds : 0.0, ratio,
              r.verdict.c_str());
  std::fflush(stdout);
}

// Synchronised copies (the bench drive's 26 sectors per read, 3 of them
// overlapping) of the whole disc: from a drive with jitter and from one
// that drifts, each paired with the clean copy in every round, the order turning from round to round so that
// a drift of the machine's load falls on both. Per faulty drive the median
// of its time and of its drive reads over the clean copy's, with their
// spread, and whether every copy was seamless.
void PairedRounds(const kelbench::Arguments& args, const std::string& folder, const keldev::DiscImage& image,
                  const std::vector<DWORD>& disc) {
  const EngineRun clean = {"clean", 1, 0, "", false};
  const EngineRun faulty[] = {
      {"jitter 100", 1, 0, "jitter = 100\nseed = 7\n", true},
      {"drift -150", 1, 0, "drift = -150\nseed = 7\n", true},
  };
  std::printf("synchronised copies against the clean copy, %d paired rounds:\n", args.rounds);
  for (const auto& run : faulty) {
    // One copy of each first, so that both start their rounds warm.
    Engine(clean, folder, image, disc);
    Engine(run, folder, image, disc);
    std::vector<double> time, reads, cleanSeconds, faultySeconds;
    bool seamless = true, exact = true;
    for (int round = 0; round < args.rounds; ++round) {
      Result c, f;
      if (round % 2 == 0) {
        c = Engine(clean, folder, image, disc);
        f = Engine(run, folder, image, disc);
      } else {
        f = Engine(run, folder, image, disc);
        c = Engine(clean, folder, image, disc);
      }
      exact = exact && c.verdict == "identical";
      seamless = seamless && (f.verdict == "seamless" || f.verdict == "identical");
      time.push_back(kelbench::Ratio(f.seconds, c.seconds));
      reads.push_back(kelbench::Ratio(double(f.readCommands), double(c.readCommands)));
      cleanSeconds.push_back(c.seconds);
      faultySeconds.push_back(f.seconds);
    }
    const double audio = double(image.Leadout()) / 75.0;
    const double cleanMedian = kelbench::Summarise(cleanSeconds).median;
    const double faultyMedian = kelbench::Summarise(faultySeconds).median;
    std::printf("  %-11s %.1fx against %.1fx clean (medians); clean copies identical=%s, seamless=%s\n",
                run.name, faultyMedian > 0 ? audio / faultyMedian : 0.0, cleanMedian > 0 ? audio / cleanMedian : 0.0,
                exact ? "yes" : "no", seamless ? "yes" : "no");
    std::printf("    time / clean        %s\n", kelbench::SpreadText(kelbench::Summarise(time)).c_str());
    std::printf("    drive reads / clean %s\n", kelbench::SpreadText(kelbench::Summarise(reads)).c_str());
    std::fflush(stdout);
  }
}

// Synchronised copies of the bench disc against copies of the same disc
// with the pauses of ordinary music (2 s of digital silence opening each
// track, 1 s of it in the middle, a fade into 0.5 s of it at the end), from
// a clean drive, one with jitter and one that drifts, in paired rounds whose
// order turns: what the pauses cost in time and in drive reads, and whether
// every copy of the pauses disc is the disc (or seamless, or reported).
void PausesRounds(const kelbench::Arguments& args, const std::string& folder, const keldev::DiscImage& image,
                  const std::vector<DWORD>& disc) {
  keldev::SampleDiscOptions options;
  options.folder = folder + "/pauses";
  options.tracks = int(image.tracks.size());
  options.seconds.assign(size_t(options.tracks), args.minutes * 60.0 / options.tracks);
  options.pregapTracks = {};
  for (int t = 1; t <= options.tracks; ++t) {
    const double half = options.seconds[0] / 2;
    options.passages.push_back({t, keldev::PassageKind::Silence, 0, 2});
    options.passages.push_back({t, keldev::PassageKind::Silence, half, 1});
    options.passages.push_back({t, keldev::PassageKind::Fade, -2.5, 2});
    options.passages.push_back({t, keldev::PassageKind::Silence, -0.5, 0.5});
  }
  std::string cue, error;
  keldev::DiscImage pausesImage;
  if (!keldev::WriteSampleDisc(options, cue, error) || !keldev::LoadCueImage(cue, pausesImage, error)) {
    std::printf("the disc with pauses: %s\n", error.c_str());
    return;
  }
  const std::vector<DWORD> pauses = ReadFrames(cue.substr(0, cue.size() - 4) + ".bin");
  const EngineRun runs[] = {
      {"clean", 1, 0, "", false},
      {"jitter 300", 1, 0, "jitter = 300\nseed = 7\n", true},
      {"drift -150", 1, 0, "drift = -150\nseed = 7\n", true},
  };
  std::printf("synchronised copies of the disc with pauses against the bench disc, %d paired rounds:\n", args.rounds);
  for (const auto& run : runs) {
    Engine(run, folder, image, disc);
    Engine(run, options.folder, pausesImage, pauses);
    std::vector<double> time, reads;
    std::string verdicts;
    for (int round = 0; round < args.rounds; ++round) {
      Result plain, withPauses;
      if (round % 2 == 0) {
        plain = Engine(run, folder, image, disc);
        withPauses = Engine(run, options.folder, pausesImage, pauses);
      } else {
        withPauses = Engine(run, options.folder, pausesImage, pauses);
        plain = Engine(run, folder, image, disc);
      }
      if (verdicts.find(withPauses.verdict) == std::string::npos)
        verdicts += (verdicts.empty() ? "" : ", ") + withPauses.verdict;
      time.push_back(kelbench::Ratio(withPauses.seconds, plain.seconds));
      reads.push_back(kelbench::Ratio(withPauses.readPerDelivered, plain.readPerDelivered));
    }
    std::printf("  %-11s copies of the disc with pauses: %s\n", run.name, verdicts.c_str());
    std::printf("    time / bench disc                   %s\n", kelbench::SpreadText(kelbench::Summarise(time)).c_str());
    std::printf("    drive reads per sector / bench disc %s\n", kelbench::SpreadText(kelbench::Summarise(reads)).c_str());
    std::fflush(stdout);
  }
}

// The stand-in drive of the folder's disc, as the engine rows have it.
TDriveInfo StandInDrive(int mode, const std::string& folder, std::string& error) {
  const std::string config = "[adapter 0]\nmax-transfer = 131072\n[drive bench]\nroute = aspi 0:1:0\n"
                             "personality = mmc\nimage = disc.cue\n";
  if (!keldev::Registry::Instance().LoadText(config, folder)) error = keldev::Registry::Instance().LastError();
  kelscsi::DeviceTable::Instance().Rescan();
  TDriveInfo info{};
  info.ID = 1;
  info.Type = 21;
  info.MaxSektors = 26;
  info.SynchSektors = 3;
  info.Mode = mode;
  info.MaximumTries = 20;
  info.MinimumTries = 2;
  info.CDTextMode = 1;
  return info;
}

// The process of the "processes" rows: the whole disc in `mode` into the
// raw file `out` through the WAVE writer (which syncs it). Exit status 0,
// else 1.
int CopyProcess(int mode, const std::string& folder, const std::string& out) {
  kelscsi::DeviceTable::SetHidePhysical(true);
  std::string error;
  TDriveInfo info = StandInDrive(mode, folder, error);
  if (!error.empty()) return 1;
  LoadASPI();
  int code = 0;
  {
    CSCSICD drive(info);
    drive.Lasterror();
    const int32_t sectors = drive.ReadMaxTracks() > 0 ? [&] {
      TTrackList last{};
      last.TrackNumber = uint8_t(drive.ReadMaxTracks());
      return drive.ReadTrackInfo(last) ? last.Start + last.Length : 0;
    }() : 0;
    CWaveSaveMT writer(4u << 20, 0, 26, 0);
    writer.Init(out.c_str(), 4, 2, 16, 0);
    code = writer.Lasterror();
    if (code == 0 && sectors > 0) {
      CCDAdress start;
      start.SetHSG(0);
      CKelMT copy(&drive, &writer, start, sectors, 0, 0, 0, 0, 0, 0, 0);
      code = copy.Lasterror();
      if (code == 0) {
        copy.Copy();
        code = copy.Lasterror();
      }
    }
    while (!writer.WaitForEmpty(1000)) {
    }
    writer.Done(code != 0);
    if (writer.Lasterror()) code = 1;
    if (sectors <= 0) code = 1;
  }
  FreeASPI();
  keldev::Registry::Instance().Clear();
  return code ? 1 : 0;
}

std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

double Run(const std::string& command, int* status) {
  const auto t0 = Clock::now();
  *status = std::system(command.c_str());
  return Seconds(t0);
}

// The engine as a process against cd-paranoia as a process, both writing
// the whole disc into a raw file synced to the disk: burst against
// cd-paranoia -Z, synchronised against its default mode, in pairs that
// take turns going first.
void ProcessRows(const kelbench::Arguments& args, const std::string& folder, const std::string& cue,
                 const std::vector<DWORD>& disc, double audioSeconds) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = 0;
  const std::string ours = folder + "/ours.raw", peer = folder + "/peer.raw";
  struct Pair {
    const char* name;
    int mode;
    const char* paranoia;  // its mode's option
  } pairs[] = {{"burst, against cd-paranoia -Z (no verification)", 2, " -Z"},
               {"synchronised, against cd-paranoia's default mode (full verification)", 1, ""}};
  std::printf("whole processes copying the disc into a raw file synced to the disk, %d alternating pairs:\n",
              args.rounds);
  for (const Pair& p : pairs) {
    const std::string ourCommand = Quoted(self) + " --copy " + std::to_string(p.mode) + " " + Quoted(folder) + " " +
                                   Quoted(ours);
    const std::string peerCommand = "cd " + Quoted(folder) + " && cd-paranoia -q -d " + Quoted(cue) + p.paranoia +
                                    " -r -- 1- " + Quoted(peer) + " >/dev/null 2>&1 && sync " + Quoted(peer) + " " +
                                    Quoted(folder);
    std::vector<double> ourTimes, peerTimes, ratios;
    bool failed = false, ourExact = true, peerExact = true;
    for (int round = 0; round < args.rounds; ++round) {
      int a = 0, b = 0;
      double tOurs = 0, tPeer = 0;
      std::remove(ours.c_str());
      std::remove(peer.c_str());
      if (round % 2 == 0) {
        tOurs = Run(ourCommand, &a);
        tPeer = Run(peerCommand, &b);
      } else {
        tPeer = Run(peerCommand, &b);
        tOurs = Run(ourCommand, &a);
      }
      failed = failed || a != 0 || b != 0;
      if (round == 0) {
        ourExact = ReadFrames(ours) == disc;
        peerExact = ReadFrames(peer) == disc;
      }
      ourTimes.push_back(tOurs);
      peerTimes.push_back(tPeer);
      ratios.push_back(kelbench::Ratio(tOurs, tPeer));
    }
    std::remove(ours.c_str());
    std::remove(peer.c_str());
    const double o = kelbench::Summarise(ourTimes).median, q = kelbench::Summarise(peerTimes).median;
    std::printf("  engine %s: %.3f s (%.1fx) against %.3f s (%.1fx); ours / cd-paranoia %s; outputs %s / %s%s\n",
                p.name, o, o > 0 ? audioSeconds / o : 0, q, q > 0 ? audioSeconds / q : 0,
                kelbench::SpreadText(kelbench::Summarise(ratios)).c_str(), ourExact ? "identical" : "differ",
                peerExact ? "identical" : "differ", failed ? "  (a run failed)" : "");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && !std::strcmp(argv[1], "--copy")) return CopyProcess(std::atoi(argv[2]), argv[3], argv[4]);
  kelbench::Arguments args;
  if (!kelbench::ParseArguments(argc, argv, "kel-bench-extract", args)) return 2;
  kelscsi::DeviceTable::SetHidePhysical(true);
  std::string cue, error;
  keldev::DiscImage image;
  if (!kelbench::PrepareDisc(args, cue, image, error)) {
    std::fprintf(stderr, "kel-bench-extract: %s\n", error.c_str());
    return 1;
  }
  const std::string& folder = args.folder;
  const std::string& only = args.only;
  std::string bin = cue.substr(0, cue.size() - 4) + ".bin";
  std::vector<DWORD> disc = ReadFrames(bin);
  const double audioSeconds = double(image.Leadout()) / 75.0;
  std::printf("sample disc: %d tracks, %.1f minutes of audio, %s\n", int(image.tracks.size()), audioSeconds / 60,
              cue.c_str());
  if (only.empty() || only == "processes") ProcessRows(args, folder, cue, disc, audioSeconds);
  std::printf("%-28s %10s %14s   %s\n", "in process, into memory", "x-speed", "read/deliver", "output");

  if (only.empty() || only == "plain") Print("plain read of the image", PlainRead(bin), audioSeconds);
  Result paranoia;
  if (only.empty() || only == "cd-paranoia") {
    paranoia = Paranoia(folder, cue, disc);
    Print("cd-paranoia (a process, file)", paranoia, audioSeconds);
  }

  const std::string jitter = "jitter = 300\nseed = 7\n";
  std::string errors = "read-error-tries = 2\nread-errors = ";
  for (int i = 1; i <= 20; ++i) errors += std::to_string(i * image.Leadout() / 21) + (i < 20 ? "," : "\n");
  const EngineRun runs[] = {
      {"burst", 2, 0, "", false},
      {"normal", 0, 0, "", false},
      {"synchronised", 1, 0, "", false},
      {"paranoid", 0, 1, "", false},
      {"burst, jitter", 2, 0, jitter, true},
      {"normal, jitter", 0, 0, jitter, true},
      {"synchronised, jitter", 1, 0, jitter, true},
      {"normal, read errors", 0, 0, errors, false},
      {"synchronised, read errors", 1, 0, errors, false},
      {"synchronised, jitter+errors", 1, 0, jitter + errors, true},
      {"paranoid, read errors", 0, 1, errors, false},
      {"single-thread burst", 2, 0, "", false, true},
      {"single-thread normal", 0, 0, "", false, true},
      {"single-thread synchronised", 1, 0, "", false, true},
  };
  Result synchronised, synchronisedJitter, single;
  for (const auto& run : runs) {
    if (!only.empty() && only != run.name) continue;
    Result r = Engine(run, folder, image, disc);
    Print(run.name, r, audioSeconds);
    if (run.mode == 1 && run.faults.empty()) (run.single ? single : synchronised) = std::move(r);
    if (run.mode == 1 && run.faults == jitter) synchronisedJitter = r;
  }
  if (only.empty() || only == "paired") PairedRounds(args, folder, image, disc);
  if (only.empty() || only == "pauses") PausesRounds(args, folder, image, disc);
  FreeASPI();
  keldev::Registry::Instance().Clear();
  if (!args.keep) std::system(("rm -rf '" + folder + "'").c_str());

  if (!only.empty()) return 0;
  std::printf("synchronised copy from a drive with jitter seamless=%s\n",
              synchronisedJitter.verdict == "seamless" || synchronisedJitter.verdict == "identical" ? "yes" : "no");
  double singleRatio = synchronised.seconds > 0 ? single.seconds / synchronised.seconds : 0;
  std::printf("single-thread/threaded time %.3f identical=%s\n", singleRatio,
              !single.frames.empty() && single.error == 0 && synchronised.error == 0 &&
                      single.frames == synchronised.frames
                  ? "yes"
                  : "no");
  return 0;
}
