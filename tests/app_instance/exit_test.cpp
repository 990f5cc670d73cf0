// The program ends through its menu as through its close box, and nothing
// that waits loses what it uses: the real program, worked through its real
// menus with mouse clicks and keys by a hand loaded into it
// (tools/uidriver/uidriver.cpp),
// while idle, during a freedb lookup against a CDDB server on the loopback
// address, during an open question and during a copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app_instance/hand_fixture.h"
#include "tests/app_instance/process_fixture.h"
#include "tests/freedb/testserver.h"
#include "tests/platform/sandbox.h"
#include "tools/uidriver/hand.h"

namespace {

// Command ids and menu positions of the drive window's menu bar.
constexpr unsigned kExit = 57665, kResetDrives = 32774, kViewDrives = 32776;
constexpr int kKelMenu = 0, kViewMenu = 3;
constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;
constexpr int kIdFreedbLog = 1249;  // the access window's log

class ProgramEnds : public kelproc::ProgramWithHand {
 protected:
  // The program ended with status 0 (within a minute).
  void ExpectCleanEnd(pid_t pid) {
    int status = -1;
    ASSERT_TRUE(Ended(pid, 60000, &status)) << "it did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "status " + std::to_string(WEXITSTATUS(status)));
  }

  std::string Store() const { return kt::ReadFile(home_ / "config/Tovel/registry.txt"); }
  void RemoveStore() const { std::filesystem::remove(home_ / "config/Tovel/registry.txt"); }

  // The value of a stored key of the settings, as the store writes it
  // ("dword:00000001", "\"text\""); "" when it is not stored.
  std::string Stored(const std::string& key) const {
    const std::string store = Store();
    std::smatch m;
    if (!std::regex_search(store, m, std::regex("\n\"" + key + "\"=([^\n]*)"))) return "";
    return m[1];
  }

  // What a run must have written when it ended: the drive list, the main
  // window's place and the session's settings.
  void ExpectStoredSession(const std::string& autoCopy) const {
    EXPECT_EQ(Stored("MaxDrives"), "dword:00000001");
    EXPECT_NE(Stored("MainWndX"), "");
    EXPECT_NE(Stored("Drive0Column0"), "");
    EXPECT_EQ(Stored("AutoCopy"), autoCopy) << "the session's own change";
  }

  // Writes the store of a first run (ended by a signal), then changes
  // values in it: key and the text after its '='.
  void PrepareStore(const std::vector<std::pair<std::string, std::string>>& values) {
    const pid_t pid = Start();
    ASSERT_TRUE(Ready(pid));
    Close(pid);
    std::string store = Store();
    for (const auto& [key, value] : values) {
      const std::regex line("\n\"" + key + "\"=[^\n]*");
      ASSERT_TRUE(std::regex_search(store, line)) << key;
      store = std::regex_replace(store, line, "\n\"" + key + "\"=" + value);
    }
    kt::WriteFile(home_ / "config/Tovel/registry.txt", store);
  }

  static std::string Dword(unsigned v) {
    char text[20];
    std::snprintf(text, sizeof text, "dword:%08x", v);
    return text;
  }
  static std::string Text(const std::string& s) { return "\"" + s + "\""; }

  // A CDDB server that answers "no match" until stall is set, then holds
  // every request without an answer.
  static kft::TestHttpServer::Handler StallingServer(std::atomic<bool>& stall) {
    return [&stall](const kft::HttpRequest&) {
      if (stall) return kft::HttpAction{"", true};
      return kft::HttpAction{kft::HttpReply(200, "202 No match for disc ID.\r\n"), false};
    };
  }

