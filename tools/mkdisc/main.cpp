// kel-mkdisc: writes a sample disc (cue sheet and BIN file) for the
// stand-in drives.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/sample_disc.h"

namespace {

const char kUsage[] =
    "usage: kel-mkdisc --out DIR [options]\n"
    "Writes DIR/NAME.cue and DIR/NAME.bin: audio tracks whose signal shows any\n"
    "sample shift, drop or repeat.\n"
    "\n"
    "  --out DIR               folder to write to (created when missing)\n"
    "  --name NAME             base name of the files (default: disc)\n"
    "  --tracks N              number of audio tracks (default: 4)\n"
    "  --seconds S             length of every audio track in seconds\n"
    "  --lengths A,B,...       length of each audio track in seconds (0.0134 is a\n"
    "                          track of one sector)\n"
    "  --data-track            add a MODE1/2352 data track after the audio\n"
    "  --sessions 2            put the last track in a second session\n"
    "  --no-cdtext             leave out the disc and track titles\n"
    "  --no-isrc               leave out the ISRCs\n"
    "  --no-catalog            leave out the catalogue number\n"
    "  --pregaps               give every track after the first a 2-second pregap\n"
    "                          (default: track 2 only)\n"
    "  --no-pregaps            no pregaps\n"
    "  --silence-track K,...   make these tracks digital silence\n"
    "  --silence-tone K        open track K with 2 seconds of digital silence and\n"
    "                          4 seconds of a tone repeating every 100 samples\n"
    "  --passage K:KIND:AT:S[:P]\n"
    "                          a music-like passage of S seconds in track K, AT\n"
    "                          seconds after its start (negative: before its end);\n"
    "                          KIND is silence, fade (to digital silence), square,\n"
    "                          tone or chord (P: the period in samples, default 588,\n"
    "                          which is 75 Hz), quiet (P: the number of distinct\n"
    "                          values, default 3) or dither (adds +-1 LSB); may be\n"
    "                          given again, each works on what the earlier made\n"
    "  --preemphasis K,...     flag these tracks as pre-emphasised\n"
    "  --copy-permitted K,...  flag these tracks as copy permitted\n"
    "  --seed N                seed of the pseudo-random signal part (default: 1)\n";

// The whole string must be a number: "1.5" is taken, while "1.5s" and "" are refused. Signs are
// allowed, so callers check the range.
bool ParseNumber(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == '\0';
}

// Only digits are allowed, so there is no sign, and at most 18 of them, which keeps std::stoll
// below its overflow limit. "-1" and a 19-digit number are both refused.
bool ParseInt(const std::string& s, long long& v) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 18) return false;
  v = std::stoll(s);
  return true;
}

