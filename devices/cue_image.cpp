/*
 * Reads a cue sheet into a DiscImage of sessions, tracks, sector sources and CD-Text. Line checks
 * and records each line in order, gathering files, tracks with their indexes, flags, gaps and
 * texts. Layout then joins all files into one run of sectors, placing every index in it. It lays
 * the tracks on the disc with PREGAP and POSTGAP silence and a fixed gap before each new session,
 * and maps each track's part of the run back to file offsets. BuildCdText copies packs from a
 * CDTEXTFILE or builds them from the text lines. Any failure yields an empty image and a message
 * naming the line.
 */
#include "devices/cue_image.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "devices/cdtext_packs.h"
#include "devices/cue_text.h"
#include "devices/standin_util.h"
#include "platform/path/path.h"

namespace keldev {

namespace {

// Audio segments of MOTOROLA files get their bytes swapped in Layout; data segments do not.
enum class FileType { kBinary, kMotorola, kWave };

// startOwner is the last track before the FILE line, so sectors before the file's first index
// belong to that track.
struct CueFile {
  std::string path;
  int line = 0;
  FileType type = FileType::kBinary;
  uint64_t dataOffset = 0;  // where the sectors begin (after a RIFF header)
  uint64_t dataBytes = 0;
  int startOwner = -1;      // track whose data the file begins with (-1: the file's first)
  uint64_t frames = 0;      // sectors the file holds, set by the layout
};

// file is the index in files_ of the FILE line last seen before this INDEX.
struct CueIndex {
  int number = 0;
  int file = 0;
  int32_t frame = 0;        // position in the file
  int line = 0;
  int64_t global = 0;       // position in all files joined, set by the layout
};

// control gets 04h for data modes and further bits from FLAGS.
struct CueTrack {
  int number = 0;
  int line = 0;
  int session = 1;
  int mode = 0;             // 0 audio, 1, 2
  int bytesPerSector = 2352;
  uint8_t control = 0;
  std::string isrc;
  int32_t pregap = 0;       // PREGAP: silence not in the file
  int32_t postgap = 0;
  bool sawIndex = false;
  std::vector<CueIndex> indexes;
  CdTextEntry text;
};

// A run of sectors in the joined stream; offset is its byte position in its file, and sector size,
// swap and mode come from the track that owns it.
struct Segment {             // a run of sectors of one file with one sector size
  int64_t global = 0;
  int64_t count = 0;
  int file = 0;
  uint64_t offset = 0;
  int bytesPerSector = 2352;
  bool swap = false;
  int mode = 0;
};

struct ParseError {
  int line = 0;
  std::string message;
};

std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits a line into words; a quoted string is one word without its quotes.
bool Tokenize(const std::string& line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        error = "the quoted text is not closed";
        return false;
      }
      words.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t end = i;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

// An empty string does not count as digits.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a string of decimal digits when it lies within 0..hi; nothing
// for other text or a larger value, however many digits it has.
std::optional<int> DigitsValue(const std::string& s, int hi) {
  if (!AllDigits(s)) return std::nullopt;
  int v = 0;
  // from_chars reports a value that does not fit an int, so a very long digit string is refused,
  // never wrapped.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > hi) return std::nullopt;
  return v;
}

// "mm:ss:ff" as a number of sectors.
std::optional<int32_t> ParseTime(const std::string& s, std::string& error) {
  // Exactly two colons are required; "1:2" and "1:2:3:4" both fail.
  size_t a = s.find(':'), b = a == std::string::npos ? a : s.find(':', a + 1);
  if (b == std::string::npos || s.find(':', b + 1) != std::string::npos) {
    error = "\"" + s + "\" is not a time of the form mm:ss:ff";
    return std::nullopt;
  }
  std::string m = s.substr(0, a), sec = s.substr(a + 1, b - a - 1), f = s.substr(b + 1);
  if (!AllDigits(m) || !AllDigits(sec) || !AllDigits(f) || m.size() > 3 || sec.size() > 2 ||
      f.size() > 2) {
    error = "\"" + s + "\" is not a time of the form mm:ss:ff";
    return std::nullopt;
  }
  // The digit and length checks above bound these values, so each DigitsValue has a value to
  // dereference.
  const int mi = *DigitsValue(m, 999), si = *DigitsValue(sec, 99), fi = *DigitsValue(f, 99);
  if (si >= 60) {
    error = "seconds must be below 60 in \"" + s + "\"";
    return std::nullopt;
  }
  if (fi >= 75) {
    error = "frames must be below 75 in \"" + s + "\"";
    return std::nullopt;
  }
  // 75 frames to a second and 4500 to a minute; example: "01:02:03" gives 4500 + 150 + 3 = 4653.
  return mi * 4500 + si * 75 + fi;
}

// stat follows links; anything but a regular file counts as not found.
bool FileSize(const std::string& path, uint64_t& size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = uint64_t(st.st_size);
  return true;
}

// The top byte is widened before shifting by 24, so it does not shift into the sign of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Finds the sample data of a WAVE file; it must be 16-bit stereo PCM at 44.1 kHz.
bool OpenWave(CueFile& f, std::string& error) {
  std::ifstream in(f.path, std::ios::binary);
  uint8_t head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    error = "\"" + f.path + "\" is not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false;
  uint64_t at = 12;
  for (;;) {
    uint8_t ch[8];
    in.seekg(std::streamoff(at));
    // The chunks are walked from offset 12; a header that cannot be read ends the walk with the
    // error below.
    if (!in.read(reinterpret_cast<char*>(ch), 8)) break;
    uint32_t size = Le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), 16)) break;
      uint16_t tag = Le16(fmt), channels = Le16(fmt + 2), bits = Le16(fmt + 14);
      uint32_t rate = Le32(fmt + 4);
      // The extensible tag FFFEh is accepted; only channels, rate and bits are checked.
      if ((tag != 1 && tag != 0xFFFE) || channels != 2 || rate != 44100 || bits != 16) {
        error = "\"" + f.path + "\" holds " + std::to_string(bits) + "-bit " +
                std::to_string(channels) + "-channel audio at " + std::to_string(rate) +
                " Hz (format " + std::to_string(tag) +
                "); only 16-bit stereo PCM at 44100 Hz is accepted";
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      // A data chunk before the fmt chunk ends the walk as a failure.
      if (!haveFormat) break;
      uint64_t fileBytes = 0;
      FileSize(f.path, fileBytes);
      f.dataOffset = at + 8;
      // Takes the smaller of the declared size and the bytes present after the header. Example: a
      // declared FFFFFFFFh in a file with 1000 bytes after the data header gives 1000.
      f.dataBytes = std::min<uint64_t>(size, fileBytes > f.dataOffset ? fileBytes - f.dataOffset : 0);
      return true;
    }
    // Chunks are padded to an even length.
    at += 8 + uint64_t(size) + (size & 1);
  }
  error = "\"" + f.path + "\" has no fmt chunk followed by a data chunk";
  return false;
}

