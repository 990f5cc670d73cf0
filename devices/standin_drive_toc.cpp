// READ TOC (formats 0, 2 and 5) and READ SUB-CHANNEL (formats 1, 2 and 3) of
// the stand-in drive.
#include <algorithm>
#include <cstring>

#include "devices/cdtext_packs.h"
#include "devices/standin_drive.h"
#include "devices/standin_util.h"

namespace keldev {

using kelscsi::ScsiCommand;

namespace {

// Writes a 4-byte address. The MSF form is a zero byte followed by M, S and F from ToMsf. The LBA
// form is big-endian, with a negative LBA written as two's complement.
void PutAddress(uint8_t* p, int32_t lba, bool msf) {
  if (msf) {
    p[0] = 0;
    ToMsf(lba, &p[1], &p[2], &p[3]);
  } else {
    PutBe32(p, uint32_t(lba));
  }
}

}  // namespace

void StandInDrive::ReadToc(ScsiCommand& cmd) {
  const Personality& p = personality_;
  const bool msf = cmd.cdb[1] & 0x02;
  uint8_t format = cmd.cdb[2] & 0x0F;
  bool oldForm = false;
  // For example, cdb[9] = 0x80 with format 0 in byte 2 selects format 2 in the older form.
  if (format == 0 && (cmd.cdb[9] & 0xC0)) {
    format = cmd.cdb[9] >> 6;  // the format field of older drives, in the control byte
    oldForm = true;
  }
  const uint8_t startAt = cmd.cdb[6];
  const size_t allocation = Be16(cmd.cdb + 7);
  // Format 0 is always served. Format 2 depends on the form and the personality, and format 5
  // needs the MMC form and CD-Text support. This is checked before readiness, so an unsupported
  // format fails even without a disc.
  const bool supported = format == 0 || (format == 2 && (oldForm ? p.tocFullOld : p.tocFullMmc)) ||
                         (format == 5 && !oldForm && p.tocCdText);
  if (!supported) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  if (!CheckReady(cmd)) return;
  const DiscImage& disc = *disc_;
  std::vector<uint8_t> d(4, 0);

  if (format == 0) {
    if (disc.tracks.empty()) {
      Fail(cmd, kelscsi::kMediumError, 0x57, 0x00);  // unable to recover table of contents
      return;
    }
    d[2] = uint8_t(disc.tracks.front().number);
    d[3] = uint8_t(disc.tracks.back().number);
    // A start track beyond the last one fails unless it is AAh. A start at or below the first
    // track lists every track.
    if (startAt > d[3] && startAt != 0xAA) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
      return;
    }
    auto add = [&](uint8_t control, uint8_t number, int32_t lba) {
      // Each entry is a reserved byte, then ADR 1 in the high nibble with the control bits in the
      // low nibble, then the track number, a reserved byte and the address.
      uint8_t e[8] = {0, uint8_t(0x10 | (control & 0x0F)), number, 0};
      PutAddress(e + 4, lba, msf);
      d.insert(d.end(), e, e + 8);
    };
    if (startAt != 0xAA)
      for (const auto& t : disc.tracks)
        if (t.number >= startAt) add(t.control, uint8_t(t.number), t.start);
    // The lead-out entry, AAh, is always appended with the last track's control bits, even when
    // startAt is AAh.
    add(disc.tracks.back().control, 0xAA, disc.Leadout());
  } else if (format == 2) {
    if (disc.sessions.empty()) {
      Fail(cmd, kelscsi::kMediumError, 0x57, 0x00);
      return;
    }
    const bool bcd = p.bcdFullToc || faults_.bcdToc;
    // With BCD on, for example, 12 is sent as 0x12.
    auto num = [bcd](int v) { return bcd ? ToBcd(v) : uint8_t(v); };
    d[2] = uint8_t(disc.sessions.front().number);
    d[3] = uint8_t(disc.sessions.back().number);
    for (const auto& s : disc.sessions) {
      // Sessions below startAt are skipped, but the header still names the first and last session
      // of the disc.
      if (s.number < startAt) continue;
      const ImageTrack* first = disc.FindTrack(s.firstTrack);
      const ImageTrack* last = disc.FindTrack(s.lastTrack);
      const uint8_t c1 = first ? first->control : 0, c2 = last ? last->control : 0;
      auto add = [&](uint8_t control, uint8_t point, uint8_t pm, uint8_t ps, uint8_t pf) {
        // Each 11-byte descriptor holds the session, ADR/control, TNO 0 and POINT, then zero
        // minute, second and frame, a zero byte, and PMIN, PSEC and PFRAME.
        uint8_t e[11] = {uint8_t(s.number), uint8_t(0x10 | (control & 0x0F)), 0, point, 0, 0, 0, 0,
                         pm, ps, pf};
        d.insert(d.end(), e, e + 11);
      };
      // For A0h and A1h, PMIN carries the first or last track number. A2h carries the session's
      // lead-out as MSF.
      add(c1, 0xA0, num(s.firstTrack), 0x00, 0);
      add(c2, 0xA1, num(s.lastTrack), 0, 0);
      uint8_t m, sec, f;
      ToMsf(s.leadout, &m, &sec, &f);
      add(c2, 0xA2, num(m), num(sec), num(f));
      for (const auto& t : disc.tracks) {
        if (t.session != s.number) continue;
        ToMsf(t.start, &m, &sec, &f);
        add(t.control, num(t.number), num(m), num(sec), num(f));
      }
    }
  } else {
    // The image reader refuses more packs than the 16-bit data length counts.
    const size_t packs = std::min(disc.cdtextPacks.size(), kMaxCdTextPacks);
    for (size_t i = 0; i < packs; ++i) {
      const auto& pack = disc.cdtextPacks[i];
      size_t at = d.size();
      d.insert(d.end(), pack.begin(), pack.end());
      // badCdTextPack counts from 1, so a value of 3 damages the third pack. Bytes 16–17 are the
      // CRC of the 18-byte pack, so flipping them makes it fail its check.
      if (faults_.badCdTextPack > 0 && size_t(faults_.badCdTextPack) == i + 1) {
        d[at + 16] ^= 0x5A;
        d[at + 17] ^= 0xA5;
      }
    }
  }
  // The length does not count its own two bytes. For format 5, bytes 2–3 stay zero.
  PutBe16(d.data(), uint32_t(d.size() - 2));
  Reply(cmd, d.data(), d.size(), allocation);
}

