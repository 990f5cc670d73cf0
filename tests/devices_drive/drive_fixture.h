// A small two-session disc built in memory over a BIN file in a temporary
// folder, and helpers that send one command to a device.
//
// Disc: track 1 audio 0..299 (ISRC, copy permitted), track 2 audio with a
// pregap 300..374 and INDEX 01 at 375, up to the lead-out of session 1 at
// 600; session 2 holds data track 3 at 12000..12149. Catalogue number and
// three CD-Text packs.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "devices/disc_image.h"
#include "devices/personality.h"
#include "devices/standin_drive.h"
#include "platform/scsi/scsi_device.h"

namespace drivetest {

using kelscsi::Direction;
using kelscsi::HostResult;
using kelscsi::ScsiCommand;

// Sectors of session 1, and the exact size of the BIN file in sectors.
constexpr int32_t kAudioSectors = 600;
constexpr int32_t kDataStart = 12000;
constexpr int32_t kLeadout = 12150;

// The audio word at byte pair i of sector lba; never the same when bytes are swapped.
inline uint16_t AudioWord(int32_t lba, int i) {
  // Each sector has 1176 byte pairs, so lba * 1176 + i numbers every word on the disc uniquely.
  // The + 1 keeps word 0 of sector 0 from hashing to zero.
  uint32_t x = uint32_t(lba) * 1176u + uint32_t(i) + 1;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return uint16_t(x);
}

// Returns count * 2352 bytes, each word stored low byte first.
inline std::vector<uint8_t> ImageAudio(int32_t lba, int32_t count) {
  std::vector<uint8_t> out;
  for (int32_t s = lba; s < lba + count; ++s)
    for (int i = 0; i < 1176; ++i) {
      uint16_t w = AudioWord(s, i);
      out.push_back(uint8_t(w));
      out.push_back(uint8_t(w >> 8));
    }
  return out;
}

// CRC-16 with polynomial 0x1021, starting at zero and inverted at the end, taken MSB first over n
// bytes.
inline uint16_t CdTextCrc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return uint16_t(~crc);
}

// The 18-byte pack holds type, track and sequence in bytes 0 to 2, leaves byte 3 zero, and puts up
// to 12 text bytes in 4 to 15 (longer text is cut). The CRC over bytes 0 to 15 is stored
// big-endian in 16 and 17.
inline std::array<uint8_t, 18> Pack(uint8_t type, uint8_t track, uint8_t seq, const char* text) {
  std::array<uint8_t, 18> p{};
  p[0] = type;
  p[1] = track;
  p[2] = seq;
  std::memcpy(p.data() + 4, text, std::min<size_t>(12, std::strlen(text)));
  uint16_t crc = CdTextCrc(p.data(), 16);
  p[16] = uint8_t(crc >> 8);
  p[17] = uint8_t(crc);
  return p;
}

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder.
  TempDir() {
    char tmpl[] = "/tmp/keldrive.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::shared_ptr<keldev::DiscImage> MakeDisc(const std::string& folder) {
  const std::string bin = folder + "/audio.bin";
  std::vector<uint8_t> audio = ImageAudio(0, kAudioSectors);
  FILE* f = std::fopen(bin.c_str(), "wb");
  // EXPECT rather than ASSERT because the function returns a value; a failed open still builds the
  // disc, but without its BIN file.
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fwrite(audio.data(), 1, audio.size(), f);
    std::fclose(f);
  }
  auto d = std::make_shared<keldev::DiscImage>();
  keldev::ImageTrack t1;
  t1.number = 1;
  // Control 0x02 marks track 1 as copy permitted. Track 3 below uses 0x04 for a data track.
  t1.control = 0x02;
  t1.start = t1.pregapStart = 0;
  t1.length = 300;
  t1.isrc = "USXYZ9900001";
  keldev::ImageTrack t2;
  t2.number = 2;
  t2.pregapStart = 300;
  t2.start = 375;
  t2.length = 225;
  keldev::ImageTrack t3;
  t3.number = 3;
  t3.session = 2;
  t3.audio = false;
  t3.control = 0x04;
  t3.start = t3.pregapStart = kDataStart;
  t3.length = kLeadout - kDataStart;
  d->tracks = {t1, t2, t3};
  // Session 1 holds tracks 1 and 2 up to 600; session 2 holds track 3 up to 12150.
  d->sessions = {{1, 1, 2, kAudioSectors}, {2, 3, 3, kLeadout}};
  d->catalog = "0123456789012";
  d->cdtextPacks = {Pack(0x80, 0, 0, "Disc Title"), Pack(0x80, 1, 1, "One"), Pack(0x81, 0, 2, "Artist")};
  keldev::SectorSource s;
  s.firstLba = 0;
  s.count = kAudioSectors;
  s.file = bin;
  // The one source backs only sectors 0 to 599, so the data track has no file behind it.
  d->sources = {s};
  return d;
}

