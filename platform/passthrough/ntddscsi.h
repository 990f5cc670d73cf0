// The NT SCSI pass-through records of DeviceIoControl, native widths.
#pragma once
#include "platform/os/win32.h"

#define IOCTL_SCSI_PASS_THROUGH_DIRECT 0x0004D014u
#define IOCTL_SCSI_GET_CAPABILITIES 0x00041010u
#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2

struct SCSI_PASS_THROUGH_DIRECT {
  WORD Length;
  BYTE ScsiStatus;
  BYTE PathId;
  BYTE TargetId;
  BYTE Lun;
  BYTE CdbLength;
  BYTE SenseInfoLength;
  BYTE DataIn;
  DWORD DataTransferLength;
  DWORD TimeOutValue;  // seconds
  void* DataBuffer;
  DWORD SenseInfoOffset;  // from the start of the request
  BYTE Cdb[16];
};

// The request as the engine sends it: the pass-through record, filler and a
// 32-byte sense buffer.
struct SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER {
  SCSI_PASS_THROUGH_DIRECT spt;
  DWORD Filler;
  BYTE ucSenseBuf[32];
};

struct IO_SCSI_CAPABILITIES {
  DWORD Length;
  DWORD MaximumTransferLength;
  DWORD MaximumPhysicalPages;
  DWORD SupportedAsynchronousEvents;
  DWORD AlignmentMask;
  BYTE TaggedQueuing;
  BYTE AdapterScansDown;
  BYTE AdapterUsesPio;
};
static_assert(sizeof(IO_SCSI_CAPABILITIES) == 24, "IO_SCSI_CAPABILITIES: 24 bytes");
