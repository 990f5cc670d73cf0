/*
 * Runs each command in two phases. Execute records the command, refuses host-level misfits, then
 * applies a queued failure or calls Dispatch, all under mutex_. With the lock released, Wait lets
 * any transfer time pass, and the reply bytes are handed over only after that. Dispatch routes by
 * opcode, and the personality decides which optional opcodes exist. Player position is worked out
 * from the clock whenever it is needed. The control methods take the same mutex to change the
 * tray, disc, faults or failure queue.
 */
#include "devices/standin_drive.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "devices/standin_util.h"

namespace keldev {

using kelscsi::Direction;
using kelscsi::HostResult;
using kelscsi::ScsiCommand;

// SetFaults runs here so the fault table and read stream exist before the first command.
StandInDrive::StandInDrive(std::string name, const Personality& personality,
                           std::shared_ptr<const DiscImage> disc, uint32_t maxTransfer)
    : name_(std::move(name)), personality_(personality), maxTransfer_(maxTransfer),
      disc_(std::move(disc)) {
  ResetModeState();
  SetFaults(DriveFaults{});
}

StandInDrive::~StandInDrive() = default;

namespace {

// How often a sleeping command looks at its abort flag.
constexpr auto kAbortStep = std::chrono::milliseconds(10);

// Commands that the kernel passes only to a user with CAP_SYS_RAWIO.
bool NeedsRawIo(uint8_t op) { return op >= 0xC0 || op == 0x15 || op == 0x55; }

}  // namespace

void StandInDrive::Execute(ScsiCommand& cmd, const std::atomic<bool>* abort) {
  // Taken before the lock, so the transfer time and the time-out both count from arrival,
  // including time spent waiting for mutex_.
  const auto started = Clock::now();
  // Every output is reset first, so handlers only set what differs from a good, full transfer.
  cmd.host = HostResult::Ok;
  cmd.status = kelscsi::kStatusGood;
  std::memset(cmd.sense, 0, sizeof cmd.sense);
  cmd.senseLength = 0;
  cmd.residue = 0;
  // A detached drive does not record the command; the whole transfer counts as not done.
  if (detached_.load()) {
    cmd.host = HostResult::NoDevice;
    cmd.residue = cmd.dataLength;
    return;
  }
  Deferred deferred;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reuses the capacity of an earlier reply buffer, cleared so no old bytes leak into this
    // reply. The pool is refilled at the end of Execute and holds at most 4.
    if (!spareReplies_.empty()) {
      deferred.data = std::move(spareReplies_.back());
      spareReplies_.pop_back();
      deferred.data.clear();
    }
    // Recorded before any refusal, so refused and failed commands appear in RecordedCommands too.
    RecordedCommand rec;
    std::memcpy(rec.cdb, cmd.cdb, sizeof rec.cdb);
    rec.cdbLength = cmd.cdbLength;
    rec.direction = cmd.direction;
    rec.dataLength = cmd.dataLength;
    rec.timeoutMs = cmd.timeoutMs;
    if (cmd.direction == Direction::Out && cmd.data && cmd.dataLength > 0) {
      const auto* p = static_cast<const uint8_t*>(cmd.data);
      rec.dataOut.assign(p, p + cmd.dataLength);
    }
    recorded_.push_back(std::move(rec));

    // Host-level refusals carry no SCSI status or sense: raw-I/O opcodes while refuseRaw is set,
    // transfers above maxTransfer_, or a data length with no buffer.
    if ((faults_.refuseRaw && NeedsRawIo(cmd.cdb[0])) || cmd.dataLength > maxTransfer_ ||
        (cmd.dataLength > 0 && !cmd.data)) {
      cmd.host = HostResult::Error;
      cmd.residue = cmd.dataLength;
      return;
    }
    // A queued failure hits any command but REQUEST SENSE, INQUIRY included. It is copied up to
    // the size of the sense buffer and used only once.
    if (!failNext_.empty() && cmd.cdb[0] != 0x03) {
      const size_t n = std::min(failNext_.size(), sizeof cmd.sense);
      std::memcpy(cmd.sense, failNext_.data(), n);
      cmd.senseLength = uint8_t(n);
      cmd.status = kelscsi::kStatusCheckCondition;
      cmd.residue = cmd.dataLength;
      failNext_.clear();
    } else {
      Dispatch(cmd, deferred);
    }
    // Keeps the first 18 sense bytes of any failure, queued or from Dispatch, for the next REQUEST
    // SENSE. A failing REQUEST SENSE does not overwrite them.
    if (cmd.status == kelscsi::kStatusCheckCondition && cmd.cdb[0] != 0x03) {
      std::memcpy(lastSense_, cmd.sense, sizeof lastSense_);
      haveSense_ = true;
    }
  }
  if (deferred.hang || deferred.seconds > 0) {
    // On time-out, abort or detach, Wait has already set the host result and full residue, and the
    // reply is not delivered.
    if (!Wait(cmd, abort, deferred, started)) return;
  }
  if (deferred.deliver) {
    size_t n = std::min<size_t>(deferred.data.size(), cmd.dataLength);
    if (n) std::memcpy(cmd.data, deferred.data.data(), n);
    // Bytes counted as sent but never copied shrink the residue. Example: dataLength 9408, 7056
    // bytes of data and 2352 unsent give residue 9408 − 9408 = 0.
    cmd.residue = cmd.dataLength - uint32_t(std::min<size_t>(n + deferred.unsent, cmd.dataLength));
  } else if (deferred.placed) {
    cmd.residue = cmd.dataLength - uint32_t(std::min<size_t>(deferred.placed, cmd.dataLength));
  }
  if (deferred.data.capacity() > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spareReplies_.size() < 4) spareReplies_.push_back(std::move(deferred.data));
  }
}

