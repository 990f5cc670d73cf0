// The decisions of drive detection that need no command of their own: which
// INQUIRY answers are CD drives, the drive type from the INQUIRY fields and
// the capability page, the sectors per read command, and whether a drive
// letter is a device that the ASPI scan has listed already.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/os/win32.h"

class CMapDrive;

namespace kelmap {

// Type indexes that detection assigns by rule rather than by vendor name.
constexpr int kTypeSony = 1;
constexpr int kTypeAtapi = 13;
constexpr int kTypeToshNew = 14;
constexpr int kTypeCyberDrv = 20;
constexpr int kTypeMmc = 21;

// Byte 0 of an INQUIRY answer: only a CD-ROM (05h) or write-once (04h)
// device with a zero peripheral qualifier is a drive.
bool IsCdDrive(int inquiryByte0);

// Runs MODE SENSE(10) of page 2Ah with allocation length 34 into a zeroed
// 64-byte buffer; true when the command succeeded.
using ModeSensePage2A = std::function<bool(BYTE buffer[64])>;

// The drive type (0..21) of a drive with these INQUIRY fields. The mode
// sense is called only for a drive that is not ATAPI (ANSI version 0).
// *oldTocFlag becomes 1 when the capability page cannot be read and the
// vendor's type is of a class other than 0, 5 or 8, else 0.
int DecideDriveType(BYTE ansiVersion, const char* vendor, const char* product,
                    const ModeSensePage2A& modeSense, int* oldTocFlag);

// True when the buffer of a successful MODE SENSE(10) holds page 2Ah (at
// offset 8, else 4, 12 or 16) with the CD-DA command bit set.
bool PageHasCddaBit(const BYTE buffer[64]);

// The digits of a product field joined into one number (at most 16 digits,
// so it always fits).
int64_t ProductNumber(const char* product);

// Sectors per read command of a new record: the smaller of what the memory
// and what the adapter allow, 27 at most and 26 when that comes to 0. The
// adapter's table value is a byte count of up to 4 GB: one that reads as
// negative (2 GB or more) does not limit. A letter drive of command class 4
// always gets 26.
int ComputeMaxSektors(DWORD totalPhys, int adapterMemory, bool letterOfClass4);

// The same value as the drive list's GetMaxSektors: the table value in
// sectors, at most 27 (0 when the adapter allows less than one sector).
int AdapterMaxSektors(int adapterMemory);

// True when the drive letter is a physical device that the list holds
// already as an ASPI drive (adapter below aspiAdapters).
bool LetterIsListedDrive(CMapDrive& list, int aspiAdapters, char letter);

}  // namespace kelmap
