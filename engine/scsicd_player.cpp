// The drive as a CD player: play, stop, pause and resume, the play status,
// tray and door control, the ready state and media-change detection, and the
// capability page.
#include <cstring>

#include "engine/errors.h"
#include "engine/bigendian.h"
#include "engine/scsicd.h"

namespace {

// Play, stop, pause and resume wait for the drive to become ready before they
// send their command. A drive that has just taken a new disc answers the first
// TEST UNIT READY with a unit attention and is ready at the next one; one that
// is still spinning up needs a second or so. A drive without a disc, or with
// its tray open, never becomes ready: after kReadyTries tries (about two
// seconds of waiting) the command fails without being sent, so the caller (the
// user-interface thread) is not held up.
constexpr int kReadyTries = 20;
constexpr DWORD kReadyRetryMs = 100;

bool WaitUntilReady(int adapter, int target, int lun, HANDLE handle) {
  for (int i = 0; i < kReadyTries; ++i) {
    if (TestUnitReady(adapter, target, lun, handle)) return true;
    if (i + 1 < kReadyTries) Sleep(kReadyRetryMs);
  }
  return false;
}

using kelbytes::Be16;

// An MSF address field (bytes 0, M, S, F) as the packed form of CCDAdress.
CCDAdress FromMsfField(const BYTE* p) {
  CCDAdress a;
  a.SetRedbook(long(DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24));
  return a;
}

}  // namespace

