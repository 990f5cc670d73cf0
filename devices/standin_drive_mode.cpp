// Mode pages, the NEC mode page and the speed commands of the stand-in drive.
#include <algorithm>
#include <cstring>

#include "devices/standin_drive.h"
#include "devices/standin_util.h"

namespace keldev {

using kelscsi::ScsiCommand;

namespace {

// Checked by ApplyPage, so a speed page that names a code missing from the personality's
// speedCodes fails MODE SELECT with 26/00.
bool HasCode(const Personality& p, uint8_t code) {
  return std::any_of(p.speedCodes.begin(), p.speedCodes.end(),
                     [code](const SpeedCode& c) { return c.code == code; });
}

// A listed code whose speedX is 0 counts as the maximum speed, and so does a code that is not
// listed at all.
int SpeedXOfCode(const Personality& p, uint8_t code) {
  for (const auto& c : p.speedCodes)
    if (c.code == code) return c.speedX ? c.speedX : p.maxSpeedX;
  return p.maxSpeedX;
}

}  // namespace

// Returns the mode state to its defaults: density 0, 2048-byte blocks, page 20 not armed, NEC CDDA
// off, and the personality's default speed code at its maximum X speed.
void StandInDrive::ResetModeState() {
  density_ = 0x00;
  blockLength_ = 2048;
  page20Armed_ = false;
  necCdda_ = false;
  speedCode_ = personality_.defaultSpeedCode;
  speedX_ = personality_.maxSpeedX;
}

uint16_t StandInDrive::CurrentSpeedKb() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The speed method decides where the speed comes from. SetCdSpeed drives report the speedX_ that
  // SET CD SPEED chose. Drives with no method always report their maximum. Drives using pages look
  // up the current speed code in the table.
  switch (personality_.speedMethod) {
    case SpeedMethod::SetCdSpeed:
      return SpeedKbFromX(speedX_);
    case SpeedMethod::None:
      return SpeedKbFromX(personality_.maxSpeedX);
    default:
      return SpeedKbFromX(SpeedXOfCode(personality_, speedCode_));
  }
}

// Builds one mode page (code, length, parameters). control: 0 current,
// 1 changeable, 2 default, 3 saved (the defaults; nothing is saved).
bool StandInDrive::BuildPage(uint8_t page, uint8_t control, bool viaTen,
                             std::vector<uint8_t>& out) const {
  const Personality& p = personality_;
  const bool changeable = control == 1, current = control == 0;
  // Only the current values show the selected speed code. The default and saved values show the
  // personality's default code. The changeable values replace the code with a mask further down.
  const uint8_t code = current ? speedCode_ : p.defaultSpeedCode;
  switch (page) {
    case 0x00:
      out = {0x00, 0x02, 0x00, 0x00};
      if (changeable) out[2] = out[3] = 0;
      return true;
    case 0x2A: {
      // Page 2A exists only for the command length the personality offers it on. Returning false
      // makes ModeSense fail with 24/00.
      if (!(viaTen ? p.page2A10 : p.page2A6)) return false;
      out.assign(26, 0);
      out[0] = 0x2A;
      out[1] = 0x18;
      // For the changeable values, every parameter byte stays zero, so nothing on this page can be
      // changed.
      if (changeable) return true;
      out[2] = p.page2AByte2;
      out[4] = 0x41;  // audio play, multi-session
      out[5] = uint8_t((p.cddaBit ? 0x01 : 0) | 0x02 | (p.c2 ? 0x10 : 0) |
                       (p.isrcUpcBits ? 0x60 : 0));
      out[6] = 0x29;  // lock, eject, tray loading mechanism
      out[7] = 0x03;  // separate volume and mute
      PutBe16(&out[8], SpeedKbFromX(p.maxSpeedX));
      PutBe16(&out[10], 256);  // volume levels
      PutBe16(&out[12], 128);  // buffer size in kB
      int x = p.maxSpeedX;
      // The current-speed field follows SET CD SPEED only on drives that use that method. Every
      // other case reports the maximum speed.
      if (current && p.speedMethod == SpeedMethod::SetCdSpeed) x = speedX_;
      PutBe16(&out[14], SpeedKbFromX(x));
      return true;
    }
    case 0x20:
      if (p.speedMethod != SpeedMethod::Page20) return false;
      // The speed code sits in bits 4–5 of byte 2, and the changeable mask covers exactly those
      // bits. For example, code 2 gives 0x20.
      out = {0x20, 0x01, uint8_t(changeable ? 0x30 : (code & 3) << 4)};
      return true;
    case 0x23: {
      if (p.speedMethod != SpeedMethod::Page23) return false;
      out.assign(8, 0);
      out[0] = 0x23;
      out[1] = 0x06;
      // The personality decides whether the speed byte is byte 2 or byte 4. ApplyPage and
      // ModeSelect read the same position.
      out[p.Page23SpeedAtByte2() ? 2 : 4] = changeable ? 0xFF : code;
      return true;
    }
    case 0x31:
      if (p.speedMethod != SpeedMethod::Page31) return false;
      out = {0x31, 0x02, uint8_t(changeable ? 0xFF : code), 0x00};
      return true;
    default:
      return false;
  }
}

