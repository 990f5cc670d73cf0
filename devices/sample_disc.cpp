/*
 * Generates a synthetic audio CD as a raw .bin image with a matching .cue sheet, and reuses an
 * existing one when a stamp file shows it is current. WriteSampleDisc first checks every option
 * before touching any file and turns track lengths and passages into sector and frame counts. It
 * then streams each audio track's sectors to the .bin while it builds the cue text: a chirp with
 * noise from TrackSignal, an optional silence-and-tone opening, and the passages laid on top. An
 * optional Mode 1 data track follows, and the .cue is written only after the .bin.
 * EnsureSampleDisc compares a stamp holding SampleDiscFingerprint and the state of both files,
 * rewrites the disc only on a mismatch, and writes the stamp last.
 */
#include "devices/sample_disc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>

#include "devices/cdtext_packs.h"
#include "devices/data_sector.h"
#include "devices/disc_image.h"
#include "devices/standin_util.h"

namespace keldev {

namespace {

// 588 stereo frames of 4 bytes make one 2352-byte raw sector, 1/75 s at 44100 Hz.
constexpr int kSamplesPerSector = 588;
// 150 sectors (2 s) serve as the in-file pregap of tracks in pregapTracks, as the cue PREGAP of
// the data track and of a second-session track, and as the gap before a single-session data track.
constexpr int kPregapSectors = 150;
constexpr int kDataTrackSectors = 300;
// The opening of the silence-and-tone track.
constexpr int kSilenceSectors = 150;
// Together with kSilenceSectors, the chosen track needs at least 450 body sectors (6 s).
constexpr int kToneSectors = 300;
// 588 is no multiple of 100, so the tone's phase at a sector's start moves on by 88 frames from
// one sector to the next.
constexpr int kTonePeriod = 100;  // stereo samples

// Adds a constant, then xor-shifts and multiplies twice, so that neighbouring inputs such as n and
// n+1 give unrelated bits; being deterministic, the same seed always rebuilds the same image.
uint64_t MixBits(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The signal of one track: a rising chirp on the left, a falling one on the
// right, each with its own pseudo-random noise.
class TrackSignal {
 public:
  // total is kept at 1 or more so that t = n / total cannot divide by zero. For track 1 the left
  // channel sweeps from 127 Hz to 2710 Hz, and the right from 2168 Hz down to about 165 Hz.
  TrackSignal(int track, int64_t totalSamples, uint64_t seed)
      : key_(MixBits(seed * 1000003u + uint64_t(track))),
        total_(double(std::max<int64_t>(totalSamples, 1))),
        f0_(90.0 + 37.0 * track),
        f1_(2400.0 + 310.0 * track) {}

  // Writes one sector of little-endian 16-bit stereo samples. The state and
  // the samples stay in locals until the sector is made, and the sector is
  // copied out at once: a byte stored through the caller's pointer may alias
  // the members, and in a sanitizer build every store and reload of them
  // would be checked one by one.
  void Sector(uint8_t* out) {
    const uint64_t key = key_;
    const double total = total_, f0 = f0_, f1 = f1_;
    // Phases and n carry over between calls, so consecutive sectors join without a click; calls
    // must come in sector order, and each one advances n by 588.
    double phaseL = phaseL_, phaseR = phaseR_;
    int64_t n = n_;
    uint8_t bytes[4 * kSamplesPerSector];
    for (int i = 0; i < kSamplesPerSector; ++i, ++n) {
      // t runs from 0 to just under 1 over the whole stored track, pregap included, so the
      // frequency rises linearly across it.
      double t = double(n) / total;
      phaseL += 2 * std::numbers::pi * (f0 + (f1 - f0) * t) / 44100.0;
      phaseR += 2 * std::numbers::pi * (f1 * 0.8 - (f1 * 0.8 - f0 * 1.3) * t) / 44100.0;
      uint64_t r = MixBits(key ^ uint64_t(n));
      // Masking 13 bits gives 0..8191, so the noise lies in -4096..4095, with each channel taking
      // its own bits of r.
      int noiseL = int(r & 0x1FFF) - 0x1000;
      int noiseR = int((r >> 16) & 0x1FFF) - 0x1000;
      const int left = Level(9000.0 * std::sin(phaseL) + noiseL);
      const int right = Level(9000.0 * std::sin(phaseR) + noiseR);
      // Little-endian 16-bit values, left channel first.
      bytes[4 * i] = uint8_t(left & 0xFF);
      bytes[4 * i + 1] = uint8_t((left >> 8) & 0xFF);
      bytes[4 * i + 2] = uint8_t(right & 0xFF);
      bytes[4 * i + 3] = uint8_t((right >> 8) & 0xFF);
    }
    std::memcpy(out, bytes, sizeof bytes);
    phaseL_ = phaseL;
    phaseR_ = phaseR;
    n_ = n;
  }

 private:
  static int Level(double v) { return int(std::lround(std::clamp(v, -32768.0, 32767.0))); }
  uint64_t key_;
  double total_;
  double f0_, f1_;
  double phaseL_ = 0, phaseR_ = 0;
  int64_t n_ = 0;
};

// Sector k of the tone: the same samples every kTonePeriod frames, none of
// them digital silence, none equal to another within a period.
void ToneSector(int32_t k, uint8_t* out) {
  for (int i = 0; i < kSamplesPerSector; ++i) {
    // The phase comes from the absolute frame index, so sectors join seamlessly; for k = 1 and i =
    // 0 it is 588 % 100 = 88.
    const int phase = int((int64_t(k) * kSamplesPerSector + i) % kTonePeriod);
    const double angle = 2 * std::numbers::pi * phase / kTonePeriod;
    // Left is sin and right is cos, so at least one channel is nonzero in every frame.
    const int left = int(std::lround(12000.0 * std::sin(angle)));
    const int right = int(std::lround(9000.0 * std::cos(angle)));
    out[4 * i] = uint8_t(left & 0xFF);
    out[4 * i + 1] = uint8_t((left >> 8) & 0xFF);
    out[4 * i + 2] = uint8_t(right & 0xFF);
    out[4 * i + 3] = uint8_t((right >> 8) & 0xFF);
  }
}

// A passage in frames of its track's body (from INDEX 01).
struct PassageSpan {
  const SamplePassage* passage = nullptr;
  size_t index = 0;  // in the options' list
  // A half-open range [begin, end) of frames counted from INDEX 01. index feeds the noise key, so
  // two passages of the same kind draw different noise.
  int64_t begin = 0, end = 0;
};

int16_t Clamp16(double v) { return int16_t(std::lround(std::clamp(v, -32768.0, 32767.0))); }

// The fmod keeps the sine's argument small, which keeps long passages precise; period is in stereo
// samples and may be fractional.
double Wave(double t, double period) { return std::sin(2 * std::numbers::pi * std::fmod(t, period) / period); }
double CoWave(double t, double period) { return std::cos(2 * std::numbers::pi * std::fmod(t, period) / period); }

// Makes the frames of one sector that lie in the passage; firstFrame is the
// sector's first frame in the track's body.
void ApplyPassage(const PassageSpan& span, int track, uint64_t seed, int64_t firstFrame, uint8_t* sector) {
  const SamplePassage& p = *span.passage;
  // The overlap of the passage with the sector's frames [firstFrame, firstFrame + 588); when there
  // is none the loop does nothing. For a span of 1000..1500 and firstFrame 588, it runs over
  // 1000..1175.
  const int64_t from = std::max(span.begin, firstFrame), to = std::min(span.end, firstFrame + kSamplesPerSector);
  for (int64_t n = from; n < to; ++n) {
    uint8_t* f = sector + 4 * (n - firstFrame);
    // Reads the frame already present (signal, tone or an earlier passage), so Fade and Dither act
    // on it and later passages in the list overwrite earlier ones.
    double left = int16_t(uint16_t(f[0] | f[1] << 8)), right = int16_t(uint16_t(f[2] | f[3] << 8));
    // Counted from the passage's first frame, so the periodic kinds start at phase 0 there.
    const double t = double(n - span.begin);
    // The key mixes seed, track, passage index and frame, so noise repeats only when all four
    // match.
    const uint64_t r = MixBits(seed * 0x9E3779B97F4A7C15ull ^ (uint64_t(track) << 48) ^ (uint64_t(span.index) << 40) ^
                               uint64_t(n));
    switch (p.kind) {
      case PassageKind::Silence:
        left = right = 0;
        break;
      case PassageKind::Fade: {
        // From nearly the whole level down to 0 at the passage's last frame.
        const double gain = double(span.end - n - 1) / double(span.end - span.begin);
        left *= gain;
        right *= gain;
        break;
      }
      case PassageKind::Square: {
        // High for the first half of each period; a period of 10 gives 5 frames at +8000 and then
        // 5 at -8000.
        const bool high = std::fmod(t, p.period) < p.period / 2;
        left = high ? 8000 : -8000;
        right = high ? 6000 : -6000;
        break;
      }
      case PassageKind::Tone:
        left = 12000.0 * Wave(t, p.period);
        right = 9000.0 * CoWave(t, p.period);
        break;
      case PassageKind::Chord:
        // Three waves with periods p, 4p/5 and 2p/3; their sum stays within ±15000 on the left and
        // ±12000 on the right.
        left = 5000.0 * (Wave(t, p.period) + Wave(t, p.period * 4 / 5) + Wave(t, p.period * 2 / 3));
        right = 4000.0 * (CoWave(t, p.period) + CoWave(t, p.period * 4 / 5) + CoWave(t, p.period * 2 / 3));
        break;
      case PassageKind::Quiet:
        // Gives `levels` values centred on 0. With levels = 4 they are r % 4 - 1, which is -1..2.
        left = double(int(r % uint64_t(p.levels)) - (p.levels - 1) / 2);
        right = double(int((r >> 24) % uint64_t(p.levels)) - (p.levels - 1) / 2);
        break;
      case PassageKind::Dither:
        // Adds -1, 0 or +1 to each channel.
        left += double(int(r % 3) - 1);
        right += double(int((r >> 24) % 3) - 1);
        break;
    }
    // The clamp keeps Dither from wrapping a sample that is already at the 16-bit limit.
    const int16_t l = Clamp16(left), rr = Clamp16(right);
    f[0] = uint8_t(uint16_t(l) & 0xFF);
    f[1] = uint8_t(uint16_t(l) >> 8);
    f[2] = uint8_t(uint16_t(rr) & 0xFF);
    f[3] = uint8_t(uint16_t(rr) >> 8);
  }
}

// A linear search; the track lists are short.
bool Has(const std::vector<int>& v, int k) { return std::find(v.begin(), v.end(), k) != v.end(); }

// 75 frames make a second and 4500 a minute, so 150 gives "00:02:00".
std::string Msf(int32_t frames) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", frames / 4500, (frames / 75) % 60, frames % 75);
  return buf;
}

// Appends a check digit over the 12 digits, weighting them 1, 3, 1, 3 ... from the left, which
// gives 13 digits.
std::string Catalog() {
  std::string digits = "400638133393";
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
  digits.push_back(char('0' + (10 - sum % 10) % 10));
  return digits;
}

}  // namespace

// Returns "?" for a value outside the listed kinds.
const char* PassageKindName(PassageKind kind) {
  switch (kind) {
    case PassageKind::Silence: return "silence";
    case PassageKind::Fade: return "fade";
    case PassageKind::Square: return "square";
    case PassageKind::Tone: return "tone";
    case PassageKind::Chord: return "chord";
    case PassageKind::Quiet: return "quiet";
    case PassageKind::Dither: return "dither";
  }
  return "?";
}

// Needs an exact, case-sensitive match with a name of PassageKindName; kind is left unchanged when
// there is none.
bool ParsePassageKind(const std::string& name, PassageKind& kind) {
  for (PassageKind k : {PassageKind::Silence, PassageKind::Fade, PassageKind::Square, PassageKind::Tone,
                        PassageKind::Chord, PassageKind::Quiet, PassageKind::Dither})
    if (name == PassageKindName(k)) {
      kind = k;
      return true;
    }
  return false;
}

std::string SampleDiscTitle() { return "Café Crème Sampler"; }
std::string SampleDiscPerformer() { return "Les Testeurs Égaux"; }

// For track 1 and up, the titles repeat every 7 tracks, and from track 8 on the number is
// appended, e.g. track 8 gives "Über den Wolken 8".
std::string SampleTrackTitle(int track) {
  static const char* const kTitles[] = {
      "Über den Wolken", "Façade", "Smörgåsbord à la carte", "Niño", "Ærø", "Déjà vu",
      "Plain Song",
  };
  const int n = int(sizeof kTitles / sizeof kTitles[0]);
  std::string t = kTitles[(track - 1) % n];
  if (track > n) t += " " + std::to_string(track);
  return t;
}

namespace {

// The CD-Text that the cue sheet gives: the disc's title and performer, each
// audio track's title and performer, the data track's title. When it needs
// more packs than one block of a drive's CD-Text holds, the tracks' own
// performers (the disc's anyway) are left out, then the track titles are cut
// to the longest length that fits.
struct SampleTexts {
  std::vector<std::string> titles;  // of the audio tracks
  bool trackPerformers = true;
  std::string note;  // what was left out or cut; empty when nothing
};

// Builds the same CD-Text input that the cue will produce and treats success of BuildCdTextPacks
// as fitting; the packs themselves are discarded.
bool TextsFit(const SampleTexts& t, bool dataTrack) {
  CdTextInput in;
  in.disc.title = SampleDiscTitle();
  in.disc.performer = SampleDiscPerformer();
  for (const std::string& title : t.titles) {
    CdTextEntry e;
    e.title = title;
    if (t.trackPerformers) e.performer = SampleDiscPerformer();
    in.tracks.push_back(e);
  }
  if (dataTrack) {
    CdTextEntry e;
    e.title = "Data";
    in.tracks.push_back(e);
  }
  std::vector<CdTextPack> packs;
  std::string error;
  return BuildCdTextPacks(in, packs, error);
}

// The first `characters` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t characters) {
  size_t at = 0;
  for (size_t n = 0; at < text.size() && n < characters; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// Tries the full texts, then drops the track performers, then cuts all track titles to one common
// length, and finally empties them; note gathers each step that was taken.
SampleTexts FitSampleTexts(int audioTracks, bool dataTrack) {
  SampleTexts t;
  for (int k = 1; k <= audioTracks; ++k) t.titles.push_back(SampleTrackTitle(k));
  if (TextsFit(t, dataTrack)) return t;
  t.trackPerformers = false;
  t.note = "the CD-Text of " + std::to_string(audioTracks) +
           " tracks does not fit one block: the tracks' performers are left out";
  if (TextsFit(t, dataTrack)) return t;
  const std::vector<std::string> whole = t.titles;
  size_t longest = 0;
  for (const std::string& title : whole) longest = std::max(longest, title.size());
  // keep starts at the longest title in bytes, which is at least its character count, so the first
  // tries may cut nothing; each further step takes one character off.
  for (size_t keep = longest; keep > 0; --keep) {
    for (size_t i = 0; i < whole.size(); ++i) t.titles[i] = FirstCharacters(whole[i], keep);
    if (TextsFit(t, dataTrack)) {
      t.note += " and the track titles cut to " + std::to_string(keep) + " characters";
      return t;
    }
  }
  for (std::string& title : t.titles) title.clear();
  t.note += " and so are the track titles";
  return t;
}

}  // namespace

bool WriteSampleDisc(const SampleDiscOptions& o, std::string& cuePath, std::string& error, std::string* note) {
  // All checks come before any file is created, so a rejected set of options writes nothing.
  if (o.folder.empty()) {
    error = "no folder given";
    return false;
  }
  // The name becomes the .bin, .cue and .stamp file names and is quoted in the cue's FILE line.
  if (o.name.empty() || o.name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
                            std::string::npos) {
    error = "the disc name \"" + o.name + "\" may hold only letters, digits, '.', '_' and '-'";
    return false;
  }
  const int audioTracks = o.tracks;
  const int allTracks = audioTracks + (o.dataTrack ? 1 : 0);
  // The 99-track limit counts the data track too, so with one at most 98 audio tracks are allowed.
  if (audioTracks < 1 || allTracks > 99) {
    error = "the number of audio tracks must lie within 1.." + std::to_string(o.dataTrack ? 98 : 99);
    return false;
  }
  // Either no lengths, which gives the default lengths below, or exactly one length per audio
  // track.
  if (!o.seconds.empty() && int(o.seconds.size()) != audioTracks) {
    error = std::to_string(o.seconds.size()) + " track lengths given for " +
            std::to_string(audioTracks) + " tracks";
    return false;
  }
  // The second session holds only the last track, so two sessions need at least two tracks.
  if (o.sessions < 1 || o.sessions > 2 || (o.sessions == 2 && allTracks < 2)) {
    error = "one or two sessions are possible, two only with two tracks or more";
    return false;
  }
  for (const auto* list : {&o.pregapTracks, &o.silentTracks, &o.preemphasisTracks, &o.copyPermittedTracks})
    for (int k : *list)
      if (k < 1 || k > audioTracks) {
        error = "track " + std::to_string(k) + " is not an audio track of this disc";
        return false;
      }
  if (Has(o.pregapTracks, 1)) {
    error = "track 1 of a sample disc has no pregap";
    return false;
  }
  if (o.silenceToneTrack < 0 || o.silenceToneTrack > audioTracks) {
    error = "track " + std::to_string(o.silenceToneTrack) + " for silence and tone is not an audio track of this disc";
    return false;
  }

  // Sector counts: the in-file pregap belongs to the track it leads into.
  std::vector<int32_t> body(static_cast<size_t>(audioTracks)), pregap(static_cast<size_t>(audioTracks));
  for (int k = 1; k <= audioTracks; ++k) {
    // Default for k = 1: 25 + 6 × 2 + 11/75 ≈ 37.147 s, which rounds to 2786 sectors.
    double secs = o.seconds.empty() ? 25 + 6 * ((k * 7) % 5) + k * 11 / 75.0 : o.seconds[size_t(k - 1)];
    int32_t sectors = int32_t(std::lround(secs * 75));
    // !(secs > 0) also rejects NaN, which a plain comparison such as secs <= 0 would let through.
    if (!(secs > 0) || sectors < 1 || secs > 80 * 60) {
      error = "track " + std::to_string(k) + ": a length of " + std::to_string(secs) +
              " seconds is not possible";
      return false;
    }
    if (k == o.silenceToneTrack && sectors < kSilenceSectors + kToneSectors) {
      error = "track " + std::to_string(k) + " is too short for silence and tone (" +
              std::to_string(kSilenceSectors + kToneSectors) + " sectors)";
      return false;
    }
    body[size_t(k - 1)] = sectors;
    pregap[size_t(k - 1)] = Has(o.pregapTracks, k) ? kPregapSectors : 0;
  }

  // Passages in frames of their track's body.
  std::vector<std::vector<PassageSpan>> spans(static_cast<size_t>(audioTracks));
  for (size_t i = 0; i < o.passages.size(); ++i) {
    const SamplePassage& p = o.passages[i];
    const std::string which = "passage " + std::to_string(i + 1) + " (" + PassageKindName(p.kind) + ")";
    if (p.track < 1 || p.track > audioTracks) {
      error = which + ": track " + std::to_string(p.track) + " is not an audio track of this disc";
      return false;
    }
    // Only the body counts; passages never reach into the pregap.
    const int64_t bodyFrames = int64_t(body[size_t(p.track - 1)]) * kSamplesPerSector;
    if (!std::isfinite(p.at) || !(p.seconds > 0) || p.seconds > 80 * 60 || std::fabs(p.at) > 80 * 60) {
      error = which + ": a start of " + std::to_string(p.at) + " and a length of " + std::to_string(p.seconds) +
              " seconds are not possible";
      return false;
    }
    PassageSpan span;
    span.passage = &p;
    span.index = i;
    // A negative start counts back from the body's end; at = -2 on a 10 s body gives a begin of
    // 441000 - 88200 = 352800.
    span.begin = std::llround(p.at * 44100);
    if (p.at < 0) span.begin += bodyFrames;
    // A passage always covers at least one frame.
    span.end = span.begin + std::max<int64_t>(1, std::llround(p.seconds * 44100));
    if (span.begin < 0 || span.end > bodyFrames) {
      error = which + " does not lie within track " + std::to_string(p.track) + " (" + std::to_string(bodyFrames) +
              " stereo samples)";
      return false;
    }
    const bool periodic = p.kind == PassageKind::Square || p.kind == PassageKind::Tone || p.kind == PassageKind::Chord;
    // A period must lie within 2..2,646,000 stereo samples (one minute).
    if (periodic && !(p.period >= 2 && p.period <= 44100 * 60)) {
      error = which + ": a period of " + std::to_string(p.period) + " stereo samples is not possible";
      return false;
    }
    if (p.kind == PassageKind::Quiet && (p.levels < 2 || p.levels > 256)) {
      error = which + ": " + std::to_string(p.levels) + " values are not possible (2..256)";
      return false;
    }
    // Per track the spans keep the order of the options, which is the order in which ApplyPassage
    // lays them on.
    spans[size_t(p.track - 1)].push_back(span);
  }

  // A failure here is not reported by itself; it shows up as the fopen below failing.
  std::error_code ec;
  std::filesystem::create_directories(o.folder, ec);
  const std::string binName = o.name + ".bin";
  const std::string binPath = o.folder + "/" + binName;
  cuePath = o.folder + "/" + o.name + ".cue";
  std::unique_ptr<FILE, int (*)(FILE*)> bin(std::fopen(binPath.c_str(), "wb"), &std::fclose);
  if (!bin) {
    error = "cannot write " + binPath;
    return false;
  }
  // The image leaves in pieces of 1 MB rather than stdio's 4 KB: a tenth of
  // a second of system calls less for a disc of an hour, and the system
  // keeps what it caches of the file in large pages, which a stand-in drive
  // that reads the image soon after takes at a fraction of the cost.
  std::setvbuf(bin.get(), nullptr, _IOFBF, size_t(1) << 20);

  // With two sessions, the second holds only the last track: the data track if there is one, else
  // the last audio track.
  const int secondSessionTrack = o.sessions == 2 ? allTracks : 0;
  std::string cue;
  cue += "REM COMMENT \"kel-mkdisc sample disc, seed " + std::to_string(o.seed) + "\"\n";
  if (o.catalog) cue += "CATALOG " + Catalog() + "\n";
  SampleTexts texts;
  // note is set only when CD-Text is asked for; otherwise the caller's string is left as it was.
  if (o.cdtext) {
    texts = FitSampleTexts(audioTracks, o.dataTrack);
    if (note) *note = texts.note;
  }
  if (o.cdtext) {
    cue += "PERFORMER \"" + SampleDiscPerformer() + "\"\n";
    cue += "TITLE \"" + SampleDiscTitle() + "\"\n";
  }
  if (o.sessions == 2) cue += "REM SESSION 01\n";
  cue += "FILE \"" + binName + "\" BINARY\n";

  uint8_t sector[kSectorBytes];
  int32_t fileFrame = 0;  // sectors written so far
  for (int k = 1; k <= audioTracks; ++k) {
    if (k == secondSessionTrack) cue += "REM SESSION 02\n";
    cue += "  TRACK " + Two(k) + " AUDIO\n";
    if (o.cdtext) {
      if (!texts.titles[size_t(k - 1)].empty()) cue += "    TITLE \"" + texts.titles[size_t(k - 1)] + "\"\n";
      if (texts.trackPerformers) cue += "    PERFORMER \"" + SampleDiscPerformer() + "\"\n";
    }
    // A fixed 7-character prefix plus the track number padded to 5 digits; track 12 gives
    // DEKEL2400012.
    if (o.isrc) cue += "    ISRC DEKEL24" + std::string(5 - std::to_string(k).size(), '0') + std::to_string(k) + "\n";
    std::string flags;
    if (Has(o.copyPermittedTracks, k)) flags += " DCP";
    if (Has(o.preemphasisTracks, k)) flags += " PRE";
    if (!flags.empty()) cue += "    FLAGS" + flags + "\n";
    const int32_t pg = pregap[size_t(k - 1)], n = body[size_t(k - 1)];
    // A cue PREGAP adds 150 sectors on the disc without storing them in the file.
    if (k == secondSessionTrack) cue += "    PREGAP " + Msf(kPregapSectors) + "\n";
    // INDEX 00 appears only when the pregap is stored in the file, and INDEX 01 follows that
    // pregap.
    if (pg) cue += "    INDEX 00 " + Msf(fileFrame) + "\n";
    cue += "    INDEX 01 " + Msf(fileFrame + pg) + "\n";
    // Covers pregap plus body, so the chirp sweeps once across everything stored for the track.
    TrackSignal signal(k, int64_t(pg + n) * kSamplesPerSector, o.seed);
    const bool silent = Has(o.silentTracks, k);
    // Per sector: chirp or zeros, then the silence-and-tone opening, then the passages, each step
    // overwriting the previous one.
    for (int32_t i = 0; i < pg + n; ++i) {
      if (silent)
        std::fill(std::begin(sector), std::end(sector), uint8_t(0));
      else
        signal.Sector(sector);  // also where the opening replaces it: the rest stays as it was
      // The opening fills body sectors pg .. pg + 449: 150 of silence, then 300 of tone.
      if (k == o.silenceToneTrack && i >= pg && i < pg + kSilenceSectors + kToneSectors) {
        if (i < pg + kSilenceSectors)
          std::fill(std::begin(sector), std::end(sector), uint8_t(0));
        else
          ToneSector(i - pg - kSilenceSectors, sector);
      }
      // Passages apply only in the body, at frame (i - pg) × 588 of it.
      if (i >= pg)
        for (const PassageSpan& span : spans[size_t(k - 1)])
          ApplyPassage(span, k, o.seed, int64_t(i - pg) * kSamplesPerSector, sector);
      if (std::fwrite(sector, 1, sizeof sector, bin.get()) != sizeof sector) {
        error = "cannot write " + binPath;
        return false;
      }
    }
    fileFrame += pg + n;
  }

  if (o.dataTrack) {
    // Data sectors carry their disc address in the header, so the layout
    // that the reader computes is needed here: LBA 0 is INDEX 01 of track 1.
    const int32_t audioEnd = fileFrame;
    // Track 1 has no pregap, so file sector and LBA coincide for all audio; the data track then
    // starts past the unstored gap, either kSessionGap or 150 sectors.
    const int32_t start = o.sessions == 2 ? audioEnd + kSessionGap : audioEnd + kPregapSectors;
    if (allTracks == secondSessionTrack) cue += "REM SESSION 02\n";
    cue += "  TRACK " + Two(allTracks) + " MODE1/2352\n";
    if (o.cdtext) cue += "    TITLE \"Data\"\n";
    cue += "    PREGAP " + Msf(kPregapSectors) + "\n";
    cue += "    INDEX 01 " + Msf(fileFrame) + "\n";
    uint8_t user[2048];
    for (int32_t i = 0; i < kDataTrackSectors; ++i) {
      // The key is the same for every sector; each 8-byte word gets its own input, i × 256 + word,
      // from 256 words per sector.
      uint64_t key = MixBits(o.seed ^ 0xDA7Aull);
      for (int b = 0; b < 2048; b += 8) {
        uint64_t r = MixBits(key + uint64_t(i) * 256 + uint64_t(b / 8));
        for (int j = 0; j < 8; ++j) user[b + j] = uint8_t(r >> (8 * j));
      }
      BuildDataSector(start + i, 0x04, user, sector);
      if (std::fwrite(sector, 1, sizeof sector, bin.get()) != sizeof sector) {
        error = "cannot write " + binPath;
        return false;
      }
    }
  }
  // Buffered data is only written out here, so a write failure is caught now rather than at the
  // unchecked fclose.
  if (std::fflush(bin.get()) != 0) {
    error = "cannot write " + binPath;
    return false;
  }

  // The cue is written only after a complete .bin.
  std::unique_ptr<FILE, int (*)(FILE*)> cf(std::fopen(cuePath.c_str(), "wb"), &std::fclose);
  if (!cf || std::fwrite(cue.data(), 1, cue.size(), cf.get()) != cue.size() || std::fflush(cf.get()) != 0) {
    error = "cannot write " + cuePath;
    return false;
  }
  return true;
}

// Lists every option that shapes the image, doubles as %.17g so they round-trip exactly; folder is
// not part of it. Any change of options changes the text, so an old stamp stops matching.
std::string SampleDiscFingerprint(const SampleDiscOptions& o) {
  std::string f = "sample disc 1\n" + o.name + "\n" + std::to_string(o.tracks) + "\n";
  char b[32];
  for (double s : o.seconds) {
    std::snprintf(b, sizeof b, "%.17g ", s);
    f += b;
  }
  f += "\n" + std::to_string(o.dataTrack) + std::to_string(o.sessions) + std::to_string(o.cdtext) +
       std::to_string(o.isrc) + std::to_string(o.catalog) + "\n";
  for (const auto* list : {&o.pregapTracks, &o.silentTracks, &o.preemphasisTracks, &o.copyPermittedTracks}) {
    for (int k : *list) f += std::to_string(k) + " ";
    f += "\n";
  }
  if (o.silenceToneTrack) f += "silence and tone " + std::to_string(o.silenceToneTrack) + "\n";
  for (const SamplePassage& p : o.passages) {
    std::snprintf(b, sizeof b, "%.17g ", p.at);
    f += "passage " + std::to_string(p.track) + " " + PassageKindName(p.kind) + " " + b;
    std::snprintf(b, sizeof b, "%.17g ", p.seconds);
    f += b;
    std::snprintf(b, sizeof b, "%.17g ", p.period);
    f += b + std::to_string(p.levels) + "\n";
  }
  return f + std::to_string(o.seed) + "\n";
}

namespace {

// Size and change time of a file, as one line; empty when it is missing.
std::string FileState(const std::string& path) {
  // Size, change time to the nanosecond and inode; anything other than a regular file counts as
  // missing.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino) + "\n";
}

// Reading stops once 64 KiB are exceeded; a missing file gives an empty text, which never equals
// the nonempty expected stamp.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0 && text.size() < 65536) text.append(buf, n);
  return text;
}

}  // namespace

// wrote reports whether the files were written anew; the note of WriteSampleDisc is not passed on.
bool EnsureSampleDisc(const SampleDiscOptions& o, std::string& cuePath, std::string& error, bool* wrote) {
  if (wrote) *wrote = false;
  const std::string base = o.folder + "/" + o.name;
  const std::string stampPath = base + ".stamp";
  // A lambda so that, after a rewrite, it reads the new files' sizes, times and inodes.
  auto expected = [&] { return SampleDiscFingerprint(o) + FileState(base + ".bin") + FileState(base + ".cue"); };
  // With no folder the check is skipped and WriteSampleDisc reports the error.
  if (!o.folder.empty()) {
    const std::string bin = FileState(base + ".bin"), cue = FileState(base + ".cue");
    if (!bin.empty() && !cue.empty() && ReadSmallFile(stampPath) == expected()) {
      cuePath = base + ".cue";
      return true;
    }
  }
  // Removed before writing, so files left half-written can never be paired with a matching stamp.
  std::remove(stampPath.c_str());
  if (!WriteSampleDisc(o, cuePath, error)) return false;
  if (wrote) *wrote = true;
  // The stamp comes last: a disc interrupted while being written has none.
  const std::string stamp = expected();
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(stampPath.c_str(), "wb"), &std::fclose);
  // A stamp that cannot be written only means the next call writes the disc again.
  if (f) std::fwrite(stamp.data(), 1, stamp.size(), f.get());
  return true;
}

}  // namespace keldev
