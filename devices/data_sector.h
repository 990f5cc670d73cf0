// Raw 2352-byte data sectors as a drive returns them from a data track:
// sync, header and user data; mode 1 sectors with their EDC and ECC.
#pragma once
#include <cstddef>
#include <cstdint>

namespace keldev {

// Builds the raw mode 1 sector at lba from 2048 user bytes (null = zeros),
// with EDC and the P and Q parity bytes filled in.
void BuildDataSector(int32_t lba, uint8_t control, const uint8_t* user, uint8_t* out);

// Builds a raw mode 2 sector at lba (sync, header, 2336 zero bytes): what a
// mode 2 track holds where the image has no data, e.g. a pregap.
void BuildMode2Sector(int32_t lba, uint8_t* out);

// The EDC of a sector: CRC-32 (polynomial 8001801Bh, reflected, no final
// inversion) over `count` bytes.
uint32_t SectorEdc(const uint8_t* data, size_t count);

}  // namespace keldev