void StandInDrive::ModeSense(ScsiCommand& cmd, bool ten) {
  // For example, cdb[2] = 0x6A gives control 1 (changeable) and page 2Ah.
  const uint8_t control = cmd.cdb[2] >> 6, page = cmd.cdb[2] & 0x3F;
  // DBD only matters in the six-byte form, because the ten-byte reply never carries a block
  // descriptor.
  const bool dbd = cmd.cdb[1] & 0x08;
  std::vector<uint8_t> pageBytes;
  if (!BuildPage(page, control, ten, pageBytes)) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  std::vector<uint8_t> d;
  if (ten) {
    d.assign(8, 0);  // no block descriptor
    d.insert(d.end(), pageBytes.begin(), pageBytes.end());
    // The mode data length does not count its own two bytes. For example, the 26-byte page 2A
    // gives a total of 34 bytes and a length of 32.
    PutBe16(&d[0], uint32_t(d.size() - 2));
    Reply(cmd, d.data(), d.size(), Be16(cmd.cdb + 7));
    return;
  }
  d.assign(4, 0);
  if (!dbd) {
    // Byte 3 gives the block descriptor length. The descriptor holds density, a zero block count,
    // and the 24-bit block length in bytes 5–7.
    d[3] = 8;
    uint8_t bd[8] = {density_, 0, 0, 0, 0, uint8_t(blockLength_ >> 16), uint8_t(blockLength_ >> 8),
                     uint8_t(blockLength_)};
    d.insert(d.end(), bd, bd + 8);
  }
  d.insert(d.end(), pageBytes.begin(), pageBytes.end());
  // With the descriptor and page 0, the total is 4 + 8 + 4 = 16 bytes, so byte 0 holds 15.
  d[0] = uint8_t(d.size() - 1);
  Reply(cmd, d.data(), d.size(), cmd.cdb[4]);
}

// Only checks a page and never changes state, so ModeSelect can reject the whole list before
// anything takes effect. Page 0 is always accepted. A speed page is accepted only under its own
// speed method, when it is long enough, and when it names a listed code.
bool StandInDrive::ApplyPage(const uint8_t* pg, size_t length) {
  const Personality& p = personality_;
  const uint8_t code = pg[0] & 0x3F;
  switch (code) {
    case 0x00:
      return true;
    case 0x20:
      return p.speedMethod == SpeedMethod::Page20 && length >= 3 && HasCode(p, (pg[2] >> 4) & 3);
    case 0x23: {
      size_t at = p.Page23SpeedAtByte2() ? 2 : 4;
      // The check length > at makes sure the speed byte actually lies inside the page.
      return p.speedMethod == SpeedMethod::Page23 && length > at && HasCode(p, pg[at]);
    }
    case 0x31:
      return p.speedMethod == SpeedMethod::Page31 && length >= 3 && HasCode(p, pg[2]);
    default:
      return false;
  }
}