  // Starts the program with freedb lookups to server on the loopback
  // address; the start's own lookup finds no entry, and its access window
  // waits until it is closed (with lookAtNoEntry, first past the window's
  // minimum time). Then sets stall and refreshes (F5): returns once the
  // refresh's lookup waits for the server (0 when it never asked).
  pid_t StartStalledLookup(kft::TestHttpServer& server, std::atomic<bool>& stall, bool lookAtNoEntry = false) {
    PrepareStore({{"DefaultCDDBServer", Text("127.0.0.1")},
                  {"DefaultCDDBPort", Dword(server.Port())},
                  {"UseHTTPProxy", Dword(1)},
                  {"CDDBQueryMode", Dword(2)},
                  {"UseCDDB", Dword(1)},
                  {"UseCDPlayer", Dword(0)},
                  {"UseCDText", Dword(0)}});
    const pid_t pid = Start();
    if (!Up(pid)) return 0;
    const std::string noEntry = "No entry found in freedb Database!";
    const std::string log = AskUntil("list " + std::to_string(kIdFreedbLog),
                                     [&](const std::string& r) { return r.find(noEntry) != std::string::npos; });
    EXPECT_NE(log.find(noEntry), std::string::npos) << log;
    if (lookAtNoEntry) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      EXPECT_EQ(Ask("list " + std::to_string(kIdFreedbLog)), log) << "the outcome did not wait for the user";
    }
    EXPECT_EQ(Ask("press " + std::to_string(kIdCancel)), "pressed");
    if (!Ready(pid)) return 0;
    const size_t before = server.Requests().size();
    stall = true;
    EXPECT_EQ(Ask("key F5"), "sent");
    for (int i = 0; i < 600 && server.Requests().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(server.Requests().size(), before) << "the refresh did not look the disc up";
    return server.Requests().size() > before ? pid : 0;
  }

};

// Kel > Exit with the mouse and with the keyboard, and the close box, each
// a few times in a row: every run ends with status 0 and writes its
// settings, its drive list and its window placement; the Automatic Copy
// switch that each run turns on with Ctrl+U (from a fresh store) shows that
// the session's own settings were written.
TEST_F(ProgramEnds, ExitFromTheMenuEndsTheRunAsTheCloseBoxDoes) {
  const struct {
    const char* how;
    std::string command;
    std::string reply;
  } ways[] = {
      {"Kel > Exit with the mouse", "menu mouse 0 " + std::to_string(kExit), "chosen"},
      {"Kel > Exit with the keys", "menu keys 0 " + std::to_string(kExit), "chosen"},
      {"the close box", "close", "closing"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.how) + ", round " + std::to_string(round));
      RemoveStore();
      const pid_t pid = Start();
      ASSERT_TRUE(Ready(pid));
      EXPECT_EQ(Ask("key Ctrl+U"), "sent");
      EXPECT_EQ(Ask(way.command), way.reply);
      ExpectCleanEnd(pid);
      ExpectStoredSession(Dword(1));
    }
  }
}

// Reset drives and View > Drives replace the drive windows from the menu
// that asked for it, by mouse and by keys; the program runs on and ends
// through its menu.
TEST_F(ProgramEnds, ResetDrivesAndViewDrivesFromTheMenuThenExit) {
  for (const char* how : {"mouse", "keys"}) {
    SCOPED_TRACE(how);
    RemoveStore();
    const pid_t pid = Start();
    ASSERT_TRUE(Ready(pid));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Ask(std::string("menu ") + how + " 0 " + std::to_string(kResetDrives)), "chosen");
      // The drive window is back: its View menu holds the Drives item.
      EXPECT_EQ(AskUntil(std::string("menu mouse ") + std::to_string(kViewMenu) + " " + std::to_string(kViewDrives),
                         [](const std::string& r) { return r != "missing"; }),
                "chosen");
      EXPECT_NE(AskUntil("modal", [](const std::string& r) { return r != "none"; }), "none");
      EXPECT_EQ(Ask("answer " + std::to_string(kIdOk)), "pressed");
    }
    EXPECT_EQ(AskUntil(std::string("menu ") + how + " 0 " + std::to_string(kExit),
                       [](const std::string& r) { return r != "missing"; }),
              "chosen");
    ExpectCleanEnd(pid);
    ExpectStoredSession(Dword(0));
  }
}

