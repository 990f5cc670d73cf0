// Drive error messages: sense records that a stand-in drive reports for a
// failed audio read (or to REQUEST SENSE), through the real transport, and
// the message each gives.
#include <QMessageBox>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/senseerror.h"
#include "engine/errors.h"
#include "tests/ui/answer_boxes.h"
#include "tests/support/drive_fixture.h"

namespace {

constexpr int kBadSector = 305;  // read-errors of the stand-in: MEDIUM ERROR 11h/05h

class SenseError : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = kelt::TempFolder("senseerror");
    keldev::SampleDiscOptions options;
    options.folder = folder_;
    options.tracks = 2;
    options.seconds = {6, 4};
    kelt::MakeDisc(options);
  }
  static void TearDownTestSuite() {
    kelt::DropStandIns();
    kelt::RemoveFolder(folder_);
  }

  void SetUp() override { Fresh(); }
  void TearDown() override { drive_.reset(); }

  // A fresh stand-in with a disc and no sense pending, and its drive object.
  void Fresh() {
    drive_.reset();
    kelt::UseStandIns("[drive d]\nroute = aspi 0:1:0\npersonality = mmc\nimage = disc.cue\nread-errors = " +
                          std::to_string(kBadSector) + "\n",
                      folder_);
    standIn_ = keldev::Registry::Instance().FindDrive("d");
    ASSERT_NE(standIn_, nullptr);
    info_ = kelt::MakeDriveInfo(0, 1, 0);
    drive_ = std::make_unique<CSCSICD>(info_);
  }

  // An audio read over [lba, lba + 10) as the extraction does; true when it
  // failed with a drive command error.
  bool FailedRead(int lba) {
    std::vector<uint8_t> buffer(10 * 2352);
    CCDAdress start;
    start.SetHSG(lba);
    drive_->ReadCDDA(start, 10, buffer.data(), 0);
    while (!drive_->WaitCDDA(0)) {
    }
    return drive_->Lasterror() == ERR_SCSI_COMMAND;
  }

  bool AskedRequestSense() const {
    auto recorded = standIn_->RecordedCommands();
    return std::any_of(recorded.begin(), recorded.end(), [](const auto& c) { return c.Opcode() == 0x03; });
  }

  static std::string folder_;
  std::shared_ptr<keldev::StandInDrive> standIn_;
  TDriveInfo info_;
  std::unique_ptr<CSCSICD> drive_;
};
std::string SenseError::folder_;

std::vector<uint8_t> Fixed(uint8_t response, uint8_t keyByte, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> s(18, 0);
  s[0] = response;
  s[2] = keyByte;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

struct SenseCase {
  const char* name;
  enum { NoRead, BadSector, Injected } read;
  std::vector<uint8_t> sense;  // Injected: what the drive fails the read with
  bool cycleTray;              // after the read: tray out and in (UNIT ATTENTION pending)
  bool asksDrive;              // REQUEST SENSE is sent
  UINT id;
  const char* text;
};

TEST_F(SenseError, MessageAndIdOfEachSenseRecord) {
  // Descriptor format: key, ASC, ASCQ in bytes 1..3; byte 2 read as fixed
  // format would be key 1 (Recovered Error).
  const std::vector<uint8_t> descriptor = {0x72, 0x03, 0x11, 0x05, 0, 0, 0, 0};
  const SenseCase cases[] = {
      {"medium error of a bad sector", SenseCase::BadSector, {}, false, false, 252,
       "Medium Error\nL-EC Uncorrectable Error"},
      {"pair without a text", SenseCase::Injected, Fixed(0x70, 0x02, 0x3A, 0x01), false, false, 228, "Not Ready"},
      {"pair with a text", SenseCase::Injected, Fixed(0x70, 0x02, 0x3A, 0x00), false, false, 290,
       "Not Ready\nMedium Not Present"},
      {"sense key 0", SenseCase::Injected, Fixed(0x70, 0x00, 0x11, 0x05), false, false, 162,
       "An error occured during execution of ASPI command!"},
      {"deferred error", SenseCase::Injected, Fixed(0x71, 0x04, 0x44, 0x00), false, false, 301,
       "Hardware Error\nInternal C/DVD Logical unit Failure"},
      {"flag bits beside the key", SenseCase::Injected, Fixed(0xF0, 0x25, 0x21, 0x00), false, false, 273,
       "Illegal Request\nLogical Block Address Out of Range"},
      {"reserved key", SenseCase::Injected, Fixed(0x70, 0x09, 0x00, 0x00), false, false, 235, "Reserved"},
      {"aborted command", SenseCase::Injected, Fixed(0x70, 0x0B, 0x4E, 0x00), false, false, 305,
       "Aborted Command\nOverlapped Commands Attempted"},
      {"last pair", SenseCase::Injected, Fixed(0x70, 0x03, 0xBF, 0x00), false, false, 318,
       "Medium Error\nLoss of Streaming"},
      // Not fixed format: the drive is asked; it still holds the same record.
      {"descriptor format", SenseCase::Injected, descriptor, false, true, 162,
       "An error occured during execution of ASPI command!"},
      // Not fixed format: the drive's answer to REQUEST SENSE decides.
      {"descriptor format, then a new disc", SenseCase::Injected, descriptor, true, true, 280,
       "Unit Attention\nNot Ready to Ready Transition, Medium may Have Changed"},
      // Nothing kept (as after a read on a route without sense): the drive
      // has nothing to report either.
      {"no failed read", SenseCase::NoRead, {}, false, true, 162,
       "An error occured during execution of ASPI command!"},
  };
  for (const SenseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.read == SenseCase::BadSector) {
      ASSERT_TRUE(FailedRead(kBadSector - 5));
    } else if (c.read == SenseCase::Injected) {
      standIn_->FailNextCommand(c.sense);
      ASSERT_TRUE(FailedRead(100));
    }
    if (c.cycleTray) {
      ASSERT_TRUE(standIn_->OpenTray());
      standIn_->CloseTray();
    }
    standIn_->ClearRecorded();
    UINT id = 0;
    auto shown = uitest::Answering([&] { id = ReportSenseError(drive_.get(), FALSE); });
    EXPECT_EQ(id, c.id);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, c.text);
    EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(AskedRequestSense(), c.asksDrive);
  }
}

TEST_F(SenseError, QuietShowsNothingAndReturnsTheSameId) {
  struct Quiet {
    const char* name;
    bool badRead;
    UINT id;
  };
  const Quiet cases[] = {{"sense of a bad sector", true, 252}, {"no sense", false, 162}};
  for (const Quiet& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.badRead) {
      ASSERT_TRUE(FailedRead(kBadSector));
    }
    UINT id = 0;
    auto shown = uitest::Answering([&] { id = ReportSenseError(drive_.get(), TRUE); });
    EXPECT_EQ(id, c.id);
    EXPECT_TRUE(shown.empty());
  }
}

}  // namespace
