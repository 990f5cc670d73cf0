// The drive-settings file: its layout, the round trip, the files that Read
// refuses, and a Store that fails without harming the previous file.
#include <dirent.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "mapdrive_fixture.h"

namespace {

using kelt::MapDriveTest;
using Bytes = std::vector<char>;

// Reads the whole file in binary; a file that cannot be opened yields an empty vector.
Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes the bytes as given.
void Save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Reads four bytes at offset in host byte order, the same order as the memcpy of whole records.
int32_t IntAt(const Bytes& b, size_t offset) {
  int32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

void PutInt(Bytes& b, size_t offset, int32_t v) { std::memcpy(b.data() + offset, &v, 4); }

// Lists the folder's names, skipping any that start with a dot, which drops . and .. too; the
// tests use it to prove that no temporary file remains.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// A file of two drives with a memory table of 32768 for adapter 0, 2 GB
// for adapter 1 and 2351 bytes for adapter 2.
Bytes TwoDriveFile() {
  // Layout: a 136-byte table of 34 adapter memory ints, the drive count at offset 136, 112-byte
  // drive records from offset 140, then a 136-byte table of 34 target counts. Two drives make 140
  // + 224 + 136 = 500 bytes.
  Bytes b(140 + 2 * 112 + 136, 0);
  PutInt(b, 0, 32768);
  PutInt(b, 4, INT32_MIN);
  PutInt(b, 8, 2351);
  PutInt(b, 136, 2);
  for (int i = 0; i < 2; ++i) {
    // Each record is a real TDriveInfo copied whole, with a product name of its own.
    TDriveInfo info = kelt::MakeDriveInfo(0, i + 1, 0, 7);
    std::snprintf(info.ProductID, sizeof info.ProductID, "DRIVE %d", i);
    std::memcpy(b.data() + 140 + 112 * i, &info, sizeof info);
  }
  // Adapter 0 reports 5 targets.
  PutInt(b, 140 + 2 * 112, 5);
  return b;
}

// A detected list is written and read back. The header, records and target table must sit at fixed
// offsets, and a list built from the file must equal the detected one byte for byte.
TEST_F(MapDriveTest, DetectedListRoundTripsThroughTheFile) {
  kelt::UseStandIns("[adapter 0]\ntargets = 3\nmax-transfer = 32768\n"
                    "[drive a]\nroute = aspi 0:1:0\npersonality = plextor\n"
                    "[drive b]\nroute = aspi 0:2:0\npersonality = nec\n"
                    "[drive l]\nroute = letter\npersonality = atapi\n",
                    folder_);
  CMapDrive list;
  ASSERT_EQ(list.GetMaxDrives(), 3);
  const std::string path = folder_ + "/drives.bin";
  ASSERT_EQ(list.Store(path.c_str()), 1) << list.LastMessage();

  Bytes file = Load(path);
  // Three records: 140 + 336 + 136 = 612 bytes.
  ASSERT_EQ(file.size(), 140u + 3 * 112 + 136);
  EXPECT_EQ(IntAt(file, 0), 32768);
  EXPECT_EQ(IntAt(file, 136), 3);
  EXPECT_EQ(std::memcmp(file.data() + 140, &list.GetInfo(0), 112), 0);
  EXPECT_EQ(std::memcmp(file.data() + 140 + 2 * 112, &list.GetInfo(2), 112), 0);
  EXPECT_EQ(IntAt(file, 140 + 3 * 112), 3);  // targets of adapter 0
  EXPECT_EQ(FolderNames(folder_).size(), 1u) << "no temporary file is left";

  // The path constructor reads the file, since the file exists.
  CMapDrive copy(path.c_str());
  ASSERT_EQ(copy.GetMaxDrives(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::memcmp(&copy.GetInfo(i), &list.GetInfo(i), sizeof(TDriveInfo)), 0) << i;
  EXPECT_EQ(copy.GetSupportedHostAdapterMemory(0), 32768);
  EXPECT_EQ(copy.GetMaximumHostAdapterTargets(0), 3);
}

// Adapters and drive letters with small transfer limits: detection gives
// few sectors per read and an overlap below them, and the file that Store
// writes of that list, Read takes back whole (speed and mode with it).
TEST_F(MapDriveTest, DetectedListsOfSmallAdaptersRoundTrip) {
  // Limits run from below one sector to 65536. 2000 gives 26, 4704 gives 4704 / 2352 = 2, and
  // 11760 gives 5. Each overlap stays below its sector count, so every list passes the bounds that
  // Read checks.
  const struct {
    int limit;
    int sectors;  // what detection gives
    int overlap;
  } cases[] = {{2000, 26, 3}, {2352, 1, 0}, {4096, 1, 0}, {4704, 2, 1}, {8192, 3, 1},
               {11760, 5, 2}, {32768, 13, 3}, {65536, 27, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string bytes = std::to_string(c.limit);
    kelt::UseStandIns("[adapter 0]\ntargets = 2\nmax-transfer = " + bytes +
                          "\n[drive a]\nroute = aspi 0:1:0\npersonality = mmc\n"
                          "[drive l]\nroute = letter\npersonality = mmc\nmax-transfer = " + bytes + "\n",
                      folder_);
    CMapDrive list;
    ASSERT_EQ(list.GetMaxDrives(), 2);
    for (int i = 0; i < 2; ++i) {
      TDriveInfo& info = list.GetInfo(i);
      EXPECT_EQ(info.MaxSektors, c.sectors) << i;
      EXPECT_EQ(info.SynchSektors, c.overlap) << i;
      // Speed and Mode are changed after detection, so the round trip shows they are stored and
      // read back, not recomputed.
      info.Speed = 4 * 176400;
      info.Mode = 1;
    }
    const std::string path = folder_ + "/small.bin";
    ASSERT_EQ(list.Store(path.c_str()), 1) << list.LastMessage();
    CMapDrive copy(0);
    ASSERT_EQ(copy.Read(path.c_str()), 1) << copy.LastMessage();
    ASSERT_EQ(copy.GetMaxDrives(), 2);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(std::memcmp(&copy.GetInfo(i), &list.GetInfo(i), sizeof(TDriveInfo)), 0) << i;
  }
}

// An empty list still writes both tables and the count: 140 + 136 = 276 bytes. Reading that file
// empties a list that held a drive.
TEST_F(MapDriveTest, EmptyListRoundTrips) {
  const std::string path = folder_ + "/empty.bin";
  CMapDrive list(0);
  ASSERT_EQ(list.Store(path.c_str()), 1);
  EXPECT_EQ(Load(path).size(), 276u);
  list.AppendInfo(kelt::MakeDriveInfo(0, 0, 0));
  EXPECT_EQ(list.Read(path.c_str()), 1);
  EXPECT_EQ(list.GetMaxDrives(), 0);
}

// The header entries 32768, 2 GB and 2351 give 32768 / 2352 = 13, then 27 because the entry is
// taken as unsigned, then 0 because 2351 is below one sector. -1 lies outside the table.
TEST_F(MapDriveTest, MaxSektorsOfStoredAdapterTables) {
  const std::string path = folder_ + "/two.bin";
  Save(path, TwoDriveFile());
  CMapDrive list(0);
  ASSERT_EQ(list.Read(path.c_str()), 1) << list.LastMessage();
  EXPECT_EQ(list.GetMaxDrives(), 2);
  EXPECT_EQ(list.GetMaxSektors(0), 13);
  EXPECT_EQ(list.GetMaxSektors(1), 27);  // 2 GB is no limit, never a negative count
  EXPECT_EQ(list.GetMaxSektors(2), 0);
  EXPECT_EQ(list.GetMaxSektors(-1), 0);
}

// A valid two-drive file, a change that spoils it, and the text the refusal message must contain.
struct BadFile {
  const char* name;
  std::function<void(Bytes&)> spoil;
  const char* message;  // part of LastMessage
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

// Record offsets follow from the messages: Type at 12, MaxSektors at 16, SynchSektors at 20 and
// the try count at 92, each added to 140 + 112 * drive. For size: 100 bytes cannot hold the
// 276-byte minimum, 302 ends inside the first record, and 499 and 501 differ from the 500 that two
// drives need.
const BadFile kBadFiles[] = {
    {"Empty", [](Bytes& b) { b.clear(); }, "276"},
    {"CutInTheHeader", [](Bytes& b) { b.resize(100); }, "276"},
    {"CutInsideARecord", [](Bytes& b) { b.resize(140 + 112 + 50); }, "the file has 302"},
    {"CutInTheTargetTable", [](Bytes& b) { b.pop_back(); }, "drives take 500 bytes"},
    {"TrailingGarbage", [](Bytes& b) { b.push_back('x'); }, "the file has 501"},
    {"NegativeCount", [](Bytes& b) { PutInt(b, 136, -1); }, "counts -1 drives"},
    {"CountBeyondTheFile", [](Bytes& b) { PutInt(b, 136, 3); }, "3 drives take"},
    {"HugeCount", [](Bytes& b) { PutInt(b, 136, INT32_MAX); }, "2147483647 drives take"},
    {"TypeAboveTheTable", [](Bytes& b) { PutInt(b, 140 + 112 + 12, 22); }, "drive 1 has type 22"},
    {"NegativeType", [](Bytes& b) { PutInt(b, 140 + 12, -1); }, "drive 0 has type -1"},
    // The same bounds as the settings store: sectors per read 1..27, an
    // overlap below them, at least one read of a block.
    {"MaxSektorsAboveTheRing", [](Bytes& b) { PutInt(b, 140 + 16, 28); }, "drive 0 reads 28 sectors at a time, outside 1..27"},
    {"MaxSektorsZero", [](Bytes& b) { PutInt(b, 140 + 112 + 16, 0); }, "drive 1 reads 0 sectors"},
    {"SynchSektorsAtTheBlock",
     [](Bytes& b) {
       // Sets MaxSektors to 10 and the overlap to 10, which must be refused because the overlap
       // must stay below the sectors.
       PutInt(b, 140 + 16, 10);
       PutInt(b, 140 + 20, 10);
     },
     "drive 0 overlaps 10 sectors, not below its 10"},
    {"NegativeSynchSektors", [](Bytes& b) { PutInt(b, 140 + 20, -1); }, "drive 0 overlaps -1 sectors"},
    {"NoTries", [](Bytes& b) { PutInt(b, 140 + 112 + 92, 0); }, "drive 1 reads a block at most 0 times"},
};

class RefusedFile : public MapDriveTest, public ::testing::WithParamInterface<BadFile> {};

// A good file is read first, so the tables hold its 32768 for adapter 0. The refused file must
// then leave an empty list and a message that names the cause.
TEST_P(RefusedFile, LeavesAnEmptyListAndSaysWhy) {
  const std::string good = folder_ + "/good.bin", bad = folder_ + "/bad.bin";
  Save(good, TwoDriveFile());
  Bytes spoilt = TwoDriveFile();
  PutInt(spoilt, 0, 65536);  // would change adapter 0's table entry
  GetParam().spoil(spoilt);
  Save(bad, spoilt);

  CMapDrive list(0);
  ASSERT_EQ(list.Read(good.c_str()), 1);
  EXPECT_EQ(list.Read(bad.c_str()), 0);
  EXPECT_EQ(list.GetMaxDrives(), 0);
  EXPECT_NE(std::string(list.LastMessage()).find(GetParam().message), std::string::npos)
      << list.LastMessage();
  EXPECT_EQ(list.GetMaxSektors(0), 13) << "the tables keep the previous file's values";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MapDriveTest, MissingFileIsRefusedAndTheFileConstructorDetects) {
  kelt::UseStandIns("[drive a]\nroute = aspi 0:0:0\n", folder_);
  const std::string missing = folder_ + "/none.bin";
  CMapDrive list(0);
  list.AppendInfo(kelt::MakeDriveInfo(0, 0, 0));
  EXPECT_EQ(list.Read(missing.c_str()), 0);
  EXPECT_EQ(list.GetMaxDrives(), 0);
  EXPECT_NE(std::string(list.LastMessage()).find("none.bin"), std::string::npos);

  CMapDrive detected(missing.c_str());
  EXPECT_EQ(detected.GetMaxDrives(), 1);
}

TEST_F(MapDriveTest, FailedStoreKeepsThePreviousFile) {
  const std::string path = folder_ + "/drives.bin";
  Save(path, TwoDriveFile());
  CMapDrive list(0);
  for (int i = 0; i < 4; ++i) list.AppendInfo(kelt::MakeDriveInfo(0, i, 0));

  // The file size limit makes the write fail part way, as a full disc would.
  rlimit old{};
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
  // process. The 300-byte limit falls short of the 724 bytes that four drives need. Both the limit
  // and the handler are restored before any check.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int stored = list.Store(path.c_str());
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  // A failed Store returns 0 with a message, leaves the old file byte for byte, and leaves no
  // temporary file.
  EXPECT_EQ(stored, 0);
  EXPECT_NE(std::string(list.LastMessage()), "");
  EXPECT_EQ(Load(path), TwoDriveFile());
  EXPECT_EQ(FolderNames(folder_), std::vector<std::string>{"drives.bin"});

  // A folder that does not exist also makes Store fail. With the limit lifted, the same Store
  // succeeds at 140 + 448 + 136 = 724 bytes.
  EXPECT_EQ(list.Store((folder_ + "/no/such/folder.bin").c_str()), 0);
  ASSERT_EQ(list.Store(path.c_str()), 1);
  EXPECT_EQ(Load(path).size(), 140u + 4 * 112 + 136);
}

}  // namespace
