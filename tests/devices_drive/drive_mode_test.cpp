// Identification, mode pages and speed commands: every personality must be
// detected as its intended drive type, and its speed commands must round-trip.
#include <strings.h>

#include <cctype>
#include <set>

#include "tests/devices_drive/drive_fixture.h"

using namespace drivetest;
using keldev::StandInDrive;

namespace {

// Drive type decision of detection: vendor table, MODE SENSE(10) page 2Ah
// CD-DA bit, product digits. Returns the command class; oldToc as detection sets it.
int DetectedClass(StandInDrive& d, bool* oldToc) {
  // Vendor table matched against the 8-byte, space-padded INQUIRY vendor field; a vendor that is
  // not in it keeps the default class 1 set below.
  static const struct {
    const char* name;
    int cls;
  } kTypes[] = {{"TOSHIBA ", 0}, {"SONY    ", 1}, {"NEC     ", 2}, {"HITACHI ", 1}, {"YAMAHA  ", 1},
                {"PIONEER ", 1}, {"IBM     ", 1}, {"PLEXTOR ", 8}, {"PHILIPS ", 3}, {"GRUNDIG ", 3},
                {"HP      ", 3}, {"IMS     ", 3}, {"MITSUMI ", 3}, {"ATAPI   ", 4}, {"TOSHNEW ", 5},
                {"RICOH   ", 6}, {"MATSHITA", 7}, {"PLASMON ", 3}, {"KODAK   ", 3}, {"TEAC    ", 1},
                {"CyberDrv", 9}, {"MMC     ", 10}};
  *oldToc = false;
  // Standard 36-byte INQUIRY; the bytes used below are the vendor field at 8..15 and the product
  // field at 16..31.
  Result inq = Exec(d, {0x12, 0, 0, 0, 36, 0}, 36);
  EXPECT_TRUE(inq.Ok());
  EXPECT_EQ(inq.data[0], 0x05);
  // A zero low nibble in byte 2 yields class 4 before the vendor table or any mode page is
  // consulted, so oldToc stays false on this path.
  if ((inq.data[2] & 0x0F) == 0) return 4;
  std::string vendor(inq.data.begin() + 8, inq.data.begin() + 16);
  std::string product(inq.data.begin() + 16, inq.data.begin() + 32);
  int cls = 1;
  for (const auto& t : kTypes)
    if (strcasecmp(t.name, vendor.c_str()) == 0) {
      cls = t.cls;
      break;
    }
  // MODE SENSE(10) for page 2Ah decides two things: a CD-DA bit in the page forces class 10, and a
  // failed command marks the old TOC form for every class except 0, 5 and 8.
  Result ms = Exec(d, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 34, 0}, 34);
  if (ms.Ok()) {
    // The page is searched at several offsets because the block descriptor length before it
    // varies; 8 is right after the 8-byte header with no descriptor, 16 after one 8-byte
    // descriptor. The first offset whose low six bits equal 2Ah wins.
    for (int off : {8, 4, 12, 16})
      if ((ms.data[off] & 0x3F) == 0x2A) {
        // Bit 0 of page byte 5 is the CD-DA bit (see the 0x71 mask in the page test); when set it
        // overrides the vendor table.
        if (ms.data[off + 5] & 1) cls = 10;
        break;
      }
  } else if (cls != 0 && cls != 5 && cls != 8) {
    *oldToc = true;
  }
  // All digits of the product field are concatenated wherever they stand, so "CD-ROM XM-6201TA"
  // gives 6201.
  long number = 0;
  for (char c : product)
    if (std::isdigit(static_cast<unsigned char>(c))) number = number * 10 + (c - '0');
  // Only class 0 drives are moved: 6201 lies in 5701..9999, so the class becomes 5; 3801..3999
  // does the same.
  if (cls == 0 && ((number > 3800 && number < 4000) || (number > 5700 && number < 10000))) cls = 5;
  // This runs after the page 2Ah check, so model numbers 140 and 928 become class 9 only where
  // that check left class 1.
  if (cls == 1 && (number == 140 || number == 928)) cls = 9;
  return cls;
}

