#include "devices/personality.h"

#include <cmath>
#include <strings.h>

namespace keldev {

bool Personality::Page23SpeedAtByte2() const {
  return product.find("2000") != std::string::npos || product.find("4020") != std::string::npos;
}

uint16_t SpeedKbFromX(int speedX) {
  return static_cast<uint16_t>(std::lround(speedX * 176.4));
}

// Each personality names only what differs from a plain drive (the member
// defaults).
const std::vector<Personality>& Personalities() {
  static const std::vector<Personality> table = {
    // TOSHIBA, detected as "TOSHIBA " (class 0): product digits 3401 lie outside
    // the TOSHNEW ranges; no page 2Ah. READ(10) of audio after density 82h.
    {.name = "toshiba", .intendedClass = 0, .vendor = "TOSHIBA", .product = "CD-ROM XM-3401TA",
      .revision = "3593", .readCommands = kReadRead10, .read10Audio = true, .audioDensity = 0x82,
      .densities = {0x00, 0x82}, .tocFullOld = true},
    // Newer TOSHIBA, detected as "TOSHNEW " (class 5): digits 6201 lie between
    // 5700 and 10000. Audio needs density 82h and the audio bit of page 20h.
    {.name = "toshnew", .intendedClass = 5, .vendor = "TOSHIBA", .product = "CD-ROM XM-6201TA",
      .revision = "1037", .readCommands = kReadRead10, .read10Audio = true, .audioDensity = 0x82,
      .needsPage20 = true, .densities = {0x00, 0x82}, .tocFullOld = true, .speedMethod = SpeedMethod::Page20,
      .speedCodes = {{0, 1}, {1, 4}, {2, 4}, {3, 0}}, .defaultSpeedCode = 2, .maxSpeedX = 4},
    // SONY, detected as "SONY    " (class 1): page 2Ah without the CD-DA bit.
    {.name = "sony", .intendedClass = 1, .vendor = "SONY", .product = "CD-ROM CDU-76S", .revision = "1.1c",
      .readCommands = kReadRead10 | kReadD8, .c2 = true, .page2A6 = true, .page2A10 = true,
      .tocFullMmc = true, .tocFullOld = true, .speedMethod = SpeedMethod::SetCdSpeed, .speedsX = {1, 2, 4, 8},
      .maxSpeedX = 8},
    // NEC, detected as "NEC     " (class 2): no page 2Ah, NEC mode page 0Fh.
    {.name = "nec", .intendedClass = 2, .vendor = "NEC", .product = "CD-ROM DRIVE:501", .revision = "3.2a",
      .readCommands = kReadRead10 | kReadNecD4, .necCommands = true},
    // PHILIPS, detected as "PHILIPS " (class 3): big-endian audio through
    // READ(10) after density 00h / 2352; speed byte at page 23h byte 4.
    {.name = "philips", .intendedClass = 3, .vendor = "PHILIPS", .product = "CDD2600", .revision = "1.07",
      .readCommands = kReadRead10, .read10Audio = true, .swapAudio = true, .speedMethod = SpeedMethod::Page23,
      .speedCodes = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {6, 6}}, .maxSpeedX = 6},
    // PHILIPS CDD2000, "PHILIPS " (class 3): speed byte at page 23h byte 2.
    {.name = "philips2000", .intendedClass = 3, .vendor = "PHILIPS", .product = "CDD2000",
      .revision = "1.26", .readCommands = kReadRead10, .read10Audio = true, .swapAudio = true,
      .speedMethod = SpeedMethod::Page23, .speedCodes = {{0, 0}, {1, 1}, {2, 2}, {4, 4}}, .maxSpeedX = 4},
    // ATAPI drive, detected as "ATAPI   " (class 4) by its ANSI version 0.
    // Only the 10-byte mode commands exist.
    {.name = "atapi", .intendedClass = 4, .vendor = "LITE-ON", .product = "LTN486S 48x Max",
      .revision = "YDSA", .ansiVersion = 0, .readCommands = kReadRead10 | kReadCd, .c2 = true,
      .sixByteMode = false, .page2A10 = true, .page2AByte2 = 0x03, .cddaBit = true, .isrcUpcBits = true,
      .tocFullMmc = true, .tocCdText = true, .speedMethod = SpeedMethod::SetCdSpeed,
      .speedsX = {1, 2, 4, 8, 16, 24, 32, 40, 48}, .maxSpeedX = 48},
    // RICOH, detected as "RICOH   " (class 6): page 2Ah only through
    // MODE SENSE(6), so detection's MODE SENSE(10) finds nothing.
    {.name = "ricoh", .intendedClass = 6, .vendor = "RICOH", .product = "CD-R/RW MP7060S",
      .revision = "1.50", .readCommands = kReadRead10 | kReadD8, .c2 = true, .page2A6 = true,
      .page2AByte2 = 0x03, .cddaBit = true, .tocFullMmc = true, .speedMethod = SpeedMethod::SetCdSpeed,
      .speedsX = {1, 2, 4, 6}, .maxSpeedX = 6},
    // MATSHITA, detected as "MATSHITA" (class 7): D4h 12-byte after density
    // 00h / 2352; page 23h speed byte 4.
    {.name = "matshita", .intendedClass = 7, .vendor = "MATSHITA", .product = "CD-ROM CR-506",
      .revision = "8S05", .readCommands = kReadRead10 | kReadVendorD4, .needs2352ForVendorD4 = true,
      .speedMethod = SpeedMethod::Page23, .speedCodes = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {8, 8}},
      .maxSpeedX = 8},
    // PLEXTOR PX-40TS, detected as "PLEXTOR " (class 8), model class 7
    // ("40" after the 10-character prefix): page 31h codes of model class 7.
    {.name = "plextor", .intendedClass = 8, .vendor = "PLEXTOR", .product = "CD-ROM PX-40TS",
      .revision = "1.14", .readCommands = kReadRead10 | kReadD8, .c2 = true, .tocFullMmc = true,
      .tocFullOld = true, .speedMethod = SpeedMethod::Page31,
      .speedCodes = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {5, 10}, {6, 17}}, .defaultSpeedCode = 6,
      .maxSpeedX = 17},
    // PLEXTOR PX-4XCS, "PLEXTOR " (class 8), model class 0 ('4' followed by a
    // letter): page 31h codes 0..2 only, no C2.
    {.name = "plextor4x", .intendedClass = 8, .vendor = "PLEXTOR", .product = "CD-ROM PX-4XCS",
      .revision = "1.04", .readCommands = kReadRead10 | kReadD8, .tocFullOld = true,
      .speedMethod = SpeedMethod::Page31, .speedCodes = {{0, 1}, {1, 2}, {2, 4}}, .defaultSpeedCode = 2,
      .maxSpeedX = 4},
    // PLEXTOR PX-W4012A, "PLEXTOR " (class 8), model class 8: page 2Ah through
    // MODE SENSE(10) without the CD-DA bit (else it would be "MMC     ") and
    // SET CD SPEED.
    {.name = "plextorw4012", .intendedClass = 8, .vendor = "PLEXTOR", .product = "CD-R   PX-W4012A",
      .revision = "1.07", .readCommands = kReadRead10 | kReadD8 | kReadCd, .c2 = true, .page2A6 = true,
      .page2A10 = true, .page2AByte2 = 0x03, .isrcUpcBits = true, .tocFullMmc = true, .tocCdText = true,
      .speedMethod = SpeedMethod::SetCdSpeed, .speedsX = {1, 2, 4, 8, 12, 16, 20, 24, 32, 40},
      .maxSpeedX = 40},
    // Unknown vendor whose product digits are 140: detection takes it as
    // "SONY    " (class 1), page 2Ah has no CD-DA bit, and the digits make it
    // "CyberDrv" (class 9).
    {.name = "cyberdrv", .intendedClass = 9, .vendor = "CYBER", .product = "CD-ROM 140S", .revision = "2.10",
      .readCommands = kReadRead10 | kReadCd, .c2 = true, .page2A6 = true, .page2A10 = true,
      .tocFullMmc = true, .speedMethod = SpeedMethod::SetCdSpeed, .speedsX = {1, 2, 4, 8, 12, 14},
      .maxSpeedX = 14},
    // MMC drive, detected as "MMC     " (class 10): page 2Ah with the CD-DA
    // bit through MODE SENSE(10).
    {.name = "mmc", .intendedClass = 10, .vendor = "HL-DT-ST", .product = "DVD-ROM GDR8163B",
      .revision = "0L23", .readCommands = kReadRead10 | kReadCd, .c2 = true, .page2A6 = true,
      .page2A10 = true, .page2AByte2 = 0x3B, .cddaBit = true, .isrcUpcBits = true, .tocFullMmc = true,
      .tocCdText = true, .speedMethod = SpeedMethod::SetCdSpeed, .speedsX = {1, 2, 4, 8, 16, 24, 32, 40, 48},
      .maxSpeedX = 48},
  };
  return table;
}

const Personality* FindPersonality(const std::string& name) {
  for (const auto& p : Personalities())
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
  return nullptr;
}

}  // namespace keldev