bool StandInDrive::Wait(ScsiCommand& cmd, const std::atomic<bool>* abort, const Deferred& d,
                        Clock::time_point started) {
  // The transfer time counts from the command's arrival: the stand-in's
  // own work of reading its image is part of it, not added to it. A caller
  // that answered the last transfer at once would have sent this command
  // earlier by as much as the stand-in woke late for that one.
  Clock::time_point start = started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Makes up for the last paced transfer's late wake-up. Example: last end T, woke at T+3 ms,
    // this command arrives at T+5 ms, so start = max(T+2 ms, T) = T+2 ms. A hang ignores the
    // lateness but still clears it.
    if (!d.hang && pacedLate_ > Clock::duration::zero()) start = std::max(started - pacedLate_, pacedEnd_);
    pacedLate_ = Clock::duration::zero();
  }
  const auto transferEnd =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d.seconds));
  // With timeoutMs 0 the deadline is never checked, so a hang that ignores abort ends only on
  // Detach.
  const auto deadline = started + std::chrono::milliseconds(cmd.timeoutMs);
  HostResult result;
  for (;;) {
    // Checks run in this order: detach, then abort, then completion, then time-out. A detach or
    // abort arriving at the same moment as completion therefore wins.
    if (detached_.load()) {
      result = HostResult::NoDevice;
      break;
    }
    if (abort && abort->load() && !d.ignoreAbort) {
      result = HostResult::Aborted;
      break;
    }
    auto now = Clock::now();
    if (!d.hang && now >= transferEnd) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Saves this transfer's end and how late the wake-up came for the next Wait.
      pacedEnd_ = transferEnd;
      pacedLate_ = now - transferEnd;
      return true;
    }
    if (cmd.timeoutMs != 0 && now >= deadline) {
      result = HostResult::TimedOut;
      break;
    }
    // One sleep for a transfer shorter than a step: each wake-up costs the
    // process more than the copy itself does at a drive's pace.
    auto step = std::chrono::duration_cast<Clock::duration>(kAbortStep);
    // Caps the sleep at the time left, so a wake-up is never a whole step past the transfer end or
    // the deadline.
    if (!d.hang) step = std::min(step, transferEnd - now);
    if (cmd.timeoutMs != 0) step = std::min(step, deadline - now);
    std::this_thread::sleep_for(step);
  }
  cmd.host = result;
  // A failed wait reports only a host result, with good status, no sense and nothing counted as
  // transferred.
  cmd.status = kelscsi::kStatusGood;
  std::memset(cmd.sense, 0, sizeof cmd.sense);
  cmd.senseLength = 0;
  cmd.residue = cmd.dataLength;
  return false;
}

