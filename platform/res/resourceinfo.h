// The record a language module fills to describe itself, and the names of
// its two exports. Shared by the modules and the program that probes them.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TResourceInfo {
  uint16_t Version;  // 1
  uint16_t Build;    // 550
  uint16_t LangID;   // the module's Windows language id
  char Name[64];     // the module's string 1, zero-terminated
};
#pragma pack(pop)
static_assert(sizeof(TResourceInfo) == 70, "TResourceInfo is 70 bytes");
static_assert(offsetof(TResourceInfo, LangID) == 4 && offsetof(TResourceInfo, Name) == 6,
              "TResourceInfo field offsets");

constexpr uint16_t kResourceInfoVersion = 1;
constexpr uint16_t kResourceInfoBuild = 550;

// int KelResGetResourceInfo(TResourceInfo*): 1 when the record was filled.
typedef int (*KelResGetResourceInfoFn)(TResourceInfo* info);
constexpr const char* kKelResGetResourceInfo = "KelResGetResourceInfo";
