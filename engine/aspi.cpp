/*
 * Carries SCSI commands over one of two routes: the ASPI layer that LoadASPI finds, or, on NT for
 * adapter numbers at or above the ASPI adapter count, the drive-letter pass-through ioctl.
 * LoadASPI must run first: it sets g_bNT, g_nHostAdapters, g_bASPILoaded and the two entry points
 * that SendCommand uses, and FreeASPI clears them. ExecSCSICommand is the synchronous path that
 * Run and the CDB builders use for inquiry and mode commands. FillExecSRB, SendSRB, PollSRB and
 * AbortSRB start, poll and cancel a request; on the pass-through route SendSRB finishes it before
 * returning and stores its status and sense data in the SRB.
 */
#include "engine/aspi.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/os/handle.h"

// Set by LoadASPI; together with g_nHostAdapters it decides the route in IsPassThroughAdapter.
int g_bNT = 0;
int g_nHostAdapters = 0;
int g_bASPILoaded = 0;

namespace {

HMODULE g_hASPI = nullptr;
PFNGETASPI32SUPPORTINFO g_pfnGetASPI32SupportInfo = nullptr;
PFNSENDASPI32COMMAND g_pfnSendASPI32Command = nullptr;
// How long ExecSCSICommand waits on a pending ASPI request before it aborts it; only
// SetAspiTimeoutForTests changes it.
DWORD g_dwAspiTimeoutMs = kAspiTimeoutMs;
// Read by SendSRB on every pass-through read to set the driver's time-out; the setter turns 0 back
// into the default.
std::atomic<DWORD> g_dwReadTimeoutMs{kReadTimeoutMs};

// The "SeTcbPrivilege" bookkeeping of the NT family. There is no such
// privilege here: the record is kept and restored as the design has it, but
// no call is made to the system.
struct TTokenPrivilege {
  DWORD PrivilegeCount;
  DWORD LuidLow;
  LONG LuidHigh;
  DWORD Attributes;
};
constexpr DWORD kPrivilegeEnabled = 0x00000002;
bool g_bTokenOpened = false;
TTokenPrivilege g_TokenPrivilege = {1, 0, 0, 0};
DWORD g_dwOldPrivilegeAttributes = 0;

DWORD SendCommand(void* srb) {
  // Without loaded entry points every ASPI request reports SS_NO_ADAPTERS instead of being sent.
  return g_pfnSendASPI32Command ? g_pfnSendASPI32Command(srb) : SS_NO_ADAPTERS;
}

// Puts the low three LUN bits into bits 5..7 of CDB byte 1, e.g. lun 1 gives 0x20 and lun 9 also
// gives 0x20.
BYTE Lun5(int lun) { return static_cast<BYTE>((lun & 7) << 5); }

// dst must hold n + 1 bytes: the fixed-width field is copied unchanged, trailing spaces included,
// and then terminated.
void CopyField(char* dst, const BYTE* src, size_t n) {
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Fills a pass-through request from an execute SRB's fields.
void FillPassThrough(const SRB_ExecSCSICmd& srb, SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER& req) {
  std::memset(&req, 0, sizeof req);
  req.spt.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  req.spt.PathId = 0;
  req.spt.TargetId = 1;
  req.spt.Lun = 0;
  req.spt.CdbLength = srb.SRB_CDBLen;
  req.spt.SenseInfoLength = sizeof req.ucSenseBuf;
  // Only the two direction bits count; both set or neither set gives the unspecified direction.
  BYTE dir = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  req.spt.DataIn = dir == SRB_DIR_IN    ? SCSI_IOCTL_DATA_IN
                   : dir == SRB_DIR_OUT ? SCSI_IOCTL_DATA_OUT
                                        : SCSI_IOCTL_DATA_UNSPECIFIED;
  req.spt.DataTransferLength = srb.SRB_BufLen;
  req.spt.TimeOutValue = kPassThroughTimeoutSeconds;
  req.spt.DataBuffer = srb.SRB_BufPointer;
  // The sense bytes come back in the same buffer, just after the request, at this offset.
  req.spt.SenseInfoOffset = offsetof(SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER, ucSenseBuf);
  std::memcpy(req.spt.Cdb, srb.CDBByte, std::min<size_t>(srb.SRB_CDBLen, 16));
}

// Runs a pass-through request; true when the call worked, SCSI status is 0
// and, for an audio read, the whole block was moved (*underrun, when given,
// says that an audio read came back short, as ASPI reports it).
bool RunPassThrough(HANDLE device, SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER& req, bool* underrun = nullptr) {
  if (underrun) *underrun = false;
  if (!kelos::IsValid(device)) return false;
  // The requested length is kept because the driver overwrites DataTransferLength with the count
  // it moved, and the short-read test compares the two.
  const DWORD asked = req.spt.DataTransferLength;
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &req, sizeof req, &req,
                            sizeof req, &returned, nullptr);
  // A failed ioctl returns false with *underrun still false.
  if (!ok) return false;
  const bool shortRead = kelscsi::IsShortAudioRead(req.spt.Cdb, req.spt.ScsiStatus, req.ucSenseBuf, asked,
                                                   req.spt.DataTransferLength);
  if (underrun) *underrun = shortRead;
  return req.spt.ScsiStatus == 0 && !shortRead;
}

TCdb Cdb(std::initializer_list<int> bytes) {
  TCdb c{};
  // Callers pass at most 16 bytes, the size of bytes.
  for (int b : bytes) c.bytes[c.length++] = static_cast<BYTE>(b);
  return c;
}

int Run(int adapter, int target, int lun, BYTE flags, const TCdb& cdb, void* data, DWORD length,
        HANDLE handle) {
  return ExecSCSICommand(adapter, target, lun, flags, cdb.bytes, cdb.length, data, length, handle);
}

}  // namespace

