// A SCSI medium changer (disc jukebox) answering in-process: storage slots
// with discs, import/export elements, one medium transport and drive bays
// that hold stand-in drives. MOVE MEDIUM really moves the disc: into a bay it
// is inserted into that bay's drive, out of a bay it is taken from the drive.
//
// Element addresses: with the element address page (mode page 1Dh) the
// transport is 0, import/export elements start at 10h, drive bays at 20h and
// slots at 100h. Without the page the changer uses the layout that callers
// assume when the page cannot be read: transport 0, bays from 1, slots from
// 11 (at most 2 bays, 100 slots and no import/export elements).
//
// Thread safety: Execute and the control methods may race; one mutex guards
// the changer's state. Drives are called with it held (changer, then drive);
// a drive never calls back into its changer.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/disc_image.h"
#include "devices/standin_drive.h"
#include "platform/scsi/scsi_device.h"

namespace keldev {

struct ChangerBay {
  std::shared_ptr<StandInDrive> drive;  // may be null: an empty bay
  bool addressValid = false;            // the drive answers on the changer's bus
  int target = 0;                       // its SCSI target and LUN there
  int lun = 0;
};

struct ChangerConfig {
  std::string name;
  std::string vendor = "XSTORE";
  std::string product = "CD CHANGER";
  std::string revision = "1.00";
  int slots = 10;
  int importExport = 0;
  bool modePage = true;  // answers mode page 1Dh
  std::vector<ChangerBay> bays;
  uint32_t maxTransfer = 65536;
  // Faults. notReady: commands (all but INQUIRY and REQUEST SENSE) answer
  // NOT READY 02h/04h/01h, the first that many, or all of them when -1.
  int notReady = 0;
  int moveMs = 0;  // MOVE MEDIUM takes that long
  // A malformed answer: "block-descriptor" (MODE SENSE puts a 24-byte block
  // descriptor before the page, so the page lies beyond 32 bytes),
  // "short-report" (an element report whose byte counts leave out its last
  // descriptor while the element count still includes it) or
  // "descriptor-length-0" (element pages with descriptor length 0).
  std::string malformed;
};

class StandInChanger : public kelscsi::ScsiDevice {
 public:
  explicit StandInChanger(ChangerConfig config);

  void Execute(kelscsi::ScsiCommand& cmd, const std::atomic<bool>* abort) override;
  uint32_t MaxTransferLength() const override { return config_.maxTransfer; }
  std::string Name() const override { return "standin:" + config_.name; }
  const std::string& ChangerName() const { return config_.name; }
  bool StandIn() const override { return true; }

  // Element addresses of this changer's layout.
  uint16_t TransportAddress() const { return transportAddr_; }
  uint16_t FirstSlotAddress() const { return firstSlot_; }
  uint16_t FirstImportExportAddress() const { return firstIe_; }
  uint16_t FirstBayAddress() const { return firstBay_; }
  int SlotCount() const { return int(slots_.size()); }
  int ImportExportCount() const { return int(ie_.size()); }
  int BayCount() const { return int(config_.bays.size()); }

  // Slots count from 1.
  void SetSlotDisc(int slot, std::shared_ptr<const DiscImage> disc);
  std::shared_ptr<const DiscImage> SlotDisc(int slot) const;
  std::shared_ptr<StandInDrive> BayDrive(int bay) const;

  // Changes the malformed answer (see ChangerConfig) from now on.
  void SetMalformed(const std::string& kind);
  // Answers NOT READY to the next `count` commands (-1: from now on).
  void SetNotReady(int count);
  // The next command (but INQUIRY and REQUEST SENSE) reports UNIT ATTENTION
  // 06h/28h/00h, as after the magazine was opened.
  void SetUnitAttention();

  std::vector<RecordedCommand> RecordedCommands() const;
  void ClearRecorded();

 private:
  enum class Kind : uint8_t { Transport = 1, Slot = 2, ImportExport = 3, Bay = 4 };
  struct Element {
    Kind kind;
    uint16_t address;
    int index;  // into slots_, ie_ or bays
  };
  struct Holder {
    std::shared_ptr<const DiscImage> disc;
    bool sourceValid = false;
    uint16_t source = 0;
  };

  std::vector<Element> Elements() const;
  bool Full(const Element& e) const;
  Holder* HolderOf(const Element& e);  // null for bays
  const Holder* HolderOf(const Element& e) const;
  void ReadElementStatus(kelscsi::ScsiCommand& cmd);
  void MoveMedium(kelscsi::ScsiCommand& cmd);
  void ModeSense(kelscsi::ScsiCommand& cmd);
  void Fail(kelscsi::ScsiCommand& cmd, uint8_t key, uint8_t asc, uint8_t ascq);
  void Reply(kelscsi::ScsiCommand& cmd, const uint8_t* bytes, size_t count, size_t allocation);

  const ChangerConfig config_;
  int notReadyLeft_ = 0;
  bool unitAttention_ = false;
  std::string malformed_;  // guarded by mutex_
  uint16_t transportAddr_ = 0, firstSlot_ = 0, firstIe_ = 0, firstBay_ = 0;

  mutable std::mutex mutex_;
  std::vector<Holder> slots_;
  std::vector<Holder> ie_;
  Holder transport_;
  std::vector<Holder> bayInfo_;  // source of the disc in each bay (the disc is the drive's)
  uint8_t lastSense_[18] = {};
  bool haveSense_ = false;
  std::vector<RecordedCommand> recorded_;
};

}  // namespace keldev
