// Reload: which source names the disc in which order, saving edits first,
// and the setters' modified flag.
#include "discinfo/batch.h"
#include "discinfo/inimanager.h"
#include "tests/discinfo/fake_host.h"
#include "tests/discinfo/fixture.h"

namespace dit {
namespace {

// Each test sees a disc of three tracks whose first two carry CD-Text names and artist and whose
// third is flagged, plus a disc-level CD-Text artist, title and category, so CD-Text is a usable
// source unless a test clears it.
class Reload : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    cd_.SetTracks({{0, 18000, false, "Text 1", "TA"}, {18000, 15000, false, "Text 2", "TA"},
                   {33000, 12000, true, "Data", ""}});
    cd_.SetDiscText("Text Artist", "Text Title", "cdtextcat");
  }
  // Stores an entry for the disc with the track name "Db 1".
  void StoreEntry() {
    CCDInfo w(&cd_);
    // With every source at -1 the disc gets default names, so the entry written holds just the one
    // edited name, stored under the disc's CD player id, which a later Reload with a database
    // position looks up.
    w.Reload("Track", FALSE, -1, -1, -1);
    w.SetTrackName(0, "Db 1");
    w.WriteCDPlayerIni(w.GetCDPlayerId());
  }
  FakeCD cd_;
};