// Splits at commas and hands each part to parse, which appends to out. An empty part, as in "1,,2"
// or "3,", reaches parse as "", and the numeric parsers here refuse it.
template <typename T, typename F>
bool ParseList(const std::string& s, std::vector<T>& out, F parse) {
  // The list is cleared first, so an option given twice keeps only its last list.
  out.clear();
  size_t at = 0;
  for (;;) {
    size_t comma = s.find(',', at);
    std::string part = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!parse(part, out)) return false;
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// TRACK:KIND:AT:SECONDS[:PERIOD or VALUES]
bool ParsePassage(const std::string& s, keldev::SamplePassage& p) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t colon = s.find(':', at);
    parts.push_back(s.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  // Takes four or five colon-separated fields: "2:tone:-5:3:100" is track 2, kind tone, 5 seconds
  // before the end, 3 seconds long, with a period of 100 samples.
  if (parts.size() < 4 || parts.size() > 5) return false;
  long long track = 0;
  // The track must be 1 to 99 and the kind one that ParsePassageKind accepts; at and seconds may
  // be any number here.
  if (!ParseInt(parts[0], track) || track < 1 || track > 99 || !keldev::ParsePassageKind(parts[1], p.kind) ||
      !ParseNumber(parts[2], p.at) || !ParseNumber(parts[3], p.seconds))
    return false;
  p.track = int(track);
  if (parts.size() == 5) {
    double extra = 0;
    if (!ParseNumber(parts[4], extra)) return false;
    // For quiet, the fifth field counts distinct values and must be a whole number from 2 to 256.
    // For every other kind it is the period, taken as given.
    if (p.kind == keldev::PassageKind::Quiet) {
      if (extra != std::floor(extra) || extra < 2 || extra > 256) return false;
      p.levels = int(extra);
    } else {
      p.period = extra;
    }
  }
  return true;
}

// Exit code 2 marks a usage error, as distinct from 1 for a disc that could not be written.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "kel-mkdisc: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  keldev::SampleDiscOptions o;
  bool haveSeconds = false, haveLengths = false;
  double everySeconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Sets a boolean option when a matches name exactly. The calls are chained with || so that the
    // first match ends the search.
    auto flag = [&](const char* name, bool& target, bool value) {
      if (a != name) return false;
      target = value;
      return true;
    };
    if (flag("--data-track", o.dataTrack, true) || flag("--no-cdtext", o.cdtext, false) ||
        flag("--no-isrc", o.isrc, false) || flag("--no-catalog", o.catalog, false))
      continue;
    // Of --pregaps and --no-pregaps the last one given wins, since each clears the list; --pregaps
    // lists tracks 2 to 99.
    if (a == "--pregaps" || a == "--no-pregaps") {
      o.pregapTracks.clear();
      if (a == "--pregaps")
        for (int k = 2; k <= 99; ++k) o.pregapTracks.push_back(k);  // trimmed below
      continue;
    }
    // Every option from here on takes a value, so a last argument that is none of the flags above
    // is reported as unknown or as missing its value.
    if (i + 1 >= argc) return Usage("unknown option or missing value: " + a);
    const std::string v = argv[++i];
    long long n = 0;
    // Parses one track number of a list, refusing anything above 99.
    auto intList = [](const std::string& part, std::vector<int>& out) {
      long long k = 0;
      if (!ParseInt(part, k) || k > 99) return false;
      out.push_back(int(k));
      return true;
    };
    if (a == "--out") {
      o.folder = v;
    } else if (a == "--name") {
      o.name = v;
    } else if (a == "--tracks") {
      if (!ParseInt(v, n) || n < 1 || n > 99) return Usage("--tracks needs a number from 1 to 99");
      o.tracks = int(n);
    } else if (a == "--seconds") {
      // The form !(x > 0) also refuses a NaN, which strtod can return for "nan".
      if (!ParseNumber(v, everySeconds) || !(everySeconds > 0)) return Usage("--seconds needs a positive number");
      haveSeconds = true;
    } else if (a == "--lengths") {
      if (!ParseList(v, o.seconds, [](const std::string& part, std::vector<double>& out) {
            double d = 0;
            if (!ParseNumber(part, d) || !(d > 0)) return false;
            out.push_back(d);
            return true;
          }))
        return Usage("--lengths needs positive numbers separated by commas");
      haveLengths = true;
    } else if (a == "--sessions") {
      if (!ParseInt(v, n) || n < 1 || n > 2) return Usage("--sessions needs 1 or 2");
      o.sessions = int(n);
    } else if (a == "--silence-track") {
      if (!ParseList(v, o.silentTracks, intList)) return Usage("--silence-track needs track numbers");
    } else if (a == "--silence-tone") {
      if (!ParseInt(v, n) || n < 1 || n > 99) return Usage("--silence-tone needs a track number");
      o.silenceToneTrack = int(n);
    } else if (a == "--passage") {
      keldev::SamplePassage passage;
      if (!ParsePassage(v, passage))
        return Usage("--passage needs TRACK:KIND:AT:SECONDS[:PERIOD or VALUES], KIND one of silence, fade, "
                     "square, tone, chord, quiet, dither");
      o.passages.push_back(passage);
    } else if (a == "--preemphasis") {
      if (!ParseList(v, o.preemphasisTracks, intList)) return Usage("--preemphasis needs track numbers");
    } else if (a == "--copy-permitted") {
      if (!ParseList(v, o.copyPermittedTracks, intList)) return Usage("--copy-permitted needs track numbers");
    } else if (a == "--seed") {
      if (!ParseInt(v, n)) return Usage("--seed needs a number");
      o.seed = uint64_t(n);
    } else {
      return Usage("unknown option: " + a);
    }
  }
  if (o.folder.empty()) return Usage("--out DIR is required");
  // --seconds sets one length for every track and --lengths sets one per track, so the two cannot
  // both be given.
  if (haveSeconds && haveLengths) return Usage("give either --seconds or --lengths");
  // When the number of lengths differs from o.tracks, it is an error if --tracks was on the
  // command line; otherwise the lengths decide. "--lengths 3,4" alone gives 2 tracks instead of
  // the default 4.
  if (haveLengths && !o.seconds.empty() && int(o.seconds.size()) != o.tracks) {
    // --lengths alone sets the number of tracks.
    bool tracksGiven = false;
    // Scans argv again, because the parse loop does not record whether --tracks was given.
    for (int i = 1; i < argc; ++i) tracksGiven = tracksGiven || std::string(argv[i]) == "--tracks";
    if (tracksGiven) return Usage("--lengths gives a different number of tracks than --tracks");
    o.tracks = int(o.seconds.size());
  }
  // Done once the number of tracks is final, so --seconds with --tracks 6 gives six equal lengths
  // whatever the order of the options.
  if (haveSeconds) o.seconds.assign(size_t(o.tracks), everySeconds);
  // Drops pregaps past the last track: with 4 tracks, --pregaps leaves tracks 2, 3 and 4.
  std::erase_if(o.pregapTracks, [&](int k) { return k > o.tracks; });

  std::string cue, error, note;
  // On success, cue holds what is printed on stdout. A note is printed to stderr but does not make
  // the run fail.
  if (!keldev::WriteSampleDisc(o, cue, error, &note)) {
    std::fprintf(stderr, "kel-mkdisc: %s\n", error.c_str());
    return 1;
  }
  if (!note.empty()) std::fprintf(stderr, "kel-mkdisc: %s\n", note.c_str());
  std::printf("%s\n", cue.c_str());
  return 0;
}
