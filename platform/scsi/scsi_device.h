// One SCSI target as both transport routes see it: a physical device reached
// with SG_IO, or a stand-in device answering in-process. The routes (the ASPI
// layer and the drive-letter pass-through) fill a ScsiCommand and call
// Execute; the device fills status, sense data and the residue.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace kelscsi {

enum class Direction : uint8_t { None, In, Out };

// How the command ended at the transport level, below SCSI status.
enum class HostResult : uint8_t {
  Ok,        // the device answered; see status
  NoDevice,  // the device is gone (unplugged, removed from its changer bay)
  TimedOut,  // no answer within timeoutMs
  Aborted,   // aborted by the caller through the abort flag
  Error,     // any other transport failure
};

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kStatusBusy = 0x08;

struct ScsiCommand {
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  Direction direction = Direction::None;
  void* data = nullptr;
  uint32_t dataLength = 0;
  uint32_t timeoutMs = 180000;
  // Results.
  HostResult host = HostResult::Ok;
  uint8_t status = kStatusGood;
  uint8_t sense[32] = {};
  uint8_t senseLength = 0;  // valid bytes of sense
  uint32_t residue = 0;     // bytes of dataLength not transferred

  bool Succeeded() const { return host == HostResult::Ok && status == kStatusGood; }
};

class ScsiDevice {
 public:
  virtual ~ScsiDevice() = default;
  // Runs one command to its end. A device may block for as long as the
  // command takes; it gives up when *abort becomes true (when abort is not
  // null) or when timeoutMs has passed, and says so in cmd.host.
  virtual void Execute(ScsiCommand& cmd, const std::atomic<bool>* abort) = 0;
  // The largest transfer the device's adapter accepts, in bytes.
  virtual uint32_t MaxTransferLength() const = 0;
  // A short name for messages: "/dev/sg1" or "standin:plextor".
  virtual std::string Name() const = 0;
  // True for stand-in devices.
  virtual bool StandIn() const { return false; }
};

// The time-outs that physical commands go to the kernel with: no command
// outlasts the bound its caller waits for (an audio read its pending-read
// limit, every other command the synchronous limit), since a command that
// a device holds cannot be aborted from user space.
constexpr uint32_t kAudioReadTimeoutMs = 12000;
constexpr uint32_t kCommandTimeoutMs = 180000;
// True for the audio read commands: READ(10), READ CD and the vendor reads
// D4h, D5h and D8h.
bool IsAudioRead(const uint8_t* cdb);
// True when an audio read ended without all of its data: with GOOD status,
// or with a RECOVERED ERROR that would pass for good data, and fewer bytes
// moved than asked for. Such a read failed (its buffer's end holds old
// bytes); a short answer to any other command is the device's to give.
// sense: the fixed-format sense data when status is CHECK CONDITION.
bool IsShortAudioRead(const uint8_t* cdb, uint8_t status, const uint8_t* sense, uint32_t asked,
                      uint32_t moved);
// The time-out of a command by its operation code.
uint32_t KernelTimeoutMs(const uint8_t* cdb);
// For tests: other time-outs for both kinds (0 restores the defaults).
void SetKernelTimeoutsForTests(uint32_t audioReadMs, uint32_t commandMs);

// Fills fixed-format sense data (18 bytes) and sets CHECK CONDITION.
inline void SetSense(ScsiCommand& cmd, uint8_t key, uint8_t asc, uint8_t ascq,
                     uint32_t info = 0, bool infoValid = false) {
  for (auto& b : cmd.sense) b = 0;
  cmd.sense[0] = 0x70 | (infoValid ? 0x80 : 0x00);
  cmd.sense[2] = key & 0x0F;
  cmd.sense[3] = uint8_t(info >> 24);
  cmd.sense[4] = uint8_t(info >> 16);
  cmd.sense[5] = uint8_t(info >> 8);
  cmd.sense[6] = uint8_t(info);
  cmd.sense[7] = 10;  // additional sense length
  cmd.sense[12] = asc;
  cmd.sense[13] = ascq;
  cmd.senseLength = 18;
  cmd.status = kStatusCheckCondition;
}

// Sense keys.
constexpr uint8_t kNoSense = 0x0, kRecoveredError = 0x1, kNotReady = 0x2, kMediumError = 0x3,
                  kHardwareError = 0x4, kIllegalRequest = 0x5, kUnitAttention = 0x6, kAbortedCommand = 0xB;

}  // namespace kelscsi
