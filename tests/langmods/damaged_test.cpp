// Libraries cut short in the program folder (a copy that broke off, a full
// disk): the language search skips them, and the program starts.
#include <elf.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/sample_disc.h"
#include "platform/os/kelos.h"
#include "platform/path/path.h"
#include "settings/langmodule.h"
#include "tests/platform/sandbox.h"

extern char** environ;

namespace {

// The first bytes of a library, as an interrupted copy leaves it.
struct Cut {
  // Label shown by SCOPED_TRACE for the case.
  const char* what;
  std::string source;
  // How many leading bytes of source the cut copy keeps.
  size_t bytes;
};

// Where the last loadable segment of a library ends in its file.
size_t EndOfSegments(const std::string& path) {
  // Returns 0 when the file is shorter than an ELF header or its program header table runs past
  // the end of the file.
  const std::string bytes = kt::ReadFile(path);
  ElfW(Ehdr) eh;
  if (bytes.size() < sizeof eh) return 0;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  size_t end = 0;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph;
    if (eh.e_phoff + (i + 1) * sizeof ph > bytes.size()) return 0;
    std::memcpy(&ph, bytes.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    // The furthest file end of any PT_LOAD segment; a copy shorter than this lacks bytes the
    // loader must map.
    if (ph.p_type == PT_LOAD) end = std::max<size_t>(end, ph.p_offset + ph.p_filesz);
  }
  return end;
}

// The cuts used by both tests; the program test picks the 4 KB module and the 4 KB plug-in by
// their places, 1 and 4, so the order must stay.
std::vector<Cut> Cuts() {
  const std::string bin = kelpath::ProgramFolder();
  const std::string plugins = KEL_PLUGIN_DIR;
  return {
      {"a language module inside its program headers", bin + "/KelResDe.so", 300},
      {"a language module at 4 KB", bin + "/KelResDe.so", 4096},
      {"a language module at 100 KB", bin + "/KelResDe.so", 100 * 1024},
      {"a language module 16 bytes short of its segments", bin + "/KelResDe.so",
       EndOfSegments(bin + "/KelResDe.so") - 16},
      {"a plug-in at 4 KB", plugins + "/KelFlac.so", 4096},
      {"a plug-in 16 bytes short of its segments", plugins + "/KelFlac.so",
       EndOfSegments(plugins + "/KelFlac.so") - 16},
  };
}

void WriteCut(const Cut& c, const std::string& to) {
  const std::string bytes = kt::ReadFile(c.source);
  // The source must be longer than the cut, or the copy would not be cut short; the ASSERT returns
  // only from WriteCut, and the caller then goes on without the file.
  ASSERT_GT(bytes.size(), c.bytes) << c.source;
  kt::WriteFile(to, bytes.substr(0, c.bytes));
  // Executable like a real library, so only the truncation sets it apart.
  chmod(to.c_str(), 0755);
}

// Runs the search in a child process: its exit status, or 128 + the signal
// that ended it.
int InChild(const std::function<int()>& body) {
  // A fork keeps a loader crash on the damaged file inside the child; the parent turns it into a
  // status, so SIGSEGV (11) comes back as 139.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each code the child returns marks the step that failed: 1 the cut file loaded, 2 no cut-short
// message, 3 the language module not found, 4 a wrong list size.
TEST(DamagedLibrary, TheLanguageSearchSkipsALibraryCutShort) {
  for (const Cut& c : Cuts()) {
    SCOPED_TRACE(c.what);
    kt::TempDir dir;
    // The cut file first: a whole German module after it is still found.
    WriteCut(c, dir / "KelResA.so");
    kt::WriteFile(dir / "KelResZ.so", kt::ReadFile(kelpath::ProgramFolder() + "/KelResDe.so"));
    chmod((dir / "KelResZ.so").c_str(), 0755);
    const int result = InChild([&] {
      HMODULE cut = LoadLibraryA((dir / "KelResA.dll").c_str());
      if (cut) return 1;
      if (kelos::LastModuleLoadMessage().find("cut short") == std::string::npos) return 2;
      uint16_t language = 0;
      HMODULE m = FindLanguageModuleIn(dir.path(), 0x0407, &language);
      if (!m || language != 0x0407) return 3;
      CLanguageList list(dir.path());
      LanguageEntry e;
      int entries = 0;
      for (BOOL more = list.GetFirst(&e); more; more = list.GetNext(&e)) ++entries;
      // Two entries: the whole module and English, which the list holds without a file; the cut
      // file must add none.
      return entries == 2 ? 0 : 4;  // German and English
    });
    EXPECT_EQ(result, 0) << (result > 128 ? "killed by signal " + std::to_string(result - 128) : "");
  }
}

#ifdef WINKEL32_PATH
// The program itself, started from a program folder that holds a language
// module and a plug-in cut at 4 KB: it comes up in English and closes on
// SIGTERM as usual.
TEST(DamagedLibrary, TheProgramStartsBesideLibrariesCutShort) {
  // A private home with its own config, data, runtime and tmp folders, so the program's settings
  // and socket stay inside the test.
  kt::TempDir home;
  const std::string folder = home / "program";
  mkdir(folder.c_str(), 0700);
  for (const char* d : {"config", "data", "runtime", "tmp"}) mkdir((home / d).c_str(), 0700);
  kt::WriteFile(folder + "/winkel32", kt::ReadFile(WINKEL32_PATH));
  chmod((folder + "/winkel32").c_str(), 0755);
  kt::WriteFile(folder + "/libwnaspi32.so", kt::ReadFile(kelpath::ProgramFolder() + "/libwnaspi32.so"));
  chmod((folder + "/libwnaspi32.so").c_str(), 0755);
  const std::vector<Cut> cuts = Cuts();
  // Cuts 1 and 4: the module at 4 KB and the plug-in at 4 KB.
  WriteCut(cuts[1], folder + "/KelResDe.so");
  WriteCut(cuts[4], folder + "/KelFlac.so");

  // A two-track sample disc of two seconds per track gives the program a drive through
  // devices.ini.
  keldev::SampleDiscOptions options;
  options.folder = home / "discs";
  options.tracks = 2;
  options.seconds = {2, 2};
  std::string cue, error;
  ASSERT_TRUE(keldev::WriteSampleDisc(options, cue, error)) << error;
  kt::WriteFile(home / "devices.ini", "[drive one]\nroute = aspi 0:0:0\nimage = " + cue + "\n");
  // LANG asks for German, so the program tries the cut module; KEL_HIDE_PHYSICAL and KEL_DEVICES
  // leave it only the sample drive.
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                  "LANG=de_DE.UTF-8",
                                  "HOME=" + home.path(),
                                  "XDG_CONFIG_HOME=" + (home / "config"),
                                  "XDG_DATA_HOME=" + (home / "data"),
                                  "XDG_RUNTIME_DIR=" + (home / "runtime"),
                                  "TMPDIR=" + (home / "tmp"),
                                  "KEL_HIDE_PHYSICAL=1",
                                  "KEL_DEVICES=" + (home / "devices.ini"),
                                  std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = folder + "/winkel32";
  char* argv[] = {program.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // SIGTERM goes back to its default action and no signal is blocked in the child, whatever the
  // test runner set, so the SIGTERM sent later can end the program.
  sigset_t all, none;
  sigemptyset(&all);
  sigemptyset(&none);
  sigaddset(&all, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, envp.data()), 0);
  posix_spawnattr_destroy(&attr);

  const std::string socketPath = home / "runtime/Tovel/winkel32.sock";
  bool up = false, ended = false;
  int status = 0;
  // Polls for up to 600 × 100 ms, one minute, until the socket answers "1" to IDENTIFY or the
  // process has exited.
  for (int i = 0; i < 600 && !up && !ended; ++i) {
    up = kt::AskSocket(socketPath, "IDENTIFY 1 2") == "1";
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The exit is only looked for while the program is not up, so an early end is told apart from
    // a hang.
    ended = !up && waitpid(pid, &status, WNOHANG) == pid;
  }
  if (ended) {
    FAIL() << "the program ended at start-up, "
           << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                   : "exit code " + std::to_string(WEXITSTATUS(status)));
  }
  // A program that neither came up nor ended is killed before the ASSERT returns.
  if (!up) kill(pid, SIGKILL);
  ASSERT_TRUE(up) << "the program did not come up";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // After SIGTERM, waits up to another minute for the exit, then kills and reaps the process.
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // No German module could be had: English, and the setting says so.
  const std::string store = kt::ReadFile(home / "config/Tovel/registry.txt");
  EXPECT_NE(store.find("\"Language\"=dword:00000409"), std::string::npos);
}
#endif

}  // namespace
