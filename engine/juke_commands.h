// The changer commands shared by detection and CJukeBox, sent through the
// ASPI layer to one changer's adapter, target and LUN (byte 1 of each
// command carries the LUN in bits 5 to 7).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/jukeinfo.h"
#include "platform/os/win32.h"

namespace kel_detail {

struct JukeAddress {
  int adapter, target, lun;
  HANDLE event;
};

// Limits of the waits: TEST UNIT READY is tried this often, this far
// apart; a posted command that has not ended by its limit is aborted and
// fails.
constexpr int kReadyTries = 40;
constexpr DWORD kReadyPauseMs = 100;
constexpr DWORD kMoveLimitMs = 120000;
constexpr DWORD kInitializeLimitMs = 600000;

int JukeCommand(const JukeAddress& a, BYTE flags, std::initializer_list<int> cdb, void* data, DWORD length);
// Starts the command posted and polls it, calling idle before each poll,
// until it ends or limitMs have passed. Returns nonzero on success.
int JukePosted(const JukeAddress& a, std::initializer_list<int> cdb, const std::function<void()>& idle,
               DWORD limitMs);
// TEST UNIT READY until it succeeds, at most kReadyTries times, idle between.
int JukeWaitReady(const JukeAddress& a, const std::function<void()>& idle);
// REQUEST SENSE with allocation 18; false when it failed.
bool JukeRequestSense(const JukeAddress& a, uint8_t sense[18]);

// READ ELEMENT STATUS (B8h) of n elements of a type code from a device
// address, with a 24-bit allocation. The report is zero-filled beyond what
// came back.
int ReadElementStatus(const JukeAddress& a, int typeCode, uint16_t address, uint16_t n, uint32_t allocation,
                      std::vector<uint8_t>& report);

struct ElementDescriptor {
  uint16_t address;
  uint8_t flags;        // byte 2: bit 0 full
  uint8_t busFlags;     // byte 6: 80h not on bus, 20h ID valid, 10h LU valid, LUN
  uint8_t target;       // byte 7
  bool sourceValid;     // byte 9 bit 7
  uint16_t source;      // bytes 10-11
};

// The descriptors of a report that answers a request for n elements of a
// type code (0: any), read only within the report's own byte counts and the
// allocation; false (nothing taken) when the count differs, a page has
// another type, a descriptor length is below 12 or a descriptor is not
// whole.
bool ParseElementReport(const std::vector<uint8_t>& report, int n, int typeCode,
                        std::vector<ElementDescriptor>& out);

}  // namespace kel_detail
