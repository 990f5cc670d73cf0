/*
 * Emulates a SCSI medium changer for tests. The constructor fixes an element address layout, and
 * Elements lists transport, import/export, bay and slot elements in address order. Execute checks
 * each command under the mutex and records it first. It then applies the injected unit attention
 * or not-ready state and passes the command on to ModeSense, MoveMedium or ReadElementStatus.
 * Slot, import/export and transport discs live in Holders, while a bay's disc lives in its
 * configured drive and bayInfo_ keeps only its source address. Sense from any CHECK CONDITION is
 * kept for the next REQUEST SENSE.
 */
#include "devices/standin_changer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/standin_util.h"

namespace keldev {

using kelscsi::HostResult;
using kelscsi::ScsiCommand;

// With a mode page, addresses come from fixed bases. Without one, bays start at 1, import/export
// follows, and slots start at 11 or later. Example: 2 bays and 1 import/export element give bays
// 1–2, import/export 3 and slots from max(11, 4) = 11. Negative counts become zero elements.
StandInChanger::StandInChanger(ChangerConfig config) : config_(std::move(config)) {
  notReadyLeft_ = config_.notReady;
  malformed_ = config_.malformed;
  slots_.resize(size_t(std::max(0, config_.slots)));
  ie_.resize(size_t(std::max(0, config_.importExport)));
  bayInfo_.resize(config_.bays.size());
  if (config_.modePage) {
    transportAddr_ = 0x0000;
    firstIe_ = 0x0010;
    firstBay_ = 0x0020;
    firstSlot_ = 0x0100;
  } else {
    transportAddr_ = 0;
    firstBay_ = 1;
    firstIe_ = uint16_t(1 + config_.bays.size());
    firstSlot_ = uint16_t(std::max<size_t>(11, firstIe_ + ie_.size()));
  }
}

// Index is the element's position within its own kind, used to reach slots_, ie_, bays and
// bayInfo_. The sort by address is what ReadElementStatus relies on to walk forward from a start
// address.
std::vector<StandInChanger::Element> StandInChanger::Elements() const {
  std::vector<Element> e;
  e.push_back({Kind::Transport, transportAddr_, 0});
  for (size_t i = 0; i < ie_.size(); ++i) e.push_back({Kind::ImportExport, uint16_t(firstIe_ + i), int(i)});
  for (size_t i = 0; i < config_.bays.size(); ++i) e.push_back({Kind::Bay, uint16_t(firstBay_ + i), int(i)});
  for (size_t i = 0; i < slots_.size(); ++i) e.push_back({Kind::Slot, uint16_t(firstSlot_ + i), int(i)});
  std::sort(e.begin(), e.end(), [](const Element& a, const Element& b) { return a.address < b.address; });
  return e;
}

// A bay counts as full only when it has a drive and that drive holds a disc. Bays without a drive
// are always empty.
bool StandInChanger::Full(const Element& e) const {
  switch (e.kind) {
    case Kind::Transport: return transport_.disc != nullptr;
    case Kind::Slot: return slots_[size_t(e.index)].disc != nullptr;
    case Kind::ImportExport: return ie_[size_t(e.index)].disc != nullptr;
    case Kind::Bay: {
      const auto& drive = config_.bays[size_t(e.index)].drive;
      return drive && drive->Disc() != nullptr;
    }
  }
  return false;
}

// Bays give null because their disc lives in the drive, so callers must treat Kind::Bay
// separately.
const StandInChanger::Holder* StandInChanger::HolderOf(const Element& e) const {
  switch (e.kind) {
    case Kind::Transport: return &transport_;
    case Kind::Slot: return &slots_[size_t(e.index)];
    case Kind::ImportExport: return &ie_[size_t(e.index)];
    case Kind::Bay: return nullptr;
  }
  return nullptr;
}

StandInChanger::Holder* StandInChanger::HolderOf(const Element& e) {
  return const_cast<Holder*>(static_cast<const StandInChanger*>(this)->HolderOf(e));
}

void StandInChanger::Fail(ScsiCommand& cmd, uint8_t key, uint8_t asc, uint8_t ascq) {
  kelscsi::SetSense(cmd, key, asc, ascq);
}

// Copies the smallest of the reply size, the CDB allocation length and the buffer. The residue is
// the unused part of the buffer. Example: a 36-byte INQUIRY, allocation 96 and a 255-byte buffer
// copy 36 bytes and leave a residue of 219.
void StandInChanger::Reply(ScsiCommand& cmd, const uint8_t* bytes, size_t count, size_t allocation) {
  size_t n = std::min({count, allocation, size_t(cmd.dataLength)});
  if (n) std::memcpy(cmd.data, bytes, n);
  cmd.residue = cmd.dataLength - uint32_t(n);
}

void StandInChanger::Execute(ScsiCommand& cmd, const std::atomic<bool>* /*abort*/) {
  cmd.host = HostResult::Ok;
  cmd.status = kelscsi::kStatusGood;
  std::memset(cmd.sense, 0, sizeof cmd.sense);
  cmd.senseLength = 0;
  cmd.residue = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // The CDB is recorded before any check, so rejected and failed commands also appear in
  // RecordedCommands.
  RecordedCommand rec;
  std::memcpy(rec.cdb, cmd.cdb, sizeof rec.cdb);
  rec.cdbLength = cmd.cdbLength;
  rec.direction = cmd.direction;
  rec.dataLength = cmd.dataLength;
  recorded_.push_back(rec);
  // A transfer that is too large, or a length with no buffer, is a host error with no sense and no
  // data moved.
  if (cmd.dataLength > config_.maxTransfer || (cmd.dataLength > 0 && !cmd.data)) {
    cmd.host = HostResult::Error;
    cmd.residue = cmd.dataLength;
    return;
  }
  // REQUEST SENSE (0x03) and INQUIRY (0x12) pass through both injected states. Unit attention
  // fires once and takes precedence over the not-ready count.
  if (cmd.cdb[0] != 0x03 && cmd.cdb[0] != 0x12 && unitAttention_) {
    unitAttention_ = false;
    Fail(cmd, kelscsi::kUnitAttention, 0x28, 0x00);  // medium may have changed
    std::memcpy(lastSense_, cmd.sense, sizeof lastSense_);
    haveSense_ = true;
    return;
  }
  if (cmd.cdb[0] != 0x03 && cmd.cdb[0] != 0x12 && notReadyLeft_ != 0) {
    // A negative count never reaches zero, so the changer stays not ready until SetNotReady
    // changes it. A positive count lasts that many commands.
    if (notReadyLeft_ > 0) --notReadyLeft_;
    Fail(cmd, kelscsi::kNotReady, 0x04, 0x01);  // becoming ready
    std::memcpy(lastSense_, cmd.sense, sizeof lastSense_);
    haveSense_ = true;
    return;
  }
  switch (cmd.cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0x01:  // REZERO UNIT
    case 0x07:  // INITIALIZE ELEMENT STATUS: the inventory is always known
    case 0x0C:  // vendor command around import/export moves
      break;
    // Returns the saved sense once, then clears it, so a second REQUEST SENSE reports no sense. At
    // most 18 bytes are sent, capped by CDB byte 4.
    case 0x03: {
      ScsiCommand tmp;
      if (haveSense_)
        std::memcpy(tmp.sense, lastSense_, sizeof lastSense_);
      else
        kelscsi::SetSense(tmp, kelscsi::kNoSense, 0, 0);
      haveSense_ = false;
      Reply(cmd, tmp.sense, 18, cmd.cdb[4]);
      return;
    }
    case 0x12: {
      // The EVPD bit is refused. Using break rather than return lets the check condition be saved
      // for REQUEST SENSE.
      if (cmd.cdb[1] & 0x01) {
        Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
        break;
      }
      uint8_t d[36] = {};
      d[0] = 0x08;  // medium changer
      d[2] = 0x02;
      d[3] = 0x02;
      // The additional length is 31, which is the 36 bytes minus the first 5.
      d[4] = 31;
      PadCopy(d + 8, config_.vendor, 8);
      PadCopy(d + 16, config_.product, 16);
      PadCopy(d + 32, config_.revision, 4);
      Reply(cmd, d, sizeof d, cmd.cdb[4]);
      return;
    }
    case 0x1A:
      ModeSense(cmd);
      break;
    case 0xA5:
      MoveMedium(cmd);
      break;
    case 0xB8:
      ReadElementStatus(cmd);
      break;
    default:
      Fail(cmd, kelscsi::kIllegalRequest, 0x20, 0x00);
      break;
  }
  if (cmd.status == kelscsi::kStatusCheckCondition) {
    std::memcpy(lastSense_, cmd.sense, sizeof lastSense_);
    haveSense_ = true;
  }
}

void StandInChanger::ModeSense(ScsiCommand& cmd) {
  // Only page 0x1D is served, and only when the mode page is configured.
  if (!config_.modePage || (cmd.cdb[2] & 0x3F) != 0x1D) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  // The "block-descriptor" malformation declares 24 bytes of block descriptors. The page then
  // starts at offset 28, and the mode data length becomes 47 instead of 23 (4 header bytes plus a
  // 20-byte page).
  const bool descriptor = malformed_ == "block-descriptor";
  uint8_t d[48] = {};
  const size_t size = descriptor ? 48 : 24;
  d[0] = uint8_t(size - 1);
  d[3] = descriptor ? 24 : 0;
  uint8_t* p = d + 4 + d[3];  // the page follows the block descriptors
  p[0] = 0x1D;
  p[1] = 0x12;
  if ((cmd.cdb[2] >> 6) != 1) {  // the changeable values are all zero
    PutBe16(p + 2, transportAddr_);
    PutBe16(p + 4, 1);
    PutBe16(p + 6, firstSlot_);
    PutBe16(p + 8, uint32_t(slots_.size()));
    PutBe16(p + 10, firstIe_);
    PutBe16(p + 12, uint32_t(ie_.size()));
    PutBe16(p + 14, firstBay_);
    PutBe16(p + 16, uint32_t(config_.bays.size()));
  }
  Reply(cmd, d, size, cmd.cdb[4]);
}

void StandInChanger::ReadElementStatus(ScsiCommand& cmd) {
  // Type 0 selects every kind. Types 1–4 are compared with the numeric value of Kind.
  const uint8_t type = cmd.cdb[1] & 0x0F;
  const uint16_t start = Be16(cmd.cdb + 2);
  const size_t wanted = Be16(cmd.cdb + 4);
  const size_t allocation = Be24(cmd.cdb + 7);
  const auto all = Elements();
  if (type > 4) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
    return;
  }
  // The start address must be an existing element; it cannot be a gap between addresses.
  if (std::none_of(all.begin(), all.end(), [start](const Element& e) { return e.address == start; })) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x21, 0x01);  // invalid element address
    return;
  }
  std::vector<const Element*> chosen;
  // Up to `wanted` elements are taken, in address order, from the start address onward.
  for (const auto& e : all)
    if (chosen.size() < wanted && e.address >= start && (type == 0 || uint8_t(e.kind) == type))
      chosen.push_back(&e);

  constexpr size_t kDescriptor = 12;
  std::vector<uint8_t> d(8, 0);
  size_t pageAt = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const Element& e = *chosen[i];
    // A new page header opens whenever the kind changes between consecutive chosen elements.
    // Because kinds are ordered by address, one kind could span several pages if addresses
    // interleave.
    if (i == 0 || chosen[i - 1]->kind != e.kind) {
      pageAt = d.size();
      const uint8_t length = malformed_ == "descriptor-length-0" ? 0 : uint8_t(kDescriptor);
      uint8_t h[8] = {uint8_t(e.kind), 0, 0, length, 0, 0, 0, 0};
      d.insert(d.end(), h, h + 8);
    }
    uint8_t x[kDescriptor] = {};
    PutBe16(x, e.address);
    const bool full = Full(e);
    // Every element except the transport reports the Access bit.
    x[2] = uint8_t((full ? 0x01 : 0) | (e.kind == Kind::Transport ? 0 : 0x08));  // Full, Access
    const Holder* h = nullptr;
    if (e.kind == Kind::Bay) {
      const ChangerBay& bay = config_.bays[size_t(e.index)];
      // A bay with an addressable drive reports its target and LUN, and one with an unaddressable
      // drive sets only 0x80. A bay with no drive leaves these bytes zero.
      if (bay.drive && bay.addressValid) {
        x[6] = uint8_t(0x20 | 0x10 | (bay.lun & 0x07));  // ID valid, LU valid
        x[7] = uint8_t(bay.target);
      } else if (bay.drive) {
        x[6] = 0x80;  // the drive is not on this bus
      }
      h = &bayInfo_[size_t(e.index)];
    } else {
      h = HolderOf(e);
    }
    // The source address is reported only for full elements that were filled by MoveMedium, not
    // for those filled by SetSlotDisc.
    if (full && h && h->sourceValid) {
      x[9] = 0x80;
      PutBe16(x + 10, h->source);
    }
    d.insert(d.end(), x, x + kDescriptor);
    // The page byte count is rewritten after every descriptor, so it stays correct for whichever
    // descriptor turns out to be the last.
    uint32_t pageBytes = uint32_t(d.size() - pageAt - 8);
    d[pageAt + 5] = uint8_t(pageBytes >> 16);
    d[pageAt + 6] = uint8_t(pageBytes >> 8);
    d[pageAt + 7] = uint8_t(pageBytes);
  }
  // Only the last page's byte count is corrected. The overall element count and the report byte
  // count still describe the full report.
  if (malformed_ == "short-report" && !chosen.empty()) {
    // The counts stay, the last descriptor is not sent.
    d.erase(d.end() - kDescriptor, d.end());
    uint32_t pageBytes = uint32_t(d.size() - pageAt - 8);
    d[pageAt + 5] = uint8_t(pageBytes >> 16);
    d[pageAt + 6] = uint8_t(pageBytes >> 8);
    d[pageAt + 7] = uint8_t(pageBytes);
  }
  // Example: three slots in one page give 8 + 8 + 3×12 = 52 bytes, so the report byte count is 44
  // and the page byte count is 36.
  PutBe16(d.data(), chosen.empty() ? start : chosen.front()->address);
  PutBe16(d.data() + 2, uint32_t(chosen.size()));
  uint32_t total = uint32_t(d.size() - 8);
  d[5] = uint8_t(total >> 16);
  d[6] = uint8_t(total >> 8);
  d[7] = uint8_t(total);
  Reply(cmd, d.data(), d.size(), allocation);
}

