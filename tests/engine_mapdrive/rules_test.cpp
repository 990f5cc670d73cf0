// The decisions of detection taken on their own: the drive type from the
// INQUIRY fields and the capability page, and the sectors per read command.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "engine/mapdrive_rules.h"

namespace {

// What the drive answers to MODE SENSE(10) of page 2Ah. AttentionThenCdda:
// the first asking fails (a pending unit attention), the next has the bit.
enum class Page { Fails, Empty, Plain, Cdda, AttentionThenCdda };

// One row per decision: the INQUIRY version byte (0 for the ATAPI rows), vendor and product, how
// the page request answers, and the expected type, old-TOC flag and whether the page is asked for.
struct TypeCase {
  const char* name;
  BYTE ansi;
  const char* vendor;   // INQUIRY fields as the drive sends them
  const char* product;
  Page page;
  int pageOffset;       // where the page header stands in the answer
  int type;
  int oldToc;
  bool asksPage;
};

// Lets gtest show a case by its name instead of its bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

// Toshiba digit rule, worked: the digits of the product field are joined, so 'CD-ROM XM-3801TA'
// and '3 8 0 1' both give 3801. That lies above 3800 and below 10000 and yields type 14, while
// 3800, 10000 and a sixteen-digit number keep type 0. A readable page with the CD-DA bit gives 21
// before any vendor rule.
const TypeCase kTypeCases[] = {
    {"AtapiIsNeverAskedForThePage", 0, "LITE-ON ", "LTN486S 48x Max ", Page::Cdda, 8, 13, 0, false},
    {"AtapiKeepsItsTypeWhateverTheName", 0, "TOSHIBA ", "CD-ROM XM-3801TA", Page::Fails, 8, 13, 0, false},
    {"AtapiWithProduct140StaysAtapi", 0, "CYBER   ", "CD-ROM 140S     ", Page::Plain, 8, 13, 0, false},
    {"UnknownVendorWithPlainPageIsSony", 2, "HL-DT-ST", "DVD-ROM GDR8163B", Page::Plain, 8, 1, 0, true},
    {"UnknownVendorWithCddaBitIsMmc", 2, "HL-DT-ST", "DVD-ROM GDR8163B", Page::Cdda, 8, 21, 0, true},
    {"AUnitAttentionIsAnsweredByAskingAgain", 2, "HL-DT-ST", "DVD-ROM GDR8163B", Page::AttentionThenCdda, 8, 21, 0,
     true},
    {"VendorMatchesWithoutRegardToCase", 2, "plextor ", "CD-ROM PX-40TS  ", Page::Fails, 8, 7, 0, true},
    {"CddaBitOverridesTheVendor", 2, "PLEXTOR ", "CD-ROM PX-40TS  ", Page::Cdda, 8, 21, 0, true},
    {"PageFoundAtOffset4", 2, "SONY    ", "CD-ROM CDU-76S  ", Page::Cdda, 4, 21, 0, true},
    {"PageFoundAtOffset12", 2, "SONY    ", "CD-ROM CDU-76S  ", Page::Cdda, 12, 21, 0, true},
    {"PageFoundAtOffset16", 2, "SONY    ", "CD-ROM CDU-76S  ", Page::Cdda, 16, 21, 0, true},
    {"PageAtOffset20IsNotLookedFor", 2, "SONY    ", "CD-ROM CDU-76S  ", Page::Cdda, 20, 1, 0, true},
    {"AnswerWithoutPageKeepsTheVendor", 2, "NEC     ", "CD-ROM DRIVE:501", Page::Empty, 8, 2, 0, true},
    {"UnreadablePageOfClass1SetsOldToc", 2, "SONY    ", "CD-ROM CDU-76S  ", Page::Fails, 8, 1, 1, true},
    {"UnreadablePageOfClass2SetsOldToc", 2, "NEC     ", "CD-ROM DRIVE:501", Page::Fails, 8, 2, 1, true},
    {"UnreadablePageOfClass3SetsOldToc", 2, "PHILIPS ", "CDD2600         ", Page::Fails, 8, 8, 1, true},
    {"UnreadablePageOfClass8KeepsNewToc", 2, "PLEXTOR ", "CD-ROM PX-40TS  ", Page::Fails, 8, 7, 0, true},
    {"Toshiba3401StaysToshiba", 2, "TOSHIBA ", "CD-ROM XM-3401TA", Page::Fails, 8, 0, 0, true},
    {"Toshiba3801IsToshNew", 2, "TOSHIBA ", "CD-ROM XM-3801TA", Page::Fails, 8, 14, 0, true},
    {"Toshiba5701IsToshNew", 2, "TOSHIBA ", "CD-ROM XM-5701TA", Page::Fails, 8, 14, 0, true},
    {"Toshiba4101StaysToshiba", 2, "TOSHIBA ", "CD-ROM XM-4101TA", Page::Fails, 8, 0, 0, true},
    {"Toshiba3800IsNotAbove3800", 2, "TOSHIBA ", "CD-ROM XM-3800TA", Page::Fails, 8, 0, 0, true},
    {"Toshiba9999IsToshNew", 2, "TOSHIBA ", "CD-ROM XM-9999  ", Page::Fails, 8, 14, 0, true},
    {"Toshiba10000IsNotBelow10000", 2, "TOSHIBA ", "CD-ROM 10000    ", Page::Fails, 8, 0, 0, true},
    {"DigitsAreJoinedAcrossTheField", 2, "TOSHIBA ", "3 8 0 1         ", Page::Fails, 8, 14, 0, true},
    {"SixteenDigitsDoNotOverflow", 2, "TOSHIBA ", "1234567890123456", Page::Fails, 8, 0, 0, true},
    {"ToshibaWithCddaBitIsMmcNotToshNew", 2, "TOSHIBA ", "CD-ROM XM-3801TA", Page::Cdda, 8, 21, 0, true},
    {"Class1Product140IsCyberDrv", 2, "CYBER   ", "CD-ROM 140S     ", Page::Plain, 8, 20, 0, true},
    {"Class1Product928IsCyberDrv", 2, "HITACHI ", "CDR-928         ", Page::Plain, 8, 20, 0, true},
    {"CyberDrvKeepsTheOldTocFlag", 2, "TEAC    ", "CD-140E         ", Page::Fails, 8, 20, 1, true},
    {"Class1Product141StaysClass1", 2, "CYBER   ", "CD-ROM 141S     ", Page::Plain, 8, 1, 0, true},
    {"Class3Product140StaysClass3", 2, "PHILIPS ", "CDD140          ", Page::Plain, 8, 8, 0, true},
};

class DriveTypeDecision : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DriveTypeDecision, GivesTypeAndOldTocFlag) {
  const TypeCase& c = GetParam();
  int asked = 0;
  // Fills the answer as a drive would: page code 2Ah and page length 18h at the chosen offset.
  // Byte 5 of the page gets either the CD-DA bit alone (01h) or only other bits (70h), so only bit
  // 0 may decide.
  auto modeSense = [&](BYTE buffer[64]) {
    ++asked;
    if (c.page == Page::Fails || (c.page == Page::AttentionThenCdda && asked == 1)) return false;
    if (c.page != Page::Empty) {
      buffer[c.pageOffset] = 0x2A;
      buffer[c.pageOffset + 1] = 0x18;
      buffer[c.pageOffset + 5] = c.page == Page::Plain ? 0x70 : 0x01;  // other bits never count
    }
    return true;
  };
  // Starts at -1 so the check below proves that the decision writes the flag in every case.
  int oldToc = -1;
  EXPECT_EQ(kelmap::DecideDriveType(c.ansi, c.vendor, c.product, modeSense, &oldToc), c.type);
  EXPECT_EQ(oldToc, c.oldToc);
  // A page that fails is asked for once more, in case the failure was a
  // unit attention.
  const bool twice = c.page == Page::Fails || c.page == Page::AttentionThenCdda;
  // Rows with asksPage false, the ATAPI ones, must show no request at all.
  EXPECT_EQ(asked, c.asksPage ? (twice ? 2 : 1) : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriveTypeDecision, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// AAh is page code 2Ah with the savable bit 80h set; byte 13 is byte 5 of a page that starts at
// offset 8.
TEST(DriveTypeDecision, PageCodeIgnoresTheSavableBit) {
  BYTE buffer[64] = {};
  buffer[8] = 0xAA;  // PS bit and page 2Ah
  buffer[13] = 0x01;
  EXPECT_TRUE(kelmap::PageHasCddaBit(buffer));
}

// Inputs to ComputeMaxSektors: physical memory, the adapter's table entry in bytes, and whether
// the drive is a class-4 letter drive, followed by the expected sectors per read.
struct SectorCase {
  const char* name;
  uint64_t totalPhys;
  int adapterMemory;  // table value
  bool letterOfClass4;
  int sectors;
};

void PrintTo(const SectorCase& c, std::ostream* os) { *os << c.name; }

constexpr DWORD k64MB = 64u << 20;  // 1783 sectors' worth

// Memory counts in blocks of 37632 bytes, 16 sectors of 2352: 10 blocks give 10 sectors, and less
// than one block gives 26. The adapter entry is taken as unsigned, so INT_MIN (2 GB) and -1 (4 GB
// less one) set no limit. The result never exceeds 27.
const SectorCase kSectorCases[] = {
    {"AdapterOf65536AllowsTheMost", k64MB, 65536, false, 27},
    {"AdapterOf32768Gives13", k64MB, 32768, false, 13},
    {"AdapterBelowOneSectorGives26", k64MB, 2351, false, 26},
    {"AdapterOfNothingGives26", k64MB, 0, false, 26},
    {"AdapterOf2GBDoesNotLimit", k64MB, INT_MIN, false, 27},
    {"AdapterOf4GBDoesNotLimit", k64MB, -1, false, 27},
    {"SmallMemoryLimits", 10 * 37632, 65536, false, 10},
    {"MemoryBelowOneBlockGives26", 37631, 65536, false, 26},
    {"FullMemoryStillClampsTo27", 0xFFFFFFFFu, INT_MAX, false, 27},
    {"LetterOfClass4AlwaysGets26", k64MB, 65536, true, 26},
    {"LetterOfClass4With32768Gets26", k64MB, 32768, true, 26},
};

class MaxSektorsRule : public ::testing::TestWithParam<SectorCase> {};

TEST_P(MaxSektorsRule, Computes) {
  const SectorCase& c = GetParam();
  // totalPhys is 64-bit in the table so that 0xFFFFFFFF fits; it is narrowed to DWORD because the
  // rule takes a DWORD.
  EXPECT_EQ(kelmap::ComputeMaxSektors(static_cast<DWORD>(c.totalPhys), c.adapterMemory,
                                      c.letterOfClass4),
            c.sectors);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaxSektorsRule, ::testing::ValuesIn(kSectorCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