struct Result {
  HostResult host = HostResult::Ok;
  uint8_t status = 0;
  uint8_t sense[18] = {};
  uint32_t residue = 0;
  std::vector<uint8_t> data;
  bool Ok() const { return host == HostResult::Ok && status == kelscsi::kStatusGood; }
  // Fixed-format sense: the key is in the low nibble of byte 2, ASC in 12, ASCQ in 13, the VALID
  // bit in 0x80 of byte 0, and the information field big-endian in bytes 3 to 6.
  uint8_t Key() const { return sense[2] & 0x0F; }
  uint8_t Asc() const { return sense[12]; }
  uint8_t Ascq() const { return sense[13]; }
  bool InfoValid() const { return sense[0] & 0x80; }
  uint32_t Info() const {
    return (uint32_t(sense[3]) << 24) | (uint32_t(sense[4]) << 16) | (uint32_t(sense[5]) << 8) | sense[6];
  }
  // The transferred bytes (dataLength minus residue).
  std::vector<uint8_t> Transferred() const {
    return std::vector<uint8_t>(data.begin(), data.end() - residue);
  }
};

inline Result Exec(kelscsi::ScsiDevice& dev, std::initializer_list<uint8_t> cdb, uint32_t inLength = 0,
                  const std::atomic<bool>* abort = nullptr, uint32_t timeoutMs = 180000) {
  Result r;
  ScsiCommand cmd;
  cmd.cdbLength = uint8_t(cdb.size());
  std::copy(cdb.begin(), cdb.end(), cmd.cdb);
  // Filling with 0xEE makes bytes the device never wrote easy to spot. A zero length sends no data
  // phase.
  r.data.assign(inLength, 0xEE);
  cmd.direction = inLength ? Direction::In : Direction::None;
  cmd.data = inLength ? r.data.data() : nullptr;
  cmd.dataLength = inLength;
  cmd.timeoutMs = timeoutMs;
  dev.Execute(cmd, abort);
  r.host = cmd.host;
  r.status = cmd.status;
  std::memcpy(r.sense, cmd.sense, 18);
  r.residue = cmd.residue;
  return r;
}

// The vector is taken by value and kept in r.data, so the buffer outlives the command. This path
// passes no abort flag and sets no timeout.
inline Result ExecOut(kelscsi::ScsiDevice& dev, std::initializer_list<uint8_t> cdb, std::vector<uint8_t> out) {
  Result r;
  ScsiCommand cmd;
  cmd.cdbLength = uint8_t(cdb.size());
  std::copy(cdb.begin(), cdb.end(), cmd.cdb);
  r.data = std::move(out);
  cmd.direction = Direction::Out;
  cmd.data = r.data.data();
  cmd.dataLength = uint32_t(r.data.size());
  dev.Execute(cmd, nullptr);
  r.host = cmd.host;
  r.status = cmd.status;
  std::memcpy(r.sense, cmd.sense, 18);
  r.residue = cmd.residue;
  return r;
}

// Byte of v at the given shift, used to lay out big-endian CDB fields.
inline uint8_t B(int32_t v, int shift) { return uint8_t(uint32_t(v) >> shift); }

// The audio read of each command class, as the engine builds it.
inline Result ReadAudio(kelscsi::ScsiDevice& d, int cls, int32_t lba, int n, bool c2 = false) {
  // With C2, 294 error bytes follow the 2352 audio bytes per sector (2646). The classes sent as
  // READ(10) or 0xD4 always expect 2352.
  const uint32_t per = c2 ? 2646 : 2352;
  switch (cls) {
    case 0: case 3: case 5:
      return Exec(d, {0x28, 0, 0, B(lba, 16), B(lba, 8), B(lba, 0), 0, B(n, 8), B(n, 0), 0}, n * 2352);
    case 2:
      return Exec(d, {0xD4, 0, 0, B(lba, 16), B(lba, 8), B(lba, 0), 0, B(n, 8), B(n, 0), 0}, n * 2352);
    case 7:
      return Exec(d, {0xD4, 0, 0, B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, B(n, 8), B(n, 0), 0, 0}, n * 2352);
    case 1: case 6: case 8:
      return Exec(d, {0xD8, 0, 0, B(lba, 16), B(lba, 8), B(lba, 0), 0, 0, B(n, 8), B(n, 0),
                     uint8_t(c2 ? 0x04 : 0), 0}, n * per);
    default:
      // READ CD with expected sector type CD-DA in byte 1. Byte 9 asks for the full 2352-byte
      // sector (0xF0), or that plus C2 error bits (0xF2).
      return Exec(d, {0xBE, 0x04, 0, B(lba, 16), B(lba, 8), B(lba, 0), 0, B(n, 8), B(n, 0),
                     uint8_t(c2 ? 0xF2 : 0xF0), 0, 0}, n * per);
  }
}

