/*
 * Builds output file and folder names from a name template and a disc's data.
 * ExpandNameTemplateText replaces each '%' and letter with one of eleven values.
 * CCDInfo::BuildFileName and BuildPathName first clean every value with CCDInfo's replacement
 * character, then expand the template, then pass each name through SafeName. BuildPathName also
 * splits the expansion at the template's own separators into folder levels, and FitLevels shortens
 * those levels so the folder fits kMaxFolderBytes. FindDuplicateName reports a track name that
 * repeats among the chosen tracks.
 */
#include "discinfo/nametemplate.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/settings.h"
#include "discinfo/cdinfo.h"
#include "discinfo/disctext.h"
#include "engine/basecd.h"
#include "resources/resource.h"

namespace keldisc {

std::string ExpandNameTemplateText(const char* pattern, const char* title, const char* discArtist,
                                   const char* trackName, const char* trackArtist, const char* number,
                                   const char* cdPlayerId, const char* freedbId, const char* sValue,
                                   const char* category, const char* isrc) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  std::string z;
  {
    const std::string u = text(number);
    // Z is the number less one, printed with two digits: "07" gives 6 and then "06". A number
    // whose value is 0 or less, or is not numeric at all ("0", "abc"), gives -1 or lower, so Z is
    // the text as given.
    const int v = std::atoi(u.c_str()) - 1;
    if (v < 0) {
      z = u;
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%.2d", v);
      z = buf;
    }
  }
  std::string result;
  const char* p = pattern ? pattern : "";
  while (*p) {
    if (*p != '%') {
      result += *p++;
      continue;
    }
    // The template is read two characters at a time from here on, so p[1] must exist.
    if (!p[1]) break;  // a '%' at the end is dropped
    const char letter = char(std::toupper(static_cast<unsigned char>(p[1])));
    const char* value = nullptr;
    std::string zValue;
    switch (letter) {
      case 'T': value = title; break;
      case 'I': value = discArtist; break;
      case 'N': value = trackName; break;
      case 'A': value = trackArtist; break;
      case 'U': value = number; break;
      case 'Z': value = z.c_str(); break;
      case 'D': value = cdPlayerId; break;
      case 'B': value = freedbId; break;
      case 'S': value = sValue; break;
      case 'C': value = category; break;
      case 'R': value = isrc; break;
      // An unknown letter copies both characters and skips them. For "%%T", the "%%" goes out as
      // it stands and the 'T' is then ordinary text, not the title.
      default:
        result += p[0];
        result += p[1];
        p += 2;
        continue;
    }
    // A null value inserts nothing.
    result += text(value);
    p += 2;
  }
  return result;
}

void ExpandNameTemplate(const char* pattern, const char* title, const char* discArtist,
                        const char* trackName, const char* trackArtist, const char* number,
                        const char* cdPlayerId, const char* freedbId, const char* sValue,
                        const char* category, const char* isrc, char* out) {
  kelsettings::CopyTextField(out, kNameFieldSize,
                        ExpandNameTemplateText(pattern, title, discArtist, trackName, trackArtist, number,
                                               cdPlayerId, freedbId, sValue, category, isrc));
}

namespace {

bool IsDeviceName(const std::string& name) {
  // When there is no '.', find gives npos and substr keeps the whole name. So "con.txt" and "CON"
  // both test "con".
  const std::string base = name.substr(0, name.find('.'));
  static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* d : kFixed)
    if (strcasecmp(base.c_str(), d) == 0) return true;
  // Only four-character bases match here: "COM0" and "LPT10" are not device names.
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
      (strncasecmp(base.c_str(), "COM", 3) == 0 || strncasecmp(base.c_str(), "LPT", 3) == 0))
    return true;
  return false;
}

}  // namespace

std::string SafeName(std::string name) {
  for (char& c : name)
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7F) c = '_';
  // The +1 is the room that FitUtf8 is given, as in FitLevels' cap + 1. This is the cut to
  // kMaxNameBytes at a character boundary from the header.
  name.resize(kelsettings::FitUtf8(name, kMaxNameBytes + 1));
  // This runs after the cut, so a cut that ends in a dot or blank is fixed too. "a. " becomes
  // "a__", and ".." becomes "__".
  for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i)
    name[i - 1] = '_';
  // The '_' goes before the first dot: "nul.txt" becomes "nul_.txt". "CON." is not caught here,
  // because the loop above already made it "CON_".
  if (IsDeviceName(name)) name.insert(name.find('.') == std::string::npos ? name.size() : name.find('.'), "_");
  if (name.empty()) name = "_";
  return name;
}

}  // namespace keldisc

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

