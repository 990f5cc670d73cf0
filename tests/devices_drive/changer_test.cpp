// The stand-in medium changer: element address page, element status, drive
// bay addressing and moves that really load and unload its drives.
#include <thread>

#include "devices/standin_changer.h"
#include "tests/devices_drive/drive_fixture.h"

using namespace drivetest;
using keldev::ChangerBay;
using keldev::ChangerConfig;
using keldev::StandInChanger;
using keldev::StandInDrive;

namespace {

class ChangerTest : public ::testing::Test {
 protected:
  // dir is declared before disc, and members are built in declaration order, so the temporary
  // folder exists by the time MakeDisc writes its BIN file into it.
  TempDir dir;
  std::shared_ptr<keldev::DiscImage> disc = MakeDisc(dir.Path());
  std::shared_ptr<StandInDrive> d0 = std::make_shared<StandInDrive>("d0", P("mmc"));
  std::shared_ptr<StandInDrive> d1 = std::make_shared<StandInDrive>("d1", P("plextor"));

  // Defaults give five slots, one import/export element and the element address page. The same
  // disc goes into slots 1 and 3. Bay 0 holds d0 as target 3 LUN 0 and bay 1 holds d1 as target 4
  // LUN 1, which the bay status test reads back.
  std::unique_ptr<StandInChanger> Make(bool modePage = true, int slots = 5, int ie = 1) {
    ChangerConfig c;
    c.name = "jb";
    c.vendor = "XSTORE";
    c.slots = slots;
    c.importExport = ie;
    c.modePage = modePage;
    c.bays = {ChangerBay{d0, true, 3, 0}, ChangerBay{d1, true, 4, 1}};
    auto ch = std::make_unique<StandInChanger>(c);
    ch->SetSlotDisc(1, disc);
    ch->SetSlotDisc(3, disc);
    return ch;
  }
};

// READ ELEMENT STATUS for n elements of one type code from start. Unless given, the allocation is
// the 8-byte status header, an 8-byte page header and 24 bytes per descriptor. Five slots ask for
// 5 * 24 + 16 = 136 bytes.
Result Status(StandInChanger& c, uint8_t type, uint16_t start, uint16_t n, uint32_t alloc = 0) {
  if (!alloc) alloc = n * 24 + 16;
  return Exec(c, {0xB8, type, uint8_t(start >> 8), uint8_t(start), uint8_t(n >> 8), uint8_t(n), 0,
                 uint8_t(alloc >> 16), uint8_t(alloc >> 8), uint8_t(alloc), 0, 0},
             alloc);
}

// MOVE MEDIUM through the changer's own transport, with source and destination as big-endian
// element addresses.
Result Move(StandInChanger& c, uint16_t from, uint16_t to) {
  return Exec(c, {0xA5, 0, 0, uint8_t(c.TransportAddress()), uint8_t(from >> 8), uint8_t(from), uint8_t(to >> 8),
                 uint8_t(to), 0, 0, 0, 0});
}

uint16_t U16(const std::vector<uint8_t>& d, size_t at) { return uint16_t((d[at] << 8) | d[at + 1]); }

TEST_F(ChangerTest, InquiryAndElementAddressPage) {
  auto c = Make();
  Result inq = Exec(*c, {0x12, 0, 0, 0, 36, 0}, 36);
  // Peripheral device type 8 is a medium changer. Bytes 8 to 15 are the vendor ID, padded with
  // spaces to eight.
  EXPECT_EQ(inq.data[0], 0x08);
  EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.begin() + 16), "XSTORE  ");
  Result page = Exec(*c, {0x1A, 0, 0x1D, 0, 32, 0}, 32);
  ASSERT_TRUE(page.Ok());
  // Pages start after the 4-byte mode parameter header and the block descriptors, whose total
  // length is byte 3.
  const size_t p = 4 + page.data[3];
  EXPECT_EQ(page.data[p] & 0x3F, 0x1D);
  // For each element type the page gives the first address, then the count. The transport is at
  // offset 2, slots at 6 and 8, import/export at 10 and 12, and drive bays at 14 and 16.
  EXPECT_EQ(U16(page.data, p + 2), c->TransportAddress());
  EXPECT_EQ(U16(page.data, p + 6), c->FirstSlotAddress());
  EXPECT_EQ(U16(page.data, p + 8), 5);
  EXPECT_EQ(U16(page.data, p + 10), c->FirstImportExportAddress());
  EXPECT_EQ(U16(page.data, p + 12), 1);
  EXPECT_EQ(U16(page.data, p + 14), c->FirstBayAddress());
  EXPECT_EQ(U16(page.data, p + 16), 2);
  for (uint8_t op : {0x00, 0x01, 0x07}) EXPECT_TRUE(Exec(*c, {op, 0, 0, 0, 0, 0}).Ok());
  EXPECT_TRUE(Exec(*c, {0x0C, 0, 0, 0, 1, 0}).Ok());
}