// The commands that would close the drive window, the program or start a
// copy wait while a freedb lookup of a refresh waits for its server: Exit,
// Reset drives and View > Drives are greyed, the close box is refused and
// F9 copies nothing. Once the lookup is over the program ends through its
// menu.
TEST_F(ProgramEnds, DuringALookupNothingEndsWhatTheLookupUses) {
  std::atomic<bool> stall{false};
  kft::TestHttpServer server(StallingServer(stall));
  const pid_t pid = StartStalledLookup(server, stall);
  ASSERT_GT(pid, 0);

  for (const std::string how : {"mouse", "keys"}) {
    SCOPED_TRACE(how);
    for (const auto& [top, command] : {std::pair{kKelMenu, kExit}, {kKelMenu, kResetDrives}, {kViewMenu, kViewDrives}})
      EXPECT_NE(Ask("menu " + how + " " + std::to_string(top) + " " + std::to_string(command)), "chosen") << command;
  }
  Ask("close");
  // The close is refused with a word why.
  EXPECT_EQ(AskUntil("modal", [](const std::string& r) { return r != "none"; }), "QMessageBox WinKel32");
  EXPECT_EQ(Ask("answer " + std::to_string(kIdOk)), "pressed");
  EXPECT_EQ(Ask("key F9"), "sent");
  EXPECT_FALSE(Ended(pid, 1000)) << "the close box ended the program during the lookup";
  // With the copy dialog set to show, F9 would have opened it.
  EXPECT_EQ(Ask("modal"), "none") << "F9 began a copy during the lookup";

  stall = false;
  server.Release();
  // A message about the failed lookup, if any, is answered and the access
  // window that shows it closed; then Exit.
  std::string reply;
  for (int i = 0; i < 600; ++i) {
    if (Ask("modal") != "none") {
      Ask("answer " + std::to_string(kIdOk));
      continue;
    }
    if (Ask("text " + std::to_string(kIdCancel)) == "Close") Ask("press " + std::to_string(kIdCancel));
    reply = Ask("menu mouse 0 " + std::to_string(kExit));
    if (reply == "chosen") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reply, "chosen");
  ExpectCleanEnd(pid);
  ExpectStoredSession(Dword(0));
}

// The access window's Close, Escape in it and its close box each end, at
// once, a lookup whose server sends nothing: the window says that the
// lookup was cancelled and keeps saying so until it is closed once more;
// then Exit ends the program while the server still holds the connection.
// (The start's lookup before it, which finds no entry, also waits to be
// closed.)
TEST_F(ProgramEnds, TheAccessWindowCancelsALookupWhoseServerSendsNothing) {
  const std::string title = "Accessing freedb Database";
  const struct {
    const char* how;
    std::vector<std::pair<std::string, std::string>> steps;  // command and its answer
  } ways[] = {
      {"Close", {{"press " + std::to_string(kIdCancel), "pressed"}}},
      {"Escape", {{"activate " + title, "active"}, {"key Escape", "sent"}}},
      {"the close box", {{"closebox " + title, "closing"}}},
  };
  const std::string cancelled = "The lookup was cancelled; the disc's names are left as they were.";
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    RemoveStore();  // the last round's names a server that is gone
    std::atomic<bool> stall{false};
    kft::TestHttpServer server(StallingServer(stall));
    const pid_t pid = StartStalledLookup(server, stall, /*lookAtNoEntry=*/&way == &ways[0]);
    ASSERT_GT(pid, 0);
    const int served = server.Served();
    // Close takes clicks while the lookup waits.
    ASSERT_EQ(AskUntil("enabled " + std::to_string(kIdCancel), [](const std::string& r) { return r == "yes"; }),
              "yes");
    for (const auto& [command, answer] : way.steps) EXPECT_EQ(Ask(command), answer) << command;
    const std::string log = AskUntil("list " + std::to_string(kIdFreedbLog),
                                     [&](const std::string& r) { return r.find(cancelled) != std::string::npos; });
    EXPECT_NE(log.find(cancelled), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    // The outcome stays past the window's minimum time, until it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(Ask("list " + std::to_string(kIdFreedbLog)), log);
    EXPECT_EQ(Ask("press " + std::to_string(kIdCancel)), "pressed");
    EXPECT_EQ(AskUntil("menu mouse 0 " + std::to_string(kExit), [](const std::string& r) { return r == "chosen"; }),
              "chosen");
    ExpectCleanEnd(pid);
    EXPECT_EQ(server.Served(), served) << "the server's own end ended the wait";
    stall = false;
    server.Release();
  }
}

