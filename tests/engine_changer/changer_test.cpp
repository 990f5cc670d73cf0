// Changer detection and control against stand-in changers through the real
// ASPI layer: element layouts, drive bays, moves, and bad input.
#include <algorithm>
#include <chrono>

#include "devices/standin_changer.h"
#include "engine/jukebox.h"
#include "engine/mapdrive.h"
#include "engine/mapjuke.h"
#include "tests/support/drive_fixture.h"

namespace {

// Records the two callbacks a CJukeBox raises, so tests can count idle waits and check which
// element pair a move reported.
class RecordingBox : public CJukeBox {
 public:
  using CJukeBox::CJukeBox;
  // Counts OnIdle calls; the wait tests expect it above zero when the changer is slow or not
  // ready.
  int idles = 0;
  // Each (from, to) pair passed to OnUpdateElement, in call order; tests clear it before a move,
  // then expect exactly one entry after a good move and none after a refused one.
  std::vector<std::pair<uint16_t, uint16_t>> updates;
  void OnIdle(int) override { ++idles; }
  void OnUpdateElement(uint16_t from, uint16_t to) override { updates.emplace_back(from, to); }
};

std::vector<uint8_t> Opcodes(const keldev::StandInChanger& c) {
  std::vector<uint8_t> ops;
  for (const auto& cmd : c.RecordedCommands()) ops.push_back(cmd.Opcode());
  return ops;
}

class Changer : public ::testing::Test {
 protected:
  // Builds disc a (2 tracks of 3 s) and disc b (4 tracks of 2 s) once; b starts as a copy of a's
  // options, so only name, track count and lengths differ, and the bay check later relies on b
  // having 4 tracks.
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("changer");
    keldev::SampleDiscOptions a;
    a.folder = folder_;
    a.name = "a";
    a.tracks = 2;
    a.seconds = {3, 3};
    kelt::MakeDisc(a);
    keldev::SampleDiscOptions b = a;
    b.name = "b";
    b.tracks = 4;
    b.seconds = {2, 2, 2, 2};
    kelt::MakeDisc(b);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }
  // A changer "jb" on adapter 1 with bay drive d1 on its bus (target 2) and
  // d2 on adapter 0; discs a in slot 1, b in slot 3.
  static void Use(const std::string& changerExtra, bool modePage = true, int slots = 6) {
    // The changer at 1:0:0 shares adapter 1 with d1 at target 2, while d2 sits on adapter 0; the
    // slot count and extra lines are appended so each case can vary the layout or inject faults.
    std::string config = "[adapter 0]\n[adapter 1]\n[drive d1]\nroute = aspi 1:2:0\npersonality = mmc\n"
                         "[drive d2]\nroute = aspi 0:3:0\npersonality = mmc\n"
                         "[changer jb]\nroute = aspi 1:0:0\nvendor = xStore\nslots = " + std::to_string(slots) +
                         "\ndrives = d1, d2\nslot1 = a.cue\nslot3 = b.cue\n";
    // With modePage the changer gets one import/export element; otherwise it reports no element
    // page and detection must fall back to a default layout.
    if (modePage)
      config += "import-export = 1\n";
    else
      config += "mode-page = none\n";
    kelt::UseStandIns(config + changerExtra, folder_);
  }
  // Looks the changer up by name on each call instead of caching it, because Use registers a new
  // instance.
  static std::shared_ptr<keldev::StandInChanger> Jb() { return keldev::Registry::Instance().FindChanger("jb"); }
  // Reset rescans against the given drive list; the count check is non-fatal, so GetInfo(0) is
  // still read when it fails.
  static TJukeInfo Detect(CMapJuke& map, CMapDrive* drives) {
    map.Reset(drives);
    EXPECT_EQ(map.GetMaxJukes(), 1);
    return map.GetInfo(0);
  }
  // Linear search for the drive at adapter/target; returns -1 when none matches, the same value an
  // unmapped bay holds.
  static int DriveIndex(CMapDrive& drives, int adapter, int target) {
    for (int i = 0; i < drives.GetMaxDrives(); ++i)
      if (drives.GetInfo(i).HostadapterNumber == adapter && drives.GetInfo(i).ID == target) return i;
    return -1;
  }
  static std::string folder_;
};
std::string Changer::folder_;