TEST_F(ChangerTest, WithoutThePageTheLayoutIsTheAssumedOne) {
  // With no page, 100 slots and no import/export element, the changer falls back to a fixed
  // layout. The transport is 0, bays start at 1 and slots at 11, so slot 100 is element 110 and
  // 111 is past the end (ASC 0x21).
  auto c = Make(false, 100, 0);
  Result page = Exec(*c, {0x1A, 0, 0x1D, 0, 32, 0}, 32);
  EXPECT_EQ(page.Key(), kelscsi::kIllegalRequest);
  EXPECT_EQ(page.Asc(), 0x24);
  EXPECT_EQ(c->TransportAddress(), 0);
  EXPECT_EQ(c->FirstBayAddress(), 1);
  EXPECT_EQ(c->FirstSlotAddress(), 11);
  Result slot100 = Status(*c, 2, 110, 1);
  ASSERT_TRUE(slot100.Ok());
  EXPECT_EQ(U16(slot100.data, 16), 110);
  EXPECT_EQ(Status(*c, 2, 111, 1).Asc(), 0x21);
}

TEST_F(ChangerTest, ElementStatusReportsFullSlotsAndBayAddresses) {
  auto c = Make();
  Result slots = Status(*c, 2, c->FirstSlotAddress(), 5);
  ASSERT_TRUE(slots.Ok());
  // Header bytes 2 and 3 count the elements reported. Byte 8 is the first page's element type, 2
  // for storage. Bytes 10 and 11 give the length of each descriptor, which sets the stride below.
  EXPECT_EQ(U16(slots.data, 2), 5);
  EXPECT_EQ(slots.data[8], 2);
  const size_t len = U16(slots.data, 10);
  for (int i = 0; i < 5; ++i) {
    const size_t at = 16 + i * len;
    EXPECT_EQ(U16(slots.data, at), c->FirstSlotAddress() + i);
    // Bit 0 of descriptor byte 2 is Full, set only for slots 1 and 3, where Make put the disc.
    EXPECT_EQ(slots.data[at + 2] & 1, (i == 0 || i == 2) ? 1 : 0) << "slot " << i + 1;
  }
  // Drive bays name the target and LUN of their drives.
  for (int bay = 0; bay < 2; ++bay) {
    Result b = Status(*c, 4, uint16_t(c->FirstBayAddress() + bay), 1, 40);
    ASSERT_TRUE(b.Ok());
    EXPECT_EQ(b.data[3], 1);
    EXPECT_EQ(b.data[8], 4);
    EXPECT_EQ(b.data[22] & 0xB0, 0x30);  // ID valid, LU valid, on this bus
    // Byte 23 carries the SCSI ID of the bay's drive and the low three bits of byte 22 its LUN,
    // matching the ChangerBay entries in Make.
    EXPECT_EQ(b.data[23], bay == 0 ? 3 : 4);
    EXPECT_EQ(b.data[22] & 7, bay);
  }
  // All types from the transport on: one page per element type.
  Result all = Status(*c, 0, 0, 9, 400);
  ASSERT_TRUE(all.Ok());
  EXPECT_EQ(U16(all.data, 2), 9);
  std::vector<int> types;
  // Nine elements are 1 transport, 1 import/export, 2 bays and 5 slots. Each page has an 8-byte
  // header whose bytes 5 to 7 give the descriptor bytes after it. The walk stops at the end of the
  // transferred data.
  for (size_t at = 8; at + 8 <= all.data.size() - all.residue;) {
    types.push_back(all.data[at]);
    size_t bytes = (all.data[at + 5] << 16) | (all.data[at + 6] << 8) | all.data[at + 7];
    at += 8 + bytes;
  }
  // Pages come in element address order: transport (1), import/export (3), data transfer (4), then
  // storage (2).
  EXPECT_EQ(types, (std::vector<int>{1, 3, 4, 2}));
  // One element, type "all": the page of its own type.
  Result one = Status(*c, 0, c->FirstImportExportAddress(), 1, 40);
  EXPECT_EQ(one.data[8], 3);
  EXPECT_EQ(Status(*c, 2, 0x7777, 1).Asc(), 0x21);
  EXPECT_EQ(Status(*c, 2, c->FirstSlotAddress(), 5, 8).residue, 0u);  // header only, cut to the allocation
}

