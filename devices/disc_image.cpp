/*
 * Serves the sectors of a DiscImage. TrackAt decides whether an LBA belongs to a track, and a
 * binary search over the sorted sources finds where its bytes lie. Files are read through
 * descriptors that FileDescriptor opens once and keeps in the shared OpenFiles map under its
 * mutex. Sectors with no file come back synthesized on data tracks and as zeros on audio tracks,
 * and 2048-byte sources are wrapped into raw sectors. ReadSectors reads runs of raw sectors of one
 * file in a single read and hands every other sector to ReadSector.
 */
#include "devices/disc_image.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "devices/data_sector.h"
#include "platform/path/fdio.h"

namespace keldev {

const ImageTrack* DiscImage::FindTrack(int number) const {
  for (const auto& t : tracks)
    if (t.number == number) return &t;
  return nullptr;
}

// The first track whose span, from its pregap to its last sector, holds lba; e.g. pregapStart 0,
// start 150, length 1000 covers 0..1149.
const ImageTrack* DiscImage::TrackAt(int32_t lba) const {
  for (const auto& t : tracks)
    if (lba >= t.pregapStart && lba < t.start + t.length) return &t;
  return nullptr;
}

int DiscImage::FileDescriptor(const std::string& path) const {
  OpenFiles& f = *files_;
  std::lock_guard<std::mutex> lock(f.lock);
  auto it = f.fds.find(path);
  if (it != f.fds.end()) return it->second;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) f.fds[path] = fd;  // a file that does not open is tried again next time
  return fd;
}

// Reads up to `count` bytes at `offset` of `path`; a read that ends early
// (a file whose last sector is partial) is padded with zeros. False when the
// file cannot be opened or holds nothing at offset.
bool DiscImage::ReadAt(const std::string& path, uint64_t offset, uint8_t* out, size_t count) const {
  int fd = FileDescriptor(path);
  if (fd < 0) return false;
  size_t got = 0;
  kelpath::ReadAt(fd, out, count, offset, &got);  // what an error leaves out is padded below
  // Nothing was read, because the offset lies at or past the end of the file or the read failed at
  // once.
  if (got == 0) return false;
  std::memset(out + got, 0, count - got);
  return true;
}

bool DiscImage::ReadSector(int32_t lba, uint8_t* out, std::string* error) const {
  // Negative LBAs are refused before any track is searched.
  const ImageTrack* track = lba >= 0 ? TrackAt(lba) : nullptr;
  if (!track) {
    if (error) *error = "sector " + std::to_string(lba) + " lies outside every track";
    return false;
  }
  // Cleared first, so an audio sector without a file returns zeros.
  std::memset(out, 0, kSectorBytes);
  // upper_bound gives the first source that starts after lba, so its predecessor is the last that
  // starts at or before it; e.g. sources at 0 (150 sectors) and 150 (1000 sectors): lba 200 picks
  // the second, since 200 < 1150.
  auto it = std::upper_bound(sources.begin(), sources.end(), lba,
                             [](int32_t l, const SectorSource& s) { return l < s.firstLba; });
  const SectorSource* s = nullptr;
  if (it != sources.begin() && lba < std::prev(it)->firstLba + std::prev(it)->count)
    s = &*std::prev(it);
  // No source, or a source without a file: data tracks get a mode 2 or mode 1 sector built from
  // the address alone.
  if (!s || s->file.empty()) {
    if (!track->audio) {
      if (track->mode == 2)
        BuildMode2Sector(lba, out);
      else
        BuildDataSector(lba, track->control, nullptr, out);
    }
    return true;
  }
  // Byte offset of lba in the file; e.g. offset 0, firstLba 150, 2352 bytes, lba 152 gives 4704.
  uint64_t at = s->offset + uint64_t(lba - s->firstLba) * uint64_t(s->bytesPerSector);
  auto fail = [&] {
    if (error) *error = "cannot read sector " + std::to_string(lba) + " from " + s->file;
    return false;
  };
  if (s->bytesPerSector == kSectorBytes) {
    if (!ReadAt(s->file, at, out, kSectorBytes)) return fail();
    if (s->swapBytes)
      for (int i = 0; i + 1 < kSectorBytes; i += 2) std::swap(out[i], out[i + 1]);
    return true;
  }
  uint8_t user[2048];
  // Any sector size other than 2352 or 2048 is reported as a read failure.
  if (s->bytesPerSector != 2048 || !ReadAt(s->file, at, user, sizeof user)) return fail();
  BuildDataSector(lba, track->control, user, out);
  return true;
}

bool DiscImage::ReadSectors(int32_t first, int32_t count, uint8_t* out) const {
  bool all = true;
  int32_t i = 0;
  while (i < count) {
    const int32_t lba = first + i;
    uint8_t* at = out + size_t(i) * kSectorBytes;
    auto it = std::upper_bound(sources.begin(), sources.end(), lba,
                               [](int32_t l, const SectorSource& s) { return l < s.firstLba; });
    const SectorSource* s = nullptr;
    // Negative LBAs get no source, so they go through ReadSector, which refuses them.
    if (lba >= 0 && it != sources.begin() && lba < std::prev(it)->firstLba + std::prev(it)->count)
      s = &*std::prev(it);
    // A run of raw sectors of one file inside the tracks: one read.
    int32_t run = 0;
    if (s && !s->file.empty() && s->bytesPerSector == kSectorBytes) {
      // The run stops at the end of the request, at the end of the source, or at the first sector
      // outside every track.
      const int32_t end = std::min(first + count, s->firstLba + s->count);
      while (lba + run < end && TrackAt(lba + run)) ++run;
    }
    // A run of one sector takes the ReadSector path.
    if (run > 1) {
      uint64_t offset = s->offset + uint64_t(lba - s->firstLba) * kSectorBytes;
      // A run that ends inside the file's last partial sector is still a success, padded with
      // zeros; a failed read zeroes the whole run.
      if (ReadAt(s->file, offset, at, size_t(run) * kSectorBytes)) {
        if (s->swapBytes)
          for (size_t b = 0; b + 1 < size_t(run) * kSectorBytes; b += 2) std::swap(at[b], at[b + 1]);
      } else {
        std::memset(at, 0, size_t(run) * kSectorBytes);
        all = false;
      }
      i += run;
      continue;
    }
    if (!ReadSector(lba, at)) {
      std::memset(at, 0, kSectorBytes);
      all = false;
    }
    ++i;
  }
  return all;
}

}  // namespace keldev
