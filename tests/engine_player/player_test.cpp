// Player, tray, door and status commands of the drive object against
// stand-in drives: the command bytes that reach the drive, the state the
// drive ends in, and what the drive object reports.
#include <atomic>
#include <functional>
#include <thread>

#include "engine/errors.h"
#include "player_fixture.h"

namespace {

using kelt::StandInDriveTest;

// mmc sits on LUN 2, so every command it gets carries 40h in byte 1.
const char* const kConfig =
    "[drive mmc]\nroute = aspi 0:1:2\npersonality = mmc\nimage = disc.cue\n"
    "[drive empty]\nroute = aspi 0:2:0\npersonality = mmc\n"
    "[drive open]\nroute = aspi 0:3:0\npersonality = mmc\nimage = disc.cue\ntray = open\n"
    "[drive atapi]\nroute = aspi 0:4:0\npersonality = atapi\nimage = disc.cue\n"
    "[drive ricoh]\nroute = aspi 0:5:0\npersonality = ricoh\nimage = disc.cue\n"
    "[drive toshiba]\nroute = aspi 0:6:0\npersonality = toshiba\nimage = disc.cue\n"
    "[drive letter]\nroute = letter\npersonality = mmc\nimage = disc.cue\n";

constexpr uint8_t L = 0x40;

// Gives the tests the command handle of the drive object.
class HandleProbe : public CSCSICD {
 public:
  using CSCSICD::CSCSICD;
  HANDLE Handle() const { return m_hCommand; }
};

class Player : public StandInDriveTest {
 protected:
  void SetUp() override { kelt::UseStandIns(kConfig, folder_); }

