// Inside the ACM layer: the fixed driver table and the formats of each driver.
#pragma once
#include <string>
#include <vector>

#include "platform/acm/msacm.h"

namespace kelacm {

struct FormatDesc {
  std::vector<BYTE> record;  // the WAVEFORMATEX with its extra bytes (16 bytes for PCM)
  std::string description;   // before the channel word ("44,100 Hz, 16 Bit, ")
  int channels = 0;
};

// The format's whole text, with the channel word set by SetChannelNames.
std::string FormatText(const FormatDesc& format);

struct DriverDesc {
  WORD tag;
  const char* shortName;
  const char* longName;
  const char* encoder;  // libavcodec encoder name; null for the PCM converter
  std::vector<FormatDesc> formats;
};

// The drivers in their fixed order; never freed.
std::vector<DriverDesc>& Drivers();
// Null when hadid is not one of the table's ids.
DriverDesc* DriverOf(HACMDRIVERID hadid);
// Whether the driver's encoder is present (always true for the converter).
bool EncoderPresent(const DriverDesc& driver);
// The format of the driver that matches dst (tag, rate, channels, block
// alignment, bytes per second), or null.
const FormatDesc* FindFormat(const DriverDesc& driver, const WAVEFORMATEX& dst);
// Whether the driver can convert from src (16-bit PCM, 1 or 2 channels).
bool AcceptsSource(const WAVEFORMATEX& src);

}  // namespace kelacm

struct KelAcmDriver {
  uint32_t magic;
  kelacm::DriverDesc* driver;
};
