/*
 * Checks CCDAdress conversions between sector counts and the packed minute:second:frame form, and
 * its arithmetic operators, which change the object in place. Also checks CMapInfo's drive-type
 * table: names, mapping from type to command class and back, and rejection of types outside the
 * table.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cdadress.h"
#include "engine/driveinfo.h"
#include "engine/mapinfo.h"

namespace {

// F goes in bits 24 to 31, S in bits 16 to 23 and M in bits 8 to 15, with the low byte zero;
// 2:30:74 packs to 0x4A1E0200.
long Packed(int m, int s, int f) { return long(uint32_t(m) << 8 | uint32_t(s) << 16 | uint32_t(f) << 24); }

TEST(CCDAdress, RedbookRoundTrip) {
  struct Case {
    int m, s, f;
    long sectors;
  } cases[] = {{0, 0, 0, 0}, {2, 30, 74, 11324}, {0, 2, 0, 150}, {79, 59, 74, 359999}};
  for (const auto& c : cases) {
    CCDAdress a;
    a.SetRedbook(Packed(c.m, c.s, c.f));
    EXPECT_EQ(a.GetHSG(), c.sectors) << c.m << ":" << c.s << ":" << c.f;
    EXPECT_EQ(a.GetRedbook(), Packed(c.m, c.s, c.f));
  }
  // The packed form is the bytes 0, M, S, F in memory order.
  CCDAdress a;
  a.SetHSG(11324);
  uint32_t v = static_cast<uint32_t>(a.GetRedbook());
  uint8_t bytes[4];
  std::memcpy(bytes, &v, 4);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[2], 30);
  EXPECT_EQ(bytes[3], 74);
}

TEST(CCDAdress, MinutesDoNotWrapAt99) {
  CCDAdress a;
  // 450000 = 100 × 60 × 75, so the minute byte holds 100 rather than wrapping.
  a.SetHSG(450000);
  EXPECT_EQ((a.GetRedbook() >> 8) & 0xFF, 100);
}

TEST(CCDAdress, OperatorsChangeTheObjectItself) {
  CCDAdress a;
  a.SetHSG(100);
  // The binary operators return a reference to the left operand after changing it, so even a
  // discarded a - 10 moves a.
  CCDAdress& r = a + 5;
  EXPECT_EQ(&r, &a);
  EXPECT_EQ(a.GetHSG(), 105);
  a - 10;
  EXPECT_EQ(a.GetHSG(), 95);
  a += 1;
  a -= 2;
  EXPECT_EQ(a.GetHSG(), 94);
  CCDAdress b;
  b = a;
  EXPECT_EQ(b.GetHSG(), 94);
}

TEST(CMapInfo, ReverseLookups) {
  CMapInfo map;
  struct Case {
    int commandClass, index;
  } cases[] = {{0, 0}, {1, 1}, {3, 8}, {4, 13}, {5, 14}, {8, 7}, {9, 20}, {10, 21}, {11, 22}};
  for (const auto& c : cases) EXPECT_EQ(map.GetTypMappingRev(c.commandClass), c.index) << c.commandClass;
}

TEST(CMapInfo, NamesAndClasses) {
  CMapInfo map;
  EXPECT_STREQ(map.GetTypName(0), "TOSHIBA ");
  EXPECT_STREQ(map.GetTypName(16), "MATSHITA");
  EXPECT_STREQ(map.GetTypName(20), "CyberDrv");
  EXPECT_STREQ(map.GetTypName(21), "MMC     ");
  int counts[kCommandClassCount] = {};
  for (int i = 0; i < kDriveTypeCount; ++i) {
    EXPECT_EQ(std::strlen(map.GetTypName(i)), 8u) << i;
    // Every name is 8 characters, padded with spaces; counts tallies the types mapped to each
    // command class.
    ++counts[map.GetTypMapping(i)];
  }
  EXPECT_EQ(counts[1], 6);  // SONY HITACHI YAMAHA PIONEER IBM TEAC
  EXPECT_EQ(counts[3], 7);  // PHILIPS GRUNDIG HP IMS MITSUMI PLASMON KODAK
  CMapInfo copy;
  copy = map;
  EXPECT_STREQ(copy.GetTypName(7), "PLEXTOR ");
}

TEST(CMapInfo, TypeOutsideTheTableIsNeverAnIndex) {
  CMapInfo map;
  for (int bad : {-1, 22, 1000}) {
    EXPECT_STREQ(map.GetTypName(bad), "") << bad;
    // Out-of-range types give an empty name and class -1 rather than reading past the table.
    EXPECT_EQ(map.GetTypMapping(bad), -1) << bad;
  }
}

}  // namespace
