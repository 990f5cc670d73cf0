// The disc that a stand-in drive holds: layout, codes, CD-Text packs and the
// sectors themselves. Filled by the CUE/BIN reader (cue_image.h) or built in
// memory by tests and the sample-disc maker.
#pragma once
#include <unistd.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace keldev {

constexpr int kSectorBytes = 2352;
// Sectors between a session's lead-out start and the next session's first
// track: 6750 lead-out, 4500 lead-in, 150 pregap.
constexpr int kSessionGap = 11400;
// The last sector that an address of minute, second and frame bytes can
// name (255:59:74); a disc ends before it.
constexpr int32_t kLastDiscSector = 255 * 4500 + 59 * 75 + 74 - 150;

struct ImageTrack {
  int number = 0;        // 1..99
  int session = 1;       // 1..
  bool audio = true;
  int mode = 0;          // sector mode: 0 audio, 1 mode 1, 2 mode 2
  // Control nibble as the sub-channel Q carries it: bit 0 pre-emphasis,
  // bit 1 digital copy permitted, bit 2 data track, bit 3 four channels.
  uint8_t control = 0;
  // LBA where the track's pregap (INDEX 00 or PREGAP) begins; equal to start
  // without a pregap. 0 for track 1, whose pregap (hidden audio) begins the disc.
  int32_t pregapStart = 0;
  int32_t start = 0;        // LBA of INDEX 01
  int32_t length = 0;       // sectors from start to the next track's pregap or the lead-out
  std::string isrc;         // 12 characters, or empty
};

struct ImageSession {
  int number = 1;
  int firstTrack = 1;
  int lastTrack = 1;
  int32_t leadout = 0;  // LBA of this session's lead-out
};

// Where the bytes of a run of sectors come from.
struct SectorSource {
  int32_t firstLba = 0;     // first sector of the run
  int32_t count = 0;        // sectors in the run
  std::string file;         // path of the data file; empty = silence / zeros
  uint64_t offset = 0;      // byte offset of firstLba in the file
  int bytesPerSector = 2352; // 2352 for audio and raw data, 2048 for MODE1/2048
  bool swapBytes = false;   // audio stored big-endian (cue "MOTOROLA")
  int dataMode = 0;         // 0 audio, 1 mode 1, 2 mode 2
};

class DiscImage {
 public:
  std::vector<ImageTrack> tracks;
  std::vector<ImageSession> sessions;
  std::string catalog;  // 13 digits, or empty
  // CD-Text as 18-byte packs with valid CRCs, in the order a drive returns them.
  std::vector<std::array<uint8_t, 18>> cdtextPacks;
  std::vector<SectorSource> sources;  // sorted by firstLba, not overlapping

  int32_t Leadout() const { return sessions.empty() ? 0 : sessions.back().leadout; }
  const ImageTrack* FindTrack(int number) const;
  // The track whose pregap..end range holds lba, or null (lead-out, session gap).
  const ImageTrack* TrackAt(int32_t lba) const;
  // Reads the 2352 bytes of sector lba: audio as little-endian 16-bit stereo,
  // data sectors as raw 2352-byte sectors (sync, header, user data, EDC/ECC
  // synthesized when the file holds 2048-byte sectors). Sectors that belong to
  // a track but have no source (pregaps not in the file) read as zeros.
  // Returns false for sectors outside every track (lead-out, gaps between
  // sessions, negative), with error set. A file that ends inside its last
  // sector reads as that sector padded with zeros.
  bool ReadSector(int32_t lba, uint8_t* out, std::string* error = nullptr) const;
  // Reads count sectors from first into out (count x 2352 bytes), a run of
  // sectors of one file with one read; sectors that ReadSector refuses come
  // back as zeros. False when any did.
  bool ReadSectors(int32_t first, int32_t count, uint8_t* out) const;

 private:
  // The image's files, opened once on first use and kept open (shared by
  // copies of the image, closed with the last of them).
  struct OpenFiles {
    ~OpenFiles() {
      for (auto& [path, fd] : fds) ::close(fd);
    }
    std::mutex lock;
    std::map<std::string, int> fds;  // under lock
  };
  int FileDescriptor(const std::string& path) const;
  std::shared_ptr<OpenFiles> files_ = std::make_shared<OpenFiles>();
  bool ReadAt(const std::string& path, uint64_t offset, uint8_t* out, size_t count) const;
};

}  // namespace keldev