TEST_F(Changer, DetectionFindsLayoutTypeAndBays) {
  struct Case {
    const char* name;
    bool modePage;
    int slots;
  } cases[] = {{"element page", true, 6}, {"default layout", false, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use("", c.modePage, c.slots);
    CMapDrive drives(1);
    CMapJuke map(0);
    TJukeInfo info = Detect(map, &drives);
    EXPECT_EQ(info.HostAdapter, 1);
    EXPECT_EQ(info.ID, 0);
    EXPECT_EQ(info.LUN, 0);
    EXPECT_EQ(info.Type, 4);  // "xStore" in any case
    auto jb = Jb();
    EXPECT_EQ(info.TransportAddr, jb->TransportAddress());
    EXPECT_EQ(info.FirstSlotAddr, jb->FirstSlotAddress());
    EXPECT_EQ(info.NumSlots, jb->SlotCount());
    EXPECT_EQ(info.FirstDataTransferAddr, jb->FirstBayAddress());
    // Both listed drives count as bays even though only one of them can be mapped.
    EXPECT_EQ(info.NumDataTransfer, 2);
    EXPECT_EQ(info.NumImportExport, c.modePage ? 1 : 0);
    if (c.modePage) {
      EXPECT_EQ(info.FirstImportExportAddr, jb->FirstImportExportAddress());
    }
    ASSERT_NE(info.DriveMapping, nullptr);
    // d1 answers on the changer's bus; d2 does not.
    EXPECT_EQ(info.DriveMapping[0], DriveIndex(drives, 1, 2));
    // Guards against both sides being -1, which would pass the equality above without d1 being
    // found.
    EXPECT_GE(info.DriveMapping[0], 0);
    EXPECT_EQ(info.DriveMapping[1], -1);
    // Without a drive list no bay is mapped.
    CMapJuke bare(1);
    ASSERT_EQ(bare.GetMaxJukes(), 1);
    EXPECT_EQ(bare.GetInfo(0).DriveMapping[0], -1);
  }
}

// Vendor names are matched as space-padded 8-character strings without regard to case, and an
// unknown vendor gives type 0; for example "xstore  " finds type 4, which GetTypMapping turns into
// 1.
TEST_F(Changer, TypeTableAndListCalls) {
  CMapInfoJuke types;
  EXPECT_EQ(types.FindType("xstore  "), 4);
  EXPECT_EQ(types.FindType("Pioneer "), 1);
  EXPECT_EQ(types.FindType("ACME    "), 0);
  EXPECT_EQ(types.GetTypMapping(4), 1);
  EXPECT_EQ(types.GetTypMapping(0), 0);
  EXPECT_STREQ(types.GetTypName(2), "JVC     ");

  kelt::DropStandIns();
  CMapJuke map(0);
  // Three entries to match NumDataTransfer; the third is read back later through a box after its
  // list entry is deleted.
  int32_t mapping[3] = {5, -1, 7};
  TJukeInfo info{};
  info.NumDataTransfer = 3;
  info.DriveMapping = mapping;
  map.AppendInfo(info);
  mapping[0] = 99;  // the list holds its own copy
  EXPECT_EQ(map.GetInfo(0).DriveMapping[0], 5);
  // Indexes outside the list do nothing.
  map.SetWorking(1, 1);
  map.SetWorking(-1, 1);
  EXPECT_EQ(map.IsWorking(1), 0);
  // Deleting or setting outside the list must leave the count at one.
  map.DeleteInfo(3);
  map.DeleteInfo(-1);
  map.SetInfo(2, info);
  EXPECT_EQ(map.GetMaxJukes(), 1);
  // An index outside the list gives a record with no mapping.
  EXPECT_EQ(map.GetInfo(7).DriveMapping, nullptr);
  // A box keeps its own record: the list may change under it.
  {
    CJukeBox box(map.GetInfo(0));
    map.DeleteInfo(0);
    EXPECT_EQ(box.GetInfo().DriveMapping[2], 7);
  }
  // The box's scope has ended and the earlier deletion held, so the list is empty.
  EXPECT_EQ(map.GetMaxJukes(), 0);
}

TEST_F(Changer, MovesBetweenSlotsBayAndImportExport) {
  Use("");
  CMapDrive drives(1);
  CMapJuke map(0);
  TJukeInfo info = Detect(map, &drives);
  // Right after detection the box matches the configuration: discs in slots 1 and 3, both bays
  // empty.
  RecordingBox box(info);
  EXPECT_EQ(box.GetUsedSlotElements(), 2);
  EXPECT_EQ(box.GetUsedDataTransferElements(), 0);
  EXPECT_EQ(box.GetElementStatus(1).Full, 1);
  EXPECT_EQ(box.GetElementStatus(2).Full, 0);
  // An address in no range reads back as element 0, while the transport address reads back as
  // itself.
  EXPECT_EQ(box.GetElementStatus(0x6000).Element, 0);
  EXPECT_EQ(box.GetElementStatus(kJukeTransport).Element, kJukeTransport);
  // Opens the drive mapped to bay 0 (d1) and hands it to the box as that bay's drive.
  CSCSICD bayDrive(drives.GetInfo(info.DriveMapping[0]));
  box.SetDriveObject(0, &bayDrive);
  auto jb = Jb();

  // Disc b goes from slot 3 into bay 0, back to slot 2, out to the import/export element and back
  // to slot 3; slot 1 stays full throughout, which gives the used counts listed for each step.
  struct Step {
    uint16_t from, to;
    int slots, ie, bays;
  } steps[] = {
      {3, 0x4000, 1, 0, 1},
      {0x4000, 2, 2, 0, 0},
      {2, 0x3000, 1, 1, 0},
      {0x3000, 3, 2, 0, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.from) + " -> " + std::to_string(s.to));
    // Clears the command log and the callbacks so each step's checks see only its own move.
    jb->ClearRecorded();
    box.updates.clear();
    ASSERT_NE(box.MoveMedium(s.from, s.to), 0);
    EXPECT_EQ(box.GetElementStatus(s.from).Full, 0);
    EXPECT_EQ(box.GetElementStatus(s.to).Full, 1);
    EXPECT_EQ(box.GetElementStatus(s.to).Source, s.from);
    EXPECT_EQ(box.GetUsedSlotElements(), s.slots);
    EXPECT_EQ(box.GetUsedImportExportElements(), s.ie);
    EXPECT_EQ(box.GetUsedDataTransferElements(), s.bays);
    ASSERT_EQ(box.updates.size(), 1u);
    EXPECT_EQ(box.updates[0], std::make_pair(s.from, s.to));
    // The class-1 steps as the changer saw them: 0Ch around moves that
    // touch an import/export element.
    const bool ie = s.from == 0x3000 || s.to == 0x3000;
    // 00h, A5h and B8h are the SCSI test unit ready, move medium and read element status; for 2 ->
    // 3000h the sequence is 00, 0C, 00, A5, 0C, B8, B8, and for 3 -> 4000h it is 00, 00, A5, B8,
    // B8.
    std::vector<uint8_t> expected = {0x00};
    if (ie) expected.push_back(0x0C);
    expected.insert(expected.end(), {0x00, 0xA5});
    if (s.to == 0x3000) expected.push_back(0x0C);
    expected.insert(expected.end(), {0xB8, 0xB8});
    EXPECT_EQ(Opcodes(*jb), expected);
    // 0Ch before a move has byte 4 = 0, after a move into 3000h byte 4 = 1.
    std::vector<int> vendorBytes;
    // Byte 4 of each 0Ch command, in the order sent.
    for (const auto& cmd : jb->RecordedCommands())
      if (cmd.Opcode() == 0x0C) vendorBytes.push_back(cmd.cdb[4]);
    if (ie) {
      EXPECT_EQ(vendorBytes, s.to == 0x3000 ? std::vector<int>({0, 1}) : std::vector<int>({0}));
    }
    if (s.to == 0x4000) {
      // The bay's drive now holds disc b (4 tracks).
      // The first command after the new disc meets its unit attention.
      bayDrive.ReRead();
      // A second ReRead only when the first found no tracks, since the first may have been spent
      // on the unit attention.
      if (bayDrive.ReadMaxTracks() == 0) bayDrive.ReRead();
      TTrackList t{};
      int tracks = 0;
      // Counts tracks by walking the list until the next read fails.
      for (bool ok = bayDrive.ReadFirstTrackInfo(t); ok; ok = bayDrive.ReadNextTrackInfo(t)) ++tracks;
      EXPECT_EQ(tracks, 4);
    }
  }
}