  // The record of a stand-in of kConfig on the ASPI route.
  static TDriveInfo Info(const std::string& name) {
    for (const auto& e : keldev::Registry::Instance().Entries())
      if (e.name == name && !e.letterRoute) {
        const std::string personality = StandIn(name)->GetPersonality().name;
        return InfoFor(personality, e.aspi.adapter, e.aspi.target, e.aspi.lun);
      }
    ADD_FAILURE() << "no ASPI drive " << name;
    return {};
  }
  // The letter drive of kConfig: the first letter after the adapters.
  static TDriveInfo LetterInfo() { return InfoFor("mmc", g_nHostAdapters, 'd' - 'a'); }
};

TEST_F(Player, PlayPauseResumeAndStopDriveThePlayState) {
  auto standIn = StandIn("mmc");
  TDriveInfo info = Info("mmc");
  CSCSICD drive(info);
  CCDAdress start;
  start.SetHSG(150);

  struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<uint8_t> cdb;
    int playing, paused;
  };
  const Step steps[] = {
      // 70000 sectors do not fit the 16-bit field: 70000 - 65536 = 4464 (1170h) go out.
      {"play", [&] { drive.Play_Audio(start, 70000); }, {0x45, L, 0, 0, 0, 150, 0, 0x11, 0x70, 0}, 1, 0},
      {"pause", [&] { drive.Pause_Audio(); }, {0x4B, L, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
      {"resume", [&] { drive.Resume_Audio(); }, {0x4B, L, 0, 0, 0, 0, 0, 0, 1, 0}, 1, 0},
      {"stop", [&] { drive.Stop_Audio(); }, {0x2B, L, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    standIn->ClearRecorded();
    step.run();
    EXPECT_EQ(drive.Lasterror(), 0);
    auto sent = standIn->RecordedCommands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(Bytes(sent.back()), step.cdb);

    TAudioStatus status = drive.Get_AudioStatus_Info();
    EXPECT_EQ(drive.Lasterror(), 0);
    EXPECT_EQ(status.Playing, step.playing);
    EXPECT_EQ(status.Paused, step.paused);
    EXPECT_EQ(status.Completed, 0);
    EXPECT_EQ(status.Error, 0);
    EXPECT_EQ(status.Track, 1);
    if (step.playing || step.paused) {
      EXPECT_GE(status.Absolute.GetHSG(), 150 + 150);
    }
  }
  // Stopped at sector 0: the drive reports 00:02:00, which counts the 150
  // frames before sector 0.
  TAudioStatus status = drive.Get_AudioStatus_Info();
  EXPECT_EQ(status.Absolute.GetHSG(), 150);
  EXPECT_EQ(status.Relative.GetHSG(), 0);
}

TEST_F(Player, PlayAfterADiscChangeWaitsOutTheUnitAttention) {
  auto standIn = StandIn("mmc");
  TDriveInfo info = Info("mmc");
  CSCSICD drive(info);
  standIn->InsertDisc(disc_);  // the next command gets UNIT ATTENTION
  standIn->ClearRecorded();
  CCDAdress start;
  start.SetHSG(0);
  drive.Play_Audio(start, 75);
  EXPECT_EQ(drive.Lasterror(), 0);
  auto sent = standIn->RecordedCommands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Opcode(), 0x00);
  EXPECT_EQ(sent[1].Opcode(), 0x00);
  EXPECT_EQ(sent[2].Opcode(), 0x45);
  EXPECT_EQ(drive.Get_AudioStatus_Info().Playing, 1);
}

// A drive that never becomes ready must not hold the caller: the player
// command gives up after a bounded number of TEST UNIT READY and is not sent.
TEST_F(Player, PlayerCommandsOnADriveThatIsNotReadyFailUnsent) {
  struct Case {
    const char* drive;
    const char* command;
    std::function<void(CSCSICD&)> run;
    uint8_t opcode;
  };
  CCDAdress start;
  start.SetHSG(0);
  const Case cases[] = {
      {"empty", "play", [&](CSCSICD& d) { d.Play_Audio(start, 75); }, 0x45},
      {"open", "stop", [](CSCSICD& d) { d.Stop_Audio(); }, 0x2B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + " " + c.command);
    auto standIn = StandIn(c.drive);
    TDriveInfo info = Info(c.drive);
    CSCSICD drive(info);
    standIn->ClearRecorded();
    c.run(drive);
    EXPECT_EQ(drive.Lasterror(), ERR_NOT_READY);
    auto sent = standIn->RecordedCommands();
    EXPECT_GT(sent.size(), 1u) << "waits for the drive more than once";
    EXPECT_TRUE(Sent(*standIn, c.opcode).empty());
    for (const auto& cmd : sent) EXPECT_EQ(cmd.Opcode(), 0x00);
  }
}

TEST_F(Player, DoorLockHoldsTheTrayUntilUnlocked) {
  auto standIn = StandIn("mmc");
  TDriveInfo info = Info("mmc");
  CSCSICD drive(info);

  struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<uint8_t> cdb;
    int error;
    bool trayOpen, prevented;
  };
  const Step steps[] = {
      {"lock", [&] { drive.LockDoor(1); }, {0x1E, L, 0, 0, 1, 0}, 0, false, true},
      {"eject while locked", [&] { drive.EjectDisk(); }, {0x1B, L, 0, 0, 2, 0}, ERR_NOT_READY, false, true},
      // Only bit 0 of the argument counts: 2 unlocks.
      {"lock(2)", [&] { drive.LockDoor(2); }, {0x1E, L, 0, 0, 0, 0}, 0, false, false},
      {"eject", [&] { drive.EjectDisk(); }, {0x1B, L, 0, 0, 2, 0}, 0, true, false},
      {"close", [&] { drive.CloseTray(); }, {0x1B, L, 0, 0, 3, 0}, 0, false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    standIn->ClearRecorded();
    step.run();
    EXPECT_EQ(drive.Lasterror(), step.error);
    auto sent = standIn->RecordedCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0]), step.cdb);
    EXPECT_EQ(standIn->TrayOpen(), step.trayOpen);
    EXPECT_EQ(standIn->RemovalPrevented(), step.prevented);
  }
}

