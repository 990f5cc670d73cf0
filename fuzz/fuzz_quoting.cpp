// The script's values against the real shells. Each input is a command
// line of the script (the arguments of a program that prints its
// arguments) and the values of its placeholders; it is expanded as the
// copy job expands it and run through /bin/sh, bash and dash (those that
// are installed), and split as a line without a shell is split. Either the
// line is refused, for every value alike, or what the program gets is what
// it gets when each value is replaced by an inert word and that word then
// by the value: every value reaches its argument unchanged, and nothing in
// a value runs (a value that ran would leave the file "Z").
//
// The program is the shell's printf "%s\0" (what a program that prints
// its arguments would print).
//
// Input: fields ended by zero bytes: the command, then the title, the
// track's name, the track's artist, the category, the disc artist and the
// file name (missing fields are empty; an empty or unusable file name is
// "f.wav"). Command bytes outside the characters that matter to a shell in
// one simple command are mapped onto them; value bytes 1 to 8 stand for
// pieces of shell code that leave the file "Z" when they run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "copy/scriptlist.h"
#include "fuzz/fuzz_common.h"
#include "platform/os/process.h"

extern char** environ;

namespace {

// One simple command: no ";", "&", "|", line end or redirection (a value
// would then be a command's name or a file's, not an argument), no "/" or
// "." (no path of the user's), and no lower-case word that names a program.
constexpr std::string_view kCommandChars = " \t$\\'\"`{}[]()~*?#=!-:%,^@+ax01HOMETNACLPSl";

const char* const kPieces[] = {"",        "$(:>Z)", "`:>Z`", "';:>Z;'", "\";:>Z;\"", "\\';:>Z;#",
                               "a[$(:>Z)]", "\n:>Z\n", "${Z:=$(:>Z)}"};

std::string Command(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    const char mapped = kCommandChars.find(char(c)) != std::string_view::npos ? char(c)
                                                                             : kCommandChars[c % kCommandChars.size()];
    // "$$" is the shell's process id, which differs from run to run.
    if (mapped == '$' && !out.empty() && out.back() == '$') continue;
    out += mapped;
  }
  return out.substr(0, 200);
}

// No "Q" in a value, so that no value holds an inert word.
std::string Value(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c >= 1 && c <= 8) out += kPieces[c];
    else out += c == 'Q' ? 'q' : char(c);
  }
  return out.substr(0, 120);
}

struct Values {
  std::string title, name, artist, category, discArtist, file;
};

// What the program printed: its arguments, or "<none>" when it did not run.
struct Outcome {
  bool ran = false;
  std::vector<std::string> args;
  bool operator==(const Outcome& o) const { return ran == o.ran && args == o.args; }
};