void CSCSICD::Play_Audio(CCDAdress start, long length) {
  if (!WaitUntilReady(Adapter(), Target(), Lun(), m_hCommand)) {
    SetError(ERR_NOT_READY);
    return;
  }
  const DWORD lba = static_cast<DWORD>(start.GetHSG());
  const DWORD sectors = static_cast<DWORD>(length) & 0xFFFF;  // the field has 16 bits
  BYTE cdb[10] = {0x45, LunBits(), BYTE(lba >> 24), BYTE(lba >> 16), BYTE(lba >> 8), BYTE(lba),
                  0, BYTE(sectors >> 8), BYTE(sectors), 0};
  if (!Exec(kDirNone, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_NOT_READY);
}

void CSCSICD::Stop_Audio() {
  if (!WaitUntilReady(Adapter(), Target(), Lun(), m_hCommand)) {
    SetError(ERR_NOT_READY);
    return;
  }
  BYTE cdb[10] = {0x2B, LunBits()};  // SEEK(10) to sector 0 ends the play
  if (!Exec(kDirNone, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_NOT_READY);
}

void CSCSICD::Pause_Audio() {
  if (!WaitUntilReady(Adapter(), Target(), Lun(), m_hCommand)) {
    SetError(ERR_NOT_READY);
    return;
  }
  BYTE cdb[10] = {0x4B, LunBits()};
  if (!Exec(kDirNone, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_NOT_READY);
}

void CSCSICD::Resume_Audio() {
  if (!WaitUntilReady(Adapter(), Target(), Lun(), m_hCommand)) {
    SetError(ERR_NOT_READY);
    return;
  }
  BYTE cdb[10] = {0x4B, LunBits(), 0, 0, 0, 0, 0, 0, 0x01, 0};
  if (!Exec(kDirNone, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_NOT_READY);
}

TDriveStatus CSCSICD::Get_DriveStatus() {
  TDriveStatus status{};
  const int ready = TestUnitReady(Adapter(), Target(), Lun(), m_hCommand) ? 1 : 0;
  // Any change of the ready state, either way, counts as a media change.
  if (m_bReady.exchange(ready) != ready) m_bMediaChanged.store(1);
  status.DriveReady = ready;
  return status;
}

TDriveCapabilities CSCSICD::Get_DriveCapabilities() {
  TDriveCapabilities caps{};
  BYTE data[34];
  std::memset(data, 0, sizeof data);
  if (!ModeSense10(Adapter(), Target(), Lun(), data, sizeof data, 0x2A, m_hCommand)) {
    SetError(ERR_SCSI_COMMAND);
    return caps;
  }
  const BYTE* page = nullptr;
  for (int offset : {8, 4, 12, 16}) {
    if ((data[offset] & 0x3F) == 0x2A) {
      page = data + offset;
      break;
    }
  }
  if (!page) {
    SetError(ERR_SCSI_COMMAND);
    return caps;
  }
  caps.ReadDVDRAM = page[2] & 0x20;
  caps.ReadDVDR = page[2] & 0x10;
  caps.ReadDVDROM = page[2] & 0x08;
  caps.ReadCDRW = page[2] & 0x02;
  caps.ReadCDR = page[2] & 0x01;
  caps.WriteDVDRAM = page[3] & 0x20;
  caps.WriteDVDR = page[3] & 0x10;
  caps.WriteCDRW = page[3] & 0x02;
  caps.WriteCDR = page[3] & 0x01;
  caps.MultiSession = page[4] & 0x40;
  caps.CDDASupported = page[5] & 0x01;
  caps.AccurateStream = page[5] & 0x02;
  caps.C2Pointers = page[5] & 0x10;
  caps.ISRC = page[5] & 0x20;
  caps.UPC = page[5] & 0x40;
  caps.BarCode = page[5] & 0x80;
  return caps;
}

int CSCSICD::MediaChanged() {
  const int changed = m_bMediaChanged.exchange(0);
  if (changed && IsLetterDrive()) {
    // A drive letter's device is opened afresh after a change. The handle is
    // replaced under the drive-busy lock, so that a poll that holds the lock
    // never uses a handle that is being closed.
    EnterDriveBusy();
    if (m_hCommand != INVALID_HANDLE_VALUE && m_hCommand) CloseHandle(m_hCommand);
    m_hCommand = OpenLetterDevice();
    if (!m_hCommand) m_hCommand = INVALID_HANDLE_VALUE;
    LeaveDriveBusy();
  }
  return changed;
}

TAudioStatus CSCSICD::Get_AudioStatus_Info() {
  TAudioStatus status{};
  status.Absolute.SetHSG(0);
  status.Relative.SetHSG(0);
  const int c = CommandClass();
  if (c < 0) {
    status.Error = 1;
    SetError(ERR_SCSI_COMMAND);
    return status;
  }
  // READ SUB-CHANNEL, current position in MSF form, 16 bytes.
  BYTE cdb[12] = {0x42, BYTE(LunBits() | 0x02), 0x40, 0x01, 0, 0, 0, 0x00, 0x10, 0, 0, 0};
  const BYTE cdbLength = c == 4 ? 12 : 10;
  BYTE data[16];
  std::memset(data, 0, sizeof data);
  if (!Exec(kDirIn, cdb, cdbLength, data, sizeof data) || Be16(data + 2) == 0) {
    status.Error = 1;
    SetError(ERR_NO_DISC);
    return status;
  }
  switch (data[1]) {
    case 0x11: status.Playing = 1; break;
    case 0x12: status.Paused = 1; break;
    case 0x13: status.Completed = 1; break;
    case 0x14: status.Error = 1; break;
    default: break;
  }
  status.Track = data[6];
  status.Absolute = FromMsfField(data + 8);
  status.Relative = FromMsfField(data + 12);
  return status;
}

void CSCSICD::EjectDisk() {
  BYTE cdb[6] = {0x1B, LunBits(), 0, 0, 0x02, 0};
  if (!Exec(kDirNone, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_NOT_READY);
}

void CSCSICD::LockDoor(int lock) {
  BYTE cdb[6] = {0x1E, LunBits(), 0, 0, BYTE(lock & 1), 0};
  if (!Exec(kDirNone, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_NOT_READY);
}

void CSCSICD::CloseTray() {
  BYTE cdb[6] = {0x1B, LunBits(), 0, 0, 0x03, 0};
  if (!Exec(kDirNone, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_NOT_READY);
}

int CSCSICD::ReZeroUnit() {
  BYTE cdb[6] = {0x01, LunBits(), 0, 0, 0, 0};
  return Exec(kDirNone, cdb, sizeof cdb, nullptr, 0) ? 1 : 0;
}

int CSCSICD::StartUnit() {
  BYTE cdb[6] = {0x1B, LunBits(), 0, 0, 0x01, 0};
  return Exec(kDirNone, cdb, sizeof cdb, nullptr, 0) ? 1 : 0;
}

int CSCSICD::StopUnit() {
  BYTE cdb[6] = {0x1B, LunBits(), 0, 0, 0x00, 0};
  return Exec(kDirNone, cdb, sizeof cdb, nullptr, 0) ? 1 : 0;
}
