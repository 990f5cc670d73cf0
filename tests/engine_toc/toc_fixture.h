// Drive objects on stand-in drives for the table-of-contents tests. Every
// stand-in is reached through a HookedDrive, which lets a test answer a
// command in the drive's place (short, lying or hand-made answers) or act
// right after one (a disc change between two commands).
#pragma once
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/cdtext_packs.h"
#include "engine/errors.h"
#include "tests/support/drive_fixture.h"

#include "tests/support/registry_access.h"

namespace toct {

using kelscsi::ScsiCommand;

class HookedDrive : public kelscsi::ScsiDevice {
 public:
  // Returns true when it answered the command itself.
  using Before = std::function<bool(ScsiCommand&)>;
  using After = std::function<void(const ScsiCommand&)>;

  explicit HookedDrive(std::shared_ptr<keldev::StandInDrive> inner) : inner_(std::move(inner)) {}

  void SetHooks(Before before, After after = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    before_ = std::move(before);
    after_ = std::move(after);
  }
  void Execute(ScsiCommand& cmd, const std::atomic<bool>* abort) override {
    Before before;
    After after;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      before = before_;
      after = after_;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      keldev::RecordedCommand rec;
      std::memcpy(rec.cdb, cmd.cdb, sizeof rec.cdb);
      rec.cdbLength = cmd.cdbLength;
      rec.direction = cmd.direction;
      rec.dataLength = cmd.dataLength;
      recorded_.push_back(rec);
    }
    if (before && before(cmd)) return;
    inner_->Execute(cmd, abort);
    if (after) after(cmd);
  }
  // Every command that reached the drive, answered by a hook or not.
  std::vector<keldev::RecordedCommand> Recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }
  void ClearRecorded() {
    std::lock_guard<std::mutex> lock(mutex_);
    recorded_.clear();
  }
  uint32_t MaxTransferLength() const override { return inner_->MaxTransferLength(); }
  std::string Name() const override { return inner_->Name(); }
  bool StandIn() const override { return true; }

 private:
  std::shared_ptr<keldev::StandInDrive> inner_;
  mutable std::mutex mutex_;
  Before before_;
  After after_;
  std::vector<keldev::RecordedCommand> recorded_;
};

// Fills the caller's buffer with the answer, as far as it reaches.
inline void Answer(ScsiCommand& cmd, const std::vector<uint8_t>& bytes) {
  const size_t n = std::min<size_t>(bytes.size(), cmd.dataLength);
  if (n) std::memcpy(cmd.data, bytes.data(), n);
  cmd.residue = cmd.dataLength - uint32_t(n);
  cmd.host = kelscsi::HostResult::Ok;
  cmd.status = kelscsi::kStatusGood;
}

// The kind of a READ TOC command: 'S' standard, 'M' full (MMC form), 'O'
// full (older form), 'T' CD-Text; 0 for other commands.
inline char TocKind(const uint8_t* cdb) {
  if (cdb[0] != 0x43) return 0;
  if ((cdb[2] & 0x0F) == 0x05) return 'T';
  if ((cdb[2] & 0x0F) == 0x02) return 'M';
  if (cdb[9] == 0x80) return 'O';
  return 'S';
}
inline std::string TocKinds(const std::vector<keldev::RecordedCommand>& commands) {
  std::string kinds;
  for (const auto& c : commands)
    if (char k = TocKind(c.cdb)) kinds.push_back(k);
  return kinds;
}
inline std::vector<uint8_t> CdbOf(const keldev::RecordedCommand& c) {
  return {c.cdb, c.cdb + c.cdbLength};
}

// A disc that exists only for its layout: tracks first..first+count-1 of
// 1000 sectors each, one session.
inline std::shared_ptr<keldev::DiscImage> LayoutDisc(int first, int count) {
  auto disc = std::make_shared<keldev::DiscImage>();
  for (int i = 0; i < count; ++i) {
    keldev::ImageTrack t;
    t.number = first + i;
    t.start = t.pregapStart = 1000 * i;
    t.length = 1000;
    disc->tracks.push_back(t);
  }
  keldev::ImageSession s;
  s.firstTrack = first;
  s.lastTrack = first + count - 1;
  s.leadout = 1000 * count;
  disc->sessions.push_back(s);
  return disc;
}

// A CD-Text pack: up to 12 raw text bytes, zero-padded; CRC set by Sequence.
inline keldev::CdTextPack Pack(uint8_t type, uint8_t track, uint8_t position, std::string_view text,
                               int block = 0, bool doubleByte = false) {
  keldev::CdTextPack p{};
  p[0] = type;
  p[1] = track;
  p[3] = uint8_t((doubleByte ? 0x80 : 0) | (block << 4) | (position & 0x0F));
  std::memcpy(p.data() + 4, text.data(), std::min<size_t>(text.size(), 12));
  return p;
}
// The first size-information pack of a block, naming its character code.
inline keldev::CdTextPack SizePack(int block, uint8_t characterCode, bool doubleByte = false) {
  std::string text(12, '\0');
  text[0] = char(characterCode);
  text[1] = 1;
  text[2] = 4;
  return Pack(keldev::kPackSizeInfo, 0, 0, text, block, doubleByte);
}
// Numbers the packs and sets their CRCs.
inline std::vector<keldev::CdTextPack> Sequence(std::vector<keldev::CdTextPack> packs) {
  for (size_t i = 0; i < packs.size(); ++i) {
    packs[i][2] = uint8_t(i);
    keldev::SetPackCrc(packs[i]);
  }
  return packs;
}
// A pack whose text no longer matches its CRC.
inline keldev::CdTextPack Damaged(keldev::CdTextPack pack) {
  pack[5] ^= 0x20;
  return pack;
}