void StandInChanger::MoveMedium(ScsiCommand& cmd) {
  // The delay runs while Execute holds the mutex, so setters and other commands wait for it.
  if (config_.moveMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(config_.moveMs));
  const uint16_t transport = Be16(cmd.cdb + 2), from = Be16(cmd.cdb + 4), to = Be16(cmd.cdb + 6);
  const auto all = Elements();
  auto find = [&all](uint16_t a) -> const Element* {
    for (const auto& e : all)
      if (e.address == a) return &e;
    return nullptr;
  };
  const Element* src = find(from);
  const Element* dst = find(to);
  // Transport address 0 is also accepted. A bay without a drive is refused as a destination.
  if ((transport != transportAddr_ && transport != 0) || !src || !dst ||
      (dst->kind == Kind::Bay && !config_.bays[size_t(dst->index)].drive)) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x21, 0x01);
    return;
  }
  if (!Full(*src)) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x3B, 0x0E);  // medium source element empty
    return;
  }
  // A move onto the same full element succeeds without changing anything.
  if (src == dst) return;
  if (Full(*dst)) {
    Fail(cmd, kelscsi::kIllegalRequest, 0x3B, 0x0D);  // medium destination element full
    return;
  }
  std::shared_ptr<const DiscImage> disc;
  if (src->kind == Kind::Bay) {
    const auto& drive = config_.bays[size_t(src->index)].drive;
    // A disc can leave a bay only when its drive allows removal, and it is taken out of the drive
    // itself.
    if (drive->RemovalPrevented()) {
      Fail(cmd, kelscsi::kIllegalRequest, 0x53, 0x02);  // medium removal prevented
      return;
    }
    disc = drive->RemoveDisc();
    bayInfo_[size_t(src->index)] = Holder{};
  } else {
    Holder* h = HolderOf(*src);
    disc = std::move(h->disc);
    *h = Holder{};
  }
  if (dst->kind == Kind::Bay) {
    config_.bays[size_t(dst->index)].drive->InsertDisc(disc);
    // The destination remembers the source address, which READ ELEMENT STATUS reports while that
    // element stays full.
    bayInfo_[size_t(dst->index)] = Holder{nullptr, true, from};
  } else {
    *HolderOf(*dst) = Holder{disc, true, from};
  }
}