Outcome Run(const std::string& shell, const std::string& line, const std::string& cwd, bool utf8) {
  int out[2];
  KELFUZZ_CHECK(pipe2(out, O_CLOEXEC) == 0, "a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent-home",
                                  std::string("LC_ALL=") + (utf8 ? "C.UTF-8" : "C")};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string a0 = shell, a1 = "-c", a2 = line;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  KELFUZZ_CHECK(rc == 0, "the shell " + shell + " starts");
  std::string bytes;
  char buf[4096];
  alarm(10);
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, size_t(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  alarm(0);
  close(out[0]);
  Outcome o;
  o.ran = !bytes.empty() || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;
    o.args.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return o;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool Expand(const std::string& command, int shell, const std::string& folder, const Values& v, std::string* line,
            CScriptList::ExpandFailure* why) {
  TScriptCommand entry{};
  std::memcpy(entry.Command, command.data(), std::min(command.size(), sizeof entry.Command - 1));
  entry.UseCommandProcessor = shell;
  char out[260];
  BOOL wait = 0;
  if (!CScriptList::ExpandEntry(entry, out, &wait, v.file.c_str(), folder.c_str(), v.title.c_str(), v.name.c_str(),
                                v.artist.c_str(), v.category.c_str(), v.discArtist.c_str(), why))
    return false;
  KELFUZZ_CHECK(std::memchr(out, 0, sizeof out) != nullptr, "an expanded line ends inside its buffer");
  *line = out;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> fields;
  std::string_view input = kelfuzz::AsText(data, size);
  while (!input.empty() && fields.size() < 7) {
    const size_t end = input.find('\0');
    fields.push_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  fields.resize(7);
  const bool utf8 = size > 0 && (data[size - 1] & 1);
  const std::string command = Command(fields[0]);
  Values real{Value(fields[1]), Value(fields[2]), Value(fields[3]), Value(fields[4]), Value(fields[5]),
              Value(fields[6])};
  if (real.file.empty() || real.file.find_first_of("/\n") != std::string::npos || real.file == "." ||
      real.file == ".." || real.file.size() > 100)
    real.file = "f.wav";
  // Inert words for the values: "Q" only at their start (and in no value
  // or command character), so that no two of them side by side hold a third.
  const Values inert{"QJ0", "QJ1", "QJ2", "QJ3", "QJ4", "QJ5.wav"};
  auto withoutLastFour = [](const std::string& s) {
    // As the expansion cuts it: not inside a UTF-8 sequence.
    if (s.size() <= 4) return std::string();
    size_t keep = s.size() - 4;
    while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
    return s.substr(0, keep);
  };
  const std::string artist = real.artist.empty() ? real.discArtist : real.artist;
  auto restore = [&](std::string arg) {
    Replace(arg, inert.file, real.file);
    Replace(arg, "QJ5", withoutLastFour(real.file));
    Replace(arg, inert.title, real.title);
    Replace(arg, inert.name, real.name);
    Replace(arg, inert.artist, artist);
    Replace(arg, inert.category, real.category);
    return arg;
  };

  static const std::string base = kelfuzz::PathIn("quoting");
  const std::string folder = base + "/files/", cwd = base + "/cwd";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(cwd);
  kelfuzz::WriteFile(folder + real.file, "");
  kelfuzz::WriteFile(folder + inert.file, "");

  // Without a shell: the line split as the Windows rules split it.
  {
    std::string line, ref;
    CScriptList::ExpandFailure why{}, refWhy{};
    const bool ok = Expand(command, 0, folder, real, &line, &why);
    const bool refOk = Expand(command, 0, folder, inert, &ref, &refWhy);
    KELFUZZ_CHECK(ok || why == CScriptList::ExpandFailure::TooLong, "a line without a shell is refused");
    if (ok && refOk) {
      std::vector<std::string> want = kelos::SplitCommandLine(ref);
      for (std::string& a : want) a = restore(a);
      const std::vector<std::string> got = kelos::SplitCommandLine(line);
      std::string shown;
      for (size_t k = 0; k < std::max(got.size(), want.size()); ++k)
        if (k >= got.size() || k >= want.size() || got[k] != want[k])
          shown += " #" + std::to_string(k) + " [" + (k < got.size() ? got[k] : "-") + "] wanted [" +
                   (k < want.size() ? want[k] : "-") + "]";
      KELFUZZ_CHECK(got == want,
                    "split: the values reach their arguments unchanged: [" + command + "] -> [" + line + "], inert [" +
                        ref + "]:" + shown);
    }
  }

  // Through each shell.
  std::vector<std::string> shells;
  for (const char* s : {"/bin/sh", "/bin/bash", "/bin/dash"}) {
    if (access(s, X_OK) != 0) continue;
    const std::string real_path = std::filesystem::canonical(s).string();
    bool seen = false;
    for (const std::string& t : shells) seen = seen || std::filesystem::canonical(t).string() == real_path;
    if (!seen) shells.push_back(s);
  }
  // The shell's own printf stands for the program (it starts no program
  // of its own); the command's text follows it where a word starts, as
  // after a program's name.
  const std::string program = "printf '%s\\0' ";
  for (const std::string& shell : shells) {
    setenv("COMSPEC", shell.c_str(), 1);
    std::string line, ref;
    CScriptList::ExpandFailure why{}, refWhy{};
    const bool ok = Expand(command, 1, folder, real, &line, &why);
    const bool refOk = Expand(command, 1, folder, inert, &ref, &refWhy);
    using F = CScriptList::ExpandFailure;
    if (!ok && why != F::TooLong)
      KELFUZZ_CHECK(!refOk || refWhy == F::TooLong, "a refusal depends on the place only: [" + command + "]");
    if (!refOk && refWhy != F::TooLong)
      KELFUZZ_CHECK(!ok, "a refusal depends on the place only: [" + command + "]");
    if (!ok || !refOk) continue;
    const std::string prefix = kelos::CommandProcessorPrefix();
    KELFUZZ_CHECK(line.compare(0, prefix.size(), prefix) == 0, "the line starts with the shell");
    const Outcome got = Run(shell, program + line.substr(prefix.size()), cwd, utf8);
    KELFUZZ_CHECK(std::filesystem::is_empty(cwd), shell + ": a value ran: [" + command + "] -> [" + line + "]");
    Outcome want = Run(shell, program + ref.substr(prefix.size()), cwd, utf8);
    for (std::string& a : want.args) a = restore(a);
    // What the user's own text expands to may differ from run to run (the
    // shell's process id, bash's random numbers and clocks): such lines are
    // held only to running nothing of the values.
    bool changing = false;
    for (const char* name : {"$$", "${$", "$!", "${!", "RANDOM", "BASHPID", "SECONDS", "EPOCH"})
      changing = changing || command.find(name) != std::string::npos;
    if (changing) {
      std::filesystem::remove_all(cwd);
      std::filesystem::create_directories(cwd);
      continue;
    }
    KELFUZZ_CHECK(got == want, shell + ": the values reach their arguments unchanged: [" + command + "] -> [" +
                                   line + "]");
    std::filesystem::remove_all(cwd);
    std::filesystem::create_directories(cwd);
  }
  unsetenv("COMSPEC");
  return 0;
}
