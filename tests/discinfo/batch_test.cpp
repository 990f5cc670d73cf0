// CDDBBATCH.INI: queueing, runs that keep every disc that is still waiting,
// the Edit Batch List operations, and damaged batch files.
#include "discinfo/batch.h"
#include "discinfo/inimanager.h"
#include "tests/discinfo/fake_host.h"
#include "tests/discinfo/fixture.h"

namespace dit {
namespace {

// Test fixture for the batch list: Queue adds discs to CDDBBATCH.INI, Key reads one place of the
// list, and InCDPlayer checks whether a disc has a CDPLAYER.INI entry.
class Batch : public DataFolderTest {
 protected:
  // Queues discs of 1, 2, 3 ... tracks (distinct ids).
  void Queue(int count) {
    for (int n = 1; n <= count; ++n) {
      // Disc n gets n tracks of 9000 + 100·n sectors each. So disc 2 is two tracks of 9200, the
      // layout that later tests rebuild to find that disc again.
      std::vector<int> lengths(size_t(n), 9000 + 100 * n);
      FakeCD cd(Contiguous(lengths));
      CCDInfo info(&cd);
      info.Reload("", FALSE, -1, -1, -1);
      info.AddCurrentToBatch();
      // ids_[i] is the id stored at place i + 1 of the list.
      ids_.push_back(int32_t(info.GetCDPlayerId()));
    }
  }
  std::string Key(int place) {
    char v[32];
    IniReadString(keldisc::kBatchSection, std::to_string(place).c_str(), "<none>", v, sizeof v, "CDDBBATCH.INI");
    return v;
  }
  bool InCDPlayer(int32_t id) {
    char section[16];
    std::snprintf(section, sizeof section, "%X", uint32_t(id));
    // The section name is the id in upper-case hex. The 9999 default shows up only when the
    // section has no numtracks key.
    return IniReadInt(section, "numtracks", 9999, "CDPLAYER.INI") != 9999;
  }
  std::vector<int32_t> ids_;
};

TEST_F(Batch, QueueingWritesTheListAndEachDiscOnce) {
  FakeCD cd(Contiguous({18000, 15000, 12000}));
  CCDInfo info(&cd);
  info.Reload("", FALSE, -1, -1, -1);
  info.AddCurrentToBatch();
  // Adding the same disc twice must not add a second place, so NumCDs stays 1.
  info.AddCurrentToBatch();
  const std::string id = std::to_string(int32_t(info.GetCDPlayerId()));
  char command[1040];
  info.BuildQueryCommand(info.GetFreedbId(), command);
  EXPECT_EQ(Read("CDDBBATCH.INI"), Crlf("\n[CDDB Batch CDs]\nNumCDs=1\n1=" + id + "\n\n[" + id + "]\nCmd=" +
                                        command + "\nTotalNum=3\nAudioNum=3\n"));
}

TEST_F(Batch, RunWhereEveryQuerySucceedsDeletesTheList) {
  Queue(3);
  FakeHost host;
  // Answers are used in queue order. Disc 2 gets title "B", and its second track is named "B 2",
  // as checked at the end.
  host.answers = {{FakeHost::Answer::Read, "A"}, {FakeHost::Answer::Read, "B"}, {FakeHost::Answer::Read, "C"}};
  CCDInfo runner(nullptr);
  EXPECT_TRUE(runner.RunBatchQuery());
  EXPECT_EQ(host.commands.size(), 3u);
  EXPECT_EQ(host.log, (std::vector<std::string>{"CD 1:", "CD 2:", "CD 3:"}));
  EXPECT_EQ(Read("CDDBBATCH.INI"), "<missing>");
  for (int32_t id : ids_) EXPECT_TRUE(InCDPlayer(id)) << id;
  // The host is opened and closed once for the whole run, not once per disc.
  EXPECT_EQ(host.opened, 1);
  EXPECT_EQ(host.closed, 1);
  EXPECT_FALSE(runner.m_bUnattended);

  // The names are where the next insertion of disc 2 finds them.
  std::vector<int> lengths(2, 9200);
  FakeCD cd(Contiguous(lengths));
  CCDInfo again(&cd);
  again.Reload("Track", FALSE, 0, -1, -1);
  EXPECT_STREQ(again.m_szTitle, "B");
  EXPECT_STREQ(again.GetTrackName(1), "B 2");
}

TEST_F(Batch, FailedSkippedAndUnprocessedQueriesStay) {
  using A = FakeHost::Answer;
  // done[i] is whether place i + 1 ended with a CDPLAYER.INI entry. asked counts the host's go-on
  // questions.
  struct Row {
    const char* name;
    std::vector<A> answers;
    bool abort;
    std::vector<bool> done;  // per place: its query succeeded
    int asked;
  } rows[] = {
      {"second of three fails, go on", {{A::Read, "a"}, {A::Fail, ""}, {A::Read, "c"}}, false, {true, false, true}, 1},
      {"second fails, abort", {{A::Read, "a"}, {A::Fail, ""}, {A::Read, "c"}}, true, {true, false, false}, 1},
      {"last fails: no question", {{A::Read, "a"}, {A::Read, "b"}, {A::Fail, ""}}, false, {true, true, false}, 0},
      {"several matches ignored", {{A::NoMatch, ""}, {A::Read, "b"}, {A::Read, "c"}}, false, {false, true, true}, 0},
      // The user's cancel ends the run without a question; the rest waits.
      {"second cancelled", {{A::Read, "a"}, {A::Cancel, ""}, {A::Read, "c"}}, false, {true, false, false}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with no files and an empty ids_, so Queue fills places 1 to 3 again.
    std::remove(DataFile("CDDBBATCH.INI").c_str());
    std::remove(DataFile("CDPLAYER.INI").c_str());
    ids_.clear();
    Queue(3);
    FakeHost host;
    host.answers = row.answers;
    host.abortAnswer = row.abort;
    CCDInfo runner(nullptr);
    EXPECT_TRUE(runner.RunBatchQuery());
    EXPECT_EQ(host.asked, row.asked);
    ASSERT_NE(Read("CDDBBATCH.INI"), "<missing>");
    const auto list = keldisc::ReadBatchList();
    // The list still holds all three places. Finished places only lose their key and track count.
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(InCDPlayer(ids_[size_t(i)]), row.done[size_t(i)]);
      EXPECT_EQ(Key(i + 1), row.done[size_t(i)] ? "" : std::to_string(ids_[size_t(i)]));
      // A waiting place keeps its track count. For example, place 2 (disc 2) keeps 2, while a
      // finished place shows 0.
      EXPECT_EQ(list[size_t(i)].totalTracks, row.done[size_t(i)] ? 0 : i + 1);
    }
    // A second run asks only for the discs still waiting, and then the file goes.
    FakeHost second;
    // No row leaves more than two discs waiting, so two answers are enough.
    second.answers = {{A::Read, "x"}, {A::Read, "y"}};
    EXPECT_TRUE(runner.RunBatchQuery());
    EXPECT_EQ(Read("CDDBBATCH.INI"), "<missing>");
    for (int32_t id : ids_) EXPECT_TRUE(InCDPlayer(id));
  }
}

TEST_F(Batch, EmptyOrMissingListRunsNothing) {
  FakeHost host;
  CCDInfo runner(nullptr);
  // Neither a missing file nor NumCDs=0 runs anything, and the host is never opened.
  EXPECT_FALSE(runner.RunBatchQuery());
  Write("CDDBBATCH.INI", Crlf("[CDDB Batch CDs]\nNumCDs=0\n"));
  EXPECT_FALSE(runner.RunBatchQuery());
  EXPECT_EQ(host.opened, 0);
}

TEST_F(Batch, QueueingAgainAfterSuccessAddsANewPlace) {
  Queue(2);
  FakeHost host;
  // Disc 1 fails and disc 2 succeeds. Queueing disc 2 again puts it at the new place 3, because
  // place 2 only had its key emptied and still counts.
  host.answers = {{FakeHost::Answer::Fail, ""}, {FakeHost::Answer::Read, "b"}};
  CCDInfo runner(nullptr);
  runner.RunBatchQuery();
  std::vector<int> lengths(2, 9200);
  FakeCD cd(Contiguous(lengths));
  CCDInfo info(&cd);
  info.Reload("", FALSE, -1, -1, -1);
  info.AddCurrentToBatch();
  EXPECT_EQ(Key(3), std::to_string(ids_[1]));
  EXPECT_EQ(keldisc::BatchPlaceCount(), 3);
}

TEST_F(Batch, DeleteEntries) {
  Queue(3);
  ASSERT_TRUE(keldisc::DeleteBatchEntry(1));
  auto list = keldisc::ReadBatchList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].cdPlayerId, uint32_t(ids_[0]));
  EXPECT_EQ(list[1].cdPlayerId, uint32_t(ids_[2]));
  char text[64];
  // Entry text is the id in eight hex digits, ten spaces, and the two-digit track count. Disc 3
  // gives "03".
  std::snprintf(text, sizeof text, "%08X          03", uint32_t(ids_[2]));
  EXPECT_EQ(list[1].text, text);
  // Indices are zero-based. After one deletion only indices 0 and 1 exist, so 2 fails.
  EXPECT_FALSE(keldisc::DeleteBatchEntry(2));
  ASSERT_TRUE(keldisc::DeleteBatchEntry(0));
  ASSERT_TRUE(keldisc::DeleteBatchEntry(0));
  // Deleting the last entry removes the file.
  EXPECT_EQ(Read("CDDBBATCH.INI"), "<missing>");
}

