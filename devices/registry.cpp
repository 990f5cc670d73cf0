#include "devices/registry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <strings.h>
#include <tuple>

#include "devices/cue_image.h"
#include "devices/standin_changer.h"
#include "devices/standin_drive.h"
#include "platform/scsi/device_table.h"

namespace keldev {

namespace {

// The line is 0 only when no line applies.
struct ConfigError {
  int line;
  std::string message;
};

[[noreturn]] void Throw(int line, std::string message) { throw ConfigError{line, std::move(message)}; }

// The characters are cast to unsigned char because passing a negative char to isspace is
// undefined.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A decimal number, or hexadecimal after "0x", with an optional sign. Text
// that is no number and a value outside lo..hi (however many digits it has)
// are errors of the line.
int64_t Number(const std::string& v, int line, int64_t lo, int64_t hi) {
  const std::string t = Trim(v);
  const char* p = t.data();
  const char* end = t.data() + t.size();
  // The sign is noted before it is skipped, so the magnitude is parsed without it.
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  int base = 10;
  // "0x" needs at least one digit after it; plain "0x" stays decimal and fails at the 'x'.
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t magnitude = 0;
  auto [stop, ec] = std::from_chars(p, end, magnitude, base);
  // An empty string or a bare sign fails here, as does text left over; an out-of-range magnitude
  // passes on to the range error below.
  if (p == end || stop != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
    Throw(line, "'" + t + "' is not a number");
  const auto outside = [&] {
    Throw(line, "'" + t + "' lies outside " + std::to_string(lo) + ".." + std::to_string(hi));
  };
  if (ec == std::errc::result_out_of_range) outside();
  int64_t n = 0;
  if (negative) {
    if (magnitude > uint64_t(INT64_MAX) + 1) outside();
    // Negating magnitude - 1 keeps -2^63 inside int64_t; e.g. magnitude 2^63 gives -(2^63 - 1) -
    // 1, which is INT64_MIN.
    n = magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1;
  } else {
    if (magnitude > uint64_t(INT64_MAX)) outside();
    n = int64_t(magnitude);
  }
  if (n < lo || n > hi) outside();
  return n;
}

// The word is matched without regard to case; anything else is an error of the line.
bool Flag(const std::string& v, int line) {
  const std::string t = Lower(Trim(v));
  if (t == "1" || t == "yes" || t == "true" || t == "on") return true;
  if (t == "0" || t == "no" || t == "false" || t == "off") return false;
  Throw(line, "'" + t + "' is not 0 or 1");
}

// Empty items are dropped, so "1,,2" gives two items.
std::vector<std::string> SplitList(const std::string& v) {
  std::vector<std::string> out;
  std::stringstream ss(v);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = Trim(item);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::vector<SectorRange> Ranges(const std::string& v, int line) {
  std::vector<SectorRange> out;
  for (const auto& item : SplitList(v)) {
    // The search starts at 1, so a leading '-' is not the separator; "-5" then fails the 0 lower
    // bound. "100-200" gives 100..200, and "7" gives 7..7.
    size_t dash = item.find('-', 1);
    SectorRange r;
    r.first = int32_t(Number(item.substr(0, dash), line, 0, 0x7FFFFFFF));
    r.last = dash == std::string::npos ? r.first
                                       : int32_t(Number(item.substr(dash + 1), line, 0, 0x7FFFFFFF));
    if (r.last < r.first) Throw(line, "range '" + item + "' ends before it starts");
    out.push_back(r);
  }
  return out;
}

// set tells a route from none given; letter routes carry no ASPI address.
struct Route {
  bool set = false;
  bool letter = false;
  AspiAddress aspi;
  int line = 0;
};

Route ParseRoute(const std::string& v, int line) {
  Route r;
  r.set = true;
  r.line = line;
  std::string t = Lower(Trim(v));
  if (t == "letter") {
    r.letter = true;
    return r;
  }
  const std::string bad = "bad route '" + Trim(v) + "' (expected \"aspi adapter:target:lun\" or \"letter\")";
  // Only "letter" or text that starts with "aspi" is accepted; the rest after "aspi" is split at
  // ':'.
  if (t.rfind("aspi", 0) != 0) Throw(line, bad);
  std::vector<std::string> parts;
  std::stringstream ss(t.substr(4));
  std::string part;
  while (std::getline(ss, part, ':')) parts.push_back(Trim(part));
  // getline drops an empty last piece, so "aspi 1:2:3:" would give three parts; the trailing ':'
  // is checked separately.
  if (parts.size() != 3 || t.back() == ':') Throw(line, bad);
  auto field = [&](const std::string& f, int hi) {
    int value = -1;
    auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    // from_chars accepts a minus sign for int, so a leading '-' is refused explicitly; the limits
    // are adapter 31, target 15 and lun 7.
    if (f.empty() || f[0] == '-' || ec != std::errc() || end != f.data() + f.size() || value > hi)
      Throw(line, bad);
    return value;
  };
  const int a = field(parts[0], 31), tg = field(parts[1], 15), l = field(parts[2], 7);
  r.aspi = {a, tg, l};
  return r;
}

struct AdapterSection {
  StandInAdapter adapter;
  int line = 0;
};

struct DriveSection {
  std::string name;
  int line = 0;
  const Personality* personality = nullptr;
  std::string image;
  int imageLine = 0;
  Route route;
  bool trayOpen = false;
  // -1 means max-transfer was not given; LoadText checks it against the route.
  int64_t maxTransfer = -1;
  int maxTransferLine = 0;
  DriveFaults faults;
};

struct ChangerSection {
  std::string name;
  int line = 0;
  Route route;
  ChangerConfig config;
  std::vector<std::string> drives;
  int drivesLine = 0;
  bool modePageNone = false;
  int modePageLine = 0;
  // Ordered by slot, so slots are checked and filled in ascending order.
  std::map<int, std::pair<std::string, int>> slotImages;  // slot -> image, line
  int slotsLine = 0;
};

struct Parsed {
  std::vector<AdapterSection> adapters;
  std::vector<DriveSection> drives;
  std::vector<ChangerSection> changers;
  // Keeps drives and changers interleaved as in the file, so the entries come out in file order.
  std::vector<std::pair<bool, size_t>> order;  // (changer?, index) in file order
};

Parsed Parse(const std::string& text) {
  Parsed p;
  // Drive and changer names share one lowercase namespace.
  std::set<std::string> names;
  enum class In { None, Adapter, Drive, Changer } in = In::None;
  std::stringstream ss(text);
  std::string raw;
  int line = 0;
  while (std::getline(ss, raw)) {
    ++line;
    // A CR from CRLF line ends is dropped before trimming.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string s = Trim(raw);
    if (s.empty() || s[0] == '#' || s[0] == ';') continue;
    if (s[0] == '[') {
      if (s.back() != ']') Throw(line, "section header without ']'");
      std::string inner = Trim(s.substr(1, s.size() - 2));
      // The section kind runs up to the first space or tab, and the rest is the name; an adapter's
      // name is its number.
      size_t sp = inner.find_first_of(" \t");
      std::string kind = Lower(inner.substr(0, sp));
      std::string name = sp == std::string::npos ? "" : Trim(inner.substr(sp));
      if (name.empty()) Throw(line, "section '" + inner + "' has no name");
      if (kind == "adapter") {
        AdapterSection a;
        a.adapter.number = int(Number(name, line, 0, 31));
        a.line = line;
        for (const auto& o : p.adapters)
          if (o.adapter.number == a.adapter.number) Throw(line, "adapter " + name + " is defined twice");
        p.adapters.push_back(a);
        in = In::Adapter;
      } else if (kind == "drive" || kind == "changer") {
        if (!names.insert(Lower(name)).second) Throw(line, "the name '" + name + "' is used twice");
        if (kind == "drive") {
          DriveSection d;
          d.name = name;
          d.line = line;
          // A drive without a personality key acts as the "mmc" personality.
          d.personality = FindPersonality("mmc");
          p.order.emplace_back(false, p.drives.size());
          p.drives.push_back(d);
          in = In::Drive;
        } else {
          ChangerSection c;
          c.name = name;
          c.line = line;
          c.config.name = name;
          p.order.emplace_back(true, p.changers.size());
          p.changers.push_back(c);
          in = In::Changer;
        }
      } else {
        Throw(line, "unknown section kind '" + kind + "' (expected adapter, drive or changer)");
      }
      continue;
    }
    // Split at the first '=', so a value may itself contain '='.
    size_t eq = s.find('=');
    if (eq == std::string::npos) Throw(line, "expected \"key = value\"");
    const std::string key = Lower(Trim(s.substr(0, eq)));
    const std::string value = Trim(s.substr(eq + 1));
    if (in == In::None) Throw(line, "'" + key + "' outside a section");
    auto unknown = [&] { Throw(line, "unknown key '" + key + "'"); };

    if (in == In::Adapter) {
      // Keys apply to the most recent section of that kind. A key given twice keeps its last
      // value.
      StandInAdapter& a = p.adapters.back().adapter;
      if (key == "identifier") {
        if (value.size() > 16) Throw(line, "identifier longer than 16 characters");
        a.identifier = value;
      } else if (key == "targets") {
        a.maxTargets = int(Number(value, line, 0, 16));
      } else if (key == "max-transfer") {
        a.maxTransfer = uint32_t(Number(value, line, 1, 0x7FFFFFFF));
      } else {
        unknown();
      }
    } else if (in == In::Drive) {
      DriveSection& d = p.drives.back();
      DriveFaults& f = d.faults;
      if (key == "personality") {
        d.personality = FindPersonality(value);
        if (!d.personality) Throw(line, "unknown personality '" + value + "'");
      } else if (key == "image") {
        // "none", in any case, means no disc.
        d.image = Lower(value) == "none" ? "" : value;
        d.imageLine = line;
      } else if (key == "route") {
        d.route = ParseRoute(value, line);
      } else if (key == "tray") {
        std::string t = Lower(value);
        if (t != "open" && t != "closed") Throw(line, "tray must be open or closed");
        d.trayOpen = t == "open";
      } else if (key == "max-transfer") {
        // Kept with its line so that LoadText can refuse it on an ASPI route.
        d.maxTransfer = Number(value, line, 1, 0x7FFFFFFF);
        d.maxTransferLine = line;
      } else if (key == "jitter") {
        f.jitter = int(Number(value, line, 0, 100000));
      } else if (key == "drift") {
        f.drift = int(Number(value, line, -100000, 100000));
      } else if (key == "exact-after-seek") {
        f.exactAfterSeek = Flag(value, line);
      } else if (key == "seed") {
        f.seed = uint64_t(Number(value, line, 0, INT64_MAX));
      } else if (key == "read-errors") {
        f.readErrors = Ranges(value, line);
      } else if (key == "read-error-tries") {
        f.readErrorTries = int(Number(value, line, 0, 1000000));
      } else if (key == "c2-errors") {
        f.c2Errors = Ranges(value, line);
      } else if (key == "slow") {
        char* end = nullptr;
        double x = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != 0 || !(x >= 0 && x <= 1000))  // NaN too
          Throw(line, "'" + value + "' is not an x-speed");
        f.slowX = x;
      } else if (key == "timeout-at") {
        f.timeoutAt = int32_t(Number(value, line, -1, 0x7FFFFFFF));
      } else if (key == "timeout-ignores-abort") {
        f.timeoutIgnoresAbort = Flag(value, line);
      } else if (key == "refuse-raw") {
        f.refuseRaw = Flag(value, line);
      } else if (key == "bcd-toc") {
        f.bcdToc = Flag(value, line);
      } else if (key == "bad-cdtext-crc") {
        f.badCdTextPack = int(Number(value, line, 0, 100000));
      } else if (key == "c2-error-tries") {
        f.c2ErrorTries = int(Number(value, line, 0, 1000000));
      } else if (key == "cache-sectors") {
        f.cacheSectors = int(Number(value, line, 0, 100000));
      } else if (key == "cache-segments") {
        f.cacheSegments = int(Number(value, line, 1, 64));
      } else if (key == "cache-lru") {
        f.cacheLru = Flag(value, line);
      } else if (key == "jitter-every-read") {
        f.jitterEveryRead = Flag(value, line);
      } else if (key == "sector-jump") {
        f.sectorJump = int(Number(value, line, 0, 1000));
      } else if (key == "noisy-errors") {
        f.noisyErrors = Ranges(value, line);
      } else if (key == "short-read-every") {
        f.shortReadEvery = int(Number(value, line, 0, 1000000));
      } else if (key == "recovered-errors") {
        f.recoveredErrors = Ranges(value, line);
      } else if (key == "repeat-last-at") {
        f.repeatLastAt = Ranges(value, line);
      } else if (key == "repeat-last-tries") {
        f.repeatLastTries = int(Number(value, line, 0, 1000000));
      } else if (key == "short-silent-at") {
        f.shortSilentAt = Ranges(value, line);
      } else if (key == "short-silent-tries") {
        f.shortSilentTries = int(Number(value, line, 0, 1000000));
      } else if (key == "landing-change-at") {
        f.landingChangeAt = int32_t(Number(value, line, -1, 0x7FFFFFFF));
      } else if (key == "landing-change-by") {
        f.landingChangeBy = int(Number(value, line, -100000, 100000));
      } else if (key == "drift-change-at") {
        f.driftChangeAt = int32_t(Number(value, line, -1, 0x7FFFFFFF));
      } else if (key == "drift-change-to") {
        f.driftChangeTo = int(Number(value, line, -100000, 100000));
      } else {
        unknown();
      }
    } else {
      ChangerSection& c = p.changers.back();
      if (key == "route") {
        c.route = ParseRoute(value, line);
        if (c.route.letter) Throw(line, "a changer is reached only by an ASPI address");
      } else if (key == "vendor") {
        c.config.vendor = value;
      } else if (key == "product") {
        c.config.product = value;
      } else if (key == "revision") {
        c.config.revision = value;
      } else if (key == "slots") {
        c.config.slots = int(Number(value, line, 0, 4000));
        c.slotsLine = line;
      } else if (key == "import-export") {
        c.config.importExport = int(Number(value, line, 0, 16));
      } else if (key == "drives") {
        c.drives = SplitList(value);
        c.drivesLine = line;
      } else if (key == "not-ready") {
        // "always" is stored as -1; otherwise a count of 0..1000000.
        c.config.notReady = Lower(value) == "always" ? -1 : int(Number(value, line, 0, 1000000));
      } else if (key == "slow-move") {
        c.config.moveMs = int(Number(value, line, 0, 60000));
      } else if (key == "malformed") {
        std::string t = Lower(value);
        if (t != "none" && t != "block-descriptor" && t != "short-report" && t != "descriptor-length-0")
          Throw(line, "malformed must be none, block-descriptor, short-report or descriptor-length-0");
        c.config.malformed = t == "none" ? "" : t;
      } else if (key == "mode-page") {
        std::string t = Lower(value);
        if (t != "none" && t != "1dh") Throw(line, "mode-page must be none or 1Dh");
        c.modePageNone = t == "none";
        c.modePageLine = line;
      } else if (key.size() > 4 && key.rfind("slot", 0) == 0 &&
                 std::all_of(key.begin() + 4, key.end(), [](char ch) { return std::isdigit(uint8_t(ch)); })) {
        int slot = int(Number(key.substr(4), line, 1, 4000));
        c.slotImages[slot] = {Lower(value) == "none" ? "" : value, line};
      } else {
        unknown();
      }
    }
  }
  return p;
}

std::shared_ptr<const DiscImage> LoadImage(const std::string& file, const std::string& baseFolder,
                                           int line) {
  // No file means no disc, so the device is built empty.
  if (file.empty()) return nullptr;
  std::filesystem::path path(file);
  // Relative paths are resolved against the folder of the devices file, when there is one.
  if (path.is_relative() && !baseFolder.empty()) path = std::filesystem::path(baseFolder) / path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) Throw(line, "image file '" + path.string() + "' not found");
  auto image = std::make_shared<DiscImage>();
  std::string error;
  // A CUE that fails to load throws with the loader's message at the image key's line.
  if (!LoadCueImage(path.string(), *image, error)) Throw(line, error);
  return image;
}

}  // namespace

Registry& Registry::Instance() {
  static Registry registry;
  static std::once_flag once;
  // Only the first call loads. A missing file leaves an empty registry with no error and loaded_
  // set.
  std::call_once(once, [] {
    std::string path = ConfiguredPath();
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec)) registry.Load(path);
    {
      std::lock_guard<std::mutex> lock(registry.mutex_);
      registry.loaded_ = true;
    }
    // The transport's device table lists the stand-ins from here on.
    kelscsi::DeviceTable::Instance().SetStandInSource([] {
      kelscsi::StandInDevices list;
      for (const StandInAdapter& a : registry.Adapters())
        list.adapters.push_back({a.number, {a.identifier, a.maxTargets, a.maxTransfer, true}});
      for (const DeviceEntry& e : registry.Entries())
        list.devices.push_back({e.letterRoute, e.aspi.adapter, e.aspi.target, e.aspi.lun, e.device});
      return list;
    });
  });
  return registry;
}

