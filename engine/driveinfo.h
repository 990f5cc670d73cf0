// The settings record of one drive, exchanged by value between the engine
// and the program and written whole into the drive-settings file.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TDriveInfo {
  int32_t ID;                 // SCSI target; for a drive letter the letter minus 'a'
  int32_t LUN;
  int32_t HostadapterNumber;  // at or above the ASPI adapter count: a drive letter
  int32_t Type;               // index into the drive-type table (CMapInfo), 0..21
  int32_t MaxSektors;         // sectors per read command, 1..27
  int32_t SynchSektors;       // overlap sectors of sector synchronisation
  int32_t Mode;               // 0 normal, 1 sector synchronisation, 2 burst
  char VendorID[9];
  char ProductID[17];
  uint8_t Padding[2];
  int32_t Speed;              // bytes per second; 0 leave alone, -1 maximum
  int32_t PerformDATest;      // 0 always, 1 first track only, 2 never
  int32_t SpinUpMode;         // 0 always, 1 first track only, 2 never
  int32_t SpinUpTime;         // seconds
  int32_t Reserved;
  int32_t UseC2ErrorInfo;
  int32_t SpinDown;           // lower the speed after read errors
  int32_t SwapChannels;
  int32_t UseParanoidMode;
  int32_t MaximumTries;
  int32_t MinimumTries;
  int32_t CDTextMode;
  int32_t ReadStandardTOC;
  int32_t ExtendedTOCFormat;  // 0 detect, 1 binary, 2 BCD
};
#pragma pack(pop)

static_assert(sizeof(TDriveInfo) == 112, "TDriveInfo is stored whole: 112 bytes");
static_assert(offsetof(TDriveInfo, VendorID) == 28 && offsetof(TDriveInfo, ProductID) == 37 &&
                  offsetof(TDriveInfo, Speed) == 56 && offsetof(TDriveInfo, ExtendedTOCFormat) == 108,
              "TDriveInfo field offsets");

// Sectors per read command. One bound for the engine's blocks, the writer
// ring's elements and every loader of drive records.
constexpr int kMaxSektorsLimit = 27;
// The sectors per ring element a ring is made with when its caller's value
// lies outside 1..kMaxSektorsLimit.
constexpr int kFallbackSektors = 24;

constexpr bool IsValidMaxSektors(int sectors) { return sectors >= 1 && sectors <= kMaxSektorsLimit; }
// The sectors per block, and per ring element, for a MaxSektors value.
constexpr int SektorsPerBlock(int maxSektors) {
  return IsValidMaxSektors(maxSektors) ? maxSektors : kFallbackSektors;
}
// The overlap of sector synchronisation lies below the block.
constexpr bool IsValidSynchSektors(int synchSektors, int maxSektors) {
  return synchSektors >= 0 && synchSektors < maxSektors;
}
// The overlap a new record gets: 3 sectors, at most half the sectors per
// read (as the drive page offers it and the engine's C2 rule keeps it), so
// that it always lies below them.
constexpr int DefaultSynchSektors(int maxSektors) {
  const int half = maxSektors > 0 ? maxSektors / 2 : 0;
  return half < 3 ? half : 3;
}
static_assert(IsValidSynchSektors(DefaultSynchSektors(1), 1) && DefaultSynchSektors(27) == 3,
              "a new record's overlap lies below its sectors per read");
constexpr bool IsValidMaximumTries(int tries) { return tries >= 1; }

// The number of drive types in the table.
constexpr int kDriveTypeCount = 22;
// The number of command classes.
constexpr int kCommandClassCount = 11;
