/*
 * Builds a CSCSICD over a drive record that it references but does not own. A drive letter gets an
 * opened device handle and an ASPI drive a named event; either becomes m_hCommand, which Exec
 * passes with adapter, target and LUN for every command. Geometry getters read the record, while
 * transfer limits and sense are asked of the transport.
 */
#include "engine/scsicd.h"

#include <cstdio>
#include <cstring>

#include "engine/aspi.h"

CSCSICD::CSCSICD(TDriveInfo& info) : m_pInfo(&info) {
  std::memset(&m_SRB, 0, sizeof m_SRB);
  std::memset(m_ModeData, 0, sizeof m_ModeData);
  std::memset(m_SpeedTable, 0, sizeof m_SpeedTable);
  std::memset(&m_LastSense, 0, sizeof m_LastSense);
  if (IsLetterDrive()) {
    m_hCommand = OpenLetterDevice();
  } else {
    char name[32];
    std::snprintf(name, sizeof name, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    m_hCommand = CreateEventA(nullptr, TRUE, FALSE, name);
    // A failed event is stored as INVALID_HANDLE_VALUE, which the destructor skips.
    if (!m_hCommand) m_hCommand = INVALID_HANDLE_VALUE;
  }
  // Inside the constructor this runs CSCSICD's own ReRead, because an override in a further
  // derived class cannot run yet.
  if (Get_DriveStatus().DriveReady) ReRead();
}

CSCSICD::~CSCSICD() {
  DeleteTrackList();
  if (m_hCommand != INVALID_HANDLE_VALUE && m_hCommand) CloseHandle(m_hCommand);
}

HANDLE CSCSICD::OpenLetterDevice() const {
  char path[8];
  // Example: ID 2 gives \\.\c:, seven bytes with its terminator, which fits in path.
  std::snprintf(path, sizeof path, "\\\\.\\%c:", 'a' + (m_pInfo->ID & 0x1F));
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  // Windows versions below 5 open the letter for reading only.
  DWORD access = version.dwMajorVersion < 5 ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

int CSCSICD::CommandClass() const {
  return CMapInfo::IsValidType(m_pInfo->Type) ? m_MapInfo.GetTypMapping(m_pInfo->Type) : -1;
}

int CSCSICD::Exec(BYTE flags, const BYTE* cdb, BYTE cdbLength, void* data, DWORD dataLength) {
  return ExecSCSICommand(Adapter(), Target(), Lun(), flags, cdb, cdbLength, data, dataLength, m_hCommand);
}

int CSCSICD::GetMaxSektors() { return m_pInfo->MaxSektors; }
int CSCSICD::GetSynchSektors() { return m_pInfo->SynchSektors; }
int CSCSICD::GetMode() { return m_pInfo->Mode; }
int CSCSICD::GetSpeed() { return m_pInfo->Speed; }

DWORD CSCSICD::GetMaxTransferBytes() {
  if (IsLetterDrive()) {
    int bytes = 0;
    return GetMaxTransferLength(m_hCommand, &bytes) && bytes > 0 ? DWORD(bytes) : 0;
  }
  char manager[17], identifier[17];
  DWORD unique[4] = {};
  return HostAdapterInquiry(Adapter(), manager, identifier, unique) ? unique[1] : 0;
}

TSenseInfo CSCSICD::GetSense() {
  TSenseInfo sense;
  std::memset(&sense, 0, sizeof sense);
  BYTE cdb[6] = {0x03, LunBits(), 0, 0, 18, 0};
  // A failed REQUEST SENSE gives an all-zero result; byte 18 is zeroed in either case.
  if (!Exec(kDirIn, cdb, 6, sense.Data, 18)) std::memset(&sense, 0, sizeof sense);
  sense.Data[18] = 0;
  return sense;
}

TSenseInfo CSCSICD::GetLastSenseInfo() {
  TSenseInfo sense = m_LastSense;
  // The sense is cleared once read, so each failed read's sense is reported only once.
  std::memset(&m_LastSense, 0, sizeof m_LastSense);
  return sense;
}