// Each row is checked three ways: the detection result, the oldToc flag, and the personality's own
// declared intendedClass. The table, the personalities and the detection logic must therefore
// agree.
TEST(DriveModeTest, EveryPersonalityIsDetectedAsItsIntendedType) {
  const struct {
    const char* name;
    int cls;
    bool oldToc;
  } rows[] = {{"toshiba", 0, false}, {"toshnew", 5, false},  {"sony", 1, false},
              {"nec", 2, true},      {"philips", 3, true},   {"philips2000", 3, true},
              {"atapi", 4, false},   {"ricoh", 6, true},     {"matshita", 7, true},
              {"plextor", 8, false}, {"plextor4x", 8, false}, {"plextorw4012", 8, false},
              {"cyberdrv", 9, false}, {"mmc", 10, false}};
  // Keeps the table complete: a personality added without a row fails here.
  ASSERT_EQ(std::size(rows), keldev::Personalities().size());
  std::set<int> classes;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StandInDrive d(row.name, P(row.name));
    bool oldToc;
    EXPECT_EQ(DetectedClass(d, &oldToc), row.cls);
    EXPECT_EQ(oldToc, row.oldToc);
    EXPECT_EQ(P(row.name).intendedClass, row.cls);
    classes.insert(row.cls);
  }
  // The 14 personalities must cover all eleven classes 0..10.
  EXPECT_EQ(classes.size(), 11u);
}

// Plextor model class from characters 10..15 of the product field.
int PlextorModel(const std::string& productField) {
  // substr(10, 6) takes the six characters after "CD-ROM PX-" in the 16-byte field; it throws
  // std::out_of_range for a field shorter than 10.
  std::string m = productField.substr(10, 6);
  std::string up = m;
  for (auto& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Exact model names are compared upper-cased; the digit-prefix checks further down use m exactly
  // as given.
  for (const char* s : {"W2410A", "W4824A", "W4012A", "W4012S", "S2410T", "W1610A", "W1210A"})
    if (up == s) return 8;
  if (up.rfind("504A", 0) == 0 || up.rfind("320A", 0) == 0) return 8;
  if (up == "W4220T" || up == "W8220T" || up.rfind("R412C", 0) == 0 || up.rfind("R820T", 0) == 0) return 6;
  // "CD-ROM PX-40TS  " gives m = "40TS  ", which reaches this line and returns 7.
  if (m.rfind("40", 0) == 0) return 7;
  if (m.rfind("32", 0) == 0) return 5;
  if (m.rfind("20", 0) == 0) return 4;
  if (m.rfind("12", 0) == 0) return 3;
  // Only a non-digit second character counts here: "4XCS  " has '4' then 'X', so the result is 0.
  // Anything unmatched falls through to 7.
  if (!std::isdigit(static_cast<unsigned char>(m[1]))) {
    if (m[0] == '8') return 2;
    if (m[0] == '6') return 1;
    if (m[0] == '4') return 0;
  }
  return 7;
}

TEST(DriveModeTest, InquiryFieldsAndPlextorModelClasses) {
  const struct {
    const char* name;
    const char* product;  // the 16-byte field
    int model;
  } rows[] = {{"plextor", "CD-ROM PX-40TS  ", 7}, {"plextor4x", "CD-ROM PX-4XCS  ", 0},
              {"plextorw4012", "CD-R   PX-W4012A", 8}};
  for (const auto& row : rows) {
    StandInDrive d(row.name, P(row.name));
    Result inq = Exec(d, {0x12, 0, 0, 0, 36, 0}, 36);
    std::string product(inq.data.begin() + 16, inq.data.begin() + 32);
    EXPECT_EQ(product, row.product);
    EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.begin() + 16), "PLEXTOR ");
    EXPECT_EQ(PlextorModel(product), row.model);
  }
  StandInDrive atapi("a", P("atapi"));
  // Allocation length 5 into a 36-byte buffer: the drive sends 5 bytes, leaving 31 as residue.
  // Byte 2 is the zero that DetectedClass turns into class 4.
  Result short5 = Exec(atapi, {0x12, 0, 0, 0, 5, 0}, 36);
  EXPECT_EQ(short5.residue, 31u);
  EXPECT_EQ(short5.data[2], 0);
}