TEST_F(Reload, SourceOrder) {
  using A = FakeHost::Answer;
  // cdPlayer, freedb and cdText are positions in the asking order, -1 leaving a source out; the
  // lowest position that yields names wins, and a failing source passes on to the next. queries
  // counts freedb requests. Example: in "freedb fails" freedb at 0 answers Fail, so CD-Text at 1
  // names track 0 "Text 1".
  struct Row {
    const char* name;
    int cdPlayer, freedb, cdText, queryMode;
    bool stored;
    A answer;
    const char* firstName;
    int queries;
  } rows[] = {
      {"nothing asked: default names", -1, -1, -1, 2, true, {A::Read, "F"}, "Track01", 0},
      {"CD-Text first", 1, 2, 0, 2, true, {A::Read, "F"}, "Text 1", 0},
      {"database first", 0, 2, 1, 2, true, {A::Read, "F"}, "Db 1", 0},
      {"no entry: next pass", 0, 1, 2, 2, false, {A::Read, "F"}, "F 1", 1},
      {"freedb fails: CD-Text later", 3, 0, 1, 2, false, {A::Fail, ""}, "Text 1", 1},
      {"freedb cancelled: CD-Text later", 3, 0, 1, 2, false, {A::Cancel, ""}, "Text 1", 1},
      {"freedb knows no entry: CD-Text later", 3, 0, 1, 2, false, {A::NoMatch, ""}, "Text 1", 1},
      {"on request: freedb not asked", -1, 0, -1, 1, false, {A::Read, "F"}, "Track01", 0},
      {"same position: CD-Text, then the database refuses", 0, -1, 0, 2, true, {A::Read, "F"}, "Text 1", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts without a stored database, so only rows with stored set can find "Db 1".
    std::remove(DataFile("CDPLAYER.INI").c_str());
    if (row.stored) StoreEntry();
    FakeHost host;
    host.answers = {row.answer};
    CCDInfo info(&cd_);
    info.Reload("Track", FALSE, row.cdPlayer, row.freedb, row.cdText, row.queryMode);
    // The data track is named too, whichever source named the disc.
    ASSERT_EQ(info.GetNamedTrackCount(), 3);
    EXPECT_STREQ(info.GetTrackName(0), row.firstName);
    // Each freedb request opens and closes the access window exactly once; without a request no
    // window appears.
    EXPECT_EQ(int(host.commands.size()), row.queries);
    EXPECT_EQ(host.opened, row.queries);
    EXPECT_EQ(host.closed, row.queries);
    if (row.queries) {
      // Every outcome but a success stays until the user closes the window.
      EXPECT_EQ(host.closeWaited, row.answer.kind != A::Read);
      EXPECT_TRUE(host.closeKeptShown);  // the window's minimum time, also after a success
    }
  }
}

TEST_F(Reload, CdTextNeedsADiscArtistOrTitle) {
  // Empty disc artist and title make the CD-Text unusable: default names stay and nothing counts
  // as modified.
  cd_.SetDiscText("", "");
  CCDInfo info(&cd_);
  info.Reload("Track", FALSE, -1, -1, 0);
  EXPECT_STREQ(info.GetTrackName(0), "Track01");
  EXPECT_FALSE(info.m_bModified);
  // A title alone is enough; names and category taken from CD-Text count as an unsaved change.
  cd_.SetDiscText("", "Only a title", "cdtextcat");
  info.Reload("Track", FALSE, -1, -1, 0);
  EXPECT_STREQ(info.GetTrackName(2), "Data");
  EXPECT_STREQ(info.m_szCategory, "cdtextcat");
  EXPECT_TRUE(info.m_bModified);
}

TEST_F(Reload, BatchModeQueuesAndStillAsksTheDatabase) {
  StoreEntry();
  CCDInfo info(&cd_);
  // Query mode 3 queues the freedb request as one batch place rather than sending it, yet the
  // database at position 1 still names the disc.
  info.Reload("Track", FALSE, 1, 0, -1, 3);
  EXPECT_STREQ(info.GetTrackName(0), "Db 1");
  EXPECT_EQ(keldisc::BatchPlaceCount(), 1);
}

TEST_F(Reload, SaveFirstWritesPendingEditsOnlyWithADatabasePosition) {
  CCDInfo info(&cd_);
  info.Reload("Track", FALSE, 0, -1, -1);
  info.SetTrackName(0, "Edited");
  // Saving first needs a database position: with every source at -1 the pending edit is not
  // written and the file stays missing.
  info.Reload("Track", TRUE, -1, -1, -1);
  EXPECT_EQ(Read("CDPLAYER.INI"), "<missing>");
  info.SetTrackName(0, "Edited");
  // With position 0 the edit is written before loading and read back from the database, so it
  // survives and the object is no longer modified.
  info.Reload("Track", TRUE, 0, -1, -1);
  EXPECT_STREQ(info.GetTrackName(0), "Edited");
  EXPECT_FALSE(info.m_bModified);
}

TEST_F(Reload, SettersMarkOnlyRealChanges) {
  CCDInfo info(&cd_);
  info.Reload("Track", FALSE, -1, -1, -1);
  // Setting the same text, or an index past the three tracks, leaves the flag alone; a change of
  // case alone counts as a change.
  info.SetTrackName(0, "Track01");
  EXPECT_FALSE(info.m_bModified);
  info.SetTrackName(9, "x");
  EXPECT_FALSE(info.m_bModified);
  info.SetTrackName(0, "track01");
  EXPECT_TRUE(info.m_bModified);
  // Clear drops every name and resets the flag.
  info.Clear();
  EXPECT_FALSE(info.m_bModified);
  EXPECT_EQ(info.GetNamedTrackCount(), 0);
}

TEST_F(Reload, DefaultNamesUseTwoDigitsAtLeast) {
  // Default names pad the number to two digits, not to the track count: index 6 gives "Track07",
  // index 99 gives "Track100"; indexes outside 0..99 give null.
  std::vector<int> lengths(100, 3000);
  FakeCD big(Contiguous(lengths));
  CCDInfo info(&big);
  info.Reload("Track", FALSE, -1, -1, -1);
  EXPECT_STREQ(info.GetTrackName(6), "Track07");
  EXPECT_STREQ(info.GetTrackName(99), "Track100");
  EXPECT_EQ(info.GetTrackName(100), nullptr);
  EXPECT_EQ(info.GetTrackName(-1), nullptr);
}

}  // namespace
}  // namespace dit