inline std::vector<uint8_t> Swapped(std::vector<uint8_t> v) {
  for (size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
  return v;
}

// Switches a drive into audio reading the way the engine does before a copy;
// returns the saved mode data that Finish writes back.
inline std::vector<uint8_t> Prepare(kelscsi::ScsiDevice& d, int cls) {
  // MODE SENSE(6) of 12 bytes returns the 4-byte header and one 8-byte block descriptor. Byte 0,
  // the mode data length, is zeroed because MODE SELECT does not take it. The new descriptor sets
  // block length 0x000930 (2352), with density 0x82 only for class 0.
  if (cls == 0 || cls == 3 || cls == 7) {
    Result s = Exec(d, {0x1A, 0, 0x00, 0, 12, 0}, 12);
    EXPECT_TRUE(s.Ok());
    std::vector<uint8_t> saved = s.data;
    saved[0] = 0;
    std::vector<uint8_t> list = {0, 0, 0, 8, uint8_t(cls == 0 ? 0x82 : 0x00), 0, 0, 0, 0, 0x00, 0x09, 0x30};
    EXPECT_TRUE(ExecOut(d, {0x15, 0, 0, 0, 12, 0}, list).Ok());
    return saved;
  }
  if (cls == 5) {
    // Here page 0x20 rides after the block descriptor. Its byte 14 has bit 0x20 cleared and 0x10
    // set before MODE SELECT goes out with the page-format bit.
    Result s = Exec(d, {0x1A, 0, 0x20, 0, 15, 0}, 15);
    EXPECT_TRUE(s.Ok());
    std::vector<uint8_t> saved = s.data;
    saved[0] = 0;
    std::vector<uint8_t> list = {0, 0, 0, 8, 0x82, 0, 0, 0, 0, 0x00, 0x09, 0x30, 0x20, 0x01,
                                 uint8_t((saved[14] & ~0x20) | 0x10)};
    EXPECT_TRUE(ExecOut(d, {0x15, 0x10, 0, 0, 15, 0}, list).Ok());
    return saved;
  }
  if (cls == 2) {
    Result s = Exec(d, {0xCA, 0x08, 0x0F, 0, 0, 0, 0, 0, 12, 0}, 12);
    EXPECT_TRUE(s.Ok());
    std::vector<uint8_t> saved = s.data;
    // The 12 bytes read by 0xCA are sent back by 0xC5 with bit 0x20 of byte 6 set; the untouched
    // copy is what gets returned.
    std::vector<uint8_t> list = saved;
    list[6] |= 0x20;
    EXPECT_TRUE(ExecOut(d, {0xC5, 0x10, 0, 0, 0, 0, 0, 0, 12, 0}, list).Ok());
    return saved;
  }
  // Other classes need no setup; the empty result makes Finish a no-op for them.
  return {};
}

inline void Finish(kelscsi::ScsiDevice& d, int cls, const std::vector<uint8_t>& saved) {
  if (cls == 0 || cls == 3 || cls == 7) {
    // Writes back exactly the bytes Prepare saved, with the same command shape it used for that
    // class.
    EXPECT_TRUE(ExecOut(d, {0x15, 0, 0, 0, 12, 0}, {saved.begin(), saved.begin() + 12}).Ok());
  } else if (cls == 5) {
    EXPECT_TRUE(ExecOut(d, {0x15, 0x10, 0, 0, 15, 0}, {saved.begin(), saved.begin() + 15}).Ok());
  } else if (cls == 2) {
    EXPECT_TRUE(ExecOut(d, {0xC5, 0x10, 0, 0, 0, 0, 0, 0, 12, 0}, saved).Ok());
  }
}

inline const keldev::Personality& P(const char* name) {
  const keldev::Personality* p = keldev::FindPersonality(name);
  EXPECT_NE(p, nullptr) << name;
  // Falls back to the first personality so a test can go on after the failure is recorded.
  return p ? *p : keldev::Personalities().front();
}

}  // namespace drivetest
