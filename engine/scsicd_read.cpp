// Audio reads by command class: the mode switch around a copy, the
// asynchronous read with its poll and time-out, and the sample sorting.
#include <cstdlib>
#include <cstring>

#include "engine/cdsector.h"
#include "engine/errors.h"
#include "engine/scsicd.h"

namespace {

bool ClassHasC2(int c) { return c == 1 || c == 4 || c == 6 || c == 8 || c == 9 || c == 10; }

// The 12-byte MODE SELECT list: a block descriptor of the density and 2352.
void FillBlockDescriptor(BYTE* list, BYTE density) {
  std::memset(list, 0, 12);
  list[3] = 8;
  list[4] = density;
  list[9] = 0x00;
  list[10] = 0x09;
  list[11] = 0x30;
}

}  // namespace

bool CSCSICD::SaveModeData(int page, int length) {
  std::memset(m_ModeData, 0, sizeof m_ModeData);
  if (!ModeSense6(Adapter(), Target(), Lun(), m_ModeData, length, page, m_hCommand)) {
    SetError(ERR_SCSI_COMMAND);
    return false;
  }
  m_ModeData[0] = 0;  // the mode data length is reserved in MODE SELECT
  return true;
}

void CSCSICD::PrepareCDDA() {
  const int c = CommandClass();
  const int a = Adapter(), t = Target(), l = Lun();
  switch (c) {
    case 0:
    case 3:
    case 7: {
      if (!SaveModeData(0x00, 12)) return;
      BYTE list[12];
      FillBlockDescriptor(list, c == 0 ? 0x82 : 0x00);
      if (!ModeSelect6(a, t, l, list, 12, m_hCommand)) SetError(ERR_SCSI_COMMAND);
      return;
    }
    case 5: {
      if (!SaveModeData(0x20, 15)) return;
      BYTE list[15];
      FillBlockDescriptor(list, 0x82);
      list[12] = 0x20;
      list[13] = 0x01;
      list[14] = static_cast<BYTE>((m_ModeData[14] & ~0x20) | 0x10);
      if (!ModeSelect6(a, t, l, list, 15, m_hCommand)) SetError(ERR_SCSI_COMMAND);
      return;
    }
    case 2: {
      std::memset(m_ModeData, 0, sizeof m_ModeData);
      if (!NECModeSense(a, t, l, m_ModeData, 12, m_hCommand)) {
        SetError(ERR_SCSI_COMMAND);
        return;
      }
      m_NECBit = m_ModeData[6] & 0x20;
      m_ModeData[6] |= 0x20;
      if (!NECModeSelect(a, t, l, m_ModeData, 12, m_hCommand)) SetError(ERR_SCSI_COMMAND);
      return;
    }
    case 1:
    case 4:
    case 6:
    case 8:
    case 9:
    case 10:
      return;
    default:  // a stored type outside the table
      SetError(ERR_SCSI_COMMAND);
      return;
  }
}

void CSCSICD::FinishCDDA() {
  const int c = CommandClass();
  const int a = Adapter(), t = Target(), l = Lun();
  int ok = 1;
  switch (c) {
    case 0:
    case 3:
    case 7:
      ok = ModeSelect6(a, t, l, m_ModeData, 12, m_hCommand);
      break;
    case 5:
      ok = ModeSelect6(a, t, l, m_ModeData, 15, m_hCommand);
      break;
    case 2:
      m_ModeData[6] = static_cast<BYTE>((m_ModeData[6] & ~0x20) | (m_NECBit ? 0x20 : 0x00));
      ok = NECModeSelect(a, t, l, m_ModeData, 12, m_hCommand);
      break;
    case 1:
    case 4:
    case 6:
    case 8:
    case 9:
    case 10:
      break;
    default:
      ok = 0;
      break;
  }
  if (!ok) SetError(ERR_SCSI_COMMAND);
}

