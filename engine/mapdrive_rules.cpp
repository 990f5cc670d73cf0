/*
 * Makes the detection decisions that need no command of their own, apart from the ModeSensePage2A
 * callback: whether an INQUIRY answer is a drive, its type, how many sectors each read asks for,
 * and whether a drive letter is a device that a CMapDrive already lists through the shared device
 * table.
 */
#include "engine/mapdrive_rules.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "engine/cdsector.h"
#include "engine/mapdrive.h"
#include "engine/mapinfo.h"
#include "platform/scsi/device_table.h"

namespace kelmap {

// The whole byte is compared, so any nonzero peripheral qualifier in the top three bits also
// rejects the device.
bool IsCdDrive(int inquiryByte0) { return inquiryByte0 == 0x05 || inquiryByte0 == 0x04; }

bool PageHasCddaBit(const BYTE buffer[64]) {
  // Offset 8 is tried first, then 4, 12 and 16; the highest byte read is 21, so every read stays
  // inside the buffer.
  for (int offset : {8, 4, 12, 16})
    if ((buffer[offset] & 0x3F) == 0x2A) return (buffer[offset + 5] & 0x01) != 0;
  return false;
}

int64_t ProductNumber(const char* product) {
  int64_t number = 0;
  for (int i = 0; i < 16 && product[i]; ++i)
    if (product[i] >= '0' && product[i] <= '9') number = number * 10 + (product[i] - '0');
  return number;
}

int DecideDriveType(BYTE ansiVersion, const char* vendor, const char* product,
                    const ModeSensePage2A& modeSense, int* oldTocFlag) {
  CMapInfo map;
  *oldTocFlag = 0;
  int type = kTypeAtapi;
  if (ansiVersion != 0) {
    type = kTypeSony;
    for (int i = 0; i < kDriveTypeCount; ++i)
      if (strncasecmp(map.GetTypName(i), vendor, 8) == 0) {
        type = i;
        break;
      }
    BYTE buffer[64] = {};
    // A drive whose disc was just changed reports the unit attention to the
    // first command after INQUIRY: that is this one, so it is asked twice.
    if (modeSense && (modeSense(buffer) || modeSense(buffer))) {
      if (PageHasCddaBit(buffer)) type = kTypeMmc;
    } else {
      int cls = map.GetTypMapping(type);
      if (cls != 0 && cls != 5 && cls != 8) *oldTocFlag = 1;
    }
  }
  const int64_t number = ProductNumber(product);
  const int cls = map.GetTypMapping(type);
  // Example: vendor TOSHIBA (class 0) with product "CD-ROM XM-3801TA" gives 3801, which lies
  // between 3800 and 4000, so the type becomes kTypeToshNew. A type already set to MMC (class 10)
  // or ATAPI (class 4) matches neither rule and keeps its type.
  if (cls == 0 && ((number > 3800 && number < 4000) || (number > 5700 && number < 10000)))
    type = kTypeToshNew;
  else if (cls == 1 && ansiVersion != 0 && (number == 140 || number == 928))
    type = kTypeCyberDrv;
  return type;
}

int ComputeMaxSektors(DWORD totalPhys, int adapterMemory, bool letterOfClass4) {
  if (letterOfClass4) return 26;
  // The adapter value goes through uint32_t, so -1 becomes 4294967295 and only the memory limit
  // counts.
  const uint64_t byMemory = uint64_t(totalPhys) / 37632;
  const uint64_t byAdapter = uint64_t(static_cast<uint32_t>(adapterMemory)) / kAudioSectorBytes;
  const uint64_t sectors = std::min(byMemory, byAdapter);
  if (sectors > uint64_t(kMaxSektorsLimit)) return kMaxSektorsLimit;
  if (sectors == 0) return 26;
  return static_cast<int>(sectors);
}

int AdapterMaxSektors(int adapterMemory) {
  return static_cast<int>(
      std::min<uint64_t>(uint64_t(static_cast<uint32_t>(adapterMemory)) / kAudioSectorBytes, uint64_t(kMaxSektorsLimit)));
}

bool LetterIsListedDrive(CMapDrive& list, int aspiAdapters, char letter) {
  auto& table = kelscsi::DeviceTable::Instance();
  for (int i = 0; i < list.GetMaxDrives(); ++i) {
    const TDriveInfo& info = list.GetInfo(i);
    if (info.HostadapterNumber >= 0 && info.HostadapterNumber < aspiAdapters &&
        table.SameDevice(info.HostadapterNumber, info.ID, info.LUN, letter))
      return true;
  }
  return false;
}

}  // namespace kelmap
