// Read speed: the drive's current speed, setting it, and the table of the
// speeds that the drive accepts, each in the form of the drive's command
// class (capability page with SET CD SPEED, or a vendor mode page).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/errors.h"
#include "engine/bigendian.h"
#include "engine/scsicd.h"
#include "engine/speedclass.h"

namespace {

constexpr int kSingleSpeed = 176400;  // bytes per second at 1x
constexpr int kMaximumSpeed = -1;
constexpr int kOtherSpeed = -2;
// The entry count of the speed table is 8 bits wide.
constexpr int kMaxSpeedEntries = 255;
// The downward probe starts just below the largest kB/s that SET CD SPEED
// can name.
constexpr int kProbeStart = 65532000;

using kelbytes::Be16;

bool SameText(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
    if (!a[i]) return true;
  }
  return true;
}

// Page 23h codes.
int Page23SpeedOfCode(BYTE code) {
  switch (code) {
    case 0: return kMaximumSpeed;
    case 1: return 1 * kSingleSpeed;
    case 2: return 2 * kSingleSpeed;
    case 4: return 4 * kSingleSpeed;
    case 6: return 6 * kSingleSpeed;
    case 8: return 8 * kSingleSpeed;
    default: return kOtherSpeed;
  }
}

BYTE Page23CodeOfSpeed(int speed) {
  for (int x : {1, 2, 4, 6, 8})
    if (speed == x * kSingleSpeed) return BYTE(x);
  return 0;  // the maximum
}

// Page 31h codes of the Plextor model classes; classes 6 and 8 have no row
// (they use SET CD SPEED).
struct TSpeedCode {
  int speedX;
  BYTE code;
};
struct TPlextorRow {
  TSpeedCode codes[6];
  int count;
  BYTE maxCode;
};
constexpr TPlextorRow kPlextorRows[9] = {
    {{{1, 0}, {2, 1}, {4, 2}}, 3, 2},
    {{{1, 0}, {4, 1}, {6, 2}}, 3, 2},
    {{{1, 0}, {2, 1}, {4, 2}, {8, 3}}, 4, 3},
    {{{1, 0}, {2, 1}, {4, 2}, {8, 3}, {12, 5}}, 5, 5},
    {{{1, 0}, {2, 1}, {4, 2}, {8, 3}, {12, 6}}, 5, 6},
    {{{1, 0}, {2, 1}, {4, 2}, {8, 3}, {14, 6}}, 5, 6},
    {{}, 0, 0},
    {{{1, 0}, {2, 1}, {4, 2}, {8, 3}, {10, 5}, {17, 6}}, 6, 6},
    {{}, 0, 0},
};

bool PlextorUsesSetCdSpeed(int model) { return model == 6 || model == 8; }

int PlextorSpeedOfCode(int model, BYTE code) {
  const TPlextorRow& row = kPlextorRows[model];
  for (int i = 0; i < row.count; ++i)
    if (row.codes[i].code == code) return row.codes[i].speedX * kSingleSpeed;
  // Codes that older firmware reports besides those it accepts.
  if (code == 4 && (model == 3 || model == 4 || model == 5 || model == 7)) return 8 * kSingleSpeed;
  if (code == 5 && model == 5) return 8 * kSingleSpeed;
  if (code == 5 && model == 4) return kOtherSpeed;
  return kMaximumSpeed;
}

// False when the model class has no code for that speed.
bool PlextorCodeOfSpeed(int model, int speed, BYTE* code) {
  const TPlextorRow& row = kPlextorRows[model];
  if (row.count == 0) return false;
  if (speed == kMaximumSpeed) {
    *code = row.maxCode;
    return true;
  }
  for (int i = 0; i < row.count; ++i) {
    if (speed == row.codes[i].speedX * kSingleSpeed) {
      *code = row.codes[i].code;
      return true;
    }
  }
  return false;
}

}  // namespace

bool HasAlternateSpeedPage(const TDriveInfo* info) {
  const char* product = info->ProductID;
  const size_t length = strnlen(product, sizeof info->ProductID);
  for (const char* marker : {"2000", "4020"})
    if (std::search(product, product + length, marker, marker + 4) != product + length) return true;
  return false;
}

int GetPlextorSpeedClass(const TDriveInfo* info) {
  // The model name after the 10-character prefix, up to the terminator.
  char model[7] = {};
  for (int i = 0; i < 6; ++i) {
    const char ch = info->ProductID[10 + i];
    if (!ch) break;
    model[i] = ch;
  }
  for (const char* name : {"W2410A", "W4824A", "W4012A", "W4012S", "S2410T", "W1610A", "W1210A"})
    if (SameText(model, name, 6)) return 8;
  if (SameText(model, "504A", 4) || SameText(model, "320A", 4)) return 8;
  if (SameText(model, "W4220T", 6) || SameText(model, "W8220T", 6)) return 6;
  if (SameText(model, "R412C", 5) || SameText(model, "R820T", 5)) return 6;
  if (model[0] == '4' && model[1] == '0') return 7;
  if (model[0] == '3' && model[1] == '2') return 5;
  if (model[0] == '2' && model[1] == '0') return 4;
  if (model[0] == '1' && model[1] == '2') return 3;
  if (!std::isdigit(static_cast<unsigned char>(model[1]))) {
    if (model[0] == '8') return 2;
    if (model[0] == '6') return 1;
    if (model[0] == '4') return 0;
  }
  return 7;
}

