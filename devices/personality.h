// Vendor personalities of the stand-in CD drives: what a drive of that make
// and model says in INQUIRY, which read commands, mode pages, table-of-contents
// forms and speed commands it answers. Everything a personality does not list
// is refused as the real drive would refuse it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keldev {

// Audio and data read commands (bit set of Personality::readCommands).
enum ReadCommandBits : uint32_t {
  kReadRead10 = 1u << 0,     // 28h READ(10); data always, audio only with read10Audio
  kReadNecD4 = 1u << 1,      // D4h 10-byte NEC READ CD-DA
  kReadVendorD4 = 1u << 2,   // D4h 12-byte vendor READ CD-DA
  kReadD8 = 1u << 3,         // D8h 12-byte READ CD-DA
  kReadCd = 1u << 4,         // BEh READ CD
};

// How the drive's read speed is chosen.
enum class SpeedMethod : uint8_t {
  None,        // fixed speed
  SetCdSpeed,  // BBh SET CD SPEED, reported in page 2Ah
  Page20,      // vendor page 20h, bits 4..5 of page byte 2
  Page23,      // vendor page 23h, page byte 2 or 4
  Page31,      // vendor page 31h, page byte 2
};

// One code of a vendor speed page and the speed it stands for.
struct SpeedCode {
  uint8_t code = 0;
  int speedX = 0;  // n-fold speed; 0 = the drive's maximum
};

struct Personality {
  std::string name;      // configuration name
  int intendedClass = 0; // command class that detection should arrive at
  std::string vendor;    // INQUIRY fields, padded with spaces to 8/16/4
  std::string product;
  std::string revision;
  uint8_t ansiVersion = 2;  // 0 marks an ATAPI drive

  uint32_t readCommands = kReadRead10;
  bool read10Audio = false;     // READ(10) returns audio after the density switch
  uint8_t audioDensity = 0x00;  // density code that switches READ(10) to audio
  bool needsPage20 = false;     // audio also needs the page 20h audio bit (TOSHNEW)
  bool swapAudio = false;       // audio comes big-endian (PHILIPS and relatives)
  std::vector<uint8_t> densities{0x00};  // densities MODE SELECT accepts
  bool needs2352ForVendorD4 = false;     // D4h 12-byte needs block length 2352
  bool c2 = false;              // delivers C2 error pointers
  bool necCommands = false;     // CAh / C5h NEC mode sense and select

  bool sixByteMode = true;      // MODE SENSE(6) / MODE SELECT(6) exist (ATAPI: no)
  bool page2A6 = false;         // page 2Ah through MODE SENSE(6)
  bool page2A10 = false;        // page 2Ah through MODE SENSE(10)
  uint8_t page2AByte2 = 0x00;   // read capabilities (CD-R, CD-RW, ...)
  bool cddaBit = false;         // page 2Ah byte 5 bit 0
  bool isrcUpcBits = false;     // page 2Ah byte 5 bits 5 and 6

  bool tocFullMmc = false;      // READ TOC format 2 in CDB byte 2
  bool tocFullOld = false;      // READ TOC format 2 in control byte bits 6..7 (80h)
  bool tocCdText = false;       // READ TOC format 5
  bool bcdFullToc = false;      // full TOC numbers in BCD

  SpeedMethod speedMethod = SpeedMethod::None;
  std::vector<int> speedsX{};  // SET CD SPEED drives: supported n-fold speeds, ascending
  std::vector<SpeedCode> speedCodes{};  // vendor page drives: accepted codes
  uint8_t defaultSpeedCode = 0; // vendor page drives: code at power-on
  int maxSpeedX = 1;

  bool AcceptsRead(uint32_t bit) const { return (readCommands & bit) != 0; }
  bool HasPage2A() const { return page2A6 || page2A10; }
  // Page 23h keeps its speed byte at page byte 2 for products holding "2000"
  // or "4020", else at page byte 4.
  bool Page23SpeedAtByte2() const;
};

// The table of all personalities, in a fixed order.
const std::vector<Personality>& Personalities();
// The personality of that name (case-insensitive), or null.
const Personality* FindPersonality(const std::string& name);

// kB/s of an n-fold speed as drives report it in page 2Ah: round(n × 176.4).
uint16_t SpeedKbFromX(int speedX);

}  // namespace keldev
