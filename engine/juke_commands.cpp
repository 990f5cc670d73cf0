/*
 * Sends SCSI commands to a changer at a JukeAddress and reads its element status. Every command
 * block goes through Fill. JukeCommand runs a block at once, while JukePosted polls a block
 * without data, calling idle and keeping to a time limit. ReadElementStatus fetches the raw
 * report, which ParseElementReport then splits into ElementDescriptor records.
 */
#include "engine/juke_commands.h"
#include "engine/bigendian.h"

#include <algorithm>
#include <cstring>

#include "engine/aspi.h"

namespace kel_detail {

namespace {

BYTE Lun5(int lun) { return static_cast<BYTE>((lun & 7) << 5); }

void Fill(const JukeAddress& a, std::initializer_list<int> cdb, BYTE bytes[16], BYTE* length) {
  std::memset(bytes, 0, 16);
  BYTE n = 0;
  for (int b : cdb) bytes[n++] = static_cast<BYTE>(b);
  // Bits 5..7 of byte 1 carry the LUN; a one-byte block has no byte 1 to mark.
  if (n > 1) bytes[1] = static_cast<BYTE>((bytes[1] & 0x1F) | Lun5(a.lun));
  *length = n;
}

using kelbytes::Be16;
using kelbytes::Be24;

}  // namespace

int JukeCommand(const JukeAddress& a, BYTE flags, std::initializer_list<int> cdb, void* data, DWORD length) {
  BYTE bytes[16];
  BYTE n = 0;
  Fill(a, cdb, bytes, &n);
  return ExecSCSICommand(a.adapter, a.target, a.lun, flags, bytes, n, data, length, a.event);
}

int JukePosted(const JukeAddress& a, std::initializer_list<int> cdb, const std::function<void()>& idle,
               DWORD limitMs) {
  if (!g_bASPILoaded || IsPassThroughAdapter(a.adapter)) return 0;
  BYTE bytes[16];
  BYTE n = 0;
  Fill(a, cdb, bytes, &n);
  SRB_ExecSCSICmd srb;
  FillExecSRB(a.adapter, a.target, a.lun, kDirNone, bytes, n, nullptr, 0, &srb, a.event);
  SendSRB(&srb, a.event);
  const DWORD begin = GetTickCount();
  BYTE status;
  for (;;) {
    if (idle) idle();
    status = PollSRB(&srb, a.event, 0);  // waits up to 100 ms
    if (status != SS_PENDING) break;
    // The unsigned subtraction keeps the interval right when the tick count wraps.
    if (GetTickCount() - begin >= limitMs) {
      AbortSRB(&srb);
      // The SRB lives here: the layer ends every request it accepted.
      while (PollSRB(&srb, a.event, 0) == SS_PENDING) {
      }
      return 0;
    }
  }
  return status == SS_COMP ? 1 : 0;
}

int JukeWaitReady(const JukeAddress& a, const std::function<void()>& idle) {
  for (int i = 0; i < kReadyTries; ++i) {
    if (JukeCommand(a, kDirNone, {0x00, 0, 0, 0, 0, 0}, nullptr, 0)) return 1;
    if (idle) idle();
    // There is no pause after the last try, so a failure returns at once.
    if (i + 1 < kReadyTries) Sleep(kReadyPauseMs);
  }
  return 0;
}

bool JukeRequestSense(const JukeAddress& a, uint8_t sense[18]) {
  std::memset(sense, 0, 18);
  return JukeCommand(a, kDirIn, {0x03, 0, 0, 0, 18, 0}, sense, 18) != 0;
}

int ReadElementStatus(const JukeAddress& a, int typeCode, uint16_t address, uint16_t n, uint32_t allocation,
                      std::vector<uint8_t>& report) {
  // The allocation length field has three bytes, so larger values keep only their low 24 bits, and
  // the buffer gets that size.
  allocation &= 0xFFFFFF;
  report.assign(allocation, 0);
  return JukeCommand(a, kDirIn,
                     {0xB8, typeCode & 0x0F, address >> 8, address & 0xFF, n >> 8, n & 0xFF, 0,
                      int(allocation >> 16) & 0xFF, int(allocation >> 8) & 0xFF, int(allocation) & 0xFF, 0, 0},
                     report.data(), allocation);
}

bool ParseElementReport(const std::vector<uint8_t>& report, int n, int typeCode,
                        std::vector<ElementDescriptor>& out) {
  out.clear();
  const uint8_t* r = report.data();
  // The report must name exactly n elements at bytes 2..3; bytes 5..7 give the bytes after the
  // 8-byte header, capped at the buffer.
  if (report.size() < 8 || int(Be16(r + 2)) != n) return false;
  const size_t end = std::min(report.size(), size_t(8) + Be24(r + 5));
  size_t pos = 8;
  while (int(out.size()) < n) {
    if (pos + 8 > end) return false;
    const uint8_t* page = r + pos;
    const size_t length = Be16(page + 2);
    // A page's descriptor length lies at bytes 2..3; a page of another type, when one was asked
    // for, or descriptors under 12 bytes fail.
    if ((typeCode != 0 && page[0] != typeCode) || length < 12) return false;
    const size_t pageEnd = std::min(end, pos + 8 + Be24(page + 5));
    size_t d = pos + 8;
    // Only whole descriptors are taken: a page of 40 bytes with 16-byte descriptors yields 2,
    // leaving 8 bytes over.
    for (; int(out.size()) < n && d + length <= pageEnd; d += length) {
      const uint8_t* x = r + d;
      ElementDescriptor e;
      e.address = uint16_t(Be16(x));
      e.flags = x[2];
      e.busFlags = x[6];
      e.target = x[7];
      e.sourceValid = (x[9] & 0x80) != 0;
      e.source = uint16_t(Be16(x + 10));
      out.push_back(e);
    }
    if (int(out.size()) < n && pageEnd <= d) {
      if (pageEnd >= end) return false;
    }
    // A page with no bytes after its header would leave pos unchanged, so it ends the parse
    // instead of looping.
    if (pageEnd <= pos + 8 && int(out.size()) < n) return false;
    pos = pageEnd;
  }
  return true;
}

}  // namespace kel_detail