bool IsInvalidChar(char c) {
  // strchr also finds the string's terminating NUL, so c != 0 keeps a NUL byte from counting as
  // invalid.
  return std::strchr("\"*/:<>?\\|", c) != nullptr && c != 0;
}

std::string Cleaned(const CCDInfo& info, const char* s) {
  std::string copy = s ? s : "";
  for (char& c : copy)
    if (IsInvalidChar(c)) c = info.m_cReplace;
  return copy;
}

std::string Hex(uint32_t v) {
  char buf[16];
  // Upper-case hex without leading zeros: 0x1A2B gives "1A2B".
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

std::string TwoDigits(int v) {
  char buf[16];
  // At least two digits: 5 gives "05", 123 gives "123".
  std::snprintf(buf, sizeof buf, "%.2d", v);
  return buf;
}

std::string Isrc(CBaseCD* cd, const char* pattern, int trackNumber) {
  // The CD is only asked when the template names the ISRC; otherwise the value is empty.
  if (!cd || !pattern || (!std::strstr(pattern, "%r") && !std::strstr(pattern, "%R"))) return "";
  char isrc[64] = {};
  cd->Get_ISRC_Number(trackNumber, isrc);
  // The last byte is forced to NUL, so the buffer ends as a string whatever the call wrote.
  isrc[sizeof isrc - 1] = 0;
  return isrc;
}

// The bytes of the first UTF-8 character of a text that is not empty.
size_t FirstCharacterBytes(const std::string& text) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  // The length is taken from the lead byte alone: 0xC3 (as in "é") gives 2. The min keeps a
  // cut-off sequence inside the text.
  const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(n, text.size());
}

// Cuts the folder levels (each with its '/') below a base of baseBytes so
// that the folder fits keldisc::kMaxFolderBytes: the longest levels are cut
// first, all to one length cap, at character boundaries, never below one
// character. False when even that does not fit; the levels are then left
// whole.
bool FitLevels(size_t baseBytes, std::vector<std::string>* levels) {
  auto total = [&](const std::vector<std::string>& ls) {
    size_t n = baseBytes;
    // The +1 is each level's trailing '/'.
    for (const std::string& l : ls) n += l.size() + 1;
    return n;
  };
  if (total(*levels) <= keldisc::kMaxFolderBytes) return true;
  size_t longest = 0;
  for (const std::string& l : *levels) longest = std::max(longest, l.size());
  // Caps run from longest - 1 down to 1. With longest at 0 or 1 the loop never runs and the result
  // is false. Example: base 20, levels of 150 and 40 bytes gives 212 > 195; the first cap that
  // fits is 133, giving 20 + 134 + 41 = 195.
  for (size_t cap = longest; cap-- > 1;) {
    std::vector<std::string> cut;
    for (const std::string& l : *levels) {
      if (l.size() <= cap) {
        cut.push_back(l);
        continue;
      }
      size_t keep = kelsettings::FitUtf8(l, cap + 1);
      // The first character is wider than the cap, so it is kept whole, even though it then
      // exceeds the cap.
      if (keep == 0) keep = FirstCharacterBytes(l);
      // The cut end follows the naming rules too (no trailing dot or blank,
      // no device name).
      cut.push_back(keldisc::SafeName(l.substr(0, keep)));
    }
    if (total(cut) <= keldisc::kMaxFolderBytes) {
      *levels = std::move(cut);
      return true;
    }
  }
  return false;
}

}  // namespace

void CCDInfo::ReplaceInvalidChars(char* s) const {
  for (; s && *s; ++s)
    if (IsInvalidChar(*s)) *s = m_cReplace;
}

void CCDInfo::BuildFileName(int track, int sValue, const char* pattern, BOOL replaceSpaces,
                            char* out) const {
  const std::string u = TwoDigits(GetTrackNumber(track)), s = TwoDigits(sValue);
  const std::string d = Hex(GetCDPlayerId()), b = Hex(GetFreedbId());
  const std::string title = Cleaned(*this, m_szTitle), artist = Cleaned(*this, m_szArtist);
  const std::string name = Cleaned(*this, GetTrackName(track));
  std::string trackArtist = Cleaned(*this, GetTrackArtist(track));
  // An empty track artist falls back to the disc artist, already cleaned.
  if (trackArtist.empty()) trackArtist = artist;
  const std::string category = Cleaned(*this, m_szCategory);
  const std::string isrc = Cleaned(*this, Isrc(m_pCD, pattern, GetTrackNumber(track)).c_str());
  char expanded[kNameFieldSize];
  keldisc::ExpandNameTemplate(pattern, title.c_str(), artist.c_str(), name.c_str(),
                              trackArtist.c_str(), u.c_str(), d.c_str(), b.c_str(), s.c_str(),
                              category.c_str(), isrc.c_str(), expanded);
  // Cleaning again also reaches the template's own text, so a '/' or '\' written in a file-name
  // template cannot become a separator.
  std::string result = Cleaned(*this, expanded);
  if (replaceSpaces)
    for (char& c : result)
      if (c == ' ') c = '_';
  // Spaces are replaced before SafeName, so SafeName's trailing-blank rule only sees blanks that
  // replaceSpaces left.
  kelsettings::CopyTextField(out, kNameFieldSize, keldisc::SafeName(result));
}