void SetAspiTimeoutForTests(DWORD ms) { g_dwAspiTimeoutMs = ms; }

DWORD ReadTimeoutMs() { return g_dwReadTimeoutMs.load(); }
void SetReadTimeoutForTests(DWORD ms) { g_dwReadTimeoutMs.store(ms ? ms : kReadTimeoutMs); }

// Adapters 0..g_nHostAdapters-1 belong to ASPI. With 2 ASPI adapters, adapter 2 goes to the
// pass-through on NT and to ASPI elsewhere.
bool IsPassThroughAdapter(int adapter) { return adapter >= g_nHostAdapters && g_bNT; }

int LoadASPI() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  // Set before any loading, so the route is known even when no ASPI module is found.
  g_bNT = version.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;

  g_hASPI = LoadLibraryA("WNASPI32.DLL");
  if (!g_hASPI) {
    // A second place: the folder that the "NeroAPI" value names. The module
    // layer loads from it only when nobody but root and this user can write
    // to it, since the value itself is writable by the user.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ahead\\Shared", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
      char folder[MAX_PATH + 1] = {};
      DWORD size = MAX_PATH;
      DWORD type = 0;
      if (RegQueryValueExA(key, "NeroAPI", nullptr, &type, reinterpret_cast<BYTE*>(folder),
                           &size) == ERROR_SUCCESS &&
          type == REG_SZ && folder[0]) {
        folder[MAX_PATH] = 0;
        std::string path = std::string(folder) + "\\wnaspi32.dll";
        g_hASPI = LoadLibraryA(path.c_str());
      }
      RegCloseKey(key);
    }
  }
  if (!g_hASPI) return 0;

  g_pfnGetASPI32SupportInfo =
      reinterpret_cast<PFNGETASPI32SUPPORTINFO>(GetProcAddress(g_hASPI, "GetASPI32SupportInfo"));
  g_pfnSendASPI32Command =
      reinterpret_cast<PFNSENDASPI32COMMAND>(GetProcAddress(g_hASPI, "SendASPI32Command"));
  // Both entry points are needed; if either is missing both are cleared, so SendCommand reports no
  // adapters.
  if (!g_pfnGetASPI32SupportInfo || !g_pfnSendASPI32Command) {
    g_bASPILoaded = 0;
    g_pfnGetASPI32SupportInfo = nullptr;
    g_pfnSendASPI32Command = nullptr;
    return 0;
  }
  DWORD support = g_pfnGetASPI32SupportInfo();
  // Bits 8..15 of the support word are the status and bits 0..7 the adapter count, e.g. 0x0102 is
  // status 0x01 (SS_COMP) with 2 adapters.
  if (((support >> 8) & 0xFF) != SS_COMP) {
    g_bASPILoaded = 0;
    return 0;
  }
  g_nHostAdapters = static_cast<int>(support & 0xFF);
  g_bASPILoaded = 1;

  // The old attributes are saved so that FreeASPI can restore them.
  if (g_bNT) {
    g_bTokenOpened = true;
    g_dwOldPrivilegeAttributes = g_TokenPrivilege.Attributes;
    g_TokenPrivilege.Attributes = kPrivilegeEnabled;
  }
  return 1;
}

