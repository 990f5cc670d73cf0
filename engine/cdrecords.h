// Records that drive objects hand out by value or fill for their callers.
#pragma once
#include <cstdint>

#include "engine/cdadress.h"

// One track of the disc.
struct TTrackList {
  uint8_t TrackNumber;   // 1..99; the lookup key
  int32_t Start;         // first sector
  int32_t Length;        // sectors
  int32_t Channels;      // 2, or 4 for a four-channel track
  int32_t PreEmphasis;   // control bit 0
  int32_t DataTrack;     // control AND 4: 4 = data track
  int32_t CopyProtected; // 1 when digital copy is not permitted
  char Title[256];
  char Artist[256];
};

// Fixed-format sense data of a failed command (bytes 0..17) and a zero byte.
struct TSenseInfo {
  uint8_t Data[19];
  uint8_t SenseKey() const { return Data[2] & 0x0F; }
  uint8_t ASC() const { return Data[12]; }
  uint8_t ASCQ() const { return Data[13]; }
  uint32_t Information() const {
    return uint32_t(Data[3]) << 24 | uint32_t(Data[4]) << 16 | uint32_t(Data[5]) << 8 | Data[6];
  }
};
static_assert(sizeof(TSenseInfo) == 19, "TSenseInfo: 19 bytes");

struct TAudioStatus {
  int32_t Paused;
  int32_t Playing;
  int32_t Completed;
  int32_t Error;
  int32_t Track;
  CCDAdress Absolute;  // counts the 150 frames before sector 0
  CCDAdress Relative;
};
static_assert(sizeof(TAudioStatus) == 28, "TAudioStatus: 28 bytes");

struct TDriveStatus {
  int32_t Reserved1[9];
  int32_t DriveReady;  // offset 36: TEST UNIT READY succeeded
  int32_t Reserved2;
};
static_assert(sizeof(TDriveStatus) == 44, "TDriveStatus: 44 bytes");

// The 16 capability bits of mode page 2Ah; nonzero means supported.
struct TDriveCapabilities {
  int32_t ReadDVDRAM;
  int32_t ReadDVDR;
  int32_t ReadDVDROM;
  int32_t ReadCDRW;
  int32_t ReadCDR;
  int32_t WriteDVDRAM;
  int32_t WriteDVDR;
  int32_t WriteCDRW;
  int32_t WriteCDR;
  int32_t MultiSession;
  int32_t CDDASupported;
  int32_t AccurateStream;
  int32_t C2Pointers;
  int32_t ISRC;
  int32_t UPC;
  int32_t BarCode;
};
static_assert(sizeof(TDriveCapabilities) == 64, "TDriveCapabilities: 64 bytes");