TEST_F(Player, UnitCommandsReturnTheirResultAndSetNoError) {
  struct Case {
    const char* name;
    std::function<int(CSCSICD&)> run;
    std::vector<uint8_t> cdb;
    int withDisc, withTrayOpen;
  };
  const Case cases[] = {
      {"rezero", [](CSCSICD& d) { return d.ReZeroUnit(); }, {0x01, 0, 0, 0, 0, 0}, 1, 0},
      {"start", [](CSCSICD& d) { return d.StartUnit(); }, {0x1B, 0, 0, 0, 1, 0}, 1, 0},
      {"stop", [](CSCSICD& d) { return d.StopUnit(); }, {0x1B, 0, 0, 0, 0, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    for (const char* name : {"toshiba", "open"}) {
      SCOPED_TRACE(std::string(c.name) + " on " + name);
      auto standIn = StandIn(name);
      TDriveInfo info = Info(name);
      CSCSICD drive(info);
      standIn->ClearRecorded();
      EXPECT_EQ(c.run(drive), std::string(name) == "open" ? c.withTrayOpen : c.withDisc);
      EXPECT_EQ(drive.Lasterror(), 0);
      auto sent = standIn->RecordedCommands();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(Bytes(sent[0]), c.cdb);
    }
  }
}

TEST_F(Player, MediaChangedReportsEachReadyChangeOnce) {
  auto standIn = StandIn("empty");
  TDriveInfo info = Info("empty");
  CSCSICD drive(info);
  // Empty at construction: the object started out ready, so that is a change.
  EXPECT_EQ(drive.MediaChanged(), 1);
  EXPECT_EQ(drive.MediaChanged(), 0);
  EXPECT_EQ(drive.Get_DriveStatus().DriveReady, 0);
  EXPECT_EQ(drive.MediaChanged(), 0);

  standIn->InsertDisc(disc_);
  EXPECT_EQ(drive.Get_DriveStatus().DriveReady, 0);  // unit attention
  EXPECT_EQ(drive.Get_DriveStatus().DriveReady, 1);
  EXPECT_EQ(drive.Get_DriveStatus().DriveReady, 1);
  EXPECT_EQ(drive.MediaChanged(), 1);
  EXPECT_EQ(drive.MediaChanged(), 0);

  standIn->RemoveDisc();
  EXPECT_EQ(drive.Get_DriveStatus().DriveReady, 0);
  EXPECT_EQ(drive.MediaChanged(), 1);
  EXPECT_EQ(drive.MediaChanged(), 0);

  // A disc in the drive at construction is no change.
  TDriveInfo other = Info("mmc");
  CSCSICD loaded(other);
  EXPECT_EQ(loaded.MediaChanged(), 0);
}

TEST_F(Player, AudioStatusRequestByCommandClass) {
  struct Case {
    const char* drive;
    std::vector<uint8_t> cdb;
  };
  const Case cases[] = {
      {"mmc", {0x42, L | 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x10, 0}},
      {"atapi", {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x10, 0, 0, 0}},  // class 4: 12 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    auto standIn = StandIn(c.drive);
    TDriveInfo info = Info(c.drive);
    CSCSICD drive(info);
    standIn->ClearRecorded();
    TAudioStatus status = drive.Get_AudioStatus_Info();
    EXPECT_EQ(drive.Lasterror(), 0);
    EXPECT_EQ(status.Error, 0);
    auto sent = standIn->RecordedCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0]), c.cdb);
    EXPECT_EQ(sent[0].dataLength, 16u);
  }
}

TEST_F(Player, AudioStatusWithoutADiscIsAnError) {
  TDriveInfo info = Info("empty");
  CSCSICD drive(info);
  drive.Lasterror();
  TAudioStatus status = drive.Get_AudioStatus_Info();
  EXPECT_EQ(drive.Lasterror(), ERR_NO_DISC);
  TAudioStatus expected{};
  expected.Error = 1;
  expected.Absolute.SetHSG(0);
  expected.Relative.SetHSG(0);
  EXPECT_EQ(std::memcmp(&status, &expected, sizeof status), 0);
}

TEST_F(Player, CapabilitiesFollowThePageBits) {
  // Bit i stands for field i of TDriveCapabilities.
  enum : unsigned {
    ReadDVDRAM = 1u << 0, ReadDVDR = 1u << 1, ReadDVDROM = 1u << 2, ReadCDRW = 1u << 3,
    ReadCDR = 1u << 4, MultiSession = 1u << 9, CDDA = 1u << 10, AccurateStream = 1u << 11,
    C2 = 1u << 12, ISRC = 1u << 13, UPC = 1u << 14,
  };
  struct Case {
    const char* drive;
    unsigned fields;
    int error;
  };
  const Case cases[] = {
      {"mmc", ReadDVDRAM | ReadDVDR | ReadDVDROM | ReadCDRW | ReadCDR | MultiSession | CDDA |
                  AccurateStream | C2 | ISRC | UPC,
       0},
      {"atapi", ReadCDRW | ReadCDR | MultiSession | CDDA | AccurateStream | C2 | ISRC | UPC, 0},
      // Page 2Ah only through MODE SENSE(6), and no page 2Ah at all.
      {"ricoh", 0, ERR_SCSI_COMMAND},
      {"toshiba", 0, ERR_SCSI_COMMAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    TDriveInfo info = Info(c.drive);
    CSCSICD drive(info);
    drive.Lasterror();
    TDriveCapabilities caps = drive.Get_DriveCapabilities();
    EXPECT_EQ(drive.Lasterror(), c.error);
    int32_t fields[16];
    static_assert(sizeof fields == sizeof caps);
    std::memcpy(fields, &caps, sizeof caps);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fields[i] != 0, (c.fields >> i & 1) != 0) << "field " << i;
  }
}