TEST(DriveModeTest, Page2AThroughBothModeSenseForms) {
  StandInDrive d("m", P("mmc"));
  Result six = Exec(d, {0x1A, 0, 0x2A, 0, 34, 0}, 34);
  Result ten = Exec(d, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 34, 0}, 34);
  ASSERT_TRUE(six.Ok());
  ASSERT_TRUE(ten.Ok());
  // Byte 3 of the 6-byte header is the block descriptor length, so the page starts at 4 + 8 = 12.
  EXPECT_EQ(six.data[3], 8);  // block descriptor before the page
  EXPECT_EQ(six.data[12] & 0x3F, 0x2A);
  // Bytes 6..7 of the 10-byte header hold a zero descriptor length, so the page follows the 8-byte
  // header directly.
  EXPECT_EQ((ten.data[6] << 8) | ten.data[7], 0);  // none in the 10-byte form
  EXPECT_EQ(ten.data[8] & 0x3F, 0x2A);
  EXPECT_EQ(ten.data[8 + 5] & 0x71, 0x71);  // CD-DA, C2, ISRC, UPC
  // The 22 page bytes after each header must be identical in both forms.
  EXPECT_TRUE(std::equal(six.data.begin() + 12, six.data.begin() + 34, ten.data.begin() + 8));
  // Current speed where the engine looks for it.
  EXPECT_EQ((six.data[26] << 8) | six.data[27], (ten.data[22] << 8) | ten.data[23]);

  // Personalities without the page, or without one of the forms.
  StandInDrive toshiba("t", P("toshiba"));
  // Toshiba has no page 2Ah (24h, invalid field in CDB). Ricoh answers only the 6-byte form. ATAPI
  // does not know MODE SENSE(6) at all (20h, invalid operation code).
  EXPECT_EQ(Exec(toshiba, {0x1A, 0, 0x2A, 0, 34, 0}, 34).Asc(), 0x24);
  StandInDrive ricoh("r", P("ricoh"));
  EXPECT_TRUE(Exec(ricoh, {0x1A, 0, 0x2A, 0, 34, 0}, 34).Ok());
  EXPECT_EQ(Exec(ricoh, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 34, 0}, 34).Asc(), 0x24);
  StandInDrive atapi("a", P("atapi"));
  EXPECT_EQ(Exec(atapi, {0x1A, 0, 0x2A, 0, 34, 0}, 34).Asc(), 0x20);
  // Changeable values: page control 01b.
  Result ch = Exec(d, {0x5A, 0, 0x6A, 0, 0, 0, 0, 0, 34, 0}, 34);
  ASSERT_TRUE(ch.Ok());
  EXPECT_EQ(ch.data[8] & 0x3F, 0x2A);
  // None of the capability bits in byte 5 is changeable.
  EXPECT_EQ(ch.data[8 + 5], 0);
}

// Current speed is at byte 14 of page 2Ah, which is 12 + 14 = 26 in the 6-byte form; -1 when the
// command fails.
int CurrentSpeed6(StandInDrive& d) {
  Result r = Exec(d, {0x1A, 0, 0x2A, 0, 34, 0}, 34);
  return r.Ok() ? (r.data[26] << 8) | r.data[27] : -1;
}
// The same field in the 10-byte form sits at 8 + 14 = 22.
int CurrentSpeed10(StandInDrive& d) {
  Result r = Exec(d, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 34, 0}, 34);
  return r.Ok() ? (r.data[22] << 8) | r.data[23] : -1;
}

TEST(DriveModeTest, SetCdSpeedPicksTheNearestSpeedNotAboveTheRequest) {
  const struct {
    const char* name;
    uint16_t request;
    int reported;
  } rows[] = {{"mmc", 705, 706},  {"mmc", 704, 353},   {"mmc", 0xFFFF, 8467}, {"mmc", 0, 176},
              {"mmc", 3000, 2822}, {"sony", 705, 706},  {"sony", 5000, 1411},  {"atapi", 1058, 706},
              {"ricoh", 1059, 1058}, {"plextorw4012", 2117, 2117}};
  // The rows trace the rounding. mmc asked for 704 reports 353, because 706 is above the request.
  // A request of 0 gets the lowest speed, 176, and 0xFFFF gets the highest, 8467. sony caps 5000
  // at 1411.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.request));
    StandInDrive d(row.name, P(row.name));
    // SET CD SPEED with the read speed in bytes 2..3 and FFFFh as the write speed.
    Result r = Exec(d, {0xBB, 0, uint8_t(row.request >> 8), uint8_t(row.request), 0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r.Ok());
    // The speed is read back through whichever MODE SENSE form the personality answers page 2Ah
    // in.
    int got = P(row.name).page2A10 ? CurrentSpeed10(d) : CurrentSpeed6(d);
    EXPECT_EQ(got, row.reported);
  }
  StandInDrive plextor("p", P("plextor"));
  // 0x02C1 is a request of 705; the Plextor personality does not know the command (20h).
  EXPECT_EQ(Exec(plextor, {0xBB, 0, 2, 0xC1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}).Asc(), 0x20);
}