void StandInChanger::SetMalformed(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  malformed_ = kind;
}

void StandInChanger::SetNotReady(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative count keeps the changer not ready indefinitely.
  notReadyLeft_ = count;
}

void StandInChanger::SetUnitAttention() {
  std::lock_guard<std::mutex> lock(mutex_);
  unitAttention_ = true;
}

void StandInChanger::SetSlotDisc(int slot, std::shared_ptr<const DiscImage> disc) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slots are numbered from 1, and out-of-range numbers are ignored. A disc placed this way
  // carries no source address.
  if (slot >= 1 && size_t(slot) <= slots_.size()) slots_[size_t(slot - 1)] = Holder{std::move(disc), false, 0};
}

std::shared_ptr<const DiscImage> StandInChanger::SlotDisc(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot >= 1 && size_t(slot) <= slots_.size()) return slots_[size_t(slot - 1)].disc;
  return nullptr;
}

// Bays are numbered from 0. No lock is taken because the bay list is only read here and not
// changed after construction.
std::shared_ptr<StandInDrive> StandInChanger::BayDrive(int bay) const {
  if (bay < 0 || size_t(bay) >= config_.bays.size()) return nullptr;
  return config_.bays[size_t(bay)].drive;
}

std::vector<RecordedCommand> StandInChanger::RecordedCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so callers can inspect it while commands keep arriving.
  return recorded_;
}

void StandInChanger::ClearRecorded() {
  std::lock_guard<std::mutex> lock(mutex_);
  recorded_.clear();
}

}  // namespace keldev
