// Read speed of every command class against stand-ins of the matching
// personality: the mode pages and SET CD SPEED requests that go out, the
// speed the drive ends at, and the speed tables.
#include <algorithm>
#include <functional>

#include "engine/errors.h"
#include "engine/speedclass.h"
#include "player_fixture.h"

namespace {

using kelt::StandInDriveTest;
using keldev::SpeedKbFromX;

constexpr int X = 176400;  // single speed in bytes per second

// Gives the tests the table's valid flag.
class SpeedProbe : public CSCSICD {
 public:
  using CSCSICD::CSCSICD;
  int TableValid() const { return m_bSpeedTableValid; }
};

class Speed : public StandInDriveTest {
 protected:
  // Every personality on adapter 0, target = index mod 8, LUN = index / 8 + 1
  // (so that the LUN bits show in every command); one PHILIPS and one NEC
  // drive whose vendor commands and MODE SELECT are refused.
  void SetUp() override {
    std::string config = "[adapter 0]\n";
    const auto& all = keldev::Personalities();
    for (size_t i = 0; i < all.size(); ++i)
      config += "[drive " + all[i].name + "]\nroute = aspi 0:" + std::to_string(i % 8) + ":" +
                std::to_string(i / 8 + 1) + "\npersonality = " + all[i].name + "\nimage = disc.cue\n";
    config += "[drive philipsraw]\nroute = aspi 0:0:0\npersonality = philips\nrefuse-raw = 1\n";
    config += "[drive necraw]\nroute = aspi 0:1:0\npersonality = nec\nrefuse-raw = 1\n";
    kelt::UseStandIns(config, folder_);
  }

  // A drive object on the stand-in of that name, with its record.
  struct Tested {
    explicit Tested(const std::string& name)
        : info(Info(name)), drive(info), standIn(StandIn(name)), lunBits(uint8_t(info.LUN << 5)) {
      drive.Lasterror();
      standIn->ClearRecorded();
    }
    TDriveInfo info;
    SpeedProbe drive;
    std::shared_ptr<keldev::StandInDrive> standIn;
    uint8_t lunBits;
  };

  static TDriveInfo Info(const std::string& name) {
    for (const auto& e : keldev::Registry::Instance().Entries())
      if (e.name == name)
        return InfoFor(StandIn(name)->GetPersonality().name, e.aspi.adapter, e.aspi.target, e.aspi.lun);
    ADD_FAILURE() << "no drive " << name;
    return {};
  }

  // The speeds a SET CD SPEED stand-in reports, in bytes per second.
  static std::vector<int> ReportedSpeeds(const std::string& name) {
    std::vector<int> out;
    for (int x : keldev::FindPersonality(name)->speedsX) out.push_back(SpeedKbFromX(x) * 1000);
    return out;
  }

  static std::vector<int> Table(CSCSICD& drive) {
    std::vector<int> out;
    for (int i = 0; i < drive.GetSupportedSpeeds(); ++i) out.push_back(drive.GetSpeed(static_cast<unsigned char>(i)));
    return out;
  }
};

TDriveInfo WithProduct(const char* product, size_t length) {
  TDriveInfo info = kelt::MakeDriveInfo(0, 0, 0, 7);
  std::memcpy(info.ProductID, product, std::min(length, sizeof info.ProductID));
  return info;
}

TEST(SpeedRules, PlextorModelClassFromTheProductName) {
  struct Case {
    std::string product;  // the 17-byte field, terminator included
    int modelClass;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"CD-R   PX-W4012A", 8},
      {"CD-R   PX-w4012a", 8},  // without regard to case
      {"CD-R   PX-W1210A", 8},
      {"CD-ROM PX-504A  ", 8},
      {"DVDR   PX-320A  ", 8},
      {"CD-R   PX-W8220T", 6},
      {"CD-R   PX-R412C ", 6},
      {"CD-R   PX-R820Tx", 6},
      {"CD-ROM PX-40TS  ", 7},
      {"CD-ROM PX-32TS  ", 5},
      {"CD-ROM PX-20TS  ", 4},
      {"CD-ROM PX-12TS  ", 3},
      {"CD-ROM PX-8XCS  ", 2},
      {"CD-ROM PX-6XCS  ", 1},
      {"CD-ROM PX-4XCS  ", 0},
      {"CD-ROM PX-45TS  ", 7},  // two digits that no rule names
      {"CD-R   PX-W4012 ", 7},  // not quite the model name
      {"CD-ROM PX-      ", 7},
      // The name ends at the terminator, whatever follows it in the field.
      {"CD-ROM PX-4\0" "0TS "s, 0},
      {"CD-ROM PX-8\0" "4XX "s, 2},
      {"CD-ROM\0" "PX-40TS  "s, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product.c_str());
    TDriveInfo info = WithProduct(c.product.data(), c.product.size());
    EXPECT_EQ(GetPlextorSpeedClass(&info), c.modelClass);
  }
}