int FreeASPI() {
  if (g_bNT && g_bTokenOpened) {
    g_TokenPrivilege.Attributes = g_dwOldPrivilegeAttributes;
    g_bTokenOpened = false;
  }
  int result = 1;
  if (g_hASPI) {
    // The result is 0 only when FreeLibrary fails; with nothing loaded it is 1.
    result = FreeLibrary(g_hASPI) ? 1 : 0;
    g_hASPI = nullptr;
  }
  // Cleared whatever FreeLibrary returned; with g_nHostAdapters at 0, every adapter number counts
  // as a drive letter on NT.
  g_pfnGetASPI32SupportInfo = nullptr;
  g_pfnSendASPI32Command = nullptr;
  g_bASPILoaded = 0;
  g_nHostAdapters = 0;
  return result;
}

int CheckASPI() { return g_bASPILoaded; }

int GetDeviceType(int adapter, int target, int lun) {
  SRB_GDEVBlock srb{};
  srb.SRB_Cmd = SC_GET_DEV_TYPE;
  srb.SRB_HaId = static_cast<BYTE>(adapter);
  srb.SRB_Target = static_cast<BYTE>(target);
  srb.SRB_Lun = static_cast<BYTE>(lun);
  // With no layer, or a request that did not complete, the SRB's device type is not used and 31 is
  // returned.
  if (!g_bASPILoaded || SendCommand(&srb) != SS_COMP) return 31;
  return srb.SRB_DeviceType;
}

int HostAdapterInquiry(int adapter, char managerId[17], char identifier[17], DWORD unique[4]) {
  SRB_HAInquiry srb{};
  srb.SRB_Cmd = SC_HA_INQUIRY;
  srb.SRB_HaId = static_cast<BYTE>(adapter);
  // Both the returned code and the status stored in the SRB must be SS_COMP; otherwise it returns
  // 0 and leaves the outputs untouched.
  if (!g_bASPILoaded || SendCommand(&srb) != SS_COMP ||
      SrbStatusLoad(&srb.SRB_Status) != SS_COMP)
    return 0;
  CopyField(managerId, srb.HA_ManagerId, 16);
  CopyField(identifier, srb.HA_Identifier, 16);
  // HA_Unique is read as four little-endian 32-bit words, e.g. bytes 01 02 00 00 give 0x00000201.
  for (int i = 0; i < 4; ++i) {
    const BYTE* b = srb.HA_Unique + 4 * i;
    unique[i] = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
  }
  return 1;
}

void FillExecSRB(int adapter, int target, int lun, BYTE flags, const BYTE* cdb, BYTE cdbLength,
                 void* data, DWORD dataLength, SRB_ExecSCSICmd* srb, HANDLE event) {
  std::memset(srb, 0, sizeof *srb);
  srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb->SRB_HaId = static_cast<BYTE>(adapter);
  srb->SRB_Target = static_cast<BYTE>(target);
  srb->SRB_Lun = static_cast<BYTE>(lun);
  srb->SRB_BufLen = dataLength;
  srb->SRB_BufPointer = static_cast<BYTE*>(data);
  srb->SRB_SenseLen = SENSE_LEN;
  // A CDB longer than 16 bytes is cut to 16.
  srb->SRB_CDBLen = std::min<BYTE>(cdbLength, 16);
  std::memcpy(srb->CDBByte, cdb, srb->SRB_CDBLen);
  // Pass-through requests run synchronously and take no event; ASPI requests post the caller's
  // event on completion.
  if (IsPassThroughAdapter(adapter)) {
    srb->SRB_Flags = flags;
  } else {
    srb->SRB_Flags = flags | SRB_EVENT_NOTIFY;
    srb->SRB_PostProc = event;
  }
}

