// The guard's objects and states in this process, with the "other
// instance" played by locks and a record that the test holds itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/singleinstance.h"
#include "platform/os/instancelock.h"
#include "tests/app_shell/shell_fixture.h"
#include "tests/platform/sandbox.h"

namespace {

struct BaseCase {
  const char* path;
  const char* base;
};

class InstanceBase : public ::testing::TestWithParam<BaseCase> {};

// Each row is checked on its own: the base name is what is left after the last '/' or '\\' with
// the last extension cut off. Rows show the edge cases: "/opt/kel/b.c.d" loses only ".d",
// "/opt/a.b/prog" keeps its folder's dot, ".hidden" keeps its leading dot, "x." loses the bare
// dot, and "/opt/" or "" give "".
TEST_P(InstanceBase, IsTheFileNameWithoutItsLastExtension) {
  EXPECT_EQ(InstanceBaseName(GetParam().path), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(Table, InstanceBase,
                         ::testing::Values(BaseCase{"/usr/bin/winkel32", "winkel32"},
                                           BaseCase{"C:\\Programs\\WinKel32.exe", "WinKel32"},
                                           BaseCase{"winkel32", "winkel32"}, BaseCase{"/opt/a.b/prog", "prog"},
                                           BaseCase{"/opt/kel/b.c.d", "b.c"}, BaseCase{"/opt/.hidden", ".hidden"},
                                           BaseCase{"/opt/.hidden.x", ".hidden"}, BaseCase{"x.", "x"},
                                           BaseCase{"/opt/", ""}, BaseCase{"", ""}));

// The folder that holds the guard's lock and record files, taken from the environment at every
// call so that a test that changes XDG_RUNTIME_DIR is seen.
std::string Runtime() { return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/Tovel"; }
// Path of one guard object's file, named after the base name set in SetUp and the effective user
// id. For example, uid 1000 and object "CRE" give ".../Tovel/guardtest_CRE-1000.lock".
std::string ObjectFile(const std::string& object, const char* suffix) {
  return Runtime() + "/guardtest_" + object + "-" + std::to_string(geteuid()) + suffix;
}

// The published window as the record file stores it: 4 raw bytes in host order. A file of any
// other size reads as 0.
uint32_t RecordOnDisk() {
  std::string bytes = kt::ReadFile(ObjectFile("MAP", ".map"));
  uint32_t v = 0;
  if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
  return v;
}

class Guard : public ::testing::Test {
 protected:
  // Every object name starts from "guardtest", so these files never meet a real run's files. The
  // reset puts the guard back to state 0 before each test.
  void SetUp() override {
    SetInstanceProgramPathForTests("/opt/kel/guardtest");
    ResetInstanceLockForTests();
  }
  // Hooks and the program path are set back so that one test's raise hook or wait cannot reach the
  // next test.
  void TearDown() override {
    ResetInstanceLockForTests();
    SetInstanceProgramPathForTests("");
    SetInstanceRaiseForTests(nullptr);
    SetInstanceShutdownWaitForTests(0);
  }

  // The other instance: both locks had once, the run-time lock kept, the
  // window in the record.
  void OtherRuns(uint32_t window) {
    // Lock(0) takes the lock without waiting. The window is written in the same 4-byte layout that
    // RecordOnDisk reads.
    ASSERT_TRUE(otherRtt_.Open("guardtest_RTT"));
    ASSERT_TRUE(otherRtt_.Lock(0));
    ASSERT_TRUE(otherMap_.Open("guardtest_MAP", 4, true));
    std::memcpy(otherMap_.Data(), &window, 4);
  }

  // Held for the whole test, so the other instance lasts until the fixture is destroyed. One test
  // closes otherRtt_ early to play the other instance ending.
  kelos::ProcessMutex otherRtt_;
  kelos::SharedRecord otherMap_;
};

// States go 0 (nothing held), 2 (first instance, both locks), 3 (window published). The start-up
// lock CRE is held from acquiring until publishing, and only the first publish is written.
TEST_F(Guard, TheFirstInstanceHoldsBothLocksAndPublishesItsWindowOnce) {
  EXPECT_EQ(InstanceLockState(), 0);
  // Preset to a non-null value, so the check below proves that a first instance writes null.
  HWND other = reinterpret_cast<HWND>(1);
  ASSERT_TRUE(AcquireInstanceLock(2000, &other));
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(InstanceLockState(), 2);
  for (const char* f : {"CRE", "RTT"}) EXPECT_EQ(kt::FileMode(ObjectFile(f, ".lock")), 0600u) << f;
  EXPECT_EQ(kt::FileMode(ObjectFile("MAP", ".map")), 0600u);

  kelos::ProcessMutex probe;
  ASSERT_TRUE(probe.Open("guardtest_CRE"));
  EXPECT_FALSE(probe.Lock(0)) << "the start-up lock is held until the window exists";

  EXPECT_TRUE(PublishInstanceWindow(reinterpret_cast<HWND>(0x1234)));
  EXPECT_EQ(InstanceLockState(), 3);
  EXPECT_EQ(RecordOnDisk(), 0x1234u);
  EXPECT_TRUE(probe.Lock(0)) << "published: the start-up lock is free";
  probe.Unlock();
  EXPECT_FALSE(PublishInstanceWindow(reinterpret_cast<HWND>(0x5678)));
  EXPECT_EQ(RecordOnDisk(), 0x1234u);

  ReleaseInstanceLock();
  kelos::ProcessMutex rtt;
  ASSERT_TRUE(rtt.Open("guardtest_RTT"));
  EXPECT_FALSE(rtt.Lock(0)) << "the run-time lock stays held until the process ends";
}

// A second start gets state 1, reads the window from the record and frees CRE. Its publish is
// refused and leaves the other's record alone.
TEST_F(Guard, ASecondStartGetsTheRunningWindowAndLetsTheStartUpLockGo) {
  OtherRuns(0xBEEF);
  HWND other = nullptr;
  EXPECT_FALSE(AcquireInstanceLock(2000, &other));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(other), 0xBEEFu);
  EXPECT_EQ(InstanceLockState(), 1);
  kelos::ProcessMutex cre;
  ASSERT_TRUE(cre.Open("guardtest_CRE"));
  EXPECT_TRUE(cre.Lock(0));
  EXPECT_FALSE(PublishInstanceWindow(reinterpret_cast<HWND>(4)));
  EXPECT_EQ(RecordOnDisk(), 0xBEEFu);
}

// With CRE held by the test, the 100 ms wait runs out. No window is given, and CheckSingleInstance
// raises nothing.
TEST_F(Guard, AStartUpLockNotHadInTimeGivesNoWindow) {
  OtherRuns(0xBEEF);
  kelos::ProcessMutex cre;
  ASSERT_TRUE(cre.Open("guardtest_CRE"));
  ASSERT_TRUE(cre.Lock(0));
  HWND other = reinterpret_cast<HWND>(1);
  EXPECT_FALSE(AcquireInstanceLock(100, &other));
  EXPECT_EQ(other, nullptr);
  int raised = 0;
  // The comma counts the call and still returns true.
  SetInstanceRaiseForTests([&](HWND) { return ++raised, true; });
  EXPECT_FALSE(CheckSingleInstance());
  EXPECT_EQ(raised, 0) << "nothing is shown when the first start is still starting";
}

// flock locks are dropped when the holder's descriptors close at its death. So after the kill, RTT
// becomes free and a first start succeeds.
TEST_F(Guard, ALockWhoseHolderDiedIsFree) {
  // A child takes both locks and is killed while holding them.
  mkdir(Runtime().c_str(), 0700);
  int ready[2];
  // The pipe makes the parent wait until the child holds both locks, so the probe below sees them
  // held.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (const char* f : {"CRE", "RTT"}) {
      int fd = open(ObjectFile(f, ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    }
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kelos::ProcessMutex held;
  ASSERT_TRUE(held.Open("guardtest_RTT"));
  EXPECT_FALSE(held.Lock(0));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(AcquireInstanceLock(2000, nullptr));
  EXPECT_EQ(InstanceLockState(), 2);
}

TEST_F(Guard, ARecordFileOfTheWrongSizeIsResizedBeforeItIsMapped) {
  mkdir(Runtime().c_str(), 0700);
  // Sizes 0, 1 and 3 are too short to map, and 100 is too long. Each must be set to exactly 4
  // bytes.
  for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(100)}) {
    SCOPED_TRACE(size);
    ResetInstanceLockForTests();
    kt::WriteFile(ObjectFile("MAP", ".map"), std::string(size, '\x7f'));
    HWND other = reinterpret_cast<HWND>(1);
    // Read by a second start (a short file would fault on reading)...
    {
      kelos::ProcessMutex rtt;
      ASSERT_TRUE(rtt.Open("guardtest_RTT"));
      ASSERT_TRUE(rtt.Lock(0));
      EXPECT_FALSE(AcquireInstanceLock(2000, &other));
      // A file shorter than 4 bytes keeps its bytes and is filled with zeros. So the value's low
      // byte is the first stored 0x7F, or 0 when the file was empty.
      if (size < 4) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(other) & 0xFFu, size ? 0x7Fu : 0u);
      }
    }
    EXPECT_EQ(kt::ReadFile(ObjectFile("MAP", ".map")).size(), 4u);
    // ... and cleared by a first one.
    ResetInstanceLockForTests();
    // After a reset the same process acts as a first start, which must zero the record.
    ASSERT_TRUE(AcquireInstanceLock(2000, &other));
    EXPECT_EQ(RecordOnDisk(), 0u) << "a first instance starts with an empty record";
  }
}

