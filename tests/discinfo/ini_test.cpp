// The INI manager: reads of healthy and damaged files, writes that change
// one key and keep every other byte, the path rule and the trace.
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <set>
#include <unistd.h>

#include "discinfo/inimanager.h"
#include "discinfo/trace.h"
#include "platform/path/fdio.h"
#include "platform/path/textfile.h"
#include "tests/discinfo/fixture.h"

namespace dit {
namespace {

class Ini : public DataFolderTest {};

// Each row starts from an empty folder and writes its own T.INI, so one row's file never leaks
// into the next. A 64-byte buffer is enough for every expected value, so these rows test only how
// the key is found, not truncation.
TEST_F(Ini, Reads) {
  // At 5000 bytes, the line "j=xxx…" is far longer than any buffer. The row checks that the reader
  // gets past such a line and still finds the key after it.
  const std::string longValue(5000, 'x');
  struct Row {
    const char* name;
    const char* file;  // LF, written as CR LF; null: no file
    const char* section;
    const char* key;
    // This is the exact text expected in the buffer; the return value must equal its length in
    // bytes.
    std::string want;
  } rows[] = {
      {"missing file", nullptr, "s", "k", "dflt"},
      {"missing section", "[t]\nk=1\n", "s", "k", "dflt"},
      {"missing key", "[s]\nj=1\n", "s", "k", "dflt"},
      {"section and key ignore case", "[AbC]\nKEY=v\n", "abc", "key", "v"},
      {"blank before '=' is part of the key", "[s]\nk =v\n", "s", "k", "dflt"},
      {"value after the first '='", "[s]\nk=a=b\n", "s", "k", "a=b"},
      {"an empty line ends the keys", "[s]\na=1\n\nk=2\n", "s", "k", "dflt"},
      {"first of duplicate keys", "[s]\nk=first\nk=second\n", "s", "k", "first"},
      {"first of duplicate sections", "[s]\nk=1\n[s]\nk=2\n", "s", "k", "1"},
      {"no final line end", "[s]\nk=last", "s", "k", "last"},
      {"after an overlong line", nullptr, "s", "k", "after"},
      {"empty value", "[s]\nk=\n", "s", "k", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(DataFile("T.INI").c_str());
    std::string file = row.file ? row.file : "";
    // This row's file cannot be a literal in the table, because it is built from longValue at run
    // time.
    if (std::string(row.name) == "after an overlong line") file = "[s]\nj=" + longValue + "\nk=after\n";
    // The rows are written with LF and turned into CR LF here. An empty string means no file is
    // written, as the null in the table asks.
    if (!file.empty()) Write("T.INI", Crlf(file));
    char buffer[64];
    const int n = IniReadString(row.section, row.key, "dflt", buffer, sizeof buffer, "T.INI");
    EXPECT_EQ(std::string(buffer), row.want);
    EXPECT_EQ(n, int(row.want.size()));
  }
}

// Cutting happens at UTF-8 boundaries both for values read from the file and for the default.
TEST_F(Ini, ValuesAreCutAtACharacterBoundary) {
  // 'é' is two bytes: a 6-byte buffer holds "aé" and two more bytes, never
  // half of the second 'é'.
  Write("T.INI", Crlf("[s]\nk=aééé\n"));
  // Five bytes leave four before the terminator. "a" plus "é" takes 3 bytes, and a second "é"
  // would make 5, so the cut stops at "aé".
  char buffer[5];
  IniReadString("s", "k", "", buffer, sizeof buffer, "T.INI");
  EXPECT_STREQ(buffer, "aé");
  // The default is cut by the same rule: "éé" is exactly 4 bytes, and a third "é" would need 6.
  IniReadString("s", "missing", "ééé", buffer, sizeof buffer, "T.INI");
  EXPECT_STREQ(buffer, "éé");
}

TEST_F(Ini, ReadInt) {
  Write("T.INI", Crlf("[s]\na=abc\nb=-5\nc=12abc\nd=\ne= 7\nf=99999999999\n"));
  struct Row {
    const char* key;
    int def, want;
  } rows[] = {{"a", 3, 0}, {"b", 3, 0}, {"c", 3, 12}, {"d", 3, 0}, {"e", 3, 7},
              {"f", 3, 2147483647}, {"missing", 42, 42}, {"missing", -4, 0}};
  // The rows show the rules. Leading digits are read and the rest is ignored ("12abc" gives 12). A
  // leading blank is skipped. A minus sign or no digits gives 0. A number too large stops at
  // 2147483647. A missing key gives the default, except that a negative default also comes back as
  // 0.
  for (const Row& row : rows) EXPECT_EQ(IniReadInt("s", row.key, row.def, "T.INI"), row.want) << row.key;
}

TEST_F(Ini, Writes) {
  // A 10000-byte line in the middle of the file and one after the last section must both come
  // through unchanged.
  const std::string overlong(10000, 'y');
  struct Row {
    const char* name;
    std::string before;  // LF; "<none>": no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } rows[] = {
      {"new file", "<none>", "s", "k", "v", "\n[s]\nk=v\n"},
      {"replace in place, order kept", "[s]\na=1\nk=old\nb=2\n", "s", "K", "new", "[s]\na=1\nK=new\nb=2\n"},
      {"new key before the next section", "[s]\na=1\n[t]\nx=1\n", "s", "k", "v", "[s]\na=1\nk=v\n[t]\nx=1\n"},
      {"new key before the empty line", "[s]\na=1\n\n[t]\n", "s", "k", "v", "[s]\na=1\nk=v\n\n[t]\n"},
      {"new key at the end", "[s]\na=1\n", "s", "k", "v", "[s]\na=1\nk=v\n"},
      {"new section", "[t]\nx=1\n", "s", "k", "v", "[t]\nx=1\n\n[s]\nk=v\n"},
      {"remove", "[s]\na=1\nk=v\nb=2\n", "s", "k", nullptr, "[s]\na=1\nb=2\n"},
      {"remove a missing key", "[s]\na=1\n\n[t]\n", "s", "k", nullptr, "[s]\na=1\n\n[t]\n"},
      {"first duplicate replaced, second kept", "[s]\nk=1\nk=2\n", "s", "k", "3", "[s]\nk=3\nk=2\n"},
      {"overlong lines kept whole", "[s]\nj=" + overlong + "\n[t]\n" + overlong + "\n", "s", "k", "v",
       "[s]\nj=" + overlong + "\nk=v\n[t]\n" + overlong + "\n"},
      {"no final line end kept", "[s]\na=1\n[t]\nx=1", "s", "a", "2", "[s]\na=2\n[t]\nx=1"},
      {"no final line end, key appended", "[s]\na=1", "s", "k", "v", "[s]\na=1\nk=v\n"},
      {"header without line end", "[t]\nx=1\n[s]", "s", "k", "v", "[t]\nx=1\n[s]\nk=v\n"},
      {"lone CR and odd lines kept", "junk\r line\n[s]\n;c\n", "s", "k", "v", "junk\r line\n[s]\nk=v\n;c\n"},
      {"line breaks in a value stay on one line", "[s]\n", "s", "k", "a\n[x]\r\nb=1",
       "[s]\nk=a [x]  b=1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(DataFile("T.INI").c_str());
    if (row.before != "<none>") Write("T.INI", Crlf(row.before));
    // A null value removes the key. A new file starts with an empty line, and a new section is
    // appended after an empty line. A new key goes at the end of its section, before any empty
    // line or the next header. Each CR and each LF in a value becomes a blank, so "\r\n" gives two
    // blanks.
    IniWriteString(row.section, row.key, row.value, "T.INI");
    EXPECT_EQ(Read("T.INI"), Crlf(row.after));
    // No copy named T.TMP stays behind after any write.
    EXPECT_FALSE(kelpath::Exists(DataFile("T.TMP")));
  }
}

// With no key there is nothing to write, so the file is not even created.
TEST_F(Ini, NullKeyChangesNothing) {
  IniWriteString("s", nullptr, "v", "T.INI");
  EXPECT_FALSE(kelpath::Exists(DataFile("T.INI")));
}

// A bare name is placed in the user data folder, while a full path is used as it stands. Both
// reads and writes follow this rule.
TEST_F(Ini, PathRule) {
  EXPECT_EQ(keldisc::IniFilePath("CDPLAYER.INI"), kelpath::UserDataFolder() + "/CDPLAYER.INI");
  kt::TempDir other;
  const std::string path = other / "x.ini";
  EXPECT_EQ(keldisc::IniFilePath(path), path);
  IniWriteString("s", "k", "v", path.c_str());
  // The first write to a new file gives the same leading empty line as the "new file" row.
  EXPECT_EQ(kt::ReadFile(path), "\r\n[s]\r\nk=v\r\n");
  char buffer[8];
  IniReadString("s", "k", "", buffer, sizeof buffer, path.c_str());
  EXPECT_STREQ(buffer, "v");
}

// The new copy's data are on the disk before it takes the old file's
// place, and the folder is synced after.
TEST_F(Ini, ANewCopyIsSyncedBeforeItTakesTheOldOnesPlace) {
  Write("T.INI", Crlf("[s]\nk=v\n"));
  std::vector<std::pair<std::string, std::string>> steps;
  // The observer is called at each commit step with the step's name and the path it acts on. It is
  // reset at 418 so that later tests run without it.
  kelpath::SetCommitObserverForTests(
      [&](const std::string& step, const std::string& path) { steps.emplace_back(step, path); });
  IniWriteString("s", "x", "1", "T.INI");
  kelpath::SetCommitObserverForTests(nullptr);
  // There are exactly three steps, in this order: sync the new copy, rename it onto T.INI, then
  // sync the folder, so the rename cannot reach the disk before the data.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].first, "sync");
  // The copy sits in the same folder as the file, which a rename needs in order to replace the
  // file in one step.
  EXPECT_EQ(kelpath::FolderOf(steps[0].second), kelpath::UserDataFolder()) << "the new copy beside the file";
  EXPECT_EQ(steps[1], std::make_pair(std::string("rename"), DataFile("T.INI")));
  EXPECT_EQ(steps[2], std::make_pair(std::string("sync folder"), kelpath::UserDataFolder()));
  EXPECT_EQ(Read("T.INI"), Crlf("[s]\nk=v\nx=1\n"));
}

TEST_F(Ini, AFileThatCannotBeReadIsNotReplaced) {
  // The superuser bypasses the 0200 mode, so the unreadable file this test needs cannot be made.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Write("T.INI", Crlf("[s]\nk=v\n"));
  // Mode 0200 is write-only. The write cannot read the old contents and must leave the file as it
  // was rather than replace it with a copy built without them.
  chmod(DataFile("T.INI").c_str(), 0200);
  IniWriteString("s", "x", "1", "T.INI");
  // The read permission is restored so that Read can check the contents.
  chmod(DataFile("T.INI").c_str(), 0600);
  EXPECT_EQ(Read("T.INI"), Crlf("[s]\nk=v\n"));
}

// Three processes write one file at once, each its own section and keys of
// a shared one: every key of every writer is there afterwards, every line is
// whole, and no temporary copy is left.
TEST_F(Ini, ThreeWritersAtOnceLoseNothing) {
  constexpr int kWriters = 3, kKeys = 30;
  kelpath::CreateDirectoryRecursive(kelpath::UserDataFolder());
  // The pipe is a start gate, so the three writers begin as close together as possible.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char c;
      // read returns 0 only once every write end is closed. Each child closes its own at 448 and
      // the parent closes its own at 463. Any byte or error makes the child exit with 2.
      if (read(start[0], &c, 1) != 0) _exit(2);  // all start when the pipe closes
      const std::string own = "writer" + std::to_string(w);
      for (int k = 0; k < kKeys; ++k) {
        // The 40 'v's make each line long, so that a torn or interleaved write would show as a
        // broken line.
        const std::string key = "k" + std::to_string(k), value = own + "-" + std::to_string(k) + std::string(40, 'v');
        IniWriteString(own.c_str(), key.c_str(), value.c_str(), "CDPLAYER.INI");
        // In the shared section the key is prefixed with the writer's name, so no two writers ever
        // write the same key.
        IniWriteString("shared", (own + key).c_str(), value.c_str(), "CDPLAYER.INI");
      }
      // `_exit` leaves the child without running the exit handlers or stdio flushes it copied from
      // the parent.
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    const std::string own = "writer" + std::to_string(w);
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "k" + std::to_string(k), want = own + "-" + std::to_string(k) + std::string(40, 'v');
      // A value such as "writer2-29" plus 40 'v's is about 50 bytes, well within 128.
      char buffer[128];
      IniReadString(own.c_str(), key.c_str(), "<missing>", buffer, sizeof buffer, "CDPLAYER.INI");
      EXPECT_EQ(buffer, want) << own << " " << key;
      IniReadString("shared", (own + key).c_str(), "<missing>", buffer, sizeof buffer, "CDPLAYER.INI");
      EXPECT_EQ(buffer, want) << "shared " << own << key;
    }
  }
  // Every line is an empty line, a section header or one whole key line.
  std::set<std::string> whole = {"", "[shared]"};
  for (int w = 0; w < kWriters; ++w) {
    const std::string own = "writer" + std::to_string(w);
    whole.insert("[" + own + "]");
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "k" + std::to_string(k), value = own + "-" + std::to_string(k) + std::string(40, 'v');
      whole.insert(key + "=" + value);
      whole.insert(own + key + "=" + value);
    }
  }
  std::vector<std::string> lines;
  ASSERT_TRUE(kelpath::ReadTextLines(DataFile("CDPLAYER.INI"), &lines));
  // Three writer sections plus "[shared]" make 4 sections, each with an empty line and a header,
  // which gives 8 lines. There are 2×3×30 = 180 key lines. The total is 188.
  EXPECT_EQ(lines.size(), size_t((kWriters + 1) * 2 + 2 * kWriters * kKeys));  // an empty line and a header per section
  for (const std::string& line : lines) EXPECT_TRUE(whole.count(line)) << "torn line: " << line;
  // Only CDPLAYER.INI is left, so no writer left a temporary copy behind.
  EXPECT_EQ(kt::ListDir(kelpath::UserDataFolder()), std::vector<std::string>{"CDPLAYER.INI"});
}

// A link planted where the copy used to be written ("T.TMP") is never
// written through: each rewrite makes a temporary file of its own.
TEST_F(Ini, PlantedLinkAtTheOldCopyNameIsNeverFollowed) {
  kt::TempDir elsewhere;
  const std::string target = elsewhere / "victim";
  kt::WriteFile(target, "not yours");
  Write("T.INI", Crlf("[s]\na=1\n"));
  // A link at T.TMP points to a file outside the data folder.
  ASSERT_EQ(symlink(target.c_str(), DataFile("T.TMP").c_str()), 0);
  IniWriteString("s", "k", "v", "T.INI");
  EXPECT_EQ(Read("T.INI"), Crlf("[s]\na=1\nk=v\n"));
  EXPECT_EQ(kt::ReadFile(target), "not yours");
  // The write did not use T.TMP: the link is still there and the file it points to is unchanged.
  EXPECT_EQ(kt::ListDir(kelpath::UserDataFolder()), (std::vector<std::string>{"T.INI", "T.TMP"}));
}

TEST_F(Ini, TraceListsReadsAndEveryRewrittenKey) {
  kt::TempDir cwd;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The trace is written to "Debug.txt" in the current folder, so the test moves into a temporary
  // folder first.
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  Write("T.INI", Crlf("[s]\na=1\n"));
  keldisc::SetTraceEnabled(true);
  IniWriteString("s", "k", "v", "T.INI");
  char buffer[8];
  IniReadString("s", "nope", "", buffer, sizeof buffer, "T.INI");
  keldisc::SetTraceEnabled(false);
  // This read runs after tracing is turned off and must add nothing to the trace.
  IniReadString("s", "a", "", buffer, sizeof buffer, "T.INI");
  const std::string trace = kt::ReadFile(cwd / "Debug.txt");
  ASSERT_EQ(chdir(old), 0);
  // The write traces each key line it carries over ("a,1"), then a failed lookup of k, then k's
  // new line. The first read of a missing key gives "not found".
  EXPECT_EQ(trace, Crlf("INIM:Write :a,1\nINIM:Read :k,not found\nINIM:Write :k,v\n"
                        "INIM:Read :nope,not found\n"));
}

// One section edited in memory and written once leaves the file, the values
// read on the way and the trace that the same reads and writes key by key
// leave, for files of every shape; it reads the file once and replaces it
// once, and only when something was written.
TEST_F(Ini, SectionEditLeavesWhatKeyByKeyCallsLeave) {
  struct Op {
    const char* key;
    const char* value;  // null: remove the key
    bool read = false;  // a read of the key into a 4-byte buffer instead
  };
  // The edits cover a removal followed by a read, removing a key that is missing, setting a key
  // again, a key containing '=', a value with line breaks, an empty key, and a multi-byte key. The
  // reads into 4 bytes cut multi-byte values.
  const std::vector<Op> edit = {
      {"k", nullptr, true}, {"K", "new"},  {"fresh", "1"},     {"j", nullptr}, {"fresh", nullptr, true},
      {"k", nullptr, true}, {"nope", nullptr}, {"a=b", "c"}, {"a", nullptr, true}, {"v", "x\r\n[y]"},
      {"", "empty key"},    {"é", "ééé"},  {"é", nullptr, true}, {"fresh", "2"},
  };
  const std::vector<Op> readsOnly = {{"k", nullptr, true}, {"j", nullptr, true}, {"nope", nullptr, true}};
  const std::vector<Op> removesOnly = {{"nope", nullptr}, {"j", nullptr}};
  struct Row {
    const char* name;
    std::string before;  // bytes as they stand; "<none>": no file
    const char* section;
  } rows[] = {
      {"no file", "<none>", "S"},
      {"empty file", "", "S"},
      {"section between others", Crlf("[a]\nx=1\n[S]\nk=1\nj=2\n\n[b]\ny=2\n"), "S"},
      {"LF line ends, section last, no final line end", "[a]\nx=1\n[s]\nk=1\nj=2", "S"},
      {"header last without line end", Crlf("[a]\nx=1\n") + "[S]", "S"},
      {"header last with line end", Crlf("[a]\nx=1\n[S]\n"), "S"},
      {"second section of the same name", Crlf("[s]\nk=1\nj=0\n[S]\nk=2\n"), "S"},
      {"odd lines", "junk\r line\r\n[S]\r\nk =1\r\nK=2\r\nk=3\r\nj=\xC3\xA9\r\r\n;c\r\nz=9", "S"},
      {"mixed line ends", "[S]\nk=1\r\nj=2\n[t]\r\nx=1\n", "S"},
      {"section missing, no final line end", Crlf("[a]\nx=1"), "S"},
      {"a header that no line can hold", Crlf("[S]\nk=1\n"), "S\nT"},
  };
  // Runs the operations on the file as it was before: key by key or in one
  // edit; the file afterwards, the values read and the trace.
  auto run = [&](const Row& row, const std::vector<Op>& ops, bool keyByKey, FileEvents::Counts* counts) {
    // Each run gets its own folder, so TakeTrace returns only this run's "Debug.txt".
    InFolder cwd;
    std::remove(DataFile("T.INI").c_str());
    // The bytes are written as they stand, not passed through Crlf, so LF-only and mixed line ends
    // reach the reader.
    if (row.before != "<none>") Write("T.INI", row.before);
    // The watch starts after the setup write, so only opens and renames made by the run itself are
    // counted.
    FileEvents events(kelpath::UserDataFolder());
    std::string reads;
    keldisc::SetTraceEnabled(true);
    {
      // The batch stays null when the run goes key by key, so only one of the two paths is used.
      std::unique_ptr<CIniSectionEdit> batch;
      if (!keyByKey) batch = std::make_unique<CIniSectionEdit>("T.INI", row.section);
      for (const Op& op : ops) {
        char value[4];
        if (op.read && keyByKey)
          IniReadString(row.section, op.key, "dflt", value, sizeof value, "T.INI");
        else if (op.read)
          batch->ReadString(op.key, "dflt", value, sizeof value);
        else if (keyByKey)
          IniWriteString(row.section, op.key, op.value, "T.INI");
        else
          batch->WriteString(op.key, op.value);
        if (op.read) reads += std::string(value) + "|";
      }
      // The batch is committed and then destroyed inside the braces, while the trace is still on,
      // so the trace records everything it does.
      if (batch) {
        EXPECT_TRUE(batch->Commit());
      }
    }
    keldisc::SetTraceEnabled(false);
    if (counts) *counts = events.Take("T.INI");
    // Afterwards the folder holds the file or nothing, never a leftover copy.
    EXPECT_EQ(kt::ListDir(kelpath::UserDataFolder()).size(), size_t(Read("T.INI") == "<missing>" ? 0 : 1))
        << "a copy was left behind";
    // The file, the values read and the trace are joined into one string, so one comparison covers
    // all three.
    return Read("T.INI") + "\n--- reads: " + reads + "\n--- trace:\n" + cwd.TakeTrace();
  };
  for (const Row& row : rows) {
    for (const auto* ops : {&edit, &readsOnly, &removesOnly}) {
      SCOPED_TRACE(std::string(row.name) + (ops == &edit ? ", edit" : ops == &readsOnly ? ", reads" : ", removes"));
      // The key-by-key run is the reference that the one-edit run must match exactly.
      const std::string want = run(row, *ops, true, nullptr);
      FileEvents::Counts counts;
      EXPECT_EQ(run(row, *ops, false, &counts), want);
      const bool writes = ops != &readsOnly;
      // The one edit opens an existing file exactly once, and never opens one that does not exist.
      EXPECT_EQ(counts.opens, row.before == "<none>" ? 0 : 1);
      // Any list that writes, even one made only of removals, replaces the file exactly once. A
      // list of reads never replaces it.
      EXPECT_EQ(counts.replaces, writes ? 1 : 0);
    }
  }
}

TEST_F(Ini, SectionEditNeverReplacesAFileItCouldNotRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Write("T.INI", Crlf("[s]\nk=v\n"));
  chmod(DataFile("T.INI").c_str(), 0200);
  {
    CIniSectionEdit edit("T.INI", "s");
    edit.WriteString("x", "1");
    // Commit reports the failure, and neither the file nor any copy is touched.
    EXPECT_FALSE(edit.Commit());
  }
  chmod(DataFile("T.INI").c_str(), 0600);
  EXPECT_EQ(Read("T.INI"), Crlf("[s]\nk=v\n"));
  EXPECT_EQ(kt::ListDir(kelpath::UserDataFolder()), std::vector<std::string>{"T.INI"});
}

}  // namespace
}  // namespace dit