void StandInDrive::ModeSelect(ScsiCommand& cmd) {
  // A zero parameter list length, or no data, applies nothing and reports no error.
  const size_t n = std::min<size_t>(cmd.cdb[4], cmd.dataLength);
  if (n == 0) return;
  const auto* d = static_cast<const uint8_t*>(cmd.data);
  if (n < 4) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x1A, 0x00);  // parameter list length error
    return;
  }
  // Byte 0 (mode data length) is reserved here; drives ignore what it holds.
  const size_t bdl = d[3];
  if (bdl != 0 && bdl != 8) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x26, 0x00);  // invalid field in parameter list
    return;
  }
  if (4 + bdl > n) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x1A, 0x00);
    return;
  }
  uint8_t density = density_;
  uint32_t block = blockLength_;
  if (bdl == 8) {
    density = d[4];
    // The descriptor starts at byte 4, so density is d[4] and the block length is bytes 5–7 of the
    // descriptor, which is d + 9.
    block = Be24(d + 9);
    const auto& ds = personality_.densities;
    if (std::find(ds.begin(), ds.end(), density) == ds.end() || (block != 2048 && block != 2352)) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x26, 0x00);
      return;
    }
  }
  // Check every page before any of them takes effect.
  std::vector<std::pair<size_t, size_t>> pages;
  for (size_t pos = 4 + bdl; pos < n;) {
    // Each page is a code byte, a length byte, and that many bytes of data. A header or body that
    // runs past n is a parameter list length error.
    if (pos + 2 > n || pos + 2 + d[pos + 1] > n) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x1A, 0x00);
      return;
    }
    size_t len = 2 + d[pos + 1];
    if (!ApplyPage(d + pos, len)) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x26, 0x00);
      return;
    }
    pages.emplace_back(pos, len);
    pos += len;
  }
  const bool audioBlocks = density == 0x82 && block == 2352;
  // Any density or block length other than 82h with 2352-byte blocks disarms page 20, even when
  // this list carries no page 20.
  if (!audioBlocks) page20Armed_ = false;
  density_ = density;
  blockLength_ = block;
  // The pages are applied in list order, so a later speed page overrides an earlier one.
  for (auto [pos, len] : pages) {
    const uint8_t* pg = d + pos;
    switch (pg[0] & 0x3F) {
      case 0x20:
        speedCode_ = (pg[2] >> 4) & 3;
        // The audio switch of TOSHNEW drives: density 82h, 2352-byte blocks and
        // the page byte with bit 5 clear and bit 4 set, written together.
        if (audioBlocks && bdl == 8 && (pg[2] & 0x30) == 0x10) page20Armed_ = true;
        break;
      case 0x23:
        speedCode_ = pg[personality_.Page23SpeedAtByte2() ? 2 : 4];
        break;
      case 0x31:
        speedCode_ = pg[2];
        break;
      default:
        break;
    }
  }
}

void StandInDrive::NecModeSense(ScsiCommand& cmd) {
  // Only page 0Fh is served. Any other page fails with 24/00.
  if ((cmd.cdb[2] & 0x3F) != 0x0F) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  // Byte 0 holds 11, the reply length less one. Page 0Fh has a length of 6, and bit 5 of byte 6
  // reports necCdda_. The allocation length comes from cdb byte 8.
  uint8_t d[12] = {11, 0, 0, 0, 0x0F, 0x06, uint8_t(necCdda_ ? 0x20 : 0x00), 0, 0, 0, 0, 0};
  Reply(cmd, d, sizeof d, cmd.cdb[8]);
}

void StandInDrive::NecModeSelect(ScsiCommand& cmd) {
  const size_t n = std::min<size_t>(cmd.cdb[8], cmd.dataLength);
  const auto* d = static_cast<const uint8_t*>(cmd.data);
  // Byte 6 has to be present. Unlike ModeSelect, an empty list also fails here.
  if (n < 7) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x1A, 0x00);
    return;
  }
  if ((d[4] & 0x3F) != 0x0F) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x26, 0x00);
    return;
  }
  // Only bit 5 of byte 6 is read. Every other byte is ignored.
  necCdda_ = (d[6] & 0x20) != 0;
}

// The drive takes the fastest of its speeds that does not exceed the request
// by a whole kB/s (705 kB/s still gives 4x, reported as 706); a request below
// its slowest speed gives the slowest, FFFFh the fastest.
void StandInDrive::SetCdSpeed(ScsiCommand& cmd) {
  const uint32_t kb = Be16(cmd.cdb + 2);
  const auto& speeds = personality_.speedsX;
  // If no listed speed passes the test below, the first entry of speedsX stays chosen. An empty
  // list gives the maximum.
  int chosen = speeds.empty() ? personality_.maxSpeedX : speeds.front();
  if (kb == 0xFFFF) {
    chosen = personality_.maxSpeedX;
  } else {
    for (int x : speeds)
      if (x * 176.4 < kb + 1.0) chosen = x;
  }
  speedX_ = chosen;
}

}  // namespace keldev
