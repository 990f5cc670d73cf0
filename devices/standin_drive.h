// A CD drive that answers SCSI/MMC commands in-process, as the drive of its
// personality would: identification, mode pages, audio and data reads, table
// of contents, sub-channel, player, tray and speed commands, each with fixed-
// format sense on failure. Faults (jitter, drift, sector jumps, changed
// landings, read, C2, silent and recovered errors, short and stale
// transfers, read caches, slow reads, hung commands, removal) are switched
// on by SetFaults and are reproducible from their seed; the read faults are
// the small models of devices/standin_faults.h.
//
// Thread safety: Execute and every control method may be called from any
// thread at the same time. State is guarded by one mutex that is never held
// while a command sleeps (slow reads, hung commands).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/disc_image.h"
#include "devices/drive_faults.h"
#include "devices/personality.h"
#include "devices/standin_faults.h"
#include "platform/scsi/scsi_device.h"

namespace keldev {

// One command as the drive received it.
struct RecordedCommand {
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  kelscsi::Direction direction = kelscsi::Direction::None;
  uint32_t dataLength = 0;
  uint32_t timeoutMs = 0;        // the time-out the command came with
  std::vector<uint8_t> dataOut;  // the parameter data of a data-out command
  uint8_t Opcode() const { return cdb[0]; }
};

class StandInDrive : public kelscsi::ScsiDevice {
 public:
  StandInDrive(std::string name, const Personality& personality,
               std::shared_ptr<const DiscImage> disc = nullptr, uint32_t maxTransfer = 65536);
  ~StandInDrive() override;

  void Execute(kelscsi::ScsiCommand& cmd, const std::atomic<bool>* abort) override;
  uint32_t MaxTransferLength() const override { return maxTransfer_; }
  std::string Name() const override { return "standin:" + name_; }
  bool StandIn() const override { return true; }

  const std::string& DriveName() const { return name_; }
  const Personality& GetPersonality() const { return personality_; }

  // The eject button: opens the tray unless removal is prevented.
  bool OpenTray();
  // Closes the tray; a disc in it reports UNIT ATTENTION once.
  void CloseTray();
  // Puts a disc into the drive (into the open tray, or loaded at once when the
  // tray is closed, with UNIT ATTENTION); replaces a disc that is there.
  void InsertDisc(std::shared_ptr<const DiscImage> disc);
  // Takes the disc out, whatever the tray does; returns it.
  std::shared_ptr<const DiscImage> RemoveDisc();
  std::shared_ptr<const DiscImage> Disc() const;
  bool TrayOpen() const;
  bool RemovalPrevented() const;
  uint16_t CurrentSpeedKb() const;  // the read speed page 2Ah reports

  void SetFaults(const DriveFaults& faults);
  DriveFaults Faults() const;
  // The next command other than REQUEST SENSE ends with CHECK CONDITION and
  // exactly these sense bytes (up to 32; any format, as other drives report
  // it); REQUEST SENSE then returns their first 18. Once.
  void FailNextCommand(const std::vector<uint8_t>& sense);
  // Unplugs the drive: every later command and one in progress end with NoDevice.
  void Detach();
  bool Detached() const { return detached_.load(); }

  std::vector<RecordedCommand> RecordedCommands() const;
  void ClearRecorded();

 private:
  enum class Play : uint8_t { None, Playing, Paused, Completed };
  // What Execute must do after the state lock is released.
  struct Deferred {
    double seconds = 0;   // transfer time
    bool hang = false;    // never completes
    bool ignoreAbort = false;  // the hang ends only at the command's time-out
    std::vector<uint8_t> data;  // bytes to hand to the caller
    bool deliver = false;
    // Bytes already placed in the caller's buffer (a plain audio read,
    // which lands there as a drive's transfer does); counted as
    // transferred once the transfer time has passed.
    size_t placed = 0;
    // Bytes counted as transferred that were not sent (a short transfer
    // without residue).
    size_t unsent = 0;
  };
  using Clock = std::chrono::steady_clock;

