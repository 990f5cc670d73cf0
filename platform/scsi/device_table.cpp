#include "platform/scsi/device_table.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <tuple>

#include "platform/scsi/sg_device.h"

namespace kelscsi {

namespace {

// SetHidePhysical sets this to 0 or 1; while it stays -1, PhysicalHidden reads the environment on
// every scan.
std::atomic<int> g_hidePhysical{-1};  // -1: as $KEL_HIDE_PHYSICAL says

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Any non-empty value other than "0" hides, so "1", "yes" and "00" all hide.
bool PhysicalHidden() {
  int forced = g_hidePhysical.load();
  if (forced >= 0) return forced != 0;
  const char* v = std::getenv("KEL_HIDE_PHYSICAL");
  return v && *v && std::string(v) != "0";
}

// Returns the entries that start with prefix, sorted by name; an empty prefix takes all, and a
// folder that cannot be opened gives an empty list.
std::vector<std::string> ListDir(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, prefix.size(), prefix) == 0 && n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Returns the last component of a link's target, e.g. a target "../../../2:0:1:0" gives "2:0:1:0";
// it is empty when the path cannot be read as a link.
std::string LinkBase(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string target(buf, static_cast<size_t>(n));
  size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// "h:c:t:l" of a SCSI device folder named so, written as the ASPI side
// writes it (plain decimals); empty when the name is not of that form.
std::string CanonicalHctl(const std::string& deviceDir) {
  size_t slash = deviceDir.rfind('/');
  std::string base = slash == std::string::npos ? deviceDir : deviceDir.substr(slash + 1);
  int h, c, t, l;
  char tail;
  // The trailing %c makes a name with anything after the fourth number give 5 and fail; printing
  // back through to_string drops leading zeros, so "02:0:1:0" becomes "2:0:1:0".
  if (std::sscanf(base.c_str(), "%d:%d:%d:%d%c", &h, &c, &t, &l, &tail) != 4) return "";
  return std::to_string(h) + ":" + std::to_string(c) + ":" + std::to_string(t) + ":" +
         std::to_string(l);
}

// Maximum transfer of the block device below a SCSI device folder, in bytes.
uint32_t BlockMaxTransfer(const std::string& deviceDir) {
  // The first block device with a positive limit decides. The sysfs value is in kilobytes and is
  // capped at 1048576 so the byte count fits 32 bits; e.g. 512 gives 524288. With no such device
  // the result is 65536.
  for (const auto& blk : ListDir(deviceDir + "/block", "")) {
    std::string kb = ReadFirstLine(deviceDir + "/block/" + blk + "/queue/max_hw_sectors_kb");
    if (kb.empty()) kb = ReadFirstLine(deviceDir + "/block/" + blk + "/queue/max_sectors_kb");
    long v = std::atol(kb.c_str());
    if (v > 0) return static_cast<uint32_t>(std::min<long>(v, 1 << 20) * 1024);
  }
  return 65536;
}

}  // namespace

DeviceTable& DeviceTable::Instance() {
  static DeviceTable table;
  return table;
}

void DeviceTable::SetHidePhysical(bool hide) { g_hidePhysical = hide ? 1 : 0; }

// Clearing scanned_ under the lock makes the next lookup rescan with the new source.
void DeviceTable::SetStandInSource(std::function<StandInDevices()> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  standIns_ = std::move(source);
  scanned_ = false;
}

int CountDevices() {
  DeviceTable& table = DeviceTable::Instance();
  return static_cast<int>(table.AspiDevices().size() + table.Letters().size());
}

// The flag is read under the lock but the scan runs outside it, so two threads may both scan; each
// publishes complete lists, and the later one stands.
void DeviceTable::EnsureScanned() {
  bool scanned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scanned = scanned_;
  }
  if (!scanned) Rescan();
}

void DeviceTable::Rescan() {
  // Everything is built in locals without the lock and swapped in at the end, so a lookup sees
  // either the old lists or the new ones.
  std::vector<AdapterInfo> adapters;
  std::vector<AspiDevice> aspi;
  std::vector<LetterDevice> letters;
  const std::string sys = EnvOr("KEL_SYSFS_ROOT", "/sys");
  const std::string dev = EnvOr("KEL_DEV_ROOT", "/dev");

  if (!PhysicalHidden()) {
    struct Found {
      int h, c, t, l;
      std::string node, deviceDir;
    };
    std::vector<Found> found;
    const std::string sgClass = sys + "/class/scsi_generic";
    for (const auto& sg : ListDir(sgClass, "sg")) {
      std::string hctl = LinkBase(sgClass + "/" + sg + "/device");
      Found f;
      // An sg node whose device link does not end in four numbers is skipped.
      if (std::sscanf(hctl.c_str(), "%d:%d:%d:%d", &f.h, &f.c, &f.t, &f.l) != 4) continue;
      f.node = dev + "/" + sg;
      f.deviceDir = sgClass + "/" + sg + "/device";
      found.push_back(f);
    }
    // This sort fixes the adapter numbers: each new (host, channel) pair gets the next index, e.g.
    // 0:0, 2:0 and 2:1 give adapters 0, 1 and 2.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return std::tie(a.h, a.c, a.t, a.l) < std::tie(b.h, b.c, b.t, b.l);
    });
    std::map<std::pair<int, int>, int> adapterOf;
    for (const auto& f : found) {
      auto key = std::make_pair(f.h, f.c);
      auto it = adapterOf.find(key);
      if (it == adapterOf.end()) {
        it = adapterOf.emplace(key, static_cast<int>(adapters.size())).first;
        AdapterInfo info;
        info.identifier =
            ReadFirstLine(sys + "/class/scsi_host/host" + std::to_string(f.h) + "/proc_name");
        if (info.identifier.empty()) info.identifier = "scsi" + std::to_string(f.h);
        info.identifier.resize(std::min<size_t>(info.identifier.size(), 16));
        info.maxTransfer = 0;
        adapters.push_back(info);
      }
      AdapterInfo& info = adapters[it->second];
      // maxTargets is one more than the highest target seen, e.g. targets 0 and 5 give 6.
      info.maxTargets = std::max(info.maxTargets, f.t + 1);
      uint32_t max = BlockMaxTransfer(f.deviceDir);
      // Zero means no device yet; after that the adapter keeps the smallest limit among its
      // devices, while each device keeps its own.
      info.maxTransfer = info.maxTransfer ? std::min(info.maxTransfer, max) : max;
      // The decimal physicalId built here has the same form that CanonicalHctl gives letters,
      // which SameDevice relies on.
      aspi.push_back({it->second, f.t, f.l, std::make_shared<SgDevice>(f.node, max),
                      std::to_string(f.h) + ":" + std::to_string(f.c) + ":" +
                          std::to_string(f.t) + ":" + std::to_string(f.l)});
    }
    for (auto& a : adapters)
      if (!a.maxTransfer) a.maxTransfer = 65536;

