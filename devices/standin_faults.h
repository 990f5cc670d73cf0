// The read faults of the stand-in drive, one small model each. A read asks
// every model of the drive's table at fixed points: whether it hangs, where
// its stream lands, whether the cache answers it, what each sector suffers,
// how much of it goes out, what the sense says and how long it takes. A new
// fault is a new model and a new line in MakeReadFaults; the read itself
// does not grow.
//
// Models hold their own state (counts, caches, built-up drift); the table is
// built anew by StandInDrive::SetFaults and told of a new disc by NewDisc.
// Everything runs under the drive's lock.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/disc_image.h"
#include "devices/drive_faults.h"
#include "devices/standin_util.h"

namespace keldev {

constexpr int kC2Bytes = 294;  // C2 error bits of one sector
// A jump up to this many sectors from the previous read's end is a short one.
constexpr int64_t kShortJump = 1000;

bool InSectorList(const std::vector<SectorRange>& list, int32_t lba);

// The drive's place in its audio stream, kept from read to read.
struct ReadStream {
  uint64_t rng = 0;          // jitter and sector jumps
  bool exactNext = true;     // the next read starts as after a seek (seek, play, new disc, first)
  bool haveLastEnd = false;
  int32_t lastEnd = 0;       // sector after the previous read
  int jitterNow = 0;         // shift in stereo samples of the current stream
  int streamBase = 0;        // its part that a read continuing the stream keeps
  uint64_t Random() { return SplitMix(rng); }
};

// Where one read lands, as the models of the table shape it in their order.
// A read that continues the stream starts from the stream's shift; any other
// from none. The stream's shift becomes base + shift.
struct Landing {
  int32_t lba = 0;
  int64_t count = 0;
  bool continues = false;  // it starts where the previous read ended
  bool exact = false;      // the first read after a seek on a drive that lands exactly then
  bool shortJump = false;  // it starts at most 1000 sectors from where the previous one ended
  int shift = 0;           // the part a read that continues the stream does not keep (jitter)
  int base = 0;            // the part it keeps (drift, sector jumps, a changed landing)
  bool Touches(int32_t s) const { return s >= lba && int64_t(s) < int64_t(lba) + count; }
};

// How much of a read goes out, decided before its bytes do: sectors left
// out at its end, counted in the residue or counted as transferred.
struct TransferPlan {
  int32_t lba = 0;
  int64_t sectors = 0;      // sectors the drive read for it
  bool audio = false;       // its first sector is an audio sector
  int64_t cut = 0;          // left out, with residue
  int64_t cutSilently = 0;  // left out, without residue
  int64_t Sent() const { return sectors - cut - cutSilently; }
};

// The bytes of a read on their way to the caller, after the plan.
struct TransferBytes {
  int32_t lba = 0;
  int64_t requested = 0;  // sectors the command asked for
  int64_t sent = 0;       // sectors whose bytes are in data
  uint8_t* data = nullptr;
  size_t perSector = 0;   // bytes of one sector in data
  bool main = true;       // each sector starts with its 2352 audio bytes
  bool lastIsAudio = false;  // the last sector sent is an audio sector
};

class ReadFault {
 public:
  virtual ~ReadFault() = default;
  // A disc came into the drive (not the faults' being set: then the table is new).
  virtual void NewDisc() {}
  // The read never completes (ignoreAbort: not even when it is aborted).
  virtual bool Hangs(int32_t /*lba*/, int64_t /*count*/, bool& /*ignoreAbort*/) { return false; }
  virtual void Land(Landing& /*l*/, ReadStream& /*stream*/) {}
  // The read cache: sectors it can answer with (all of them, or false), a
  // read from the disc, a sector that read delivered.
  virtual bool Cached(const std::shared_ptr<const DiscImage>& /*disc*/, int32_t /*lba*/, int64_t /*count*/,
                      std::vector<const uint8_t*>& /*found*/) {
    return false;
  }
  virtual void DiscRead(const std::shared_ptr<const DiscImage>& /*disc*/, int32_t /*lba*/, int64_t /*count*/) {}
  virtual void Delivered(int32_t /*lba*/, const uint8_t* /*audio*/) {}
  // Sector faults. Touches: the sector is not read plainly from the image;
  // Damages: its samples are not those of the image; Fails: this read of it
  // ends with MEDIUM ERROR; Damage: damages the samples (and C2 bits) of an
  // audio sector read from the disc.
  virtual bool Touches(int32_t /*s*/) const { return false; }
  virtual bool Damages(int32_t /*s*/) const { return false; }
  virtual bool Fails(int32_t /*s*/) { return false; }
  virtual void Damage(int32_t /*s*/, uint8_t* /*audio*/, uint8_t* /*c2*/) {}
  // The transfer: its plan, then its bytes.
  virtual void Plan(TransferPlan& /*p*/) {}
  virtual void Transferred(TransferBytes& /*t*/) {}
  // RECOVERED ERROR for a read of these sectors: true with the sector to name.
  virtual bool Recovered(int32_t /*lba*/, int64_t /*count*/, uint32_t& /*info*/) const { return false; }
  // Seconds the transfer of that many sectors takes (0: as fast as it goes).
  virtual double Seconds(int64_t /*sectors*/) const { return 0; }
};

using ReadFaultTable = std::vector<std::unique_ptr<ReadFault>>;

// The models of the faults that are switched on, in the order a read asks them.
ReadFaultTable MakeReadFaults(const DriveFaults& faults);

}  // namespace keldev