// A termination signal (a session that ends) during a lookup whose server
// never answers ends the run without waiting for the request's own
// time-out of a minute, with status 0 and the session's settings written.
TEST_F(ProgramEnds, ATerminationSignalDuringALookupEndsTheRunAtOnce) {
  std::atomic<bool> stall{false};
  kft::TestHttpServer server(StallingServer(stall));
  const pid_t pid = StartStalledLookup(server, stall);
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  int status = -1;
  const bool ended = Ended(pid, 20000, &status);
  stall = false;
  server.Release();
  ASSERT_TRUE(ended || Ended(pid, 60000, &status)) << "it did not end";
  EXPECT_TRUE(ended) << "the close waited for the server";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ExpectStoredSession(Dword(0));
}

// A stand-in drive that reads at double speed, so that a copy lasts.
class ProgramEndsWhileCopying : public ProgramEnds {
 protected:
  keldev::SampleDiscOptions Disc() const override {
    keldev::SampleDiscOptions options;
    options.tracks = 1;
    options.seconds = {8};
    options.pregapTracks = {};
    return options;
  }
  std::string DriveLines() const override { return "slow = 2\n"; }
};

// F9 over an existing file opens the overwrite question: the menus and the
// close box do nothing while it is open. Yes starts the copy: Exit, Reset
// drives and View > Drives are greyed and the close box is refused while it
// runs. Once the copy is done and its window closed the program ends
// through its menu, and the file is the copied track.
TEST_F(ProgramEndsWhileCopying, DuringAQuestionAndACopyTheMenusWait) {
  const std::string out = home_ / "out";
  std::filesystem::create_directories(out);
  kt::WriteFile(out + "/t01.wav", "old");
  PrepareStore({{"LastPath", Text(out + "/")},
                {"PathOpt", Text("")},
                {"FileOpt", Text("t%U")},
                {"DisplayCopyDlg", Dword(0)},
                {"WarnOverwrite", Dword(1)}});
  const pid_t pid = Start();
  ASSERT_TRUE(Ready(pid));
  EXPECT_EQ(Ask("key F9"), "sent");
  ASSERT_NE(AskUntil("modal", [](const std::string& r) { return r != "none"; }), "none") << "no question";
  // The menus are greyed (the drive is held) or do not open at all.
  for (const std::string how : {"mouse", "keys"})
    EXPECT_NE(Ask("menu " + how + " 0 " + std::to_string(kExit)), "chosen") << how;
  EXPECT_EQ(Ask("close"), "blocked");
  EXPECT_EQ(Ask("answer " + std::to_string(kIdYes)), "pressed");

  // The progress window's Cancel button, until the copy is done.
  ASSERT_NE(AskUntil("text " + std::to_string(kIdCancel), [](const std::string& r) { return r != "missing"; }),
            "missing");
  for (const std::string how : {"mouse", "keys"})
    for (const auto& [top, command] : {std::pair{kKelMenu, kExit}, {kKelMenu, kResetDrives}, {kViewMenu, kViewDrives}})
      EXPECT_EQ(Ask("menu " + how + " " + std::to_string(top) + " " + std::to_string(command)), "disabled")
          << how << " " << command;
  EXPECT_EQ(Ask("close"), "closing");
  EXPECT_FALSE(Ended(pid, 1000)) << "the close box ended the program during the copy";
  // Refused with a word why.
  EXPECT_EQ(AskUntil("modal", [](const std::string& r) { return r != "none"; }), "QMessageBox WinKel32");
  EXPECT_EQ(Ask("answer " + std::to_string(kIdOk)), "pressed");

  EXPECT_EQ(AskUntil("text " + std::to_string(kIdCancel), [](const std::string& r) { return r == "Close"; }), "Close");
  EXPECT_EQ(Ask("press " + std::to_string(kIdCancel)), "pressed");
  EXPECT_EQ(AskUntil("menu mouse 0 " + std::to_string(kExit), [](const std::string& r) { return r == "chosen"; }),
            "chosen");
  ExpectCleanEnd(pid);
  ExpectStoredSession(Dword(0));
  EXPECT_GT(std::filesystem::file_size(out + "/t01.wav"), 8u * 176400u) << "the track was not copied over the file";
}