TEST_F(ChangerTest, MovesLoadAndUnloadTheDrives) {
  auto c = Make();
  const uint16_t slot1 = c->FirstSlotAddress(), slot2 = uint16_t(slot1 + 1), slot3 = uint16_t(slot1 + 2);
  const uint16_t bay0 = c->FirstBayAddress(), bay1 = uint16_t(bay0 + 1);

  // Moving slot 1 into bay 0 really loads d0, and the slot becomes empty.
  ASSERT_TRUE(Move(*c, slot1, bay0).Ok());
  EXPECT_EQ(d0->Disc(), disc);
  EXPECT_EQ(c->SlotDisc(1), nullptr);
  // The first TEST UNIT READY after the load reports unit attention; after that, reads succeed.
  EXPECT_EQ(Exec(*d0, {0x00, 0, 0, 0, 0, 0}).Key(), kelscsi::kUnitAttention);
  EXPECT_TRUE(ReadAudio(*d0, 10, 0, 1).Ok());
  Result bay = Status(*c, 4, bay0, 1, 40);
  // In the bay descriptor, bit 0x80 of byte 9 marks the source address as valid. Bytes 10 and 11
  // hold that source, slot 1.
  EXPECT_EQ(bay.data[16 + 2] & 1, 1);
  EXPECT_EQ(bay.data[16 + 9] & 0x80, 0x80);
  EXPECT_EQ(U16(bay.data, 16 + 10), slot1);

  struct Row {
    uint16_t from, to;
    uint8_t asc, ascq;
  } refused[] = {{slot1, bay1, 0x3B, 0x0E}, {slot3, bay0, 0x3B, 0x0D}, {slot2, 0x7777, 0x21, 0x01}};
  for (const auto& r : refused) {
    Result m = Move(*c, r.from, r.to);
    EXPECT_EQ(m.Key(), kelscsi::kIllegalRequest);
    EXPECT_EQ(m.Asc(), r.asc);
    EXPECT_EQ(m.Ascq(), r.ascq);
  }

  // A locked drive keeps its disc.
  ASSERT_TRUE(Exec(*d0, {0x1E, 0, 0, 0, 1, 0}).Ok());
  EXPECT_EQ(Move(*c, bay0, slot2).Asc(), 0x53);
  ASSERT_TRUE(Exec(*d0, {0x1E, 0, 0, 0, 0, 0}).Ok());
  ASSERT_TRUE(Move(*c, bay0, slot2).Ok());
  EXPECT_EQ(d0->Disc(), nullptr);
  EXPECT_EQ(c->SlotDisc(2), disc);
  Result s2 = Status(*c, 2, slot2, 1, 40);
  EXPECT_EQ(U16(s2.data, 16 + 10), bay0);
  // The unloaded drive now reports medium not present.
  EXPECT_EQ(Exec(*d0, {0x00, 0, 0, 0, 0, 0}).Asc(), 0x3A);

  ASSERT_TRUE(Move(*c, slot3, c->FirstImportExportAddress()).Ok());
  EXPECT_EQ(Status(*c, 3, c->FirstImportExportAddress(), 1, 40).data[16 + 2] & 1, 1);
  // REQUEST SENSE still has the last failure (the locked drive), then nothing.
  Result sense = Exec(*c, {0x03, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(sense.data[2] & 0x0F, kelscsi::kIllegalRequest);
  EXPECT_EQ(sense.data[12], 0x53);
  EXPECT_EQ(Exec(*c, {0x03, 0, 0, 0, 18, 0}, 18).data[2] & 0x0F, kelscsi::kNoSense);
}

TEST_F(ChangerTest, MovesRaceWithReadsOfTheBayDrive) {
  auto c = Make();
  const uint16_t slot1 = c->FirstSlotAddress(), bay0 = c->FirstBayAddress();
  std::atomic<bool> stop{false};
  // The reader loops 2-sector READ CD commands at 50 while the main thread loads and unloads d0 a
  // hundred times. Only not ready and unit attention are allowed as failures.
  std::thread reader([&] {
    while (!stop) {
      Result r = ReadAudio(*d0, 10, 50, 2);
      if (!r.Ok()) {
        EXPECT_TRUE(r.Key() == kelscsi::kNotReady || r.Key() == kelscsi::kUnitAttention);
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(Move(*c, slot1, bay0).Ok());
    EXPECT_TRUE(Move(*c, bay0, slot1).Ok());
  }
  stop = true;
  reader.join();
}

}  // namespace