inline std::vector<TTrackList> TrackList(CBaseCD& cd) {
  std::vector<TTrackList> list;
  TTrackList t;
  for (int ok = cd.ReadFirstTrackInfo(t); ok; ok = cd.ReadNextTrackInfo(t)) list.push_back(t);
  return list;
}

// The list of a drive object as (number, start, length).
inline std::vector<std::array<int, 3>> Layout(CBaseCD& cd) {
  std::vector<std::array<int, 3>> out;
  for (const auto& t : TrackList(cd)) out.push_back({t.TrackNumber, t.Start, t.Length});
  return out;
}

// The stand-ins, each behind a HookedDrive, on adapter 0.
class TocTest : public ::testing::Test {
 protected:
  struct DriveSetup {
    const char* name;
    const char* personality;
    int target, lun;
  };
  static constexpr DriveSetup kDrives[] = {
      {"mmc", "mmc", 0, 0},         // full table (MMC form) and CD-Text
      {"toshiba", "toshiba", 1, 0}, // full table in the older form only, no CD-Text
      {"sony", "sony", 2, 0},       // both forms of the full table, no CD-Text
      {"nec", "nec", 3, 0},         // standard table only
      {"atapi", "atapi", 4, 2},     // command class 4 (12-byte sub-channel reads), LUN 2
  };

  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("toc");
    std::string config;
    for (const auto& d : kDrives)
      config += std::string("[drive ") + d.name + "]\nroute = aspi 0:" + std::to_string(d.target) + ":" +
                std::to_string(d.lun) + "\npersonality = " + d.personality + "\n";
    kelt::UseStandIns(config, folder_);
    for (const auto& d : kDrives) {
      auto hooked = std::make_shared<HookedDrive>(keldev::Registry::Instance().FindDrive(d.name));
      hooks_[d.name] = hooked;
      ASSERT_TRUE(keldev::RegistryAccess::Replace(d.name, hooked));
    }
    kelscsi::DeviceTable::Instance().Rescan();
  }
  static void TearDownTestSuite() {
    hooks_.clear();
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  void TearDown() override {
    for (auto& [name, hooked] : hooks_) hooked->SetHooks(nullptr);
  }

  // A sample disc written into the suite's folder under that name.
  static std::shared_ptr<keldev::DiscImage> Sample(const std::string& name, keldev::SampleDiscOptions o) {
    o.folder = folder_;
    o.name = name;
    return kelt::MakeDisc(o);
  }

  static std::shared_ptr<keldev::StandInDrive> StandIn(const std::string& name) {
    return keldev::Registry::Instance().FindDrive(name);
  }
  static HookedDrive& Hooks(const std::string& name) { return *hooks_.at(name); }
  static std::vector<keldev::RecordedCommand> Recorded(const std::string& name) {
    return Hooks(name).Recorded();
  }

  // A drive object on the named stand-in with that disc in it (none: empty),
  // faults off and the tray closed. The object is made after the disc is in,
  // so its construction sees the change; nothing is recorded yet.
  struct Drive {
    TDriveInfo info;
    std::unique_ptr<CSCSICD> cd;
  };
  static std::unique_ptr<Drive> Open(const std::string& name, std::shared_ptr<const keldev::DiscImage> disc,
                                     const std::function<void(TDriveInfo&)>& tweak = nullptr) {
    auto standIn = StandIn(name);
    standIn->SetFaults({});
    standIn->RemoveDisc();
    standIn->CloseTray();
    if (disc) standIn->InsertDisc(disc);
    const DriveSetup* setup = nullptr;
    for (const auto& d : kDrives)
      if (name == d.name) setup = &d;
    const auto* personality = keldev::FindPersonality(setup->personality);
    auto drive = std::make_unique<Drive>();
    drive->info = kelt::MakeDriveInfo(0, setup->target, setup->lun, kelt::TypeForClass(personality->intendedClass));
    if (tweak) tweak(drive->info);
    drive->cd = std::make_unique<CSCSICD>(drive->info);
    drive->cd->Lasterror();
    Hooks(name).ClearRecorded();
    return drive;
  }

  static std::string folder_;
  static std::map<std::string, std::shared_ptr<HookedDrive>> hooks_;
};
inline std::string TocTest::folder_;
inline std::map<std::string, std::shared_ptr<HookedDrive>> TocTest::hooks_;

}  // namespace toct
