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

namespace {

std::vector<Personality> BuildTable() {
  std::vector<Personality> t;

  // TOSHIBA, detected as "TOSHIBA " (class 0): product digits 3401 lie outside
  // the TOSHNEW ranges; no page 2Ah. READ(10) of audio after density 82h.
  {
    Personality p;
    p.name = "toshiba";
    p.intendedClass = 0;
    p.vendor = "TOSHIBA";
    p.product = "CD-ROM XM-3401TA";
    p.revision = "3593";
    p.readCommands = kReadRead10;
    p.read10Audio = true;
    p.audioDensity = 0x82;
    p.densities = {0x00, 0x82};
    p.tocFullOld = true;
    t.push_back(p);
  }
  // Newer TOSHIBA, detected as "TOSHNEW " (class 5): digits 6201 lie between
  // 5700 and 10000. Audio needs density 82h and the audio bit of page 20h.
  {
    Personality p;
    p.name = "toshnew";
    p.intendedClass = 5;
    p.vendor = "TOSHIBA";
    p.product = "CD-ROM XM-6201TA";
    p.revision = "1037";
    p.readCommands = kReadRead10;
    p.read10Audio = true;
    p.audioDensity = 0x82;
    p.needsPage20 = true;
    p.densities = {0x00, 0x82};
    p.tocFullOld = true;
    p.speedMethod = SpeedMethod::Page20;
    p.speedCodes = {{0, 1}, {1, 4}, {2, 4}, {3, 0}};
    p.defaultSpeedCode = 2;
    p.maxSpeedX = 4;
    t.push_back(p);
  }
  // SONY, detected as "SONY    " (class 1): page 2Ah without the CD-DA bit.
  {
    Personality p;
    p.name = "sony";
    p.intendedClass = 1;
    p.vendor = "SONY";
    p.product = "CD-ROM CDU-76S";
    p.revision = "1.1c";
    p.readCommands = kReadRead10 | kReadD8;
    p.c2 = true;
    p.page2A6 = p.page2A10 = true;
    p.tocFullMmc = p.tocFullOld = true;
    p.speedMethod = SpeedMethod::SetCdSpeed;
    p.speedsX = {1, 2, 4, 8};
    p.maxSpeedX = 8;
    t.push_back(p);
  }
  // NEC, detected as "NEC     " (class 2): no page 2Ah, NEC mode page 0Fh.
  {
    Personality p;
    p.name = "nec";
    p.intendedClass = 2;
    p.vendor = "NEC";
    p.product = "CD-ROM DRIVE:501";
    p.revision = "3.2a";
    p.readCommands = kReadRead10 | kReadNecD4;
    p.necCommands = true;
    t.push_back(p);
  }
  // PHILIPS, detected as "PHILIPS " (class 3): big-endian audio through
  // READ(10) after density 00h / 2352; speed byte at page 23h byte 4.
  {
    Personality p;
    p.name = "philips";
    p.intendedClass = 3;
    p.vendor = "PHILIPS";
    p.product = "CDD2600";
    p.revision = "1.07";
    p.readCommands = kReadRead10;
    p.read10Audio = true;
    p.swapAudio = true;
    p.speedMethod = SpeedMethod::Page23;
    p.speedCodes = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {6, 6}};
    p.maxSpeedX = 6;
    t.push_back(p);
  }
  // PHILIPS CDD2000, "PHILIPS " (class 3): speed byte at page 23h byte 2.
  {
    Personality p;
    p.name = "philips2000";
    p.intendedClass = 3;
    p.vendor = "PHILIPS";
    p.product = "CDD2000";
    p.revision = "1.26";
    p.readCommands = kReadRead10;
    p.read10Audio = true;
    p.swapAudio = true;
    p.speedMethod = SpeedMethod::Page23;
    p.speedCodes = {{0, 0}, {1, 1}, {2, 2}, {4, 4}};
    p.maxSpeedX = 4;
    t.push_back(p);
  }
  // ATAPI drive, detected as "ATAPI   " (class 4) by its ANSI version 0.
  // Only the 10-byte mode commands exist.
  {
    Personality p;
    p.name = "atapi";
    p.intendedClass = 4;
    p.ansiVersion = 0;
    p.vendor = "LITE-ON";
    p.product = "LTN486S 48x Max";
    p.revision = "YDSA";
    p.readCommands = kReadRead10 | kReadCd;
    p.c2 = true;
    p.sixByteMode = false;
    p.page2A10 = true;
    p.page2AByte2 = 0x03;
    p.cddaBit = true;
    p.isrcUpcBits = true;
    p.tocFullMmc = p.tocCdText = true;
    p.speedMethod = SpeedMethod::SetCdSpeed;
    p.speedsX = {1, 2, 4, 8, 16, 24, 32, 40, 48};
    p.maxSpeedX = 48;
    t.push_back(p);
  }
  // RICOH, detected as "RICOH   " (class 6): page 2Ah only through
  // MODE SENSE(6), so detection's MODE SENSE(10) finds nothing.
  {
    Personality p;
    p.name = "ricoh";
    p.intendedClass = 6;
    p.vendor = "RICOH";
    p.product = "CD-R/RW MP7060S";
    p.revision = "1.50";
    p.readCommands = kReadRead10 | kReadD8;
    p.c2 = true;
    p.page2A6 = true;
    p.page2AByte2 = 0x03;
    p.cddaBit = true;
    p.tocFullMmc = true;
    p.speedMethod = SpeedMethod::SetCdSpeed;
    p.speedsX = {1, 2, 4, 6};
    p.maxSpeedX = 6;
    t.push_back(p);
  }
  // MATSHITA, detected as "MATSHITA" (class 7): D4h 12-byte after density
  // 00h / 2352; page 23h speed byte 4.
  {
    Personality p;
    p.name = "matshita";
    p.intendedClass = 7;
    p.vendor = "MATSHITA";
    p.product = "CD-ROM CR-506";
    p.revision = "8S05";
    p.readCommands = kReadRead10 | kReadVendorD4;
    p.needs2352ForVendorD4 = true;
    p.speedMethod = SpeedMethod::Page23;
    p.speedCodes = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {8, 8}};
    p.maxSpeedX = 8;
    t.push_back(p);
  }
  // PLEXTOR PX-40TS, detected as "PLEXTOR " (class 8), model class 7
  // ("40" after the 10-character prefix): page 31h codes of model class 7.
  {
    Personality p;
    p.name = "plextor";
    p.intendedClass = 8;
    p.vendor = "PLEXTOR";
    p.product = "CD-ROM PX-40TS";
    p.revision = "1.14";
    p.readCommands = kReadRead10 | kReadD8;
    p.c2 = true;
    p.tocFullMmc = p.tocFullOld = true;
    p.speedMethod = SpeedMethod::Page31;
    p.speedCodes = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {5, 10}, {6, 17}};
    p.defaultSpeedCode = 6;
    p.maxSpeedX = 17;
    t.push_back(p);
  }
  // PLEXTOR PX-4XCS, "PLEXTOR " (class 8), model class 0 ('4' followed by a
  // letter): page 31h codes 0..2 only, no C2.
  {
    Personality p;
    p.name = "plextor4x";
    p.intendedClass = 8;
    p.vendor = "PLEXTOR";
    p.product = "CD-ROM PX-4XCS";
    p.revision = "1.04";
    p.readCommands = kReadRead10 | kReadD8;
    p.tocFullOld = true;
    p.speedMethod = SpeedMethod::Page31;
    p.speedCodes = {{0, 1}, {1, 2}, {2, 4}};
    p.defaultSpeedCode = 2;
    p.maxSpeedX = 4;
    t.push_back(p);
  }
  // PLEXTOR PX-W4012A, "PLEXTOR " (class 8), model class 8: page 2Ah through
  // MODE SENSE(10) without the CD-DA bit (else it would be "MMC     ") and
  // SET CD SPEED.
  {
    Personality p;
    p.name = "plextorw4012";
    p.intendedClass = 8;
    p.vendor = "PLEXTOR";
    p.product = "CD-R   PX-W4012A";
    p.revision = "1.07";
    p.readCommands = kReadRead10 | kReadD8 | kReadCd;
    p.c2 = true;
    p.page2A6 = p.page2A10 = true;
    p.page2AByte2 = 0x03;
    p.isrcUpcBits = true;
    p.tocFullMmc = p.tocCdText = true;
    p.speedMethod = SpeedMethod::SetCdSpeed;
    p.speedsX = {1, 2, 4, 8, 12, 16, 20, 24, 32, 40};
    p.maxSpeedX = 40;
    t.push_back(p);
  }
  // Unknown vendor whose product digits are 140: detection takes it as
  // "SONY    " (class 1), page 2Ah has no CD-DA bit, and the digits make it
  // "CyberDrv" (class 9).
  {
    Personality p;
    p.name = "cyberdrv";
    p.intendedClass = 9;
    p.vendor = "CYBER";
    p.product = "CD-ROM 140S";
    p.revision = "2.10";
    p.readCommands = kReadRead10 | kReadCd;
    p.c2 = true;
    p.page2A6 = p.page2A10 = true;
    p.tocFullMmc = true;
    p.speedMethod = SpeedMethod::SetCdSpeed;
    p.speedsX = {1, 2, 4, 8, 12, 14};
    p.maxSpeedX = 14;
    t.push_back(p);
  }
  // MMC drive, detected as "MMC     " (class 10): page 2Ah with the CD-DA
  // bit through MODE SENSE(10).
  {
    Personality p;
    p.name = "mmc";
    p.intendedClass = 10;
    p.vendor = "HL-DT-ST";
    p.product = "DVD-ROM GDR8163B";
    p.revision = "0L23";
    p.readCommands = kReadRead10 | kReadCd;
    p.c2 = true;
    p.page2A6 = p.page2A10 = true;
    p.page2AByte2 = 0x3B;
    p.cddaBit = true;
    p.isrcUpcBits = true;
    p.tocFullMmc = p.tocCdText = true;
    p.speedMethod = SpeedMethod::SetCdSpeed;
    p.speedsX = {1, 2, 4, 8, 16, 24, 32, 40, 48};
    p.maxSpeedX = 48;
    t.push_back(p);
  }
  return t;
}

}  // namespace

const std::vector<Personality>& Personalities() {
  static const std::vector<Personality> table = BuildTable();
  return table;
}

const Personality* FindPersonality(const std::string& name) {
  for (const auto& p : Personalities())
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
  return nullptr;
}

}  // namespace keldev