void StandInDrive::Dispatch(ScsiCommand& cmd, Deferred& out) {
  const uint8_t op = cmd.cdb[0];
  // Every command but INQUIRY and REQUEST SENSE reports a pending unit attention.
  if (op != 0x12 && op != 0x03 && ConsumeUnitAttention(cmd)) return;
  const Personality& p = personality_;
  switch (op) {
    case 0x00:
      CheckReady(cmd);
      return;
    case 0x01:
      if (!CheckReady(cmd)) return;
      StopPlay();
      position_ = 0;
      // Any later read must land exactly where asked, as after every explicit head move (play,
      // seek).
      stream_.exactNext = true;
      return;
    case 0x03:
      RequestSense(cmd);
      return;
    case 0x12:
      Inquiry(cmd);
      return;
    case 0x15:
      // Personality-gated opcodes break out of the switch when their feature is off and end as
      // invalid operation codes.
      if (p.sixByteMode) return ModeSelect(cmd);
      break;
    case 0x1A:
      if (p.sixByteMode) return ModeSense(cmd, false);
      break;
    case 0x1B:
      StartStop(cmd);
      return;
    case 0x1E:
      // Takes only bit 0 of byte 4 and needs neither a ready drive nor a disc.
      prevent_ = (cmd.cdb[4] & 1) != 0;
      return;
    case 0x25:
      ReadCapacity(cmd);
      return;
    case 0x28:
      Read(cmd, out);
      return;
    case 0x2B:
      Seek(cmd);
      return;
    case 0x42:
      ReadSubChannel(cmd);
      return;
    case 0x43:
      ReadToc(cmd);
      return;
    case 0x45:
      PlayAudio(cmd);
      return;
    case 0x4B:
      PauseResume(cmd);
      return;
    case 0x5A:
      ModeSense(cmd, true);
      return;
    case 0xBB:
      if (p.speedMethod == SpeedMethod::SetCdSpeed) return SetCdSpeed(cmd);
      break;
    case 0xBE:
      if (p.AcceptsRead(kReadCd)) return Read(cmd, out);
      break;
    case 0xD4:
      if (p.AcceptsRead(kReadNecD4) || p.AcceptsRead(kReadVendorD4)) return Read(cmd, out);
      break;
    case 0xD8:
      if (p.AcceptsRead(kReadD8)) return Read(cmd, out);
      break;
    case 0xCA:
      if (p.necCommands) return NecModeSense(cmd);
      break;
    case 0xC5:
      if (p.necCommands) return NecModeSelect(cmd);
      break;
    default:
      break;
  }
  Fail(cmd, kelscsi::kIllegalRequest, 0x20, 0x00);  // invalid command operation code
}

bool StandInDrive::ConsumeUnitAttention(ScsiCommand& cmd) {
  // Reports a pending unit attention once and clears it.
  if (!unitAttention_) return false;
  unitAttention_ = false;
  Fail(cmd, kelscsi::kUnitAttention, 0x28, 0x00);  // not ready to ready change, medium may have changed
  return true;
}

bool StandInDrive::CheckReady(ScsiCommand& cmd) {
  // Checks the tray before the disc, so an open tray holding a disc still reports 3Ah/02h.
  if (trayOpen_) {
    Fail(cmd, kelscsi::kNotReady, 0x3A, 0x02);  // medium not present, tray open
    return false;
  }
  if (!disc_) {
    Fail(cmd, kelscsi::kNotReady, 0x3A, 0x00);  // medium not present
    return false;
  }
  return true;
}

void StandInDrive::Fail(ScsiCommand& cmd, uint8_t key, uint8_t asc, uint8_t ascq, uint32_t info,
                        bool infoValid) {
  kelscsi::SetSense(cmd, key, asc, ascq, info, infoValid);
}

void StandInDrive::Reply(ScsiCommand& cmd, const uint8_t* bytes, size_t count, size_t allocation) {
  // Copies the smallest of the reply length, the allocation length and the buffer. Example: a
  // 36-byte INQUIRY with allocation 5 and dataLength 36 copies 5 bytes and leaves residue 31.
  size_t n = std::min({count, allocation, size_t(cmd.dataLength)});
  if (n) std::memcpy(cmd.data, bytes, n);
  cmd.residue = cmd.dataLength - uint32_t(n);
}