BOOL CCDInfo::BuildPathName(const char* baseFolder, int track, int sValue, const char* pattern,
                            BOOL replaceSpaces, char* out) const {
  const std::string title = Cleaned(*this, m_szTitle), artist = Cleaned(*this, m_szArtist);
  const std::string category = Cleaned(*this, m_szCategory);
  std::string u, s, name, trackArtist;
  // A negative track gives sample values from the resources instead of a real track's data.
  if (track >= 0) {
    u = TwoDigits(GetTrackNumber(track));
    s = TwoDigits(sValue);
    name = Cleaned(*this, GetTrackName(track));
    trackArtist = Cleaned(*this, GetTrackArtist(track));
    if (trackArtist.empty()) trackArtist = artist;
  } else {
    u = s = keldisc::LoadText(IDS_SAMPLE_NUMBER);
    name = keldisc::LoadText(IDS_SAMPLE_TRACKNAME);
    trackArtist = m_szArtist;
  }
  const std::string d = Hex(GetCDPlayerId()), b = Hex(GetFreedbId());
  const std::string isrc = Cleaned(*this, Isrc(m_pCD, pattern, GetTrackNumber(track)).c_str());
  // Not cut to a field: every level is cut by itself below, so that a long
  // first level does not push the later ones out.
  const std::string expanded = keldisc::ExpandNameTemplateText(
      pattern, title.c_str(), artist.c_str(), name.c_str(), trackArtist.c_str(), u.c_str(), d.c_str(),
      b.c_str(), s.c_str(), category.c_str(), isrc.c_str());

  // The base folder: the characters that Windows forbids become '_', a ':'
  // only stays as the drive colon; its blanks stay. An empty base is the
  // current folder.
  std::string base = baseFolder && *baseFolder ? baseFolder : ".";
  for (size_t i = 0; i < base.size(); ++i) {
    char& c = base[i];
    // strchr also matches the terminating NUL, which the c test excludes. Only index 1 keeps its
    // ':', as in "C:".
    if (std::strchr("\"*<>?|", c) && c) c = '_';
    else if (c == ':' && i != 1) c = '_';
  }
  // The expansion: separators only where the template put them; every
  // folder level by the naming rules.
  std::vector<std::string> levels;
  std::string level;
  auto flush = [&] {
    if (!level.empty()) levels.push_back(keldisc::SafeName(level));
    level.clear();
  };
  // The values were cleaned before expansion, so every separator left here comes from the
  // template. "a//b" gives the levels "a" and "b", because flush drops the empty level between
  // them.
  for (const char* p = expanded.c_str(); *p; ++p) {
    char c = *p;
    if (IsSep(c)) {
      flush();
      continue;
    }
    // Forbidden characters written literally in the template are replaced here.
    if (std::strchr("\"*<>?|:", c)) c = '_';
    else if (c == ' ' && replaceSpaces) c = '_';
    level += c;
  }
  flush();

  // The base with single '/' separators and one at its end.
  std::string root;
  for (char c : base) {
    if (IsSep(c)) {
      // A run of separators becomes one '/': "C:\Music\\" gives "C:/Music/", and "." gives "./".
      if (!root.empty() && root.back() == '/') continue;
      c = '/';
    }
    root += c;
  }
  if (root.empty() || root.back() != '/') root += '/';

  // When the levels cannot fit, they stay whole and the path is still written, but the result is
  // FALSE.
  const bool fits = FitLevels(root.size(), &levels);
  std::string path = root;
  for (const std::string& l : levels) path += l + "/";
  kelsettings::CopyTextField(out, kNameFieldSize, path);
  return fits ? TRUE : FALSE;
}

const char* CCDInfo::FindDuplicateName(const int* indexes, int count) const {
  int i = 0;
  // i counts the list position of a, and j that of b.
  for (const TTrackName* a = m_pNames; a; a = a->Next, ++i) {
    if (!ContainsIndex(indexes, count, i)) continue;
    int j = i + 1;
    for (const TTrackName* b = a->Next; b; b = b->Next, ++j)
      if (ContainsIndex(indexes, count, j) && strcasecmp(a->Name, b->Name) == 0) return a->Name;
  }
  return nullptr;
}
