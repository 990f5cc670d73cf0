// The stand-in devices of this process, as configured by a small file: the
// path in KEL_DEVICES, else "devices.ini" in the user's config folder
// ($XDG_CONFIG_HOME/Tovel, default ~/.config/Tovel). Both transport routes
// take their stand-ins from here; each device is reached by exactly one route.
//
// The file is ini style: "[kind name]" starts a section, "key = value" sets a
// value, lines starting with '#' or ';' and empty lines are ignored; section
// kinds and keys are compared without regard to case. Numbers are decimal,
// or hexadecimal after "0x"; one of any length outside its key's range is an
// error of its line. The file is at most 1 MiB.
//
//   [adapter 0]                  a stand-in host adapter of the ASPI route
//   identifier = KELSTANDIN      up to 16 characters
//   targets = 8                  maximum targets it reports (0 allowed; 8 are usable then)
//   max-transfer = 65536         bytes
//
//   [drive NAME]
//   route = aspi 0:1:0 | letter  adapter:target:lun, or the next drive letter
//   personality = plextor        a name of devices/personality.h (default mmc)
//   image = disc.cue | none      relative to the file's folder (default none)
//   tray = closed | open
//   max-transfer = 65536         letter route only; the ASPI route takes the adapter's
//   jitter = 0                   stereo samples a read after a jump may be off
//   exact-after-seek = 0|1       the first read after a seek, play or new disc is exact
//   drift = 0                    stereo samples each read after a short jump (up to 1000
//                                sectors) lands later than the one before (negative:
//                                earlier), building up over a copy; a long seek keeps it
//   seed = 1                     of jitter, sector jumps and damage
//   read-errors = 1000,2000-2010 sectors that fail with MEDIUM ERROR
//   read-error-tries = 0         > 0: each of them fails only its first that many reads
//   c2-errors = 3000-3002        sectors with damaged samples and C2 bits
//   c2-error-tries = 0           > 0: each of them is damaged only in its first that many reads
//                                from the disc (other samples each time), then reads clean
//   slow = 4                     reads take as long as at that x-speed (0 off)
//   timeout-at = 5000            a read touching that sector hangs (-1 off)
//   timeout-ignores-abort = 0|1  the hung read ends only at its time-out, as a physical drive's
//   refuse-raw = 0|1             vendor commands and MODE SELECT refused as without CAP_SYS_RAWIO
//   bcd-toc = 0|1                full table of contents in BCD
//   bad-cdtext-crc = 0           1-based CD-Text pack returned with a wrong CRC (0 off)
//   cache-sectors = 0            the read cache: the drive answers a read of audio sectors
//                                among the last that many it delivered from the cache (the
//                                same bytes, C2 bits clear); a read elsewhere empties it (0 off)
//   cache-segments = 1           the cache holds that many runs of sectors, each of up to
//                                cache-sectors: a read from the disc goes on in the segment it
//                                overlaps or adjoins, any other starts a segment afresh (an
//                                empty one, else the one started longest ago)
//   cache-lru = 0|1              ... else the one used (read or answered from) least recently
//   jitter-every-read = 0|1      the jitter changes also on a read that continues the last one
//   sector-jump = 0              a read after a jump starts up to that many whole sectors off
//                                (on top of the jitter), with the data of those sectors
//   noisy-errors = 4000-4002     sectors with damaged samples and no C2 bits, new damage
//                                on every read
//   short-read-every = 0         every n-th audio read that goes well transfers one sector
//                                less, status GOOD (0 off)
//   recovered-errors = 4500      a read touching them delivers all its data and ends with
//                                RECOVERED ERROR 17/01, information field the sector
//   repeat-last-at = 4600        an audio read that ends at one of these sectors delivers in
//                                it the audio of the last sector the read before it delivered
//                                (status GOOD, C2 bits clear)
//   repeat-last-tries = 0        > 0: each of them does so only on its first that many reads
//   short-silent-at = 4700       an audio read that ends at one of these sectors transfers one
//                                sector less, status GOOD and no residue (the caller's last
//                                sector keeps its bytes)
//   short-silent-tries = 0       > 0: each of them does so only on its first that many reads
//   landing-change-at = -1       from the first read of that sector on (-1 off), every read
//   landing-change-by = 0        after a jump, also the first after a seek, lands that many
//                                stereo samples further (negative: earlier) than before
//   drift-change-at = -1         from the first read of that sector on (-1 off), the drift
//   drift-change-to = 0          builds up by this many stereo samples a short jump in place
//                                of drift's (what it built up so far stays)
//
//   [changer NAME]
//   route = aspi 1:0:0           changers are reached only by ASPI address
//   vendor = XSTORE              INQUIRY vendor (product, revision likewise)
//   slots = 10
//   import-export = 0
//   drives = d1,d2               [drive] sections in its bays, in bay order; a drive
//                                on the changer's adapter is named by target and LUN
//   slot1 = a.cue                the disc in slot 1 (relative like image)
//   mode-page = none | 1Dh       without the element address page the changer has
//                                the layout callers assume then (at most 2 drives,
//                                100 slots, no import/export elements)
//   not-ready = 0 | N | always   commands answer NOT READY: the first N, or all
//   slow-move = 0                MOVE MEDIUM takes that many milliseconds
//   malformed = none | block-descriptor | short-report | descriptor-length-0
//
// Errors name the line: unknown section kind, key or personality, bad number,
// list or address, duplicate names or ASPI addresses, a drive in two
// changers, an unknown drive, a missing or unreadable image.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scsi/scsi_device.h"