void SendSRB(SRB_ExecSCSICmd* srb, HANDLE handle) {
  if (IsPassThroughAdapter(srb->SRB_HaId)) {
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER req;
    FillPassThrough(*srb, req);
    // The read runs here to its end: the driver gives up on it after the
    // pending-read limit, which a time-out then reports as such.
    req.spt.TimeOutValue = (ReadTimeoutMs() + 999) / 1000;
    // Cleared so that a time-out seen below comes from this ioctl.
    SetLastError(ERROR_SUCCESS);
    bool underrun = false;
    bool ok = RunPassThrough(handle, req, &underrun);
    if (!ok && GetLastError() == ERROR_SEM_TIMEOUT) srb->SRB_HaStat = HASTAT_COMMAND_TIMEOUT;
    // Checked last, so an underrun overrides the time-out mark; either only sets SRB_HaStat, and
    // the status stored below is SS_ERR in both cases.
    if (underrun) srb->SRB_HaStat = HASTAT_DO_DU;
    // The drive's sense data goes into the SRB as ASPI would leave it, so
    // that a failed read of a letter drive can be explained too.
    srb->SRB_TargStat = req.spt.ScsiStatus;
    if (!ok && req.spt.ScsiStatus == STATUS_CHKCOND)
      std::memcpy(srb->SenseArea, req.ucSenseBuf, SENSE_LEN);
    // The final status is in place before the return, so PollSRB never sees SS_PENDING for this
    // route.
    SrbStatusStore(&srb->SRB_Status, ok ? SS_COMP : SS_ERR);
    return;
  }
  // The event is reset before the status becomes pending and the request goes out, so a later
  // signal belongs to this request.
  if (kelos::IsValid(handle)) ResetEvent(handle);
  SrbStatusStore(&srb->SRB_Status, SS_PENDING);
  SendCommand(srb);
}

BYTE PollSRB(SRB_ExecSCSICmd* srb, HANDLE event, int noWait) {
  BYTE status = SrbStatusLoad(&srb->SRB_Status);
  if (IsPassThroughAdapter(srb->SRB_HaId)) return status;
  // With noWait, an invalid event or a status that is no longer pending, it returns at once;
  // otherwise it waits at most 100 ms.
  if (status == SS_PENDING && !noWait && kelos::IsValid(event)) {
    if (WaitForSingleObject(event, 100) == WAIT_OBJECT_0) {
      // The layer signals just before it stores the status.
      while ((status = SrbStatusLoad(&srb->SRB_Status)) == SS_PENDING) Sleep(0);
      ResetEvent(event);
    }
    // Read again after a time-out, since the request may have ended in the meantime.
    status = SrbStatusLoad(&srb->SRB_Status);
  }
  return status;
}

int AbortSRB(SRB_ExecSCSICmd* srb) {
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_HaId = srb->SRB_HaId;
  abort.SRB_ToAbort = srb;
  // 1 only when the layer accepted the abort request itself.
  return SendCommand(&abort) == SS_COMP ? 1 : 0;
}

int ExecSCSICommand(int adapter, int target, int lun, BYTE flags, const BYTE* cdb, BYTE cdbLength,
                    void* data, DWORD dataLength, HANDLE handle) {
  SRB_ExecSCSICmd srb;
  FillExecSRB(adapter, target, lun, flags, cdb, cdbLength, data, dataLength, &srb, handle);
  if (IsPassThroughAdapter(adapter)) {
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER req;
    FillPassThrough(srb, req);
    // No event or pending status on this route: the result is RunPassThrough's.
    return RunPassThrough(handle, req) ? 1 : 0;
  }
  // On the ASPI route handle is the completion event and must be valid.
  if (!g_bASPILoaded || !kelos::IsValid(handle)) return 0;
  ResetEvent(handle);
  SrbStatusStore(&srb.SRB_Status, SS_PENDING);
  SendCommand(&srb);
  // A request the layer finished inside SendCommand needs no wait.
  if (SrbStatusLoad(&srb.SRB_Status) == SS_PENDING) {
    // After the time-out the SRB is aborted, and the loop below still waits for its final status.
    if (WaitForSingleObject(handle, g_dwAspiTimeoutMs) == WAIT_TIMEOUT) {
      OutputDebugStringA("Execute Timed out\n");
      AbortSRB(&srb);
    }
    // The SRB lives on this stack: it is never left to a layer that may
    // still complete it. The layer ends every request it accepted, and sets
    // the event just before it stores the status.
    while (SrbStatusLoad(&srb.SRB_Status) == SS_PENDING) {
      // 100 ms waits repeated with no overall limit, until the status is no longer pending.
      if (WaitForSingleObject(handle, 100) == WAIT_OBJECT_0) Sleep(0);
    }
    // Reset so that a leftover signal cannot end the next request's wait early.
    ResetEvent(handle);
  }
  return SrbStatusLoad(&srb.SRB_Status) == SS_COMP ? 1 : 0;
}