// KEL_DEVICES comes first, then XDG_CONFIG_HOME, then HOME; empty variables are skipped, and ""
// means no file.
std::string Registry::ConfiguredPath() {
  const char* env = std::getenv("KEL_DEVICES");
  if (env && *env) return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/Tovel/devices.ini";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/Tovel/devices.ini";
  return "";
}

bool Registry::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file empties the registry and records the error.
  if (!in) {
    Clear();
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = path + ": cannot be read";
    return false;
  }
  // A devices file is a few lines; a larger file is not read into memory.
  constexpr uintmax_t kMaxDevicesFileBytes = 1 << 20;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  // If the size cannot be determined, the file is read anyway.
  if (!ec && size > kMaxDevicesFileBytes) {
    Clear();
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = path + ": " + std::to_string(size) + " bytes; a devices file of more than " +
                 std::to_string(kMaxDevicesFileBytes) + " bytes is not read";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // The parent folder serves as the base for relative image paths.
  std::string base = std::filesystem::path(path).parent_path().string();
  if (LoadText(ss.str(), base)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Prefixes the path to the "line N: ..." message from LoadText.
  lastError_ = path + ": " + lastError_;
  return false;
}

// Everything is built into locals; the registry stays as it was until the commit at the end.
bool Registry::LoadText(const std::string& text, const std::string& baseFolder) {
  std::vector<DeviceEntry> entries;
  std::vector<StandInAdapter> adapters;
  std::vector<std::shared_ptr<StandInDrive>> drives;
  std::vector<std::shared_ptr<StandInChanger>> changers;
  try {
    Parsed p = Parse(text);

    // Adapters: the configured ones, plus defaults for every number up to the
    // highest one a device uses, so that adapter numbers have no gaps.
    std::map<int, StandInAdapter> byNumber;
    for (const auto& a : p.adapters) byNumber[a.adapter.number] = a.adapter;
    // -1 when no adapter is configured, so no default adapter is added unless a route names one.
    int highest = byNumber.empty() ? -1 : byNumber.rbegin()->first;
    auto routes = [&](auto&& fn) {
      for (const auto& d : p.drives) fn(d.route, d.name, d.line);
      for (const auto& c : p.changers) fn(c.route, c.name, c.line);
    };
    // Every drive and changer needs a route; ASPI routes raise the highest adapter number.
    routes([&](const Route& r, const std::string& name, int line) {
      if (!r.set) Throw(line, "'" + name + "' has no route");
      if (!r.letter) highest = std::max(highest, r.aspi.adapter);
    });
    // Fills gaps with default adapters; e.g. only adapter 2 configured yields default adapters 0
    // and 1 as well.
    for (int n = 0; n <= highest; ++n)
      if (!byNumber.count(n)) {
        StandInAdapter a;
        a.number = n;
        byNumber[n] = a;
      }
    std::set<std::tuple<int, int, int>> used;
    routes([&](const Route& r, const std::string&, int) {
      if (r.letter) return;
      const StandInAdapter& a = byNumber[r.aspi.adapter];
      // A maxTargets of 0 stands for 8 targets.
      int targets = a.maxTargets ? a.maxTargets : 8;
      if (r.aspi.target >= targets)
        Throw(r.line, "target " + std::to_string(r.aspi.target) + " beyond the " + std::to_string(targets) +
                          " targets of adapter " + std::to_string(a.number));
      // Each adapter:target:lun may hold only one device.
      if (!used.insert({r.aspi.adapter, r.aspi.target, r.aspi.lun}).second)
        Throw(r.line, "ASPI address " + std::to_string(r.aspi.adapter) + ":" + std::to_string(r.aspi.target) +
                          ":" + std::to_string(r.aspi.lun) + " is used twice");
    });
    // The map iterates by number, so adapters come out in ascending order.
    for (const auto& [n, a] : byNumber) adapters.push_back(a);

    std::map<std::string, size_t> driveIndex;
    for (const auto& d : p.drives) {
      if (d.maxTransfer >= 0 && !d.route.letter)
        Throw(d.maxTransferLine, "max-transfer of a drive on the ASPI route comes from its adapter");
      // Letter-route drives default to 65536; ASPI drives take their adapter's limit.
      uint32_t maxTransfer = d.route.letter ? uint32_t(d.maxTransfer >= 0 ? d.maxTransfer : 65536)
                                            : byNumber[d.route.aspi.adapter].maxTransfer;
      // The image is loaded here, so a missing or bad image fails the whole load at its line.
      auto drive = std::make_shared<StandInDrive>(d.name, *d.personality,
                                                  LoadImage(d.image, baseFolder, d.imageLine), maxTransfer);
      drive->SetFaults(d.faults);
      if (d.trayOpen) drive->OpenTray();
      driveIndex[Lower(d.name)] = drives.size();
      drives.push_back(drive);
    }

    std::map<std::string, std::string> inChanger;
    for (auto& c : p.changers) {
      ChangerConfig cfg = c.config;
      cfg.modePage = !c.modePageNone;
      // The route is always ASPI here, since Parse refuses letter routes for changers and unset
      // routes threw above.
      cfg.maxTransfer = byNumber[c.route.aspi.adapter].maxTransfer;
      if (c.modePageNone && (c.drives.size() > 2 || cfg.slots > 100 || cfg.importExport > 0))
        Throw(c.modePageLine, "a changer without mode page 1Dh has at most 2 drives, 100 slots and no "
                              "import/export elements");
      for (const auto& name : c.drives) {
        auto it = driveIndex.find(Lower(name));
        if (it == driveIndex.end()) Throw(c.drivesLine, "no [drive " + name + "] section");
        // A drive may sit in only one changer; the message names the first.
        auto [other, fresh] = inChanger.emplace(Lower(name), c.name);
        if (!fresh) Throw(c.drivesLine, "drive '" + name + "' is already in changer '" + other->second + "'");
        const DriveSection& d = p.drives[it->second];
        ChangerBay bay;
        bay.drive = drives[it->second];
        // The bay's target and lun are meaningful only when the drive is on the changer's own
        // adapter.
        bay.addressValid = !d.route.letter && d.route.aspi.adapter == c.route.aspi.adapter;
        bay.target = d.route.aspi.target;
        bay.lun = d.route.aspi.lun;
        cfg.bays.push_back(bay);
      }
      auto changer = std::make_shared<StandInChanger>(cfg);
      for (const auto& [slot, image] : c.slotImages) {
        // Slot keys are checked only here, because slots may be given after them.
        if (slot > cfg.slots)
          Throw(image.second, "slot " + std::to_string(slot) + " beyond the " + std::to_string(cfg.slots) +
                                  " slots");
        changer->SetSlotDisc(slot, LoadImage(image.first, baseFolder, image.second));
      }
      changers.push_back(changer);
    }

    // The index i matches drives and changers, since both vectors were built in the order of
    // p.drives and p.changers.
    for (auto [isChanger, i] : p.order) {
      DeviceEntry e;
      const Route& r = isChanger ? p.changers[i].route : p.drives[i].route;
      e.name = isChanger ? p.changers[i].name : p.drives[i].name;
      e.letterRoute = r.letter;
      e.aspi = r.aspi;
      e.device = isChanger ? std::shared_ptr<kelscsi::ScsiDevice>(changers[i])
                           : std::shared_ptr<kelscsi::ScsiDevice>(drives[i]);
      entries.push_back(std::move(e));
    }
  } catch (const ConfigError& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    adapters_.clear();
    drives_.clear();
    changers_.clear();
    lastError_ = "line " + std::to_string(e.line) + ": " + e.message;
    loaded_ = true;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entries_ = std::move(entries);
  adapters_ = std::move(adapters);
  drives_ = std::move(drives);
  changers_ = std::move(changers);
  lastError_.clear();
  loaded_ = true;
  return true;
}

// loaded_ is left unchanged.
void Registry::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  adapters_.clear();
  drives_.clear();
  changers_.clear();
  lastError_.clear();
}

std::vector<DeviceEntry> Registry::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers iterate without holding the lock.
  return entries_;
}

std::vector<StandInAdapter> Registry::Adapters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return adapters_;
}

std::shared_ptr<StandInDrive> Registry::FindDrive(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& d : drives_)
    if (strcasecmp(d->DriveName().c_str(), name.c_str()) == 0) return d;
  return nullptr;
}

std::shared_ptr<StandInChanger> Registry::FindChanger(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& c : changers_)
    if (strcasecmp(c->ChangerName().c_str(), name.c_str()) == 0) return c;
  return nullptr;
}

std::string Registry::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

}  // namespace keldev
