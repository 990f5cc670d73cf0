// Drive letters and the NT SCSI pass-through over the device table: a
// "\\.\x:" handle owns its device; DeviceIoControl runs the request on it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/os/handle.h"
#include "platform/os/win32.h"
#include "platform/passthrough/ntddscsi.h"
#include "platform/scsi/device_table.h"
#include "platform/scsi/sg_device.h"

namespace {

class DeviceHandle : public kelos::KernelObject {
 public:
  DeviceHandle(std::shared_ptr<kelscsi::ScsiDevice> device, uint32_t maxTransfer)
      : device_(std::move(device)), maxTransfer_(maxTransfer) {}
  kelscsi::ScsiDevice& Device() { return *device_; }
  uint32_t MaxTransfer() const { return maxTransfer_; }

 private:
  std::shared_ptr<kelscsi::ScsiDevice> device_;
  uint32_t maxTransfer_;
};

// "\\.\x:" (either case, '\' or '/' as separators) gives the letter.
bool ParseDevicePath(const char* name, char* letter) {
  // The path must be exactly six characters, so "\\.\D:" passes while "\\.\D:\" or "\\.\D" are
  // rejected.
  if (!name || std::strlen(name) != 6) return false;
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (!sep(name[0]) || !sep(name[1]) || name[2] != '.' || !sep(name[3]) || name[5] != ':')
    return false;
  char c = name[4];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c < 'a' || c > 'z') return false;
  *letter = c;
  return true;
}