void StandInDrive::ReadSubChannel(ScsiCommand& cmd) {
  if (!CheckReady(cmd)) return;
  // Without the SubQ bit, the reply is only the 4-byte header carrying the audio status.
  const bool msf = cmd.cdb[1] & 0x02, subQ = cmd.cdb[2] & 0x40;
  const uint8_t format = cmd.cdb[3];
  const size_t allocation = Be16(cmd.cdb + 7);
  const DiscImage& disc = *disc_;
  const int32_t pos = PlayPosition();

  uint8_t status = 0x15;  // no current audio status
  switch (play_) {
    case Play::Playing: status = 0x11; break;
    case Play::Paused: status = 0x12; break;
    case Play::Completed: status = 0x13; break;
    case Play::None: break;
  }
  // The format is checked only when SubQ is set. Otherwise any format gets the bare header.
  if (subQ && format != 1 && format != 2 && format != 3) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  std::vector<uint8_t> d(4, 0);
  d[1] = status;
  if (subQ) {
    if (format == 1) {
      const ImageTrack* t = disc.TrackAt(pos);
      // A position outside every track is reported against the last track.
      if (!t && !disc.tracks.empty()) t = &disc.tracks.back();
      uint8_t e[12] = {0x01};
      if (t) {
        e[1] = uint8_t(0x10 | (t->control & 0x0F));
        e[2] = uint8_t(t->number);
        // Index 0 covers the pregap before the track's start, and index 1 everything after it.
        e[3] = pos < t->start ? 0 : 1;
        int32_t rel = pos - t->start;
        PutAddress(e + 4, pos, msf);
        if (msf) {
          // The MSF form drops the sign and takes 150 off before conversion. The LBA form keeps
          // the signed difference. For example, 75 sectors into the pregap gives FFFFFFB5h.
          PutAddress(e + 8, (rel < 0 ? -rel : rel) - 150, true);
        } else {
          PutBe32(e + 8, uint32_t(rel));
        }
      }
      d.insert(d.end(), e, e + 12);
    } else if (format == 2) {
      uint8_t e[20] = {0x02};
      // The catalog number is reported only when it has exactly 13 characters. Otherwise MCVal
      // stays clear and the field stays zero.
      if (disc.catalog.size() == 13) {
        e[4] = 0x80;  // MCVal
        std::memcpy(e + 5, disc.catalog.data(), 13);
      }
      d.insert(d.end(), e, e + 20);
    } else {
      // Format 3 takes its track from cdb byte 6. An unknown track number fails with 24/00.
      const ImageTrack* t = disc.FindTrack(cmd.cdb[6]);
      if (!t) {
        Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
        return;
      }
      uint8_t e[20] = {0x03, uint8_t(0x10 | (t->control & 0x0F)), uint8_t(t->number)};
      if (t->isrc.size() == 12) {
        e[4] = 0x80;  // TCVal
        std::memcpy(e + 5, t->isrc.data(), 12);
      }
      d.insert(d.end(), e, e + 20);
    }
  }
  // The sub-channel data length does not count the 4-byte header. For example, format 1 gives 12.
  PutBe16(d.data() + 2, uint32_t(d.size() - 4));
  // A completed play is reported once; afterwards there is no audio status.
  if (play_ == Play::Completed) play_ = Play::None;
  Reply(cmd, d.data(), d.size(), allocation);
}

}  // namespace keldev