// Reads a vendor speed page with MODE SENSE(6), writes `code` at `at` and
// selects it back the way the engine does.
Result WriteSpeedPage(StandInDrive& d, uint8_t page, uint8_t length, size_t at, uint8_t code, bool clearByte0) {
  // The reply keeps its mode header, so it can be sent back as the MODE SELECT parameter list.
  Result s = Exec(d, {0x1A, 0, page, 0, length, 0}, length);
  EXPECT_TRUE(s.Ok());
  std::vector<uint8_t> list = s.data;
  // Byte 0 of the 6-byte header is the mode data length returned by MODE SENSE; the caller zeroes
  // it for every page except 31h, which goes back unchanged.
  if (clearByte0) list[0] = 0;
  list[at] = code;
  // MODE SELECT(6) with PF (0x10) set and a parameter list as long as the sensed data.
  return ExecOut(d, {0x15, 0x10, 0, 0, length, 0}, list);
}

TEST(DriveModeTest, VendorSpeedPagesAcceptTheirCodesOnly) {
  const struct {
    const char* name;
    uint8_t page, length;
    size_t at;
    uint8_t code;
    bool accepted;
    // The value 2999 marks rows whose speed is not checked.
    int kb;  // reported speed afterwards
  } rows[] = {
      {"plextor", 0x31, 16, 14, 5, true, 1764},   {"plextor", 0x31, 16, 14, 4, false, 2999},
      {"plextor4x", 0x31, 16, 14, 1, true, 353},  {"plextor4x", 0x31, 16, 14, 3, false, 706},
      {"philips", 0x23, 20, 16, 2, true, 353},    {"philips", 0x23, 20, 16, 8, false, 1058},
      {"philips2000", 0x23, 20, 14, 1, true, 176}, {"matshita", 0x23, 20, 16, 8, true, 1411},
      {"toshnew", 0x20, 15, 14, 0x00, true, 176}, {"toshnew", 0x20, 15, 14, 0x30, true, 706},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " code " + std::to_string(row.code));
    StandInDrive d(row.name, P(row.name));
    Result r = WriteSpeedPage(d, row.page, row.length, row.at, row.code, row.page != 0x31);
    EXPECT_EQ(r.Ok(), row.accepted);
    if (!row.accepted) {
      // 26h is invalid field in parameter list.
      EXPECT_EQ(r.Asc(), 0x26);
    }
    // Reading the page back must still work after a refused select.
    Result back = Exec(d, {0x1A, 0, row.page, 0, row.length, 0}, row.length);
    ASSERT_TRUE(back.Ok());
    if (row.accepted) {
      EXPECT_EQ(back.data[row.at], row.code);
    }
    if (row.kb != 2999) {
      EXPECT_EQ(d.CurrentSpeedKb(), row.kb);
    }
  }
  // The other speed pages are not there.
  StandInDrive mmc("m", P("mmc"));
  // mmc answers none of the three vendor speed pages.
  for (uint8_t page : {0x20, 0x23, 0x31}) EXPECT_EQ(Exec(mmc, {0x1A, 0, page, 0, 20, 0}, 20).Asc(), 0x24);
}

TEST(DriveModeTest, NecModePageKeepsTheCdDaSwitch) {
  StandInDrive d("n", P("nec"));
  // Prepare for class 2 returns the page bytes it replaced; bit 5 of byte 6 is clear in them, so
  // the CD-DA switch starts off.
  auto saved = Prepare(d, 2);
  EXPECT_EQ(saved[6] & 0x20, 0);
  Result on = Exec(d, {0xCA, 0x08, 0x0F, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_EQ(on.data[6] & 0x20, 0x20);
  // Finish writes the saved bytes back, which turns the switch off again.
  Finish(d, 2, saved);
  Result off = Exec(d, {0xCA, 0x08, 0x0F, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_EQ(off.data[6] & 0x20, 0);
  StandInDrive other("m", P("mmc"));
  // Vendor command CAh is unknown to mmc.
  EXPECT_EQ(Exec(other, {0xCA, 0x08, 0x0F, 0, 0, 0, 0, 0, 12, 0}, 12).Asc(), 0x20);
}

}  // namespace