// After a change a drive letter's device is opened again; an ASPI drive keeps
// its event.
TEST_F(Player, MediaChangeReopensALetterDevice) {
  struct Case {
    const char* standIn;
    bool letter;
  };
  for (const Case c : {Case{"letter", true}, Case{"mmc", false}}) {
    SCOPED_TRACE(c.standIn);
    auto standIn = StandIn(c.standIn);
    TDriveInfo info = c.letter ? LetterInfo() : Info(c.standIn);
    ASSERT_EQ(IsPassThroughAdapter(info.HostadapterNumber), c.letter);
    HandleProbe drive(info);
    ASSERT_EQ(drive.MediaChanged(), 0);
    const HANDLE before = drive.Handle();
    ASSERT_NE(before, INVALID_HANDLE_VALUE);
    // Our own reference keeps the old object alive, so that a new one cannot
    // take its address.
    ASSERT_TRUE(DuplicateHandleRef(before));

    standIn->RemoveDisc();
    EXPECT_EQ(drive.Get_DriveStatus().DriveReady, 0);
    EXPECT_EQ(drive.Handle(), before);
    EXPECT_EQ(drive.MediaChanged(), 1);
    const HANDLE after = drive.Handle();
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    EXPECT_EQ(after != before, c.letter);

    // The drive answers through the handle it has now.
    standIn->InsertDisc(disc_);
    drive.Get_DriveStatus();  // unit attention
    EXPECT_EQ(drive.Get_DriveStatus().DriveReady, 1);
    EXPECT_EQ(drive.MediaChanged(), 1);
    EXPECT_EQ(drive.Get_AudioStatus_Info().Error, 0);
    EXPECT_EQ(drive.Lasterror(), 0);
    CloseHandle(before);
  }
}

// The program polls under the drive-busy lock; the reopening after a change
// takes the same lock, so a poll never meets a handle that is being replaced,
// whether or not the caller of MediaChanged holds the lock itself.
TEST_F(Player, PollsAndReopeningShareTheDriveBusyLock) {
  for (bool callerLocks : {true, false}) {
    SCOPED_TRACE(callerLocks ? "MediaChanged under the caller's lock" : "MediaChanged alone");
    kelt::UseStandIns(kConfig, folder_);
    auto standIn = StandIn("letter");
    TDriveInfo info = LetterInfo();
    CSCSICD drive(info);
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0}, changes{0};

    std::thread poller([&] {
      while (!stop.load()) {
        drive.EnterDriveBusy();
        drive.Get_DriveStatus();
        drive.Get_AudioStatus_Info();
        drive.Lasterror();
        drive.LeaveDriveBusy();
        polls.fetch_add(1);
      }
    });
    std::thread watcher([&] {
      while (!stop.load()) {
        if (callerLocks) drive.EnterDriveBusy();
        changes.fetch_add(drive.MediaChanged());
        if (callerLocks) drive.LeaveDriveBusy();
        std::this_thread::yield();
      }
    });
    auto afterPolls = [&](int n) {
      const int target = polls.load() + n;
      while (polls.load() < target) std::this_thread::yield();
    };
    for (int i = 0; i < 20; ++i) {
      standIn->RemoveDisc();
      afterPolls(2);
      standIn->InsertDisc(disc_);
      afterPolls(3);
    }
    stop.store(true);
    poller.join();
    watcher.join();

    changes.fetch_add(drive.MediaChanged());
    EXPECT_GT(changes.load(), 0);
    drive.Get_DriveStatus();
    EXPECT_EQ(drive.Get_DriveStatus().DriveReady, 1);
    EXPECT_EQ(drive.Get_AudioStatus_Info().Error, 0);
    EXPECT_EQ(drive.Lasterror(), 0);
  }
}

}  // namespace