int CSCSICD::GetCurrentSpeed() {
  const int c = CommandClass();
  if (c < 0) {
    SetError(ERR_SCSI_COMMAND);
    return 0;
  }
  const int a = Adapter(), t = Target(), l = Lun();
  BYTE data[34];
  std::memset(data, 0, sizeof data);
  auto failed = [this] {
    SetError(ERR_SCSI_COMMAND);
    return 0;
  };
  // Page 2Ah after the 8-byte block descriptor: current read speed in kB/s.
  auto capabilitySpeed6 = [&](int length) {
    if (!ModeSense6(a, t, l, data, length, 0x2A, m_hCommand)) return failed();
    return int(Be16(data + 26)) * 1000;
  };
  auto capabilitySpeed10 = [&] {
    if (!ModeSense10(a, t, l, data, sizeof data, 0x2A, m_hCommand)) return failed();
    for (int offset : {8, 4, 12, 16})
      if ((data[offset] & 0x3F) == 0x2A) return int(Be16(data + offset + 14)) * 1000;
    return kMaximumSpeed;
  };
  switch (c) {
    case 2:
      if (!NECModeSense(a, t, l, data, 12, m_hCommand)) failed();
      return 0;
    case 1:
    case 6:
    case 9:
      return capabilitySpeed6(34);
    case 4:
    case 10:
      return capabilitySpeed10();
    case 3:
    case 7:
      if (!ModeSense6(a, t, l, data, 20, 0x23, m_hCommand)) return failed();
      return Page23SpeedOfCode(data[HasAlternateSpeedPage(m_pInfo) ? 14 : 16]);
    case 5:
      if (!ModeSense6(a, t, l, data, 15, 0x20, m_hCommand)) return failed();
      switch ((data[14] >> 4) & 3) {
        case 0: return kSingleSpeed;
        case 1:
        case 2: return 4 * kSingleSpeed;
        default: return kOtherSpeed;
      }
    case 8: {
      const int model = GetPlextorSpeedClass(m_pInfo);
      if (model == 6) return capabilitySpeed6(32);
      if (model == 8) return capabilitySpeed10();
      if (!ModeSense6(a, t, l, data, 16, 0x31, m_hCommand)) return failed();
      return PlextorSpeedOfCode(model, data[14]);
    }
    default:  // class 0 cannot report its speed
      return 0;
  }
}