TEST_F(Batch, DamagedListLosesNoDisc) {
  // NumCDs missing, a duplicate key, an overlong junk line, no final line end.
  const std::string junk(6000, 'j');
  Write("CDDBBATCH.INI", Crlf("[CDDB Batch CDs]\n1=111\n1=999\n2=222\n\n" + junk +
                              "\n[111]\nCmd=cddb+query+1\nTotalNum=1\nAudioNum=1\n"
                              "[222]\nCmd=cddb+query+2\nTotalNum=2\nAudioNum=2"));
  // NumCDs is missing, so the count comes from the place keys. The doubled "1" counts once.
  EXPECT_EQ(keldisc::BatchPlaceCount(), 2);
  Queue(1);
  // The first of the doubled keys wins, so place 1 stays 111.
  EXPECT_EQ(Key(1), "111");
  EXPECT_EQ(Key(2), "222");
  EXPECT_EQ(Key(3), std::to_string(ids_[0]));
  const std::string file = Read("CDDBBATCH.INI");
  // The queue write keeps the other keys' lines and the overlong junk line untouched.
  EXPECT_NE(file.find(Crlf("1=999\n")), std::string::npos);
  EXPECT_NE(file.find(Crlf("\n" + junk + "\n")), std::string::npos);

  FakeHost host;
  // Disc 111 fails, 222 succeeds, and the newly queued disc fails.
  host.answers = {{FakeHost::Answer::Fail, ""}, {FakeHost::Answer::Read, "b"}, {FakeHost::Answer::Fail, ""}};
  CCDInfo runner(nullptr);
  runner.RunBatchQuery();
  // Only the first two commands, which come from the stored Cmd keys, are checked. The third is
  // compared with itself.
  EXPECT_EQ(host.commands, (std::vector<std::string>{"cddb+query+1", "cddb+query+2",
                                                     host.commands.size() > 2 ? host.commands[2] : ""}));
  EXPECT_EQ(Key(1), "111");
  // Only the place whose query succeeded is emptied.
  EXPECT_EQ(Key(2), "");
  EXPECT_EQ(Key(3), std::to_string(ids_[0]));
}

}  // namespace
}  // namespace dit