// Line is called for each non-empty line in order; Parse then checks the end of the sheet and
// calls Layout and BuildCdText. err_ keeps the first failure.
class CueParser {
 public:
  CueParser(const std::string& baseFolder) : base_(baseFolder) {}

  bool Parse(const std::string& text, DiscImage& out, ParseError& err);

 private:
  // Always false, so callers can return it directly.
  bool Fail(int line, std::string msg) {
    err_ = {line, std::move(msg)};
    return false;
  }
  bool Line(int lineNo, const std::vector<std::string>& w);
  bool Layout(DiscImage& out);
  bool BuildCdText(DiscImage& out);
  // A file name of the sheet, with either separator, relative to the sheet's folder.
  std::string Resolve(const std::string& name) const { return kelpath::Join(base_, kelpath::ToPosix(name)); }

  std::string base_;
  ParseError err_;
  std::vector<CueFile> files_;
  std::vector<CueTrack> tracks_;
  std::string catalog_;
  CdTextEntry discText_;
  bool anyText_ = false;
  std::string cdTextFile_;
  int cdTextFileLine_ = 0;
  int session_ = 1;
  std::vector<int> sessionLines_{0};  // line of REM SESSION n, index n - 1
};

// track is the latest TRACK, so per-track keywords apply to it. Keywords are case-insensitive;
// values keep their case except where upper-cased.
bool CueParser::Line(int ln, const std::vector<std::string>& w) {
  const std::string kw = Upper(w[0]);
  const size_t n = w.size();
  CueTrack* track = tracks_.empty() ? nullptr : &tracks_.back();
  // The count of words after the keyword must equal want exactly.
  auto args = [&](size_t want) {
    if (n == want + 1) return true;
    Fail(ln, kw + (n < want + 1 ? " lacks a value" : " has unexpected text after its value"));
    return false;
  };
  auto needTrack = [&] {
    if (track) return true;
    Fail(ln, kw + " must follow a TRACK line");
    return false;
  };
  std::string terr;

  if (kw == "REM") {
    // A bare REM is accepted.
    if (n < 2) return true;
    const std::string what = Upper(w[1]);
    if (what == "SESSION") {
      if (n != 3 || !AllDigits(w[2])) return Fail(ln, "REM SESSION needs a session number");
      const auto number = DigitsValue(w[2], 99);
      if (!number || *number < 1) return Fail(ln, "session number " + w[2] + " is outside 1..99");
      const int s = *number;
      // A REM SESSION 1 before any track only records its line; afterwards sessionLines_[0] is
      // nonzero, so this holds once.
      bool first = tracks_.empty() && sessionLines_.size() == 1 && sessionLines_[0] == 0;
      if (first && s == 1) {
        sessionLines_[0] = ln;
        return true;
      }
      // A repeated session 1, or one that skips a number, fails here. Example: session_ 1 and s 3
      // fails.
      if (s != session_ + 1)
        return Fail(ln, "session " + Two(s) + " follows session " + Two(session_) +
                            "; sessions must go up by one from 01");
      // The session being closed must own the last track.
      if (tracks_.empty() || tracks_.back().session != session_)
        return Fail(ln, "session " + Two(session_) + " has no tracks");
      session_ = s;
      sessionLines_.push_back(ln);
    } else if (what == "LEAD-OUT" || what == "LEAD-IN") {
      if (n != 3) return Fail(ln, "REM " + what + " needs a time mm:ss:ff");
      // The lead-out and lead-in times are checked for form only; their values are not kept.
      if (!ParseTime(w[2], terr)) return Fail(ln, terr);
    }
    return true;  // REM GENRE, DATE, DISCID, COMMENT, ORIGINAL MEDIA-TYPE, ...
  }
  if (kw == "CATALOG") {
    if (!args(1)) return false;
    if (w[1].size() != 13 || !AllDigits(w[1]))
      return Fail(ln, "CATALOG must be 13 digits, not \"" + w[1] + "\"");
    catalog_ = w[1];
    return true;
  }
  if (kw == "CDTEXTFILE") {
    if (!args(1)) return false;
    cdTextFile_ = Resolve(w[1]);
    cdTextFileLine_ = ln;
    return true;
  }
  if (kw == "FILE") {
    if (n != 3) return Fail(ln, "FILE needs a file name and a type");
    CueFile f;
    f.path = Resolve(w[1]);
    f.line = ln;
    // -1 before the first TRACK.
    f.startOwner = int(tracks_.size()) - 1;
    const std::string type = Upper(w[2]);
    if (type == "BINARY")
      f.type = FileType::kBinary;
    else if (type == "MOTOROLA")
      f.type = FileType::kMotorola;
    else if (type == "WAVE")
      f.type = FileType::kWave;
    else
      return Fail(ln, "file type " + w[2] + " is not supported (BINARY, MOTOROLA or WAVE)");
    // dataBytes is first the whole file; OpenWave replaces it and the offset for WAVE files.
    if (!FileSize(f.path, f.dataBytes)) return Fail(ln, "file \"" + f.path + "\" not found");
    if (f.type == FileType::kWave && !OpenWave(f, terr)) return Fail(ln, terr);
    files_.push_back(std::move(f));
    return true;
  }
  if (kw == "TRACK") {
    if (n != 3) return Fail(ln, "TRACK needs a number and a mode");
    if (files_.empty()) return Fail(ln, "TRACK before any FILE line");
    // The previous track's INDEX 01 is checked here because a new TRACK ends that track.
    if (track && !std::any_of(track->indexes.begin(), track->indexes.end(),
                              [](const CueIndex& i) { return i.number == 1; }))
      return Fail(track->line, "track " + Two(track->number) + " has no INDEX 01");
    // At most three digits, so the 999 bound holds and the dereference has a value; "007" reads as
    // 7.
    if (!AllDigits(w[1]) || w[1].size() > 3) return Fail(ln, "\"" + w[1] + "\" is not a track number");
    const int number = *DigitsValue(w[1], 999);
    if (number < 1 || number > 99) return Fail(ln, "track number " + w[1] + " is outside 1..99");
    if (tracks_.size() >= 99) return Fail(ln, "more than 99 tracks");
    // The first track may carry any number 1 to 99; each later one must be its predecessor plus
    // one.
    if (track && number != track->number + 1) {
      if (number <= track->number)
        return Fail(ln, "track " + Two(number) + " follows track " + Two(track->number) +
                            "; track numbers must ascend");
      return Fail(ln, "track " + Two(number) + " follows track " + Two(track->number) +
                          "; track numbers must go up by one");
    }
    CueTrack t;
    t.number = number;
    t.line = ln;
    t.session = session_;
    const std::string mode = Upper(w[2]);
    // AUDIO keeps mode 0 and 2352-byte sectors.
    if (mode == "AUDIO") {
    } else if (mode == "MODE1/2048") {
      t.mode = 1;
      t.bytesPerSector = 2048;
    } else if (mode == "MODE1/2352") {
      t.mode = 1;
    } else if (mode == "MODE2/2352") {
      t.mode = 2;
    } else {
      return Fail(ln, "track mode " + w[2] +
                          " is not supported (AUDIO, MODE1/2048, MODE1/2352 or MODE2/2352)");
    }
    if (t.mode) t.control |= 0x04;
    tracks_.push_back(std::move(t));
    return true;
  }
  if (kw == "INDEX") {
    if (!needTrack() || !args(2)) return false;
    if (!AllDigits(w[1]) || w[1].size() > 2) return Fail(ln, "\"" + w[1] + "\" is not an index number");
    const int number = *DigitsValue(w[1], 99);
    auto frame = ParseTime(w[2], terr);
    if (!frame) return Fail(ln, terr);
    // The first index must be 00 or 01 and each later one its predecessor plus one. Example: 00,
    // 01, 02 pass; 01 then 03 fails; 02 first fails.
    if (track->indexes.empty() ? number > 1 : number != track->indexes.back().number + 1) {
      if (track->indexes.empty()) return Fail(ln, "INDEX " + Two(number) + " before INDEX 01");
      return Fail(ln, "INDEX " + Two(number) + " follows INDEX " + Two(track->indexes.back().number) +
                          "; index numbers must go up by one");
    }
    if (track->postgap) return Fail(ln, "INDEX after POSTGAP");
    // The index belongs to the latest FILE, at its frame within that file.
    track->indexes.push_back({number, int(files_.size()) - 1, *frame, ln, 0});
    return true;
  }
  if (kw == "PREGAP" || kw == "POSTGAP") {
    if (!needTrack() || !args(1)) return false;
    auto len = ParseTime(w[1], terr);
    if (!len) return Fail(ln, terr);
    if (kw == "PREGAP") {
      if (!track->indexes.empty()) return Fail(ln, "PREGAP must come before the track's INDEX lines");
      track->pregap = *len;
    } else {
      if (track->indexes.empty()) return Fail(ln, "POSTGAP must come after the track's INDEX lines");
      track->postgap = *len;
    }
    return true;
  }
  if (kw == "FLAGS") {
    if (!needTrack()) return false;
    for (size_t i = 1; i < n; ++i) {
      const std::string f = Upper(w[i]);
      if (f == "PRE")
        track->control |= 0x01;
      else if (f == "DCP")
        track->control |= 0x02;
      else if (f == "4CH")
        track->control |= 0x08;
      else if (f == "SCMS" || f == "DATA")
        ;  // serial copy management is not part of the control nibble; DATA follows the mode
      else
        return Fail(ln, "unknown flag " + w[i]);
    }
    return true;
  }
  if (kw == "ISRC") {
    if (!needTrack() || !args(1)) return false;
    std::string v = w[1];
    // Also written with its parts apart: CC-OOO-YY-NNNNN.
    if (v.size() == 15 && v[2] == '-' && v[6] == '-' && v[9] == '-')
      v = v.substr(0, 2) + v.substr(3, 3) + v.substr(7, 2) + v.substr(10);
    bool ok = v.size() == 12 &&
              std::all_of(v.begin(), v.begin() + 5,
                          [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) &&
              AllDigits(v.substr(5));
    if (!ok) return Fail(ln, "ISRC must be 5 letters or digits and 7 digits, not \"" + w[1] + "\"");
    // Stored upper-cased.
    track->isrc = Upper(v);
    return true;
  }
  using Field = std::string CdTextEntry::*;
  // These keywords set the current track's text, or the disc's before the first TRACK.
  static const std::pair<const char*, Field> kText[] = {
      {"TITLE", &CdTextEntry::title},       {"PERFORMER", &CdTextEntry::performer},
      {"SONGWRITER", &CdTextEntry::songwriter}, {"COMPOSER", &CdTextEntry::composer},
      {"ARRANGER", &CdTextEntry::arranger}, {"MESSAGE", &CdTextEntry::message},
  };
  for (const auto& [name, field] : kText) {
    if (kw != name) continue;
    if (n < 2) return Fail(ln, kw + " lacks a value");
    std::string value = w[1];
    // Unquoted words are joined by single spaces, whatever spacing the line had.
    for (size_t i = 2; i < n; ++i) value += " " + w[i];  // unquoted words
    (track ? track->text : discText_).*field = value;
    // Only a non-empty value counts, so TITLE "" alone does not lead to CD-Text.
    anyText_ = anyText_ || !value.empty();
    return true;
  }
  return Fail(ln, "unknown keyword " + w[0]);
}

bool CueParser::Parse(const std::string& bytes, DiscImage& out, ParseError& err) {
  std::string text, encodingError;
  int encodingLine = 0;
  // The sheet's bytes are turned into UTF-8 first; a failure reports the line that conversion
  // gives.
  if (!CueTextToUtf8(bytes, text, encodingLine, encodingError)) {
    err = {encodingLine, encodingError};
    return false;
  }
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> words;
  int ln = 0;
  bool ok = true;
  // Reading stops at the first failing line.
  while (ok && std::getline(in, line)) {
    ++ln;
    // A CR before the line end is dropped, so sheets with CR LF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string terr;
    if (!Tokenize(line, words, terr))
      ok = Fail(ln, terr);
    else if (!words.empty())
      ok = Line(ln, words);
  }
  // The last track has no following TRACK line to check its INDEX 01, and a trailing REM SESSION
  // has no later line to find it without tracks, so both checks happen here.
  if (ok && tracks_.empty()) ok = Fail(ln, "the cue sheet has no tracks");
  if (ok && !std::any_of(tracks_.back().indexes.begin(), tracks_.back().indexes.end(),
                         [](const CueIndex& i) { return i.number == 1; }))
    ok = Fail(tracks_.back().line, "track " + Two(tracks_.back().number) + " has no INDEX 01");
  if (ok && tracks_.back().session != session_)
    ok = Fail(sessionLines_.back(), "session " + Two(session_) + " has no tracks");
  if (ok) ok = Layout(out);
  if (ok) ok = BuildCdText(out);
  if (!ok) err = err_;
  return ok;
}

// Files are laid one after another in sheet order; within each file, the sectors before an index
// belong to the track that owns the previous one.
bool CueParser::Layout(DiscImage& out) {
  // Join the files into one run of sectors; every index gets its place in it.
  std::vector<Segment> segments;
  int64_t fileBase = 0;
  for (size_t fi = 0; fi < files_.size(); ++fi) {
    CueFile& f = files_[fi];
    // Indexes of this file in sheet order, which Line keeps ascending by track and index number.
    std::vector<std::pair<int, CueIndex*>> events;  // (track, index) in cue order
    for (size_t ti = 0; ti < tracks_.size(); ++ti)
      for (auto& ix : tracks_[ti].indexes)
        if (ix.file == int(fi)) events.push_back({int(ti), &ix});
    // Before any index, the sectors belong to the track before the FILE line, or, for a file ahead
    // of all tracks, to the track of its first index.
    int owner = f.startOwner >= 0 ? f.startOwner : events.empty() ? -1 : events.front().first;
    // Only a file before the first TRACK with no index lands here, such as two FILE lines ahead of
    // TRACK 01.
    if (owner < 0) return Fail(f.line, "no track uses file \"" + f.path + "\"");
    uint64_t bytes = 0;
    int32_t frame = 0;
    int prevTrack = -1;
    auto addSegment = [&](int64_t count, int who) {
      if (count <= 0) return;
      const CueTrack& t = tracks_[size_t(who)];
      segments.push_back({fileBase + frame, count, int(fi), f.dataOffset + bytes, t.bytesPerSector,
                          f.type == FileType::kMotorola && t.mode == 0, t.mode});
    };
    for (auto& [ti, ix] : events) {
      // The first message covers an index lying before another track's index, the second one
      // before the same track's.
      if (ix->frame < frame) {
        if (prevTrack >= 0 && prevTrack != ti)
          return Fail(ix->line, "INDEX " + Two(ix->number) + " of track " + Two(tracks_[size_t(ti)].number) +
                                    " lies before the indexes of track " +
                                    Two(tracks_[size_t(prevTrack)].number));
        return Fail(ix->line, "INDEX " + Two(ix->number) + " lies before the track's previous index");
      }
      addSegment(ix->frame - frame, owner);
      // Bytes advance by the owner's sector size, so one file may mix sizes. Example: a MODE1/2048
      // track over frames 0 to 100 advances 204800 bytes.
      bytes += uint64_t(ix->frame - frame) * uint64_t(tracks_[size_t(owner)].bytesPerSector);
      if (bytes > f.dataBytes)
        return Fail(ix->line, "INDEX " + Two(ix->number) + " at sector " + std::to_string(ix->frame) +
                                  " lies beyond the end of \"" + f.path + "\" (" +
                                  std::to_string(f.dataBytes) + " bytes)");
      frame = ix->frame;
      // global is the index's place in the joined stream.
      ix->global = fileBase + frame;
      owner = ti;
      prevTrack = ti;
    }
    const int bps = tracks_[size_t(owner)].bytesPerSector;
    // A partial last sector counts whole. Example: 10 audio sectors plus 100 bytes after the last
    // index give 11.
    int64_t rest = int64_t((f.dataBytes - bytes + uint64_t(bps) - 1) / uint64_t(bps));
    addSegment(rest, owner);
    f.frames = uint64_t(frame + rest);
    fileBase += int64_t(f.frames);
  }
  const int64_t streamEnd = fileBase;

  // Place the tracks on the disc. Sector 0 is where track 1's pregap begins:
  // its PREGAP silence, then its file from the first sector on, so that
  // whatever the file holds before INDEX 01 (hidden audio) can be read and
  // INDEX 01 lies after the whole pregap, as on the pressed disc.
  int64_t cursor = 0;
  int64_t sessionLeadout = 0;
  for (size_t ti = 0; ti < tracks_.size(); ++ti) {
    const CueTrack& t = tracks_[ti];
    // first is INDEX 00 or 01; the INDEX 01 searched for next always exists after Parse's checks.
    const CueIndex& first = t.indexes.front();
    const CueIndex& one = *std::find_if(t.indexes.begin(), t.indexes.end(),
                                        [](const CueIndex& i) { return i.number == 1; });
    // For track 1, g0 is 0 even when its first index lies later, so the stream's start is its
    // pregap.
    const int64_t g0 = ti == 0 ? 0 : first.global, g1 = one.global;
    // The track runs up to the next track's first index, or the stream's end.
    const int64_t gEnd = ti + 1 < tracks_.size() ? tracks_[ti + 1].indexes.front().global : streamEnd;
    if (gEnd <= g1) {
      const CueIndex& at = ti + 1 < tracks_.size() ? tracks_[ti + 1].indexes.front() : one;
      return Fail(at.line, "track " + Two(t.number) + " has no sectors after its INDEX 01" +
                               std::string(ti + 1 < tracks_.size() ? "" : " (the file ends there)"));
    }
    // Example: INDEX 00 at 01:00:00 and INDEX 01 at 01:02:00 give 150.
    const int64_t inFilePregap = g1 - g0;
    bool newSession = ti > 0 && t.session != tracks_[ti - 1].session;
    if (newSession) {
      sessionLeadout = cursor;
      // The pregap begins where its full length ends at the new session's INDEX 01, which thus
      // lies exactly kSessionGap sectors after the previous lead-out.
      cursor = sessionLeadout + kSessionGap - (t.pregap + inFilePregap);
      if (cursor < sessionLeadout)
        return Fail(t.line, "the pregap of track " + Two(t.number) +
                                " is longer than the gap between the sessions");
    }
    const int64_t dataLba = cursor + t.pregap;  // disc place of g0
    const int64_t start = dataLba + inFilePregap;
    // The track's file sectors end at dataEnd, before any POSTGAP.
    const int64_t dataEnd = dataLba + (gEnd - g0);
    if (dataEnd + t.postgap > kLastDiscSector)
      return Fail(t.line, "track " + Two(t.number) + " would end at sector " +
                              std::to_string(dataEnd + t.postgap) + ", past the last address of a disc (" +
                              std::to_string(kLastDiscSector) + ")");
    // A session opens at the first track and at each session change, after the previous one gets
    // its lead-out.
    if (newSession || ti == 0) {
      if (newSession) out.sessions.back().leadout = int32_t(sessionLeadout);
      ImageSession s;
      s.number = t.session;
      s.firstTrack = t.number;
      out.sessions.push_back(s);
    }
    ImageTrack it;
    it.number = t.number;
    it.session = t.session;
    it.audio = t.mode == 0;
    it.mode = t.mode;
    it.control = t.control;
    it.isrc = t.isrc;
    it.pregapStart = int32_t(cursor);
    it.start = int32_t(start);
    // Example: cursor 0, PREGAP 150, no file pregap, 1000 file sectors and POSTGAP 150 give start
    // 150 and length 1150; the length holds the postgap, not the pregap.
    it.length = int32_t(dataEnd + t.postgap - start);

    // A source without a segment names no file; it covers PREGAP or POSTGAP sectors with the
    // track's mode and size.
    auto addSource = [&](int64_t lba, int64_t count, const Segment* seg, int64_t skip) {
      if (count <= 0) return;
      SectorSource s;
      s.firstLba = int32_t(lba);
      s.count = int32_t(count);
      s.dataMode = t.mode;
      s.bytesPerSector = t.bytesPerSector;
      if (seg) {
        s.file = files_[size_t(seg->file)].path;
        // skip counts sectors into the segment at the segment's own size.
        s.offset = seg->offset + uint64_t(skip) * uint64_t(seg->bytesPerSector);
        s.bytesPerSector = seg->bytesPerSector;
        s.swapBytes = seg->swap;
        s.dataMode = seg->mode;
      }
      out.sources.push_back(s);
    };
    addSource(cursor, t.pregap, nullptr, 0);
    for (const Segment& seg : segments) {
      // Each segment is clipped to the track's part of the stream and moved to the disc by the
      // same offset as g0 to dataLba.
      int64_t lo = std::max(seg.global, g0), hi = std::min(seg.global + seg.count, gEnd);
      if (lo < hi) addSource(dataLba + (lo - g0), hi - lo, &seg, lo - seg.global);
    }
    addSource(dataEnd, t.postgap, nullptr, 0);
    out.sessions.back().lastTrack = t.number;
    // The next track's pregap begins right after this track's postgap.
    cursor = dataEnd + t.postgap;
    out.tracks.push_back(std::move(it));
  }
  out.sessions.back().leadout = int32_t(cursor);
  out.catalog = catalog_;
  return true;
}

bool CueParser::BuildCdText(DiscImage& out) {
  // A CDTEXTFILE takes the place of the sheet's text lines, which are then not used.
  if (!cdTextFile_.empty()) {
    uint64_t size = 0;
    std::ifstream in(cdTextFile_, std::ios::binary);
    if (!in || !FileSize(cdTextFile_, size)) return Fail(cdTextFileLine_, "file \"" + cdTextFile_ + "\" not found");
    // Raw packs, optionally behind the 4-byte header of a READ TOC answer,
    // and optionally followed by one more byte (a terminating zero). The
    // size is checked before anything is read.
    const uint64_t rest = size % 18;
    // Example: 184 bytes skip 4 and hold 10 packs; 185 the same with the last byte unread; 181
    // holds 10 packs and a trailing byte.
    const uint64_t skip = rest == 4 || rest == 5 ? 4 : 0;
    // Needs at least one whole pack after any header.
    if ((rest != 0 && rest != 1 && rest != 4 && rest != 5) || size < skip + 18)
      return Fail(cdTextFileLine_, "\"" + cdTextFile_ + "\" is not a file of 18-byte CD-Text packs (" +
                                       std::to_string(size) + " bytes)");
    const uint64_t count = (size - skip) / 18;
    if (count > kMaxCdTextPacks)
      return Fail(cdTextFileLine_, "\"" + cdTextFile_ + "\" holds " + std::to_string(count) +
                                       " CD-Text packs; a drive reports at most " +
                                       std::to_string(kMaxCdTextPacks));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() != size) return Fail(cdTextFileLine_, "\"" + cdTextFile_ + "\" cannot be read");
    // The packs are copied as they stand; their CRCs are not checked.
    for (size_t at = skip; at + 18 <= data.size(); at += 18) {
      CdTextPack p;
      std::memcpy(p.data(), data.data() + at, 18);
      out.cdtextPacks.push_back(p);
    }
    return true;
  }
  if (!anyText_) return true;
  CdTextInput in;
  in.disc = discText_;
  // Track numbers ascend by one, so firstTrack and the order of tracks match.
  in.firstTrack = tracks_.front().number;
  for (const auto& t : tracks_) in.tracks.push_back(t.text);
  std::string error;
  // A build failure is reported at the last track's line.
  if (!BuildCdTextPacks(in, out.cdtextPacks, error)) return Fail(tracks_.back().line, error);
  return true;
}

}  // namespace