void CSCSICD::ReadCDDA(CCDAdress start, long sectors, void* buffer, int withC2) {
  const int c = CommandClass();
  const DWORD lba = static_cast<DWORD>(start.GetHSG());
  const BYTE a2 = BYTE(lba >> 16), a1 = BYTE(lba >> 8), a0 = BYTE(lba);
  const BYTE n1 = BYTE(sectors >> 8), n0 = BYTE(sectors);
  const bool c2 = withC2 && ClassHasC2(c);
  BYTE cdb[12] = {};
  BYTE length = 0;
  switch (c) {
    case 0:
    case 3:
    case 5:
      length = 10;
      cdb[0] = 0x28;
      break;
    case 2:
      length = 10;
      cdb[0] = 0xD4;
      break;
    case 7:
      length = 12;
      cdb[0] = 0xD4;
      break;
    case 1:
    case 6:
    case 8:
      length = 12;
      cdb[0] = 0xD8;
      break;
    case 4:
    case 9:
    case 10:
      length = 12;
      cdb[0] = 0xBE;
      break;
    default:
      break;
  }
  cdb[1] = LunBits();
  cdb[3] = a2;
  cdb[4] = a1;
  cdb[5] = a0;
  if (length == 10 || c == 4 || c == 9 || c == 10) {
    cdb[7] = n1;
    cdb[8] = n0;
  } else {
    cdb[8] = n1;
    cdb[9] = n0;
  }
  if (c == 1 || c == 6 || c == 8) cdb[10] = c2 ? 0x04 : 0x00;
  if (c == 4 || c == 9 || c == 10) {
    cdb[1] |= 0x04;  // expected sector type: CD-DA
    cdb[9] = c2 ? 0xF2 : 0xF0;
  }
  const DWORD bytes = static_cast<DWORD>(sectors) * (c2 ? kSectorBytesWithC2 : kAudioSectorBytes);
  if (length == 0) {
    // No read command for a type outside the table: the read ends at once
    // with an error, which WaitCDDA reports.
    std::memset(&m_SRB, 0, sizeof m_SRB);
    SrbStatusStore(&m_SRB.SRB_Status, SS_ERR);
    m_StartTick = GetTickCount();
    return;
  }
  FillExecSRB(Adapter(), Target(), Lun(), kDirIn, cdb, length, buffer, bytes, &m_SRB, m_hCommand);
  m_StartTick = GetTickCount();
  SendSRB(&m_SRB, m_hCommand);
}

int CSCSICD::WaitCDDA(int pollOnly) {
  BYTE status = PollSRB(&m_SRB, m_hCommand, pollOnly);
  if (status == SS_COMP) return 1;
  if (status != SS_PENDING) {
    // A read that the transport ended at the pending-read limit timed out.
    if (m_SRB.SRB_HaStat == HASTAT_COMMAND_TIMEOUT) {
      SetError(ERR_READ_TIMEOUT);
      return 1;
    }
    // A drive that needed retries or its error correction for the block
    // still delivered it whole (a short one the transport reports as an
    // underrun): the data is good.
    if (status == SS_ERR && m_SRB.SRB_HaStat == HASTAT_OK && m_SRB.SRB_TargStat == STATUS_CHKCOND &&
        (m_SRB.SenseArea[2] & 0x0F) == kelscsi::kRecoveredError)
      return 1;
    SetError(ERR_SCSI_COMMAND);
    std::memcpy(m_LastSense.Data, m_SRB.SenseArea, SENSE_LEN);
    return 1;
  }
  if (!pollOnly) {
    int32_t elapsed = static_cast<int32_t>(GetTickCount() - m_StartTick);
    if (std::abs(elapsed) > static_cast<int32_t>(ReadTimeoutMs())) {
      AbortSRB(&m_SRB);
      // The request block and the caller's buffer are only reused once the
      // layer has let go of them; it ends every request it accepted.
      while (SrbStatusLoad(&m_SRB.SRB_Status) == SS_PENDING) PollSRB(&m_SRB, m_hCommand, 0);
      SetError(ERR_READ_TIMEOUT);
      return 1;
    }
  }
  return 0;
}

int CSCSICD::AbortCDDA() {
  // A letter drive's read has ended inside ReadCDDA: nothing is in flight.
  if (SrbStatusLoad(&m_SRB.SRB_Status) != SS_PENDING) return 0;
  return AbortSRB(&m_SRB);
}

int CSCSICD::SeekTo(CCDAdress at) {
  const DWORD lba = static_cast<DWORD>(at.GetHSG());
  BYTE cdb[10] = {0x2B, LunBits(), BYTE(lba >> 24), BYTE(lba >> 16), BYTE(lba >> 8), BYTE(lba)};
  return Exec(kDirNone, cdb, sizeof cdb, nullptr, 0) ? 1 : 0;
}

CCDAdress CSCSICD::GetErrorAdress() {
  CCDAdress address;
  address.SetHSG(0);
  if (m_LastError.load() != 0 && m_SRB.SRB_TargStat == STATUS_CHKCOND) {
    const BYTE* s = m_SRB.SenseArea;
    address.SetHSG(static_cast<long>(static_cast<int32_t>(uint32_t(s[3]) << 24 | uint32_t(s[4]) << 16 |
                                                          uint32_t(s[5]) << 8 | s[6])));
  }
  return address;
}

void CSCSICD::SortWaveData(DWORD* frames, int count) {
  if (CommandClass() == 3)
    for (int i = 0; i < count; ++i) {
      DWORD f = frames[i];
      frames[i] = ((f & 0x00FF00FFu) << 8) | ((f & 0xFF00FF00u) >> 8);
    }
  if (m_pInfo->SwapChannels)
    for (int i = 0; i < count; ++i) frames[i] = (frames[i] << 16) | (frames[i] >> 16);
}