TEST(SpeedRules, AlternateSpeedPageFromTheProductName) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> cases[] = {
      {"CDD2000", true},
      {"CDD4020 ", true},
      {"CD-R 12000", true},
      {"CDD2600", false},
      {"CDD20004020XXXXX", true},
      {"CDD\0" "2000"s, false},  // past the terminator
      {"XXXXXXXXXXXXX200", false},
  };
  for (const auto& [product, alternate] : cases) {
    SCOPED_TRACE(product.c_str());
    TDriveInfo info = WithProduct(product.data(), product.size());
    EXPECT_EQ(HasAlternateSpeedPage(&info), alternate);
  }
}

TEST_F(Speed, SetSpeedComesBackFromTheDrive) {
  struct Case {
    const char* drive;
    int request;
    int reported;    // by GetCurrentSpeed afterwards
    uint16_t drivesKb;  // the stand-in's speed
  };
  const Case cases[] = {
      {"philips", 2 * X, 2 * X, SpeedKbFromX(2)},
      {"philips2000", 4 * X, 4 * X, SpeedKbFromX(4)},
      {"matshita", 8 * X, 8 * X, SpeedKbFromX(8)},
      {"toshnew", 1 * X, 1 * X, SpeedKbFromX(1)},
      {"toshnew", -2, -2, SpeedKbFromX(4)},
      {"plextor", 10 * X, 10 * X, SpeedKbFromX(10)},
      {"plextor4x", 2 * X, 2 * X, SpeedKbFromX(2)},
      // SET CD SPEED drives report whole kB/s.
      {"sony", 1 * X, 176000, SpeedKbFromX(1)},
      {"ricoh", 1 * X, 176000, SpeedKbFromX(1)},
      {"atapi", 1 * X, 176000, SpeedKbFromX(1)},
      {"cyberdrv", 1 * X, 176000, SpeedKbFromX(1)},
      {"mmc", 8 * X, 1411000, SpeedKbFromX(8)},
      {"plextorw4012", 1 * X, 176000, SpeedKbFromX(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + " " + std::to_string(c.request));
    Tested t(c.drive);
    t.drive.SetCurrentSpeed(c.request);
    EXPECT_EQ(t.drive.Lasterror(), 0);
    EXPECT_EQ(t.drive.GetCurrentSpeed(), c.reported);
    EXPECT_EQ(t.drive.Lasterror(), 0);
    EXPECT_EQ(t.standIn->CurrentSpeedKb(), c.drivesKb);
  }
}

TEST_F(Speed, SetCdSpeedStepsAwayFromTheReportedSpeed) {
  struct Case {
    int request;
    std::vector<int> kbSent;
  };
  const Case cases[] = {
      // 705 kB/s gives 4x, reported as 706: the next tries go the other way
      // and land lower; the drive is left at the request that came closest.
      {4 * X, {705, 704, 703, 705}},
      // The read-back matches at once.
      {1 * X, {176}},
      // The maximum is FFFFh; the field cannot name more, so there is no
      // second try above it.
      {-1, {0xFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Tested t("sony");
    t.drive.SetCurrentSpeed(c.request);
    EXPECT_EQ(t.drive.Lasterror(), 0);
    std::vector<int> kb;
    for (const auto& cmd : Sent(*t.standIn, 0xBB)) {
      const std::vector<uint8_t> bytes = Bytes(cmd);
      EXPECT_EQ(bytes, (std::vector<uint8_t>{0xBB, t.lunBits, bytes[2], bytes[3], 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
      kb.push_back(bytes[2] << 8 | bytes[3]);
    }
    EXPECT_EQ(kb, c.kbSent);
  }
  Tested t("sony");
  t.drive.SetCurrentSpeed(-1);
  EXPECT_EQ(t.standIn->CurrentSpeedKb(), SpeedKbFromX(8));
  t.drive.SetCurrentSpeed(4 * X);
  EXPECT_EQ(t.standIn->CurrentSpeedKb(), SpeedKbFromX(4));
}

TEST_F(Speed, PlextorPageCodesByModelClass) {
  struct Case {
    const char* drive;
    int request;
    int code;      // written into page byte 14; -1: refused
    int reported;
  };
  const Case cases[] = {
      {"plextor4x", 2 * X, 1, 2 * X},
      {"plextor4x", -1, 2, 4 * X},
      {"plextor4x", 6 * X, -1, 0},  // model class 0 has no 6x
      {"plextor", 10 * X, 5, 10 * X},
      {"plextor", 17 * X, 6, 17 * X},
      {"plextor", -1, 6, 17 * X},
      {"plextor", 12 * X, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + " " + std::to_string(c.request));
    Tested t(c.drive);
    const uint16_t before = t.standIn->CurrentSpeedKb();
    t.drive.SetCurrentSpeed(c.request);
    auto selects = Sent(*t.standIn, 0x15);
    if (c.code < 0) {
      EXPECT_EQ(t.drive.Lasterror(), ERR_SCSI_COMMAND);
      EXPECT_TRUE(selects.empty());
      EXPECT_EQ(t.standIn->CurrentSpeedKb(), before);
      continue;
    }
    EXPECT_EQ(t.drive.Lasterror(), 0);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(Bytes(selects[0]), (std::vector<uint8_t>{0x15, uint8_t(t.lunBits | 0x10), 0, 0, 16, 0}));
    ASSERT_EQ(selects[0].dataOut.size(), 16u);
    EXPECT_EQ(selects[0].dataOut[14], c.code);
    EXPECT_EQ(t.drive.GetCurrentSpeed(), c.reported);
  }
}

TEST_F(Speed, Page23SpeedByteFollowsTheProductName) {
  struct Case {
    const char* drive;
    int request;
    size_t at;      // the byte that carries the code
    uint8_t code;
    int reported;
  };
  const Case cases[] = {
      {"philips", 2 * X, 16, 2, 2 * X},
      {"philips2000", 2 * X, 14, 2, 2 * X},
      {"matshita", 8 * X, 16, 8, 8 * X},
      {"philips", 3 * X, 16, 0, -1},  // no code for 3x: the maximum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + " " + std::to_string(c.request));
    Tested t(c.drive);
    t.drive.SetCurrentSpeed(c.request);
    EXPECT_EQ(t.drive.Lasterror(), 0);
    auto senses = Sent(*t.standIn, 0x1A);
    ASSERT_EQ(senses.size(), 1u);
    EXPECT_EQ(Bytes(senses[0]), (std::vector<uint8_t>{0x1A, t.lunBits, 0x23, 0, 20, 0}));
    auto selects = Sent(*t.standIn, 0x15);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(Bytes(selects[0]), (std::vector<uint8_t>{0x15, uint8_t(t.lunBits | 0x10), 0, 0, 20, 0}));
    const auto& list = selects[0].dataOut;
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[c.at], c.code);
    EXPECT_EQ(list[c.at == 14 ? 16 : 14], 0);
    EXPECT_EQ(t.drive.GetCurrentSpeed(), c.reported);
  }
}

TEST_F(Speed, Page20SpeedBits) {
  struct Case {
    int request;
    uint8_t code;
    int reported;
  };
  const Case cases[] = {
      {1 * X, 0, 1 * X},
      {4 * X, 1, 4 * X},
      {-2, 3, -2},
      {2 * X, 2, 4 * X},  // anything else: code 2, which reads back as 4x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Tested t("toshnew");
    t.drive.SetCurrentSpeed(c.request);
    EXPECT_EQ(t.drive.Lasterror(), 0);
    auto selects = Sent(*t.standIn, 0x15);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(Bytes(selects[0]), (std::vector<uint8_t>{0x15, uint8_t(t.lunBits | 0x10), 0, 0, 15, 0}));
    ASSERT_EQ(selects[0].dataOut.size(), 15u);
    EXPECT_EQ(selects[0].dataOut[0], 0);
    EXPECT_EQ(selects[0].dataOut[14], c.code << 4);
    EXPECT_EQ(t.drive.GetCurrentSpeed(), c.reported);
  }
}

TEST_F(Speed, SpeedTableByCommandClass) {
  struct Case {
    const char* drive;
    std::vector<int> table;
  };
  const Case cases[] = {
      {"toshiba", {}},
      {"nec", {}},
      {"toshnew", {1 * X, 4 * X, 4 * X, -2}},
      {"philips", {-1, 1 * X, 2 * X, 4 * X, 6 * X}},
      {"philips2000", {-1, 1 * X, 2 * X, 4 * X}},
      {"matshita", {-1, 1 * X, 2 * X, 4 * X}},  // the probe stops at 7x: no 8x
      {"plextor", {1 * X, 2 * X, 4 * X, 8 * X, 10 * X, 17 * X}},
      {"plextor4x", {1 * X, 2 * X, 4 * X}},
      {"sony", ReportedSpeeds("sony")},
      {"ricoh", ReportedSpeeds("ricoh")},
      {"atapi", ReportedSpeeds("atapi")},
      {"cyberdrv", ReportedSpeeds("cyberdrv")},
      {"mmc", ReportedSpeeds("mmc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    Tested t(c.drive);
    const uint16_t before = t.standIn->CurrentSpeedKb();
    t.drive.InitSpeedTable();
    EXPECT_EQ(t.drive.TableValid(), 1);
    EXPECT_EQ(Table(t.drive), c.table);
    for (int i = int(c.table.size()); i < 256; ++i) EXPECT_EQ(t.drive.GetSpeed(static_cast<unsigned char>(i)), 0) << i;
    // The probing ends at the speed the drive had.
    EXPECT_EQ(t.standIn->CurrentSpeedKb(), before);
    // Built once: a valid table is not probed again.
    t.standIn->ClearRecorded();
    t.drive.InitSpeedTable();
    EXPECT_TRUE(t.standIn->RecordedCommands().empty());
    EXPECT_EQ(Table(t.drive), c.table);
  }
}

TEST_F(Speed, PlextorSetCdSpeedModelTriesEachMultiple) {
  Tested t("plextorw4012");
  const uint16_t before = t.standIn->CurrentSpeedKb();
  t.drive.InitSpeedTable();
  std::vector<int> table = Table(t.drive);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front(), 176000);  // 1x comes first
  const std::vector<int> reported = ReportedSpeeds("plextorw4012");
  for (int speed : table) EXPECT_NE(std::find(reported.begin(), reported.end(), speed), reported.end()) << speed;
  std::vector<int> sorted = table;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "no speed twice";
  EXPECT_EQ(t.standIn->CurrentSpeedKb(), before);
}

TEST_F(Speed, RefusedModeCommandsAreErrors) {
  {
    SCOPED_TRACE("philips without MODE SELECT");
    Tested t("philipsraw");
    t.drive.SetCurrentSpeed(2 * X);
    EXPECT_EQ(t.drive.Lasterror(), ERR_SCSI_COMMAND);
    EXPECT_EQ(t.drive.GetCurrentSpeed(), -1);  // the page still reads
    t.drive.InitSpeedTable();
    EXPECT_EQ(Table(t.drive), std::vector<int>{-1});
  }
  {
    SCOPED_TRACE("nec without vendor commands");
    Tested t("necraw");
    EXPECT_EQ(t.drive.GetCurrentSpeed(), 0);
    EXPECT_EQ(t.drive.Lasterror(), ERR_SCSI_COMMAND);
    t.drive.SetCurrentSpeed(2 * X);
    EXPECT_EQ(t.drive.Lasterror(), ERR_SCSI_COMMAND);
  }
}

// A stored type outside the drive-type table has no command class: nothing
// that depends on the class goes out.
TEST_F(Speed, StoredTypeOutsideTheTableIsRefused) {
  struct Operation {
    const char* name;
    std::function<void(CSCSICD&)> run;
  };
  const Operation operations[] = {
      {"get speed", [](CSCSICD& d) { EXPECT_EQ(d.GetCurrentSpeed(), 0); }},
      {"set speed", [](CSCSICD& d) { d.SetCurrentSpeed(4 * X); }},
      {"speed table",
       [](CSCSICD& d) {
         d.InitSpeedTable();
         EXPECT_EQ(d.GetSupportedSpeeds(), 0);
         EXPECT_EQ(d.GetSpeed(0), 0);
       }},
      {"audio status", [](CSCSICD& d) { EXPECT_EQ(d.Get_AudioStatus_Info().Error, 1); }},
  };
  for (int type : {kDriveTypeCount, -1, 0x7FFFFFFF}) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(op.name) + " with type " + std::to_string(type));
      TDriveInfo info = Info("mmc");
      info.Type = type;
      CSCSICD drive(info);
      auto standIn = StandIn("mmc");
      drive.Lasterror();
      standIn->ClearRecorded();
      op.run(drive);
      EXPECT_EQ(drive.Lasterror(), ERR_SCSI_COMMAND);
      EXPECT_TRUE(standIn->RecordedCommands().empty());
    }
  }
}

}  // namespace