    std::vector<std::pair<std::string, std::string>> srs;  // sysfs path, name
    const std::string blockClass = sys + "/class/block";
    for (const auto& sr : ListDir(blockClass, "sr"))
      srs.emplace_back(RealPath(blockClass + "/" + sr), sr);
    // The letter order follows the resolved sysfs paths, not the sr names: the first path gets
    // 'd', the next 'e'.
    std::sort(srs.begin(), srs.end());
    for (const auto& [path, name] : srs) {
      if (letters.size() >= 23) break;  // 'd' .. 'z'
      LetterDevice l;
      l.letter = static_cast<char>('d' + letters.size());
      l.node = dev + "/" + name;
      l.maxTransfer = BlockMaxTransfer(path + "/device");
      // This is empty when the device folder name is not h:c:t:l, and then the letter matches no
      // ASPI device.
      l.physicalId = CanonicalHctl(RealPath(path + "/device"));
      letters.push_back(l);
    }
  }

  const int physicalAdapters = static_cast<int>(adapters.size());
  std::function<StandInDevices()> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = standIns_;
  }
  const StandInDevices standIns = source ? source() : StandInDevices{};
  for (const auto& a : standIns.adapters) {
    size_t index = static_cast<size_t>(physicalAdapters + a.number);
    if (adapters.size() <= index) adapters.resize(index + 1, AdapterInfo{"KELSTANDIN", 8, 65536, true});
    adapters[index] = a.info;
    adapters[index].identifier = adapters[index].identifier.substr(0, 16);
    adapters[index].standIn = true;
  }
  for (const auto& e : standIns.devices) {
    if (e.letterRoute) {
      if (letters.size() >= 23) continue;
      LetterDevice l;
      l.letter = static_cast<char>('d' + letters.size());
      l.standIn = e.device;
      l.maxTransfer = e.device->MaxTransferLength();
      letters.push_back(l);
    } else {
      int adapter = physicalAdapters + e.adapter;
      if (static_cast<int>(adapters.size()) <= adapter)
        adapters.resize(static_cast<size_t>(adapter) + 1, AdapterInfo{"KELSTANDIN", 8, 65536, true});
      aspi.push_back({adapter, e.target, e.lun, e.device, std::string()});
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  adapters_ = std::move(adapters);
  aspi_ = std::move(aspi);
  letters_ = std::move(letters);
  scanned_ = true;
}

int DeviceTable::AdapterCount() {
  EnsureScanned();
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(adapters_.size());
}

bool DeviceTable::Adapter(int adapter, AdapterInfo* out) {
  EnsureScanned();
  std::lock_guard<std::mutex> lock(mutex_);
  // For an index out of range this returns false and leaves *out unchanged.
  if (adapter < 0 || adapter >= static_cast<int>(adapters_.size())) return false;
  *out = adapters_[static_cast<size_t>(adapter)];
  return true;
}

std::shared_ptr<ScsiDevice> DeviceTable::Find(int adapter, int target, int lun) {
  EnsureScanned();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& d : aspi_)
    if (d.adapter == adapter && d.target == target && d.lun == lun) return d.device;
  return nullptr;
}

std::vector<AspiDevice> DeviceTable::AspiDevices() {
  EnsureScanned();
  std::lock_guard<std::mutex> lock(mutex_);
  // This returns a copy, so a later rescan does not change what the caller holds.
  return aspi_;
}

std::vector<LetterDevice> DeviceTable::Letters() {
  EnsureScanned();
  std::lock_guard<std::mutex> lock(mutex_);
  return letters_;
}

bool DeviceTable::Letter(char letter, LetterDevice* out) {
  EnsureScanned();
  // Upper-case letters are folded to lower case, the case the table stores.
  char lower = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : letters_)
    if (l.letter == lower) {
      *out = l;
      return true;
    }
  return false;
}

bool DeviceTable::SameDevice(int adapter, int target, int lun, char letter) {
  EnsureScanned();
  char lower = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
  std::lock_guard<std::mutex> lock(mutex_);
  const LetterDevice* l = nullptr;
  for (const auto& candidate : letters_)
    if (candidate.letter == lower) l = &candidate;
  if (!l || l->physicalId.empty()) return false;
  for (const auto& d : aspi_)
    if (d.adapter == adapter && d.target == target && d.lun == lun)
      return !d.physicalId.empty() && d.physicalId == l->physicalId;
  return false;
}

}  // namespace kelscsi