  // Dispatch and small commands (standin_drive.cpp); all run with mutex_ held.
  void Dispatch(kelscsi::ScsiCommand& cmd, Deferred& out);
  bool CheckReady(kelscsi::ScsiCommand& cmd);
  bool ConsumeUnitAttention(kelscsi::ScsiCommand& cmd);
  void Fail(kelscsi::ScsiCommand& cmd, uint8_t key, uint8_t asc, uint8_t ascq,
            uint32_t info = 0, bool infoValid = false);
  void Reply(kelscsi::ScsiCommand& cmd, const uint8_t* bytes, size_t count, size_t allocation);
  void Inquiry(kelscsi::ScsiCommand& cmd);
  void RequestSense(kelscsi::ScsiCommand& cmd);
  void StartStop(kelscsi::ScsiCommand& cmd);
  void PlayAudio(kelscsi::ScsiCommand& cmd);
  void PauseResume(kelscsi::ScsiCommand& cmd);
  void Seek(kelscsi::ScsiCommand& cmd);
  void ReadCapacity(kelscsi::ScsiCommand& cmd);
  int32_t PlayPosition();  // updates the play state from the clock
  void StopPlay();
  void LoadedNewDisc();

  // Mode pages and speed (standin_drive_mode.cpp).
  void ModeSense(kelscsi::ScsiCommand& cmd, bool ten);
  void ModeSelect(kelscsi::ScsiCommand& cmd);
  void NecModeSense(kelscsi::ScsiCommand& cmd);
  void NecModeSelect(kelscsi::ScsiCommand& cmd);
  void SetCdSpeed(kelscsi::ScsiCommand& cmd);
  bool BuildPage(uint8_t page, uint8_t control, bool viaTen, std::vector<uint8_t>& out) const;
  bool ApplyPage(const uint8_t* page, size_t length);
  void ResetModeState();

  // Table of contents and sub-channel (standin_drive_toc.cpp).
  void ReadToc(kelscsi::ScsiCommand& cmd);
  void ReadSubChannel(kelscsi::ScsiCommand& cmd);

  // Reads (standin_drive_read.cpp); the faults are the models of faultTable_.
  void Read(kelscsi::ScsiCommand& cmd, Deferred& out);
  const uint8_t* ImageSpan(int32_t first, int32_t count);
  void LandRead(int32_t lba, int64_t count);
  void NoteDiscRead(int32_t lba, int64_t count);
  void CacheSector(int32_t lba, const uint8_t* audio);
  void ReportRecovered(kelscsi::ScsiCommand& cmd, int32_t lba, int64_t count);
  void Transferred(TransferBytes& t);
  void AudioSector(int32_t s, int jitterNow, bool main, int c2Extra, bool damaged,
                   const std::function<const uint8_t*(int32_t)>& fetch, std::vector<uint8_t>& data);
  void DataSector(const uint8_t* raw, bool read10, uint8_t cdFlags, int c2Extra, std::vector<uint8_t>& data) const;
  bool Wait(kelscsi::ScsiCommand& cmd, const std::atomic<bool>* abort, const Deferred& d,
            Clock::time_point started);

  const std::string name_;
  const Personality personality_;
  const uint32_t maxTransfer_;
  std::atomic<bool> detached_{false};

  mutable std::mutex mutex_;
  std::shared_ptr<const DiscImage> disc_;
  bool trayOpen_ = false;
  bool unitAttention_ = false;
  bool prevent_ = false;
  uint8_t lastSense_[18] = {};
  bool haveSense_ = false;
  std::vector<uint8_t> failNext_;  // FailNextCommand

  // Mode state.
  uint8_t density_ = 0;
  uint32_t blockLength_ = 2048;
  bool page20Armed_ = false;
  bool necCdda_ = false;
  uint8_t speedCode_ = 0;     // vendor page drives
  int speedX_ = 1;            // SET CD SPEED drives

  // Player.
  Play play_ = Play::None;
  int32_t position_ = 0;      // head position when not playing
  int32_t playEnd_ = 0;
  Clock::time_point playSince_{};
  int32_t playFrom_ = 0;

  // Reading.
  DriveFaults faults_;
  ReadFaultTable faultTable_;  // the models of faults_ that are switched on
  ReadStream stream_;

  // Paced transfers (under mutex_): when the last one was to end, and how
  // much later than that the stand-in's own sleep woke. The next transfer
  // starts that much earlier (never before the last one's end), so that
  // the sleep's lateness is not charged to the caller as time between reads.
  Clock::time_point pacedEnd_{};
  Clock::duration pacedLate_{};

  std::vector<RecordedCommand> recorded_;
  // Buffers kept from command to command (under mutex_): the sectors a read
  // takes from the image, and reply buffers not in use.
  std::unique_ptr<uint8_t[]> readSpan_;
  size_t readSpanBytes_ = 0;
  // What readSpan_ holds: sectors from readSpanFirst_ on, of that disc.
  std::shared_ptr<const DiscImage> readSpanDisc_;
  int32_t readSpanFirst_ = 0;
  int32_t readSpanCount_ = 0;
  std::vector<std::vector<uint8_t>> spareReplies_;
};

}  // namespace keldev
