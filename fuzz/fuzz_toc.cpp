// Table-of-contents, CD-Text and code answers into the engine: a stand-in
// drive on the ASPI route whose READ TOC (standard form, both full forms,
// CD-Text), READ SUB-CHANNEL (catalogue number, ISRC) and READ CAPACITY
// answers come from the input; every other command reaches a real stand-in
// drive with a one-track disc. The drive object then reads the disc
// (CSCSICD::ReRead) and the disc ids are computed from its list.
//
// Input: one byte of drive settings (bits 0..1 ExtendedTOCFormat, 3 read as
// 0; bit 2 ReadStandardTOC; bit 3 CDTextMode), then answers, each a kind
// byte ('S' standard table, 'M' full table of the MMC form, 'O' full table
// of the older form, 'T' CD-Text, 'C' catalogue number, 'I' ISRC, 'L' READ
// CAPACITY), a 16-bit big-endian length and that many bytes. A command
// whose answer is missing ends with ILLEGAL REQUEST.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/personality.h"
#include "devices/registry.h"
#include "devices/standin_drive.h"
#include "discinfo/discid.h"
#include "engine/aspi.h"
#include "engine/mapinfo.h"
#include "engine/scsicd.h"
#include "fuzz/fuzz_common.h"
#include "platform/scsi/device_table.h"
#include "tests/support/registry_access.h"


namespace {

using kelscsi::ScsiCommand;

char KindOf(const uint8_t* cdb) {
  switch (cdb[0]) {
    case 0x43: {
      const uint8_t format = cdb[2] & 0x0F;
      if (format == 5) return 'T';
      if (format == 2) return 'M';
      if (format == 0 && (cdb[9] & 0xC0)) return 'O';
      return format == 0 ? 'S' : 0;
    }
    case 0x42:
      if (cdb[3] == 2) return 'C';
      if (cdb[3] == 3) return 'I';
      return 0;
    case 0x25:
      return 'L';
  }
  return 0;
}

class AnswerDevice : public kelscsi::ScsiDevice {
 public:
  explicit AnswerDevice(std::shared_ptr<keldev::StandInDrive> inner) : inner_(std::move(inner)) {}