void CSCSICD::SetCurrentSpeed(int bytesPerSecond) {
  if (bytesPerSecond == 0) return;
  const int c = CommandClass();
  if (c < 0) {
    SetError(ERR_SCSI_COMMAND);
    return;
  }
  const int a = Adapter(), t = Target(), l = Lun();
  BYTE data[20];
  std::memset(data, 0, sizeof data);
  auto setCdSpeed = [&] {
    int kb = bytesPerSecond == kMaximumSpeed ? 0xFFFF : bytesPerSecond / 1000;
    const int target = kb * 1000;
    int step = 0;
    // The request whose read-back came closest to the target: a drive that
    // rounds (4x asked as 705 kB/s, reported as 706) is left at that one,
    // not at wherever the last try of the search put it.
    int bestKb = -1, bestDistance = 0, current = 0;
    auto distance = [target](int speed) { return speed > target ? speed - target : target - speed; };
    for (int attempt = 0; attempt < 3; ++attempt) {
      kb += step;
      // The request field has 16 bits: a step past FFFFh (or below 0) would
      // name a different speed, so the search ends there.
      if (kb < 0 || kb > 0xFFFF) {
        if (attempt == 0) {
          SetError(ERR_SCSI_COMMAND);
          return;
        }
        break;
      }
      m_LastError.store(0);
      BYTE cdb[12] = {0xBB, LunBits(), BYTE(kb >> 8), BYTE(kb), 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
      if (!Exec(kDirOut, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_SCSI_COMMAND);
      current = GetCurrentSpeed();
      if (m_LastError.load() == 0 && current > 0 && (bestKb < 0 || distance(current) < bestDistance)) {
        bestKb = kb;
        bestDistance = distance(current);
      }
      if (attempt == 0) step = current < target ? 1 : current > target ? -1 : 0;
      if (current == target || kb == 0) return;
    }
    if (bestKb >= 0 && bestKb != kb && distance(current) > bestDistance) {
      m_LastError.store(0);
      BYTE cdb[12] = {0xBB, LunBits(), BYTE(bestKb >> 8), BYTE(bestKb), 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
      if (!Exec(kDirOut, cdb, sizeof cdb, nullptr, 0)) SetError(ERR_SCSI_COMMAND);
    }
  };
  switch (c) {
    case 0:
      return;
    case 2: {
      // The NEC drives' speed cannot be chosen; the page is written back as read.
      if (!NECModeSense(a, t, l, data, 12, m_hCommand) || !NECModeSelect(a, t, l, data, 12, m_hCommand))
        SetError(ERR_SCSI_COMMAND);
      return;
    }
    case 3:
    case 7: {
      if (!ModeSense6(a, t, l, data, 20, 0x23, m_hCommand)) {
        SetError(ERR_SCSI_COMMAND);
        return;
      }
      data[0] = 0;
      data[HasAlternateSpeedPage(m_pInfo) ? 14 : 16] = Page23CodeOfSpeed(bytesPerSecond);
      if (!ModeSelect6(a, t, l, data, 20, m_hCommand)) SetError(ERR_SCSI_COMMAND);
      return;
    }
    case 5: {
      if (!ModeSense6(a, t, l, data, 15, 0x20, m_hCommand)) {
        SetError(ERR_SCSI_COMMAND);
        return;
      }
      data[0] = 0;
      BYTE code = 2;
      if (bytesPerSecond == kSingleSpeed) code = 0;
      else if (bytesPerSecond == 4 * kSingleSpeed) code = 1;
      else if (bytesPerSecond == kOtherSpeed) code = 3;
      data[14] = BYTE((data[14] & ~0x30) | code << 4);
      if (!ModeSelect6(a, t, l, data, 15, m_hCommand)) SetError(ERR_SCSI_COMMAND);
      return;
    }
    case 8: {
      const int model = GetPlextorSpeedClass(m_pInfo);
      if (PlextorUsesSetCdSpeed(model)) {
        setCdSpeed();
        return;
      }
      if (!ModeSense6(a, t, l, data, 16, 0x31, m_hCommand)) {
        SetError(ERR_SCSI_COMMAND);
        return;
      }
      BYTE code = 0;
      if (!PlextorCodeOfSpeed(model, bytesPerSecond, &code)) {
        SetError(ERR_SCSI_COMMAND);
        return;
      }
      data[14] = code;
      if (!ModeSelect6(a, t, l, data, 16, m_hCommand)) SetError(ERR_SCSI_COMMAND);
      return;
    }
    default:  // 1, 4, 6, 9, 10
      setCdSpeed();
      return;
  }
}

void CSCSICD::InitSpeedTable() {
  if (m_bSpeedTableValid) return;
  const int c = CommandClass();
  m_nSpeeds = 0;
  if (c < 0) {
    // Nothing is known about the drive; the table is built once its type is
    // one of the table's.
    SetError(ERR_SCSI_COMMAND);
    return;
  }
  auto contains = [this](int speed) { return std::find(m_SpeedTable, m_SpeedTable + m_nSpeeds, speed) != m_SpeedTable + m_nSpeeds; };
  auto add = [this](int speed) {
    if (m_nSpeeds < kMaxSpeedEntries) m_SpeedTable[m_nSpeeds++] = speed;
  };
  switch (c) {
    case 0:
    case 2:
      break;
    case 5:
      for (int speed : {kSingleSpeed, 4 * kSingleSpeed, 4 * kSingleSpeed, kOtherSpeed}) add(speed);
      break;
    case 3:
    case 7: {
      const int remembered = GetCurrentSpeed();
      Lasterror();  // each probe step below judges its own commands
      add(kMaximumSpeed);
      for (int n = 1; n <= 7; ++n) {
        SetCurrentSpeed(n * kSingleSpeed);
        if (Lasterror()) continue;
        const int speed = GetCurrentSpeed();
        if (!Lasterror() && speed == n * kSingleSpeed) add(speed);
      }
      SetCurrentSpeed(remembered);
      break;
    }
    case 8: {
      const int remembered = GetCurrentSpeed();
      Lasterror();
      for (int n = 1; n <= 40; ++n) {
        SetCurrentSpeed(n * kSingleSpeed);
        if (Lasterror()) continue;
        const int speed = GetCurrentSpeed();
        if (!Lasterror() && !contains(speed)) add(speed);
      }
      SetCurrentSpeed(remembered);
      break;
    }
    default: {  // 1, 4, 6, 9, 10: downward from the fastest, then ascending
      const int remembered = GetCurrentSpeed();
      int request = kProbeStart;
      while (request > 0 && m_nSpeeds < kMaxSpeedEntries) {
        SetCurrentSpeed(request);
        if (Lasterror()) break;
        const int speed = GetCurrentSpeed();
        if (Lasterror() || contains(speed)) {
          request -= kSingleSpeed;
        } else {
          add(speed);
          request = speed - kSingleSpeed;
        }
      }
      std::reverse(m_SpeedTable, m_SpeedTable + m_nSpeeds);
      SetCurrentSpeed(remembered);
      break;
    }
  }
  m_bSpeedTableValid = 1;
}

unsigned char CSCSICD::GetSupportedSpeeds() { return m_nSpeeds; }

int CSCSICD::GetSpeed(unsigned char index) { return index < m_nSpeeds ? m_SpeedTable[index] : 0; }