namespace keldev {

class StandInDrive;
class StandInChanger;

struct AspiAddress {
  int adapter = 0;  // stand-in adapter number, counted from 0 after the physical adapters
  int target = 0;
  int lun = 0;
};

// One stand-in host adapter of the ASPI route.
struct StandInAdapter {
  int number = 0;
  std::string identifier = "KELSTANDIN";  // up to 16 characters
  int maxTargets = 8;
  uint32_t maxTransfer = 65536;
};

struct DeviceEntry {
  std::string name;           // section name in the file
  bool letterRoute = false;   // true: reached as a drive letter; false: by ASPI address
  AspiAddress aspi;           // when !letterRoute
  std::shared_ptr<kelscsi::ScsiDevice> device;
};

class Registry {
 public:
  // The process-wide registry; loads the configured file on first use (a
  // missing file gives no devices; a bad one gives none and sets LastError).
  static Registry& Instance();

  // Replaces all devices by those of the file; false with a message naming
  // the line on a malformed file (and then no devices).
  bool Load(const std::string& path);
  // Replaces all devices by those of the given text (relative image paths are
  // taken from baseFolder).
  bool LoadText(const std::string& text, const std::string& baseFolder);
  void Clear();

  std::vector<DeviceEntry> Entries() const;
  std::vector<StandInAdapter> Adapters() const;  // sorted by number
  std::shared_ptr<StandInDrive> FindDrive(const std::string& name) const;
  std::shared_ptr<StandInChanger> FindChanger(const std::string& name) const;
  std::string LastError() const;

  // The file Instance() reads: $KEL_DEVICES, else
  // $XDG_CONFIG_HOME/Tovel/devices.ini (default ~/.config/Tovel/devices.ini).
  static std::string ConfiguredPath();

 private:
  mutable std::mutex mutex_;
  std::vector<DeviceEntry> entries_;
  std::vector<StandInAdapter> adapters_;
  std::vector<std::shared_ptr<StandInDrive>> drives_;
  std::vector<std::shared_ptr<StandInChanger>> changers_;
  std::string lastError_;
  bool loaded_ = false;
  friend struct RegistryAccess;
};

}  // namespace keldev
