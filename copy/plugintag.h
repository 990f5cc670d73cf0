// The tag block that a copy hands to a plug-in writer with each file.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TPlugInTagInfo {
  uint32_t Size;        // 1048
  char TrackName[260];
  char DiscTitle[260];
  char Artist[260];     // the track's artist, or the disc artist
  char Category[260];
  uint8_t TrackIndex;   // counted from 0
  uint8_t Padding[3];
};
#pragma pack(pop)
static_assert(sizeof(TPlugInTagInfo) == 1048, "TPlugInTagInfo: 1048 bytes");
static_assert(offsetof(TPlugInTagInfo, TrackName) == 4 && offsetof(TPlugInTagInfo, DiscTitle) == 264 &&
                  offsetof(TPlugInTagInfo, Artist) == 524 && offsetof(TPlugInTagInfo, Category) == 784 &&
                  offsetof(TPlugInTagInfo, TrackIndex) == 1044,
              "TPlugInTagInfo offsets");
