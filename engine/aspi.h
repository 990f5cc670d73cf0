// The SCSI transport of the engine: loading the ASPI layer, the routing rule
// between ASPI and the drive-letter pass-through, the synchronous execute,
// the asynchronous start/poll/abort trio of the audio reads, and the CDB
// builders.
#pragma once
#include "engine/kel32api.h"
#include "platform/aspi/wnaspi32.h"
#include "platform/passthrough/ntddscsi.h"
#include "platform/scsi/scsi_device.h"

// Exported to the program.
KEL_API int LoadASPI();
KEL_API int FreeASPI();
KEL_API int CheckASPI();
KEL_API int GetDeviceType(int adapter, int target, int lun);

// Library-wide state, set by LoadASPI.
extern int g_bNT;
extern int g_nHostAdapters;
extern int g_bASPILoaded;

// Data directions of a command.
constexpr BYTE kDirIn = SRB_DIR_IN;
constexpr BYTE kDirOut = SRB_DIR_OUT;
constexpr BYTE kDirNone = 0x00;

// The time-outs of the two routes, in milliseconds: a command waits 180 s,
// an audio read 12 s. The kernel bounds a physical command by the same
// values, so that one a drive holds ends when its caller gives up on it.
constexpr DWORD kAspiTimeoutMs = 180000;
constexpr DWORD kPassThroughTimeoutSeconds = 180;
constexpr DWORD kReadTimeoutMs = 12000;
static_assert(kAspiTimeoutMs == kelscsi::kCommandTimeoutMs && kPassThroughTimeoutSeconds * 1000 == kAspiTimeoutMs &&
                  kReadTimeoutMs == kelscsi::kAudioReadTimeoutMs,
              "the engine's bounds are the kernel's time-outs");

// True when the address is an NT drive letter (routing rule).
bool IsPassThroughAdapter(int adapter);

int HostAdapterInquiry(int adapter, char managerId[17], char identifier[17], DWORD unique[4]);
int ExecSCSICommand(int adapter, int target, int lun, BYTE flags, const BYTE* cdb, BYTE cdbLength,
                    void* data, DWORD dataLength, HANDLE handle);
void FillExecSRB(int adapter, int target, int lun, BYTE flags, const BYTE* cdb, BYTE cdbLength,
                 void* data, DWORD dataLength, SRB_ExecSCSICmd* srb, HANDLE event);
void SendSRB(SRB_ExecSCSICmd* srb, HANDLE handle);
BYTE PollSRB(SRB_ExecSCSICmd* srb, HANDLE event, int noWait);
int AbortSRB(SRB_ExecSCSICmd* srb);

int InquiryDevice(int adapter, int target, int lun, BYTE* ansiVersion, char vendor[9],
                  char product[17], char revision[5], HANDLE handle);
int TestUnitReady(int adapter, int target, int lun, HANDLE handle);
int ModeSense6(int adapter, int target, int lun, void* data, int length, int page, HANDLE handle);
int ModeSense10(int adapter, int target, int lun, void* data, int length, int page, HANDLE handle);
int NECModeSense(int adapter, int target, int lun, void* data, int length, HANDLE handle);
int ModeSelect6(int adapter, int target, int lun, void* data, int length, HANDLE handle);
int NECModeSelect(int adapter, int target, int lun, void* data, int length, HANDLE handle);
int GetMaxTransferLength(HANDLE device, int* out);

// The CDB builders behind the functions above (byte 1 carries the LUN).
struct TCdb {
  BYTE bytes[16];
  BYTE length;
};
TCdb BuildInquiry(int lun);
TCdb BuildTestUnitReady(int lun);
TCdb BuildModeSense6(int lun, int page, int length);
TCdb BuildModeSense10(int lun, int page, int length);
TCdb BuildNECModeSense(int lun, int length);
TCdb BuildModeSelect6(int lun, int length);
TCdb BuildNECModeSelect(int lun, int length);

// For tests: replaces the ASPI wait of the synchronous execute (milliseconds).
void SetAspiTimeoutForTests(DWORD ms);
// The pending-read limit of the audio reads (kReadTimeoutMs unless a test
// set another; 0 restores it).
DWORD ReadTimeoutMs();
void SetReadTimeoutForTests(DWORD ms);