  void SetAnswers(std::map<char, std::vector<uint8_t>> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
  }
  void Execute(ScsiCommand& cmd, const std::atomic<bool>* abort) override {
    const char kind = KindOf(cmd.cdb);
    if (!kind) {
      inner_->Execute(cmd, abort);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    cmd.host = kelscsi::HostResult::Ok;
    auto it = answers_.find(kind);
    if (it == answers_.end()) {
      kelscsi::SetSense(cmd, kelscsi::kIllegalRequest, 0x24, 0x00);
      cmd.residue = cmd.dataLength;
      return;
    }
    const size_t n = std::min<size_t>(it->second.size(), cmd.dataLength);
    if (n) std::memcpy(cmd.data, it->second.data(), n);
    cmd.residue = cmd.dataLength - uint32_t(n);
    cmd.status = kelscsi::kStatusGood;
  }
  uint32_t MaxTransferLength() const override { return inner_->MaxTransferLength(); }
  std::string Name() const override { return inner_->Name(); }
  bool StandIn() const override { return true; }

 private:
  std::shared_ptr<keldev::StandInDrive> inner_;
  std::mutex mutex_;
  std::map<char, std::vector<uint8_t>> answers_;
};

AnswerDevice& Device() {
  static AnswerDevice* device = [] {
    FreeASPI();
    kelscsi::DeviceTable::SetHidePhysical(true);
    auto& registry = keldev::Registry::Instance();
    if (!registry.LoadText("[drive fuzz]\nroute = aspi 0:0:0\npersonality = mmc\n", kelfuzz::Folder()))
      kelfuzz::Broken(__FILE__, __LINE__, "stand-in configuration: " + registry.LastError());
    auto inner = registry.FindDrive("fuzz");
    auto disc = std::make_shared<keldev::DiscImage>();
    keldev::ImageTrack t;
    t.number = 1;
    t.length = 1000;
    disc->tracks.push_back(t);
    keldev::ImageSession s;
    s.leadout = 1000;
    disc->sessions.push_back(s);
    inner->InsertDisc(disc);
    auto answering = std::make_shared<AnswerDevice>(inner);
    if (!keldev::RegistryAccess::Replace("fuzz", answering)) kelfuzz::Broken(__FILE__, __LINE__, "no stand-in");
    kelscsi::DeviceTable::Instance().Rescan();
    LoadASPI();
    return answering.get();  // the registry keeps it
  }();
  return *device;
}

TDriveInfo MakeInfo(uint8_t flags) {
  static const int type = [] {
    CMapInfo map;
    return map.GetTypMappingRev(keldev::FindPersonality("mmc")->intendedClass);
  }();
  TDriveInfo info;
  std::memset(&info, 0, sizeof info);
  info.Type = type;
  info.MaxSektors = 26;
  info.SynchSektors = 3;
  info.Mode = 2;
  info.PerformDATest = 1;
  info.SpinUpMode = 2;
  info.SpinUpTime = 5;
  info.MaximumTries = 20;
  info.MinimumTries = 5;
  info.ExtendedTOCFormat = (flags & 3) == 3 ? 0 : flags & 3;
  info.ReadStandardTOC = (flags >> 2) & 1;
  info.CDTextMode = (flags >> 3) & 1;
  return info;
}

void CheckText(const char* field, const char* what) {
  const size_t n = strnlen(field, 256);
  KELFUZZ_CHECK(n < 256, std::string(what) + " is terminated within its 256 bytes");
  KELFUZZ_CHECK(kelfuzz::ValidUtf8(std::string_view(field, n)), std::string(what) + " is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AnswerDevice& device = Device();
  if (size < 1) return 0;
  std::map<char, std::vector<uint8_t>> answers;
  for (size_t at = 1; at + 3 <= size;) {
    const char kind = char(data[at]);
    const size_t length = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
    answers.emplace(kind, std::vector<uint8_t>(data + at + 3, data + at + 3 + length));
    at += 3 + length;
  }
  device.SetAnswers(std::move(answers));

  TDriveInfo info = MakeInfo(data[0]);
  const int formatBefore = info.ExtendedTOCFormat;
  auto cd = std::make_unique<CSCSICD>(info);
  cd->ReRead();
  cd->Lasterror();

  std::vector<TTrackList> list;
  TTrackList t;
  for (int ok = cd->ReadFirstTrackInfo(t); ok; ok = cd->ReadNextTrackInfo(t)) {
    KELFUZZ_CHECK(list.size() < 99, "a disc has at most 99 tracks");
    KELFUZZ_CHECK(t.TrackNumber >= 1 && t.TrackNumber <= 99, "track numbers lie in 1..99");
    KELFUZZ_CHECK(list.empty() || t.TrackNumber > list.back().TrackNumber,
                  "track " + std::to_string(t.TrackNumber) + " follows track " +
                      std::to_string(list.empty() ? 0 : list.back().TrackNumber) + "; numbers must ascend");
    CheckText(t.Title, "a track title");
    CheckText(t.Artist, "a track artist");
    list.push_back(t);
  }
  // A point dropped from the list (repeated or out of order) may leave a
  // hole in the numbers; the count is still the last listed track.
  KELFUZZ_CHECK(list.empty() || list.back().TrackNumber == cd->ReadMaxTracks(), "the track count matches the list");
  if (info.ExtendedTOCFormat != formatBefore)
    KELFUZZ_CHECK(!list.empty(), "a table form is stored only from an answer that gives a track list");
  CheckText(cd->GetCDName(), "the disc title");
  CheckText(cd->GetCDArtist(), "the disc artist");
  CheckText(cd->GetCategory(), "the category");

  KELFUZZ_CHECK(cd->ReadTrackCount() == int(list.size()), "the record count matches the list");
  for (size_t i = 0; i < list.size(); ++i)
    KELFUZZ_CHECK(cd->ReadTrackNumberAt(int(i)) == list[i].TrackNumber, "list positions give the listed numbers");
  KELFUZZ_CHECK(cd->ReadTrackNumberAt(int(list.size())) == 0, "no number after the last record");

  // The disc ids, as the disc-information object makes them: the tracks
  // the disc has, audio but for a last data track.
  if (!list.empty()) {
    const int audio = int(list.size()) - (list.back().DataTrack ? 1 : 0);
    keldisc::CDPlayerIdOf(list, audio);
    const uint32_t id = keldisc::FreedbIdOf(list, list.front());
    KELFUZZ_CHECK((id & 0xFF) == list.size(), "the freedb id counts the tracks the disc has");
    keldisc::QueryCommandOf(id, list);
  }

  std::vector<char> code(64, 'X');
  cd->Get_MediaCatalogNumber(code.data());
  KELFUZZ_CHECK(strnlen(code.data(), 64) <= 15, "a catalogue number has at most 15 characters");
  if (!list.empty()) {
    cd->Get_ISRC_Number(list.front().TrackNumber, code.data());
    KELFUZZ_CHECK(strnlen(code.data(), 64) <= 12, "an ISRC has at most 12 characters");
  }
  cd->GetLastReadableAddress(CCDAdress());
  return 0;
}