// Allocation length 36 matches the buffer that InquiryDevice reads into.
TCdb BuildInquiry(int lun) { return Cdb({0x12, Lun5(lun), 0, 0, 36, 0}); }
TCdb BuildTestUnitReady(int lun) { return Cdb({0x00, Lun5(lun), 0, 0, 0, 0}); }
TCdb BuildModeSense6(int lun, int page, int length) {
  // Page and length are cut to one byte, e.g. length 300 goes out as 44.
  return Cdb({0x1A, Lun5(lun), page & 0xFF, 0, length & 0xFF, 0});
}
TCdb BuildModeSense10(int lun, int page, int length) {
  // The length goes in byte 8 only; byte 7 stays 0, so a length above 255 is cut to its low byte.
  return Cdb({0x5A, Lun5(lun), page & 0xFF, 0, 0, 0, 0, 0, length & 0xFF, 0});
}
TCdb BuildNECModeSense(int lun, int length) {
  // Byte 1 adds 0x08 to the LUN bits, byte 2 is fixed at 0x0F, and byte 8 carries the low length
  // byte.
  return Cdb({0xCA, Lun5(lun) | 0x08, 0x0F, 0, 0, 0, 0, 0, length & 0xFF, 0});
}
TCdb BuildModeSelect6(int lun, int length) {
  // A 12-byte list is a bare block descriptor: no page-format bit.
  return Cdb({0x15, length == 12 ? Lun5(lun) : Lun5(lun) | 0x10, 0, 0, length & 0xFF, 0});
}
TCdb BuildNECModeSelect(int lun, int length) {
  return Cdb({0xC5, Lun5(lun) | 0x10, 0, 0, 0, 0, 0, 0, length & 0xFF, 0});
}

int InquiryDevice(int adapter, int target, int lun, BYTE* ansiVersion, char vendor[9],
                  char product[17], char revision[5], HANDLE handle) {
  BYTE data[36] = {};
  // A failed command returns 31 and writes none of the outputs.
  if (!Run(adapter, target, lun, kDirIn, BuildInquiry(lun), data, sizeof data, handle)) return 31;
  // Version is the low nibble of byte 2; vendor, product and revision are the fixed fields at
  // offsets 8, 16 and 32.
  if (ansiVersion) *ansiVersion = data[2] & 0x0F;
  CopyField(vendor, data + 8, 8);
  CopyField(product, data + 16, 16);
  CopyField(revision, data + 32, 4);
  // Byte 0 of the inquiry data is returned whole, including its upper qualifier bits.
  return data[0];
}

int TestUnitReady(int adapter, int target, int lun, HANDLE handle) {
  // No data phase, so no buffer and length 0.
  return Run(adapter, target, lun, kDirNone, BuildTestUnitReady(lun), nullptr, 0, handle);
}

int ModeSense6(int adapter, int target, int lun, void* data, int length, int page, HANDLE handle) {
  return Run(adapter, target, lun, kDirIn, BuildModeSense6(lun, page, length), data,
             static_cast<DWORD>(length), handle);
}

int ModeSense10(int adapter, int target, int lun, void* data, int length, int page, HANDLE handle) {
  return Run(adapter, target, lun, kDirIn, BuildModeSense10(lun, page, length), data,
             static_cast<DWORD>(length), handle);
}

int NECModeSense(int adapter, int target, int lun, void* data, int length, HANDLE handle) {
  return Run(adapter, target, lun, kDirIn, BuildNECModeSense(lun, length), data,
             static_cast<DWORD>(length), handle);
}

int ModeSelect6(int adapter, int target, int lun, void* data, int length, HANDLE handle) {
  return Run(adapter, target, lun, kDirOut, BuildModeSelect6(lun, length), data,
             static_cast<DWORD>(length), handle);
}

int NECModeSelect(int adapter, int target, int lun, void* data, int length, HANDLE handle) {
  return Run(adapter, target, lun, kDirOut, BuildNECModeSelect(lun, length), data,
             static_cast<DWORD>(length), handle);
}

// Returns 0 for an invalid handle or a failed ioctl and leaves *out unchanged; otherwise it stores
// the reported maximum in bytes.
int GetMaxTransferLength(HANDLE device, int* out) {
  IO_SCSI_CAPABILITIES caps{};
  DWORD returned = 0;
  if (!kelos::IsValid(device) ||
      !DeviceIoControl(device, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps, sizeof caps,
                       &returned, nullptr))
    return 0;
  *out = static_cast<int>(caps.MaximumTransferLength);
  return 1;
}