TEST_F(Changer, FourThousandSlotsAreAllListed) {
  // max-transfer caps one transfer at 65536 bytes, so the report of 4000 elements cannot come in
  // one read.
  kelt::UseStandIns("[adapter 0]\n[adapter 1]\nmax-transfer = 65536\n[changer big]\nroute = aspi 1:0:0\n"
                    "vendor = SONY\nslots = 4000\nslot1 = a.cue\nslot2731 = b.cue\nslot4000 = a.cue\n",
                    folder_);
  CMapJuke map(1);
  ASSERT_EQ(map.GetMaxJukes(), 1);
  // SONY is not in the type table, so the type is 0.
  EXPECT_EQ(map.GetInfo(0).Type, 0);
  EXPECT_EQ(map.GetInfo(0).NumSlots, 4000);
  CJukeBox box(map.GetInfo(0));
  EXPECT_EQ(box.GetUsedSlotElements(), 3);
  // Checks every slot, not only the three full ones, so a gap or overlap between the pieces would
  // show up as a wrong status.
  for (uint16_t s = 1; s <= 4000; ++s) {
    const bool full = s == 1 || s == 2731 || s == 4000;
    ASSERT_EQ(box.GetElementStatus(s).Full, full ? 1 : 0) << s;
  }
  // The report of 4000 elements does not fit one transfer: it came in pieces.
  auto big = keldev::Registry::Instance().FindChanger("big");
  for (const auto& cmd : big->RecordedCommands())
    if (cmd.Opcode() == 0xB8) {
      EXPECT_LE(cmd.dataLength, 65536u);
    }
}

