/*
 * Picks the kernel time-out for a command from its opcode, with audio reads getting their own
 * value. It also tells which audio reads came back short but still counted as good. Both time-outs
 * are atomics, so tests can change them while commands run.
 */
#include <atomic>

#include "platform/scsi/scsi_device.h"

namespace kelscsi {

namespace {
std::atomic<uint32_t> g_audioReadMs{kAudioReadTimeoutMs};
std::atomic<uint32_t> g_commandMs{kCommandTimeoutMs};
}  // namespace

bool IsAudioRead(const uint8_t* cdb) {
  switch (cdb[0]) {
    case 0x28:
    case 0xBE:
    case 0xD4:
    case 0xD5:
    case 0xD8:
      return true;
    default:
      return false;
  }
}

bool IsShortAudioRead(const uint8_t* cdb, uint8_t status, const uint8_t* sense, uint32_t asked,
                      uint32_t moved) {
  // For example, asked 2352 and moved 2352 gives false at once, whatever the status.
  if (moved >= asked || !IsAudioRead(cdb)) return false;
  return status == kStatusGood ||
         (status == kStatusCheckCondition && sense && (sense[2] & 0x0F) == kRecoveredError);
}

uint32_t KernelTimeoutMs(const uint8_t* cdb) { return IsAudioRead(cdb) ? g_audioReadMs.load() : g_commandMs.load(); }

void SetKernelTimeoutsForTests(uint32_t audioReadMs, uint32_t commandMs) {
  // Zero for either value restores its default.
  g_audioReadMs.store(audioReadMs ? audioReadMs : kAudioReadTimeoutMs);
  g_commandMs.store(commandMs ? commandMs : kCommandTimeoutMs);
}

}  // namespace kelscsi
