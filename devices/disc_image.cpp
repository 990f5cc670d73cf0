#include "devices/disc_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "devices/data_sector.h"

namespace keldev {

const ImageTrack* DiscImage::FindTrack(int number) const {
  for (const auto& t : tracks)
    if (t.number == number) return &t;
  return nullptr;
}

const ImageTrack* DiscImage::TrackAt(int32_t lba) const {
  for (const auto& t : tracks)
    if (lba >= t.pregapStart && lba < t.start + t.length) return &t;
  return nullptr;
}

namespace {

// Reads up to `count` bytes at `offset` of `path`; a read that ends early
// (a file whose last sector is partial) is padded with zeros. False when the
// file cannot be opened or holds nothing at offset.
bool ReadAt(const std::string& path, uint64_t offset, uint8_t* out, size_t count) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got == 0) return false;
  std::memset(out + got, 0, count - got);
  return true;
}

}  // namespace

bool DiscImage::ReadSector(int32_t lba, uint8_t* out, std::string* error) const {
  const ImageTrack* track = lba >= 0 ? TrackAt(lba) : nullptr;
  if (!track) {
    if (error) *error = "sector " + std::to_string(lba) + " lies outside every track";
    return false;
  }
  std::memset(out, 0, kSectorBytes);
  auto it = std::upper_bound(sources.begin(), sources.end(), lba,
                             [](int32_t l, const SectorSource& s) { return l < s.firstLba; });
  const SectorSource* s = nullptr;
  if (it != sources.begin() && lba < std::prev(it)->firstLba + std::prev(it)->count)
    s = &*std::prev(it);
  if (!s || s->file.empty()) {
    if (!track->audio) {
      if (track->mode == 2)
        BuildMode2Sector(lba, out);
      else
        BuildDataSector(lba, track->control, nullptr, out);
    }
    return true;
  }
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
  if (s->bytesPerSector != 2048 || !ReadAt(s->file, at, user, sizeof user)) return fail();
  BuildDataSector(lba, track->control, user, out);
  return true;
}

}  // namespace keldev
