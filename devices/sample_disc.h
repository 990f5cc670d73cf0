// Sample discs for tests and tools: a cue sheet and one BIN file whose audio
// shows offset and jitter faults. Every track carries its own signal (a chirp
// per channel plus pseudo-random noise, different in left and right), so no
// two sample positions look alike: a shift by any number of samples and a
// dropped or doubled sample change what a reader gets. One track may open
// with the two things that do repeat on a real disc: silence and a tone;
// and passages like those of music (silence, fades, square waves, tones,
// chords, quiet passages, dither) may stand anywhere in a track.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keldev {

// A music-like passage of one track, in place of (or, for a fade and
// dither, on top of) what the track holds there.
enum class PassageKind {
  Silence,  // digital silence
  Fade,     // what stands there, fading linearly to digital silence at the passage's end
  Square,   // a square wave of `period` frames (half high, half low)
  Tone,     // a sine tone of `period` frames (a whole number repeats exactly: 588 is 75 Hz)
  Chord,    // three tones of `period`, period × 4/5 and period × 2/3 frames, summed
  Quiet,    // pseudo-random samples of `levels` distinct values around 0
  Dither,   // ±1 LSB of pseudo-random dither added to what stands there
};

struct SamplePassage {
  int track = 1;
  PassageKind kind = PassageKind::Silence;
  // Start in seconds after the track's INDEX 01 (negative: before its end)
  // and length in seconds; both become whole stereo samples, and the
  // passage must lie within the track.
  double at = 0;
  double seconds = 1;
  double period = 588;  // frames; Square, Tone, Chord
  int levels = 3;       // Quiet: 2..256
};

struct SampleDiscOptions {
  std::string folder;              // created when missing
  std::string name = "disc";       // folder/name.cue and folder/name.bin
  int tracks = 4;                  // audio tracks, 1..98
  // Length of each audio track in seconds (fractions are rounded to whole
  // sectors); empty: lengths of half a minute or so, different per track.
  std::vector<double> seconds;
  bool dataTrack = false;          // a MODE1/2352 data track after the audio
  int sessions = 1;                // 2: the last track lies in a second session
  bool cdtext = true;              // disc and track titles and performers
  bool isrc = true;                // an ISRC per audio track
  bool catalog = true;             // a catalogue number
  std::vector<int> pregapTracks = {2};  // tracks with a 2-second INDEX 00 pregap in the file
  std::vector<int> silentTracks;   // tracks of digital silence
  std::vector<int> preemphasisTracks;    // FLAGS PRE
  std::vector<int> copyPermittedTracks;  // FLAGS DCP
  // A track (0: none) that opens, at its INDEX 01, with 150 sectors of
  // digital silence and then 300 sectors of a steady tone whose samples
  // repeat every 100 stereo samples; the rest of it is as without this.
  // The track must be 450 sectors long at least.
  int silenceToneTrack = 0;
  // Music-like passages, made in this order after everything above (a
  // later one works on what the earlier ones made). A track of one sector
  // is a length of 1/75 second.
  std::vector<SamplePassage> passages;
  uint64_t seed = 1;
};

// The name of a passage kind in the tool's options ("silence", "fade",
// "square", "tone", "chord", "quiet", "dither"); false for an unknown name.
const char* PassageKindName(PassageKind kind);
bool ParsePassageKind(const std::string& name, PassageKind& kind);

// Writes the disc; cuePath is set to the cue sheet written. False with a
// message on bad options or a write failure.
// *note (when given) says what of the CD-Text was left out or cut so that it
// fits the one block a drive reports (many tracks), else it is empty.
bool WriteSampleDisc(const SampleDiscOptions& options, std::string& cuePath, std::string& error,
                     std::string* note = nullptr);

// Writes the disc only when it is missing or differs from what the options
// make: a stamp beside it records the options and the written files' sizes
// and change times, and a disc whose stamp agrees is used as it is. *wrote
// (when given) says whether it was written.
bool EnsureSampleDisc(const SampleDiscOptions& options, std::string& cuePath, std::string& error,
                      bool* wrote = nullptr);

// Everything of the options that shapes the disc (not its folder), as text:
// two option sets with the same text make the same disc.
std::string SampleDiscFingerprint(const SampleDiscOptions& options);

// The titles that a sample disc carries (UTF-8); track numbers from 1.
std::string SampleDiscTitle();
std::string SampleDiscPerformer();
std::string SampleTrackTitle(int track);

}  // namespace keldev