bool ParseCueText(const std::string& text, const std::string& baseFolder, DiscImage& out,
                  std::string& error) {
  // The image is reset before parsing and again after a failure, so a failure never leaves a
  // partial image.
  out = DiscImage();
  CueParser parser(baseFolder);
  ParseError err;
  if (parser.Parse(text, out, err)) return true;
  out = DiscImage();
  error = "line " + std::to_string(err.line) + ": " + err.message;
  return false;
}

bool LoadCueImage(const std::string& cuePath, DiscImage& out, std::string& error) {
  out = DiscImage();
  std::ifstream in(cuePath, std::ios::binary);
  if (!in) {
    error = "cannot open cue sheet \"" + cuePath + "\"";
    return false;
  }
  // A cue sheet is a few kilobytes; a larger file is not read into memory.
  constexpr uint64_t kMaxCueSheetBytes = 4 << 20;
  uint64_t size = 0;
  // When FileSize refuses the path, the size check is skipped and the stream is read anyway.
  if (FileSize(cuePath, size) && size > kMaxCueSheetBytes) {
    error = "cue sheet \"" + cuePath + "\" is " + std::to_string(size) + " bytes; one of more than " +
            std::to_string(kMaxCueSheetBytes) + " bytes is not read";
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t slash = cuePath.find_last_of('/');
  // Only '/' splits: "x.cue" gives ".", "/x.cue" gives "/", "a/b/x.cue" gives "a/b".
  std::string folder = slash == std::string::npos ? "." : cuePath.substr(0, slash == 0 ? 1 : slash);
  if (!ParseCueText(text, folder, out, error)) {
    error = cuePath + " " + error;
    return false;
  }
  return true;
}

}  // namespace keldev