void StandInDrive::Inquiry(ScsiCommand& cmd) {
  // An EVPD request fails with 24h/00h, invalid field in CDB.
  if (cmd.cdb[1] & 0x01) {  // vital product data pages are not offered
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  uint8_t d[36] = {};
  d[0] = 0x05;  // CD-ROM
  d[1] = 0x80;  // removable medium
  d[2] = personality_.ansiVersion;
  d[3] = 0x02;  // response data format
  d[4] = 31;    // additional length
  PadCopy(d + 8, personality_.vendor, 8);
  PadCopy(d + 16, personality_.product, 16);
  PadCopy(d + 32, personality_.revision, 4);
  // The allocation length comes from byte 4, so allocation 0 copies nothing.
  Reply(cmd, d, sizeof d, cmd.cdb[4]);
}

void StandInDrive::RequestSense(ScsiCommand& cmd) {
  // tmp only builds sense bytes. Priority order: a pending unit attention, then saved sense (each
  // used up), then tray open, then no disc, then no sense.
  ScsiCommand tmp;
  if (unitAttention_) {
    unitAttention_ = false;
    kelscsi::SetSense(tmp, kelscsi::kUnitAttention, 0x28, 0x00);
  } else if (haveSense_) {
    haveSense_ = false;
    std::memcpy(tmp.sense, lastSense_, sizeof lastSense_);
  } else if (trayOpen_) {
    kelscsi::SetSense(tmp, kelscsi::kNotReady, 0x3A, 0x02);
  } else if (!disc_) {
    kelscsi::SetSense(tmp, kelscsi::kNotReady, 0x3A, 0x00);
  } else {
    kelscsi::SetSense(tmp, kelscsi::kNoSense, 0x00, 0x00);
  }
  Reply(cmd, tmp.sense, 18, cmd.cdb[4]);
}

void StandInDrive::StartStop(ScsiCommand& cmd) {
  const bool start = cmd.cdb[4] & 0x01, loej = cmd.cdb[4] & 0x02;
  // An eject while removal is prevented fails with 53h/02h. A load with the tray already closed
  // does nothing. Start alone checks readiness, and stop alone stops play.
  if (loej && !start) {
    if (prevent_) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x53, 0x02);  // medium removal prevented
      return;
    }
    StopPlay();
    trayOpen_ = true;
  } else if (loej && start) {
    if (trayOpen_) {
      trayOpen_ = false;
      if (disc_) LoadedNewDisc();
    }
  } else if (start) {
    CheckReady(cmd);
  } else {
    StopPlay();
  }
}

int32_t StandInDrive::PlayPosition() {
  if (play_ == Play::Playing) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - playSince_).count();
    // At 75 frames a second, 2000 ms after playing from 1000 gives 1150. On reaching playEnd_,
    // play completes and the head rests on the last frame played.
    int64_t pos = playFrom_ + ms * 75 / 1000;
    if (pos >= playEnd_) {
      play_ = Play::Completed;
      position_ = playEnd_ - 1;
    } else {
      position_ = int32_t(pos);
    }
  }
  return position_;
}

void StandInDrive::StopPlay() {
  PlayPosition();
  // A completed play stays Completed, so a later sub-channel query can still report it.
  if (play_ == Play::Playing || play_ == Play::Paused) play_ = Play::None;
}

void StandInDrive::LoadedNewDisc() {
  for (auto& fault : faultTable_) fault->NewDisc();
  readSpanDisc_.reset();
  unitAttention_ = true;
  play_ = Play::None;
  position_ = 0;
  // Keeps the random stream going across discs instead of restarting it, while the read stream and
  // every fault model start over.
  const uint64_t rng = stream_.rng;
  stream_ = ReadStream{};
  stream_.rng = rng;
}

void StandInDrive::PlayAudio(ScsiCommand& cmd) {
  if (!CheckReady(cmd)) return;
  int32_t start = int32_t(Be32(cmd.cdb + 2));
  int32_t length = Be16(cmd.cdb + 7);
  // A zero length succeeds without moving anything, but only after the ready check.
  if (length == 0) return;
  const ImageTrack* t = disc_->TrackAt(start);
  if (!t || start + length > disc_->Leadout()) {
    // If the start lies in no track, the information field holds the start; if the run passes the
    // lead-out, it holds the lead-out.
    Fail(cmd, kelscsi::kIllegalRequest, 0x21, 0x00, uint32_t(t ? disc_->Leadout() : start), true);
    return;
  }
  if (!t->audio) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x64, 0x00, uint32_t(start), true);
    return;
  }
  play_ = Play::Playing;
  playFrom_ = position_ = start;
  playEnd_ = start + length;
  playSince_ = Clock::now();
  stream_.exactNext = true;
}

