// Cue sheets into the stand-in drive: the cue reader, then the disc in a
// stand-in drive answering READ TOC (all three forms), READ SUB-CHANNEL and
// sector reads. The folder of the cue sheet holds data files that a sheet can
// name: "audio.bin" and "data.bin" (30000 sectors of 2352 and 2048 bytes),
// "audio.wav" (a WAVE file of 30000 sectors), "text.cdt" (a few CD-Text
// packs) and "many.cdt" (3641 packs, more than a READ TOC answer can count);
// an input may bring further files (fuzz_common.h, Bundle).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/cdtext_packs.h"
#include "devices/cue_image.h"
#include "devices/personality.h"
#include "devices/standin_drive.h"
#include "fuzz/fuzz_common.h"

namespace {

// Each prepared data file holds this many sectors.
constexpr int kSectors = 30000;

// truncate extends the file to size without writing the zeros, so files of 70,560,000 bytes cost
// almost no disk.
void SparseFile(const std::string& path, std::string_view head, uint64_t size) {
  kelfuzz::WriteFile(path, head);
  if (truncate(path.c_str(), off_t(size)) != 0) kelfuzz::Broken(__FILE__, __LINE__, "truncate " + path);
}

// Little-endian: 0x01020304 gives bytes 04 03 02 01.
std::string Le32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// p[1] cycles through 0..99 and p[2] keeps only the low 8 bits of i. The CRC is set last, so it
// covers the filled fields.
std::string PackFile(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    keldev::CdTextPack p{};
    p[0] = keldev::kPackTitle;
    p[1] = uint8_t(i % 100);
    p[2] = uint8_t(i);
    std::memcpy(p.data() + 4, "Fuzz title\0", 11);
    keldev::SetPackCrc(p);
    out.append(reinterpret_cast<const char*>(p.data()), p.size());
  }
  return out;
}

const std::string& DataFolder() {
  static const std::string folder = [] {
    const std::string dir = kelfuzz::PathIn("cue");
    mkdir(dir.c_str(), 0700);
    SparseFile(dir + "/audio.bin", "", uint64_t(kSectors) * 2352);
    SparseFile(dir + "/data.bin", "", uint64_t(kSectors) * 2048);
    const uint32_t dataBytes = uint32_t(kSectors) * 2352;
    // The RIFF size counts everything after its first 8 bytes: 44 + dataBytes - 8 = 36 +
    // dataBytes.
    std::string wave = "RIFF" + Le32(36 + dataBytes) + "WAVEfmt " + Le32(16);
    wave += std::string("\x01\x00\x02\x00", 4) + Le32(44100) + Le32(44100 * 4) + std::string("\x04\x00\x10\x00", 4);
    wave += "data" + Le32(dataBytes);
    SparseFile(dir + "/audio.wav", wave, 44 + uint64_t(dataBytes));
    keldev::CdTextInput in;
    in.disc.title = "Disc";
    in.disc.performer = "Artist";
    in.tracks.resize(3);
    in.tracks[0].title = "One";
    std::vector<keldev::CdTextPack> packs;
    std::string error;
    keldev::BuildCdTextPacks(in, packs, error);
    std::string text;
    for (const auto& p : packs) text.append(reinterpret_cast<const char*>(p.data()), p.size());
    kelfuzz::WriteFile(dir + "/text.cdt", text);
    kelfuzz::WriteFile(dir + "/many.cdt", PackFile(3641));
    return dir;
  }();
  return folder;
}

// Big-endian: {0x01, 0x02} gives 258.
size_t Be16(const uint8_t* p) { return size_t(p[0]) << 8 | p[1]; }

// One command; a pending UNIT ATTENTION is taken first.
bool Run(keldev::StandInDrive& drive, std::vector<uint8_t> cdb, std::vector<uint8_t>& data) {
  // The command is rebuilt on each attempt. Only a UNIT ATTENTION sense key leads to another try,
  // so three in a row still end in false.
  for (int attempt = 0; attempt < 3; ++attempt) {
    kelscsi::ScsiCommand cmd;
    std::memcpy(cmd.cdb, cdb.data(), cdb.size());
    cmd.cdbLength = uint8_t(cdb.size());
    cmd.direction = data.empty() ? kelscsi::Direction::None : kelscsi::Direction::In;
    cmd.data = data.empty() ? nullptr : data.data();
    cmd.dataLength = uint32_t(data.size());
    drive.Execute(cmd, nullptr);
    if (cmd.Succeeded()) {
      // The vector shrinks to what was transferred. For example, 65534 allocated with a residue of
      // 65500 leaves 34 bytes.
      data.resize(data.size() - cmd.residue);
      return true;
    }
    if ((cmd.sense[2] & 0x0F) != kelscsi::kUnitAttention) return false;
  }
  return false;
}

