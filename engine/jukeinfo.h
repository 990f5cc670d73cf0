// The records of medium changer (disc jukebox) control: the table of
// changer types, one changer's element layout, and one element's status.
#pragma once
#include <cstdint>

#include "engine/kel32api.h"

constexpr int kJukeTypeCount = 5;

class KEL_API CMapInfoJuke {
 public:
  CMapInfoJuke();
  // The 9-byte name (8 characters, space padded) of a type, "" outside.
  const char* GetTypName(int index) const;
  // The class of a type (1: the extra steps around moves), -1 outside.
  int GetTypMapping(int index) const;
  // The type whose name equals the 8-character vendor, case ignored; 0 when none.
  int FindType(const char* vendor) const;

 private:
  char m_Names[kJukeTypeCount][9];
  int32_t m_Classes[kJukeTypeCount];
};

// One changer. DriveMapping holds NumDataTransfer entries: the index of the
// drive list entry in each bay, -1 for none.
struct TJukeInfo {
  int32_t ID;
  int32_t LUN;
  int32_t HostAdapter;
  int32_t Type;
  int32_t* DriveMapping;
  uint16_t TransportAddr;
  uint16_t FirstSlotAddr;
  uint16_t FirstDataTransferAddr;
  uint16_t FirstImportExportAddr;
  uint16_t NumImportExport;
  uint16_t NumDataTransfer;
  uint16_t NumSlots;
};

struct TElementInfo {
  uint16_t Element;  // logical number
  int32_t Full;      // 1 when a medium is present
  uint16_t Source;   // logical number the medium came from, 0 when unknown
};

// Logical element numbers.
constexpr uint16_t kJukeImportExport = 0x3000;
constexpr uint16_t kJukeDataTransfer = 0x4000;
constexpr uint16_t kJukeTransport = 0x5000;

namespace kel_detail {
// Cuts counts so that the logical ranges cannot overlap (slots up to 2FFFh,
// import/export elements and bays up to 1000h) and no device address runs
// past FFFFh.
void FitJukeRanges(TJukeInfo& info);
}  // namespace kel_detail