void StandInDrive::PauseResume(ScsiCommand& cmd) {
  if (!CheckReady(cmd)) return;
  PlayPosition();
  // Resuming while already playing, or pausing while paused, succeeds. Any other state fails with
  // 2Ch/00h. Resuming restarts the clock from the paused position.
  const bool resume = cmd.cdb[8] & 0x01;
  if (resume) {
    if (play_ == Play::Paused) {
      play_ = Play::Playing;
      playFrom_ = position_;
      playSince_ = Clock::now();
    } else if (play_ != Play::Playing) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x2C, 0x00);  // command sequence error
    }
  } else {
    if (play_ == Play::Playing)
      play_ = Play::Paused;
    else if (play_ != Play::Paused)
      Fail(cmd, kelscsi::kIllegalRequest, 0x2C, 0x00);
  }
}

void StandInDrive::Seek(ScsiCommand& cmd) {
  if (!CheckReady(cmd)) return;
  int32_t lba = int32_t(Be32(cmd.cdb + 2));
  // The target must lie inside some track of the disc.
  if (!disc_->TrackAt(lba)) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x21, 0x00, uint32_t(lba), true);
    return;
  }
  StopPlay();
  play_ = Play::None;
  position_ = lba;
  stream_.exactNext = true;
}

void StandInDrive::ReadCapacity(ScsiCommand& cmd) {
  if (!CheckReady(cmd)) return;
  const bool pmi = cmd.cdb[8] & 0x01;
  const int32_t lba = int32_t(Be32(cmd.cdb + 2));
  int32_t last = disc_->Leadout() - 1;
  if (!pmi) {
    // Without PMI the address must be 0.
    if (lba != 0) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
      return;
    }
  } else {
    // The next point where the drive would have to pause: the end of the run
    // of tracks of the same kind (audio or data) in the session holding lba.
    const ImageTrack* t = disc_->TrackAt(lba);
    if (!t) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x21, 0x00, uint32_t(lba), true);
      return;
    }
    const ImageTrack* end = t;
    // Walks the tracks in stored order and moves end to the track numbered one higher in the same
    // session and of the same kind.
    for (const auto& n : disc_->tracks)
      if (n.number > end->number && n.number == end->number + 1 && n.session == t->session &&
          n.audio == t->audio)
        end = &n;
    last = end->start + end->length - 1;
  }
  uint8_t d[8];
  PutBe32(d, uint32_t(last));
  // Reports the block length from the mode state (2048 until a mode select changes it).
  PutBe32(d + 4, blockLength_);
  Reply(cmd, d, sizeof d, sizeof d);
}

// Control methods.

bool StandInDrive::OpenTray() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns false and leaves the tray closed when removal is prevented.
  if (prevent_) return false;
  StopPlay();
  trayOpen_ = true;
  return true;
}

void StandInDrive::CloseTray() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closing a closed tray does nothing and raises no unit attention.
  if (!trayOpen_) return;
  trayOpen_ = false;
  if (disc_) LoadedNewDisc();
}

void StandInDrive::InsertDisc(std::shared_ptr<const DiscImage> disc) {
  std::lock_guard<std::mutex> lock(mutex_);
  StopPlay();
  readSpanDisc_.reset();
  disc_ = std::move(disc);
  // A null disc empties the drive. Into an open tray, the unit attention waits for CloseTray.
  if (disc_ && !trayOpen_) LoadedNewDisc();
}

std::shared_ptr<const DiscImage> StandInDrive::RemoveDisc() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves the tray as it is and raises no unit attention.
  StopPlay();
  play_ = Play::None;
  readSpanDisc_.reset();
  return std::exchange(disc_, nullptr);
}

std::shared_ptr<const DiscImage> StandInDrive::Disc() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return disc_;
}

bool StandInDrive::TrayOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trayOpen_;
}

bool StandInDrive::RemovalPrevented() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prevent_;
}

void StandInDrive::SetFaults(const DriveFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
  faultTable_ = MakeReadFaults(faults);
  stream_ = ReadStream{};
  // The random stream is a fixed function of the seed, so the same seed replays the same faults.
  stream_.rng = faults.seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
}

void StandInDrive::FailNextCommand(const std::vector<uint8_t>& sense) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any failure still pending.
  failNext_ = sense;
}

DriveFaults StandInDrive::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

// Atomic and lock-free, so a command sleeping in Wait sees it on its next step.
void StandInDrive::Detach() { detached_.store(true); }

std::vector<RecordedCommand> StandInDrive::RecordedCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

void StandInDrive::ClearRecorded() {
  std::lock_guard<std::mutex> lock(mutex_);
  recorded_.clear();
}

}  // namespace keldev