// First CRE is a link: the start runs unguarded with state 0 and a warning. Then MAP is a link
// while RTT is held: the second start fails. In both cases the link's target keeps its content.
TEST_F(Guard, ObjectsAreNeverOpenedThroughALink) {
  mkdir(Runtime().c_str(), 0700);
  kt::TempDir elsewhere;
  const std::string target = elsewhere / "victim";
  kt::WriteFile(target, "keep");
  // An earlier test of the same process may have left the real files.
  unlink(ObjectFile("CRE", ".lock").c_str());
  unlink(ObjectFile("MAP", ".map").c_str());
  ASSERT_EQ(symlink(target.c_str(), ObjectFile("CRE", ".lock").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(AcquireInstanceLock(2000, nullptr)) << "the start runs, unguarded";
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("without the single-instance guard"), std::string::npos) << said;
  EXPECT_EQ(InstanceLockState(), 0);
  EXPECT_EQ(kt::ReadFile(target), "keep");

  ResetInstanceLockForTests();
  unlink(ObjectFile("CRE", ".lock").c_str());
  ASSERT_EQ(symlink(target.c_str(), ObjectFile("MAP", ".map").c_str()), 0);
  {
    kelos::ProcessMutex rtt;
    ASSERT_TRUE(rtt.Open("guardtest_RTT"));
    ASSERT_TRUE(rtt.Lock(0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AcquireInstanceLock(2000, nullptr));
    // Only the target's content matters here, so what was said is dropped.
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(kt::ReadFile(target), "keep") << "the link's target is never resized";
  unlink(ObjectFile("MAP", ".map").c_str());
}

// A Tovel folder that others can read is not private. The start goes on at state 0 with a warning
// and creates nothing inside it.
TEST_F(Guard, WithoutAPrivateRuntimeFolderTheStartRunsUnguardedAndSaysSo) {
  kt::TempDir open(0755);
  mkdir((open / "Tovel").c_str(), 0755);
  // mkdir's mode is narrowed by the umask, so chmod sets 0755 for certain.
  chmod((open / "Tovel").c_str(), 0755);
  const std::string saved = std::getenv("XDG_RUNTIME_DIR");
  kt::SetEnv("XDG_RUNTIME_DIR", open.path());
  testing::internal::CaptureStderr();
  const BOOL first = AcquireInstanceLock(2000, nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  // Set back before any check, so the later tests use the sandbox folder again.
  kt::SetEnv("XDG_RUNTIME_DIR", saved);
  EXPECT_TRUE(first);
  EXPECT_EQ(InstanceLockState(), 0);
  EXPECT_NE(said.find("without the single-instance guard"), std::string::npos) << said;
  EXPECT_TRUE(kt::ListDir(open / "Tovel").empty());
}

// The raise hook gets the window read from the record, and the second start then reports that it
// must end.
TEST_F(Guard, ASecondStartRaisesTheRunningWindowAndEnds) {
  OtherRuns(0x44);
  HWND raised = nullptr;
  SetInstanceRaiseForTests([&](HWND w) { return raised = w, true; });
  EXPECT_FALSE(CheckSingleInstance());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(raised), 0x44u);
}

// The raise fails as if the window were gone. The start then waits for RTT, which the thread frees
// after 300 ms, and goes on as first instance at state 2.
TEST_F(Guard, AStartWhileTheOtherShutsDownRunsOnceTheOtherHasEnded) {
  OtherRuns(0x44);
  SetInstanceRaiseForTests([](HWND) { return false; });  // its window is gone
  std::thread ends([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    otherRtt_.Close();
  });
  const BOOL first = CheckSingleInstance();
  ends.join();
  EXPECT_TRUE(first);
  EXPECT_EQ(InstanceLockState(), 2);
  EXPECT_TRUE(PublishInstanceWindow(reinterpret_cast<HWND>(0x88)));
  EXPECT_EQ(RecordOnDisk(), 0x88u);
}

// RTT is never freed, so after the 200 ms wait the start gives up, yet it still releases CRE.
TEST_F(Guard, AStartWhileTheOtherHangsInItsShutDownEndsAfterTheWait) {
  OtherRuns(0x44);
  SetInstanceRaiseForTests([](HWND) { return false; });
  SetInstanceShutdownWaitForTests(200);
  EXPECT_FALSE(CheckSingleInstance());
  kelos::ProcessMutex cre;
  ASSERT_TRUE(cre.Open("guardtest_CRE"));
  EXPECT_TRUE(cre.Lock(0)) << "the start-up lock is let go";
}

// The running program's side: "FRONT" on its socket restores a minimised
// main window.
class FrontRequest : public Shell {};

// Pump lets the event loop handle the show request and the FRONT request before each check of the
// window.
TEST_F(FrontRequest, RestoresAMinimisedMainWindow) {
  ASSERT_TRUE(Start("NOTEST"));
  EXPECT_EQ(InstanceLockState(), 3) << "the frame published its window";
  ASSERT_NE(Frame()->m_pInstanceSocket, nullptr);
  Frame()->ShowWindow(SW_SHOWMINIMIZED);
  Pump();
  ASSERT_TRUE(Frame()->IsIconic());
  EXPECT_EQ(Frame()->m_pInstanceSocket->Answer("FRONT"), "OK");
  Pump();
  EXPECT_FALSE(Frame()->IsIconic());
  EXPECT_TRUE(Frame()->GetWidget()->isVisible());
}

}  // namespace
