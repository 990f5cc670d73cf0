// The table of the 22 drive types, each with its command class (0..10).
#pragma once
#include "engine/driveinfo.h"
#include "engine/kel32api.h"

class KEL_API CMapInfo {
 public:
  CMapInfo();
  CMapInfo& operator=(const CMapInfo& other) = default;
  // The 9-byte name (8 characters, space padded) of a type, or "" for an
  // index outside the table.
  char* GetTypName(int index);
  // The command class of a type; -1 for an index outside the table.
  int GetTypMapping(int index) const;
  // The lowest type index with that class, kDriveTypeCount when none has it.
  int GetTypMappingRev(int commandClass) const;
  static bool IsValidType(int index) { return index >= 0 && index < kDriveTypeCount; }

 private:
  char m_Names[kDriveTypeCount][9];
  int m_Classes[kDriveTypeCount];
  char m_Empty[1];
};