// No closes the question and copies nothing; the program then ends through
// its menu with the keys.
TEST_F(ProgramEndsWhileCopying, NoToTheQuestionCopiesNothingThenExit) {
  const std::string out = home_ / "out";
  std::filesystem::create_directories(out);
  kt::WriteFile(out + "/t01.wav", "old");
  PrepareStore({{"LastPath", Text(out + "/")},
                {"PathOpt", Text("")},
                {"FileOpt", Text("t%U")},
                {"DisplayCopyDlg", Dword(0)},
                {"WarnOverwrite", Dword(1)}});
  const pid_t pid = Start();
  ASSERT_TRUE(Ready(pid));
  EXPECT_EQ(Ask("key F9"), "sent");
  ASSERT_NE(AskUntil("modal", [](const std::string& r) { return r != "none"; }), "none") << "no question";
  EXPECT_EQ(Ask("answer " + std::to_string(kIdNo)), "pressed");
  EXPECT_EQ(AskUntil("menu keys 0 " + std::to_string(kExit), [](const std::string& r) { return r == "chosen"; }),
            "chosen");
  ExpectCleanEnd(pid);
  EXPECT_EQ(kt::ReadFile(out + "/t01.wav"), "old");
}

// A disc that copies at once, for runs that end right after their copy.
class ProgramEndsAfterACopy : public ProgramEnds {
 protected:
  keldev::SampleDiscOptions Disc() const override {
    keldev::SampleDiscOptions options;
    options.tracks = 2;
    options.seconds = {1, 1};
    options.pregapTracks = {};
    return options;
  }
};

// Kel > Exit taken the moment it is enabled again after a copy's Close,
// several times: the copy's thread still takes its window down then, and
// every run ends with status 0 and its files whole.
TEST_F(ProgramEndsAfterACopy, ExitAtOnceAfterCloseEndsCleanly) {
  const std::string out = home_ / "out";
  PrepareStore({{"LastPath", Text(out + "/")},
                {"PathOpt", Text("")},
                {"FileOpt", Text("t%U")},
                {"DisplayCopyDlg", Dword(0)},
                {"WarnOverwrite", Dword(0)}});
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const pid_t pid = Start();
    ASSERT_TRUE(Ready(pid));
    EXPECT_EQ(Ask("key Ctrl+A"), "sent");
    EXPECT_EQ(Ask("key F9"), "sent");
    ASSERT_EQ(AskUntil("text " + std::to_string(kIdCancel), [](const std::string& r) { return r == "Close"; }, 2),
              "Close");
    EXPECT_EQ(Ask("press " + std::to_string(kIdCancel)), "pressed");
    EXPECT_EQ(AskUntil("menu mouse 0 " + std::to_string(kExit), [](const std::string& r) { return r == "chosen"; }, 1),
              "chosen");
    ExpectCleanEnd(pid);
    for (const char* name : {"/t01.wav", "/t02.wav"})
      EXPECT_EQ(std::filesystem::file_size(out + name), 44u + 176400u) << name;
  }
}

}  // namespace