TEST_F(Changer, RangesAreCutToFit) {
  TJukeInfo info{};
  // Slots from FF00h with a count of 4000h would run past FFFFh; the expected 100h is exactly the
  // room left up to 10000h. The import/export count is cut as well, while the 3 bays stay.
  info.FirstSlotAddr = 0xFF00;
  info.NumSlots = 0x4000;
  info.FirstImportExportAddr = 0x10;
  info.NumImportExport = 0x2000;
  info.FirstDataTransferAddr = 0x20;
  info.NumDataTransfer = 3;
  kel_detail::FitJukeRanges(info);
  EXPECT_EQ(info.NumSlots, 0x100);
  EXPECT_EQ(info.NumImportExport, 0x1000);
  EXPECT_EQ(info.NumDataTransfer, 3);
}

TEST_F(Changer, BadInputChangesNothing) {
  // Each case is a move that must fail and leave every element as it was; commandsSent tells
  // whether the changer refuses it or the box turns it away first, and asc/ascq give the expected
  // sense.
  struct Case {
    const char* name;
    std::string faults;
    uint16_t from, to;
    bool commandsSent;
    uint8_t asc, ascq;  // 0: not checked
    // Runs after the box is built and before the snapshot, to set up the state a refused move
    // needs.
    std::function<void(CSCSICD&, RecordingBox&)> before;
  } cases[] = {
      {"empty source", "", 2, 0x4000, true, 0x3B, 0x0E, {}},
      {"full destination", "", 1, 3, true, 0x3B, 0x0D, {}},
      {"removal prevented", "", 0x4000, 2, true, 0x53, 0x02,
       [](CSCSICD& drive, RecordingBox& box) {
         // Puts a disc into bay 0 and locks the drive's door, so moving it back out is refused by
         // the changer.
         ASSERT_NE(box.MoveMedium(1, 0x4000), 0);
         drive.LockDoor(1);  // may meet the new disc's unit attention
         // The second call locks the door even if the first was spent on the unit attention.
         drive.LockDoor(1);
         // Drops the setup move's update so only the refused move is checked.
         box.updates.clear();
       }},
      {"slot 0", "", 0, 2, false, 0, 0, {}},
      {"slot beyond", "", 7, 2, false, 0, 0, {}},
      {"import/export beyond", "", 1, 0x3001, false, 0, 0, {}},
      {"bay beyond", "", 1, 0x4002, false, 0, 0, {}},
      {"no such element", "", 1, 0x6000, false, 0, 0, {}},
      {"never ready", "not-ready = always\n", 1, 0x4000, true, 0x04, 0x01, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.faults);
    CMapDrive drives(1);
    CMapJuke map(0);
    TJukeInfo info = Detect(map, &drives);
    RecordingBox box(info);
    // std::max keeps the index valid even if bay 0 were left unmapped.
    CSCSICD bayDrive(drives.GetInfo(std::max(0, info.DriveMapping[0])));
    if (c.before) c.before(bayDrive, box);
    std::vector<TElementInfo> before;
    // Snapshot of slots 1 to 3, the import/export element, both bays and 5000h, taken before the
    // move.
    for (uint16_t e : {1, 2, 3, 0x3000, 0x4000, 0x4001, 0x5000}) before.push_back(box.GetElementStatus(e));
    auto jb = Jb();
    jb->ClearRecorded();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(box.MoveMedium(c.from, c.to), 0);
    // Bounds the wait: the never-ready case must give up instead of retrying forever.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    EXPECT_TRUE(box.updates.empty());
    // Commands reach the changer only when the box's own element checks pass.
    EXPECT_EQ(!jb->RecordedCommands().empty(), c.commandsSent);
    size_t k = 0;
    for (uint16_t e : {1, 2, 3, 0x3000, 0x4000, 0x4001, 0x5000}) {
      TElementInfo now = box.GetElementStatus(e);
      EXPECT_EQ(now.Full, before[k].Full) << e;
      EXPECT_EQ(now.Source, before[k].Source) << e;
      ++k;
    }
    if (c.asc) {
      TSenseInfo sense = box.GetSense();
      EXPECT_EQ(sense.ASC(), c.asc);
      EXPECT_EQ(sense.ASCQ(), c.ascq);
    }
    if (c.faults.find("not-ready") != std::string::npos) {
      // While it waits for the never-ready changer, the box calls OnIdle.
      EXPECT_GT(box.idles, 0);
    }
    // The status calls ignore numbers in no range.
    jb->ClearRecorded();
    EXPECT_EQ(box.UpdateElementStatus(0x6000), 0);
    EXPECT_EQ(box.UpdateElementStatus(0, 2), 0);
    // With 6 slots this asks for 6 to 7, which runs past the last slot; kJukeDataTransfer + 2 lies
    // past the two bays.
    EXPECT_EQ(box.UpdateElementStatus(info.NumSlots, uint16_t(info.NumSlots + 1)), 0);
    EXPECT_EQ(box.UpdateElementStatus(uint16_t(kJukeDataTransfer + 2)), 0);
    EXPECT_EQ(Opcodes(*jb), std::vector<uint8_t>{});
    // Unlocks the bay drive so the next case starts unlocked; only the removal case locked it.
    bayDrive.LockDoor(0);
  }
}

