// The ASPI for Win32 interface: request blocks (SRBs), commands, flags and
// status codes. Fields keep their order and widths; pointers and handles take
// the native width, so offsets past the first pointer differ from the 32-bit
// layout.
#pragma once
#include "platform/os/win32.h"

#define SENSE_LEN 14

#define SC_HA_INQUIRY 0x00
#define SC_GET_DEV_TYPE 0x01
#define SC_EXEC_SCSI_CMD 0x02
#define SC_ABORT_SRB 0x03
#define SC_RESET_DEV 0x04

#define SRB_POSTING 0x01
#define SRB_ENABLE_RESIDUAL_COUNT 0x04
#define SRB_DIR_IN 0x08
#define SRB_DIR_OUT 0x10
#define SRB_EVENT_NOTIFY 0x40

#define SS_PENDING 0x00
#define SS_COMP 0x01
#define SS_ABORTED 0x02
#define SS_ABORT_FAIL 0x03
#define SS_ERR 0x04
#define SS_INVALID_CMD 0x80
#define SS_INVALID_HA 0x81
#define SS_NO_DEVICE 0x82
#define SS_INVALID_SRB 0xE0
#define SS_BUFFER_ALIGN 0xE1
#define SS_FAILED_INIT 0xE4
#define SS_BUFFER_TO_BIG 0xE6
#define SS_NO_ADAPTERS 0xE8

#define HASTAT_OK 0x00
#define HASTAT_TIMEOUT 0x09
#define HASTAT_COMMAND_TIMEOUT 0x0B
#define HASTAT_SEL_TO 0x11
#define HASTAT_DO_DU 0x12
#define HASTAT_PHASE_ERR 0x14

#define STATUS_GOOD 0x00
#define STATUS_CHKCOND 0x02

struct SRB_Header {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE HA_Count;
  BYTE HA_SCSI_ID;
  BYTE HA_ManagerId[16];
  BYTE HA_Identifier[16];
  BYTE HA_Unique[16];  // [3] maximum targets, [4..7] maximum transfer length
  WORD HA_Rsvd1;
};
static_assert(sizeof(SRB_HAInquiry) == 60, "SRB_HAInquiry holds no pointer: 60 bytes");

struct SRB_GDEVBlock {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  BYTE SRB_DeviceType;
  BYTE SRB_Rsvd1;
};

struct SRB_ExecSCSICmd {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  WORD SRB_Rsvd1;
  DWORD SRB_BufLen;
  BYTE* SRB_BufPointer;
  BYTE SRB_SenseLen;
  BYTE SRB_CDBLen;
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;
  void* SRB_PostProc;  // the event with SRB_EVENT_NOTIFY, a callback with SRB_POSTING
  BYTE SRB_Rsvd2[20];
  BYTE CDBByte[16];
  BYTE SenseArea[SENSE_LEN + 2];
};

struct SRB_Abort {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  void* SRB_ToAbort;
};

struct SRB_BusDeviceReset {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  BYTE SRB_Rsvd1[12];
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;
  void* SRB_PostProc;
  BYTE SRB_Rsvd2[36];
};

typedef void* LPSRB;
typedef DWORD (*PFNGETASPI32SUPPORTINFO)();
typedef DWORD (*PFNSENDASPI32COMMAND)(LPSRB srb);

// SRB_Status is written by the completing thread while the caller may poll
// it; both sides go through these.
inline BYTE SrbStatusLoad(const BYTE* status) { return __atomic_load_n(status, __ATOMIC_ACQUIRE); }
inline void SrbStatusStore(BYTE* status, BYTE value) {
  __atomic_store_n(status, value, __ATOMIC_RELEASE);
}

extern "C" {
DWORD GetASPI32SupportInfo();
DWORD SendASPI32Command(LPSRB srb);
}