// "x:\" or "x:" gives the letter.
bool ParseRoot(const char* root, char* letter) {
  if (!root || !root[0] || root[1] != ':') return false;
  char c = root[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (c < 'a' || c > 'z') return false;
  *letter = c;
  return true;
}

// Checks in a fixed order before anything reaches the device: buffer sizes, the record's own
// fields, the sense window, then the transfer limit. Each failure is ERROR_INVALID_PARAMETER.
BOOL PassThrough(DeviceHandle& h, void* in, DWORD inSize, void* out, DWORD outSize,
                 LPDWORD returned) {
  if (!in || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT) || !out ||
      outSize < sizeof(SCSI_PASS_THROUGH_DIRECT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* req = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
  if (req->Length != sizeof(SCSI_PASS_THROUGH_DIRECT) || req->CdbLength == 0 ||
      req->CdbLength > 16 || (req->DataTransferLength && !req->DataBuffer) ||
      req->DataIn > SCSI_IOCTL_DATA_UNSPECIFIED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFFF0 plus length 32 gives
  // 0x100000010, which is larger than any DWORD size.
  if (req->SenseInfoLength &&
      uint64_t(req->SenseInfoOffset) + req->SenseInfoLength > std::max(inSize, outSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (req->DataTransferLength > h.MaxTransfer()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  kelscsi::ScsiCommand cmd;
  std::memcpy(cmd.cdb, req->Cdb, req->CdbLength);
  cmd.cdbLength = req->CdbLength;
  // A zero length or DATA_UNSPECIFIED always means no data phase. DATA_IN (1) means In. The only
  // value left after the earlier check is DATA_OUT (0), which means Out.
  cmd.direction = req->DataTransferLength == 0 || req->DataIn == SCSI_IOCTL_DATA_UNSPECIFIED
                      ? kelscsi::Direction::None
                  : req->DataIn == SCSI_IOCTL_DATA_IN ? kelscsi::Direction::In
                                                      : kelscsi::Direction::Out;
  cmd.data = req->DataBuffer;
  cmd.dataLength = req->DataTransferLength;
  // TimeOutValue is in seconds, and zero picks the 60-second default: 30 becomes 30000 ms, 0
  // becomes 60000 ms.
  cmd.timeoutMs = req->TimeOutValue ? req->TimeOutValue * 1000u : 60000u;
  h.Device().Execute(cmd, nullptr);
  // Only host-level failures make the call fail. A command that ends in a SCSI check condition
  // still returns TRUE, with its status and sense left for the caller.
  switch (cmd.host) {
    case kelscsi::HostResult::Ok:
      break;
    case kelscsi::HostResult::NoDevice:
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    case kelscsi::HostResult::TimedOut:
      SetLastError(ERROR_SEM_TIMEOUT);
      return FALSE;
    default:
      SetLastError(ERROR_IO_DEVICE);
      return FALSE;
  }
  // The request is both input and output buffer, as the engine passes it.
  auto* res = static_cast<SCSI_PASS_THROUGH_DIRECT*>(out);
  // When in and out are the same buffer, the fields are already in place. Otherwise the whole
  // record is copied first, so fields the device does not change echo the request.
  if (res != req) std::memcpy(res, req, sizeof *req);
  res->ScsiStatus = cmd.status;
  // The residue is clamped to the requested length so the count cannot wrap below zero: 2048
  // requested with a residue of 512 reports 1536.
  res->DataTransferLength = cmd.dataLength - std::min(cmd.residue, cmd.dataLength);
  if (req->SenseInfoLength) {
    // Copies the smaller of the room the caller asked for and what the device returned. The sense
    // lands SenseInfoOffset bytes from the start of out.
    uint8_t n = std::min<uint8_t>(req->SenseInfoLength, cmd.senseLength);
    res->SenseInfoLength = n;
    std::memcpy(static_cast<uint8_t*>(out) + req->SenseInfoOffset, cmd.sense, n);
  }
  // Reports the whole out size, not the number of bytes changed.
  if (returned) *returned = outSize;
  return TRUE;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD /*access*/, DWORD /*share*/, LPVOID /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*templ*/) {
  char letter;
  if (!ParseDevicePath(name, &letter) || disposition != OPEN_EXISTING) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  kelscsi::LetterDevice dev;
  if (!kelscsi::DeviceTable::Instance().Letter(letter, &dev)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<kelscsi::ScsiDevice> device = dev.standIn;
  if (!device) {
    // Each handle opens the node itself: read-write, else read-only.
    auto sg = std::make_shared<kelscsi::SgDevice>(dev.node, dev.maxTransfer);
    if (!sg->Open()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    device = sg;
  }
  // Success clears the last error explicitly.
  SetLastError(ERROR_SUCCESS);
  return new DeviceHandle(std::move(device), dev.maxTransfer);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                     DWORD outSize, LPDWORD returned, LPVOID /*overlapped*/) {
  // The handle must pass kelos::IsValid and also be a DeviceHandle. Any other kernel object gives
  // ERROR_INVALID_HANDLE.
  auto* h = kelos::IsValid(device) ? dynamic_cast<DeviceHandle*>(device) : nullptr;
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) return PassThrough(*h, in, inSize, out, outSize, returned);
  if (code == IOCTL_SCSI_GET_CAPABILITIES) {
    if (!out || outSize < sizeof(IO_SCSI_CAPABILITIES)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    IO_SCSI_CAPABILITIES caps{};
    caps.Length = sizeof caps;
    caps.MaximumTransferLength = h->MaxTransfer();
    // One page per 4096 bytes plus one for a start that is not page-aligned: a limit of 65536
    // gives 17.
    caps.MaximumPhysicalPages = h->MaxTransfer() / 4096 + 1;
    caps.AlignmentMask = 1;
    std::memcpy(out, &caps, sizeof caps);
    if (returned) *returned = sizeof caps;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// "C:\" (the fixed disc that holds "/") followed by the CD-ROM letters.
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer) {
  // Builds a list of strings, each with its own NUL, with C first. With letters d and e it is
  // "C:\", "D:\", "E:\", 12 characters in all, and the final terminator is written separately.
  std::string list = std::string("C:\\") + '\0';
  for (const auto& l : kelscsi::DeviceTable::Instance().Letters()) {
    list += static_cast<char>(l.letter - 'a' + 'A');
    list += ":\\";
    list += '\0';
  }
  DWORD needed = static_cast<DWORD>(list.size());  // without the final terminator
  // A missing or too-small buffer returns the size needed including the final terminator (13 in
  // that example). Success returns the length without it (12), so the caller can tell the two
  // cases apart by comparing with size.
  if (!buffer || size < needed + 1) return needed + 1;
  std::memcpy(buffer, list.data(), list.size());
  buffer[list.size()] = 0;
  return needed;
}

// C is always a fixed disc. Another letter counts as a CD-ROM only while the device table knows
// it. An unparsable root gives DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeA(LPCSTR root) {
  char letter;
  if (!ParseRoot(root, &letter)) return DRIVE_NO_ROOT_DIR;
  if (letter == 'c') return DRIVE_FIXED;
  kelscsi::LetterDevice dev;
  return kelscsi::DeviceTable::Instance().Letter(letter, &dev) ? DRIVE_CDROM : DRIVE_NO_ROOT_DIR;
}