TEST_F(Changer, SlowAndBusyChangersAreWaitedFor) {
  struct Case {
    const char* name;
    std::string faults;
    int notReady;
  } cases[] = {{"slow move", "slow-move = 400\n", 0}, {"ready after a while", "", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.faults);
    CMapDrive drives(1);
    CMapJuke map(0);
    TJukeInfo info = Detect(map, &drives);
    RecordingBox box(info);
    Jb()->SetNotReady(c.notReady);
    // The move must still succeed, with the box idling while it waits.
    EXPECT_NE(box.MoveMedium(1, 2), 0);
    EXPECT_GT(box.idles, 0);
    EXPECT_EQ(box.GetElementStatus(2).Full, 1);
    EXPECT_EQ(box.GetElementStatus(2).Source, 1);
    box.idles = 0;
    // Both calls must also wait and succeed; slots 2 and 3 stay full after the move, which keeps
    // the count at 2.
    EXPECT_NE(box.InitializeElementStatus(), 0);
    EXPECT_NE(box.ReZeroUnit(), 0);
    EXPECT_GT(box.idles, 0);
    EXPECT_EQ(box.GetUsedSlotElements(), 2);
  }
}

TEST_F(Changer, StatusReadAfterUnitAttentionIsTriedAgain) {
  Use("");
  CMapDrive drives(1);
  CMapJuke map(0);
  TJukeInfo info = Detect(map, &drives);
  RecordingBox box(info);
  ASSERT_EQ(box.GetElementStatus(2).Full, 0);
  // The magazine was opened and a disc put into slot 2.
  Jb()->SetSlotDisc(2, Jb()->SlotDisc(1));
  Jb()->SetUnitAttention();
  // The first read meets the unit attention; the box must retry and return the new state, with
  // slots 1, 2 and 3 now full.
  EXPECT_NE(box.UpdateElementStatus(1, 6), 0);
  EXPECT_EQ(box.GetElementStatus(1).Full, 1);
  EXPECT_EQ(box.GetElementStatus(2).Full, 1);
  EXPECT_EQ(box.GetUsedSlotElements(), 3);
}