// An answer whose length field (bytes 0..1 or 2..3, counting what follows
// the field) tells how many bytes the drive sent, or more than it could.
void CheckLength(const std::vector<uint8_t>& answer, size_t fieldAt, size_t allocation, const char* what) {
  KELFUZZ_CHECK(answer.size() >= fieldAt + 2, std::string(what) + ": answer shorter than its header");
  // told is the field plus the bytes before and including it. A READ TOC field of 18 at offset 0
  // gives 20.
  const size_t told = Be16(answer.data() + fieldAt) + fieldAt + 2;
  // An answer that filled the whole allocation may have been cut short, so there the field may
  // claim more than arrived.
  if (answer.size() < allocation)
    KELFUZZ_CHECK(told == answer.size(), std::string(what) + ": length field says " + std::to_string(told) +
                                             " bytes, the drive sent " + std::to_string(answer.size()));
  else
    KELFUZZ_CHECK(told >= answer.size(), std::string(what) + ": length field says " + std::to_string(told) +
                                             " bytes, the drive sent " + std::to_string(answer.size()));
}

void ReadToc(keldev::StandInDrive& drive, uint8_t format, bool msf) {
  constexpr size_t kAllocation = 65534;
  std::vector<uint8_t> answer(kAllocation);
  // The allocation length goes big-endian into CDB bytes 7 and 8.
  std::vector<uint8_t> cdb = {0x43, uint8_t(msf ? 0x02 : 0), format, 0, 0, 0, 0,
                              uint8_t(kAllocation >> 8), uint8_t(kAllocation), 0};
  if (Run(drive, cdb, answer)) CheckLength(answer, 0, kAllocation, "READ TOC");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // DataFolder runs first, so the prepared files already exist when BundleFiles skips matching
  // names. files lives until return, so bundle files are removed after each input.
  const std::string& folder = DataFolder();
  const kelfuzz::Bundle bundle = kelfuzz::SplitBundle(kelfuzz::AsText(data, size));
  const kelfuzz::BundleFiles files(folder, bundle);
  auto image = std::make_shared<keldev::DiscImage>();
  std::string error;
  // A refused sheet must name its line and leave every part of the image empty.
  if (!keldev::ParseCueText(bundle.main, folder, *image, error)) {
    KELFUZZ_CHECK(error.compare(0, 5, "line ") == 0, "a refusal names its line: " + error);
    KELFUZZ_CHECK(image->tracks.empty() && image->sessions.empty() && image->sources.empty() &&
                      image->cdtextPacks.empty(),
                  "a refused cue sheet leaves the image empty");
    return 0;
  }
  KELFUZZ_CHECK(!image->tracks.empty() && image->tracks.size() <= 99 && !image->sessions.empty(),
                "an accepted cue sheet has 1..99 tracks and a session");
  for (size_t i = 0; i < image->tracks.size(); ++i) {
    const keldev::ImageTrack& t = image->tracks[i];
    KELFUZZ_CHECK(t.number >= 1 && t.number <= 99, "track numbers lie in 1..99");
    KELFUZZ_CHECK(i == 0 || t.number == image->tracks[i - 1].number + 1, "track numbers go up by one");
    KELFUZZ_CHECK(t.length > 0 && t.pregapStart <= t.start, "a track has sectors after its pregap");
  }

  // Sectors at every track's edges and the run the engine reads first.
  std::vector<uint8_t> sector(keldev::kSectorBytes * 27);
  for (const auto& t : image->tracks) {
    // pregapStart can be negative, so it is clamped to sector 0.
    image->ReadSector(std::max(t.pregapStart, 0), sector.data());
    image->ReadSector(t.start, sector.data());
    image->ReadSector(t.start + t.length - 1, sector.data());
  }
  // The buffer was sized for these 27 sectors.
  image->ReadSectors(image->tracks.front().start, 27, sector.data());
  image->ReadSector(image->Leadout(), sector.data());

  // The drive shares the image through the shared_ptr.
  keldev::StandInDrive drive("fuzz", *keldev::FindPersonality("mmc"), image);
  // Six READ TOC calls: formats 0, 2 and 5, each in LBA and in MSF form.
  for (uint8_t format : {0, 2, 5})
    for (bool msf : {false, true}) ReadToc(drive, format, msf);
  for (uint8_t subFormat : {2, 3}) {
    const int track = image->tracks.front().number;
    std::vector<uint8_t> answer(24);
    // The 24-byte allocation is also in CDB byte 8. This answer's length field sits at bytes 2..3.
    if (Run(drive, {0x42, 0x02, 0x40, subFormat, 0, 0, uint8_t(track), 0, 24, 0}, answer))
      CheckLength(answer, 2, 24, "READ SUB-CHANNEL");
  }
  std::vector<uint8_t> read(keldev::kSectorBytes * 4);
  const uint32_t lba = uint32_t(std::max(image->tracks.front().start, 0));
  // Reads four sectors from the first track's start, clamped to 0. Only the drive's running is
  // exercised, and the result is not checked.
  Run(drive, {0xBE, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 4, 0x10, 0, 0},
      read);
  return 0;
}