TEST_F(Changer, MalformedAnswersChangeNothing) {
  // The element page behind a long block descriptor: the default layout.
  Use("malformed = block-descriptor\n");
  {
    CMapJuke map(1);
    ASSERT_EQ(map.GetMaxJukes(), 1);
    EXPECT_EQ(map.GetInfo(0).FirstSlotAddr, 11);
    EXPECT_EQ(map.GetInfo(0).NumSlots, 100);
  }
  for (const char* kind : {"short-report", "descriptor-length-0"}) {
    SCOPED_TRACE(kind);
    Use("");
    CMapDrive drives(1);
    CMapJuke map(0);
    TJukeInfo info = Detect(map, &drives);
    RecordingBox box(info);
    ASSERT_EQ(box.GetUsedSlotElements(), 2);
    // From here on the changer answers status reads with the chosen malformed report.
    Jb()->SetMalformed(kind);
    // Behind the box's back the changer moves a disc.
    Jb()->SetSlotDisc(2, Jb()->SlotDisc(1));
    // Both reads fail, and the box keeps its earlier view: slot 2 still empty and two used slots,
    // though the changer now has a disc there.
    EXPECT_EQ(box.UpdateElementStatus(1, 6), 0);
    EXPECT_EQ(box.UpdateElementStatus(2), 0);
    EXPECT_EQ(box.GetElementStatus(2).Full, 0);
    EXPECT_EQ(box.GetUsedSlotElements(), 2);
    // The bays of a detection with malformed reports stay unmapped.
    CMapJuke again(0);
    again.Reset(&drives);
    ASSERT_EQ(again.GetMaxJukes(), 1);
    EXPECT_EQ(again.GetInfo(0).DriveMapping[0], -1);
  }
}

}  // namespace
