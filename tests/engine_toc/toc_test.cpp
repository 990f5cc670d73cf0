// The table-of-contents readers: the track list of sample discs through the
// standard and the full reader in both forms, the fall-backs between them,
// number-format detection, and drives that fail or answer short.
#include <atomic>
#include <thread>

#include "tests/engine_toc/toc_fixture.h"

namespace toct {
namespace {

using keldev::DiscImage;
using keldev::ImageTrack;

struct Want {
  int number, start, length, channels, preEmphasis, dataTrack, copyProtected;
};

// What the cue sheet says the list holds. Each track runs to the start of the
// next one (its pregap included), except an audio track followed by a data
// track of the same session, which ends where the data track's pregap begins
// (the standard reader knows this only of the last two tracks). The full
// reader ends the last track of every session at that session's lead-out; the
// standard reader sees only one lead-out, and takes the gap off the audio
// track before a final data track.
std::vector<Want> Expected(const DiscImage& disc, bool fullReader) {
  std::vector<Want> want;
  const auto& tracks = disc.tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const ImageTrack& t = tracks[i];
    const ImageTrack* next = i + 1 < tracks.size() ? &tracks[i + 1] : nullptr;
    const int32_t sessionLeadout = disc.sessions[size_t(t.session - 1)].leadout;
    const bool dataAfterAudio = next && i + 2 == tracks.size() && !next->audio && t.audio;
    int32_t end;
    if (next && next->session == t.session)
      end = t.audio && !next->audio && (fullReader || i + 2 == tracks.size()) ? next->pregapStart : next->start;
    else if (!next)
      end = disc.Leadout();
    else
      end = fullReader || dataAfterAudio ? sessionLeadout : next->start;
    want.push_back({t.number, t.start, end - t.start, fullReader ? 2 : ((t.control & 8) ? 4 : 2),
                    t.control & 1, t.control & 4, (t.control & 2) ? 0 : 1});
  }
  return want;
}

void ExpectList(CBaseCD& cd, const std::vector<Want>& want) {
  auto list = TrackList(cd);
  ASSERT_EQ(list.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(want[i].number));
    const TTrackList& t = list[i];
    EXPECT_EQ(t.TrackNumber, want[i].number);
    EXPECT_EQ(t.Start, want[i].start);
    EXPECT_EQ(t.Length, want[i].length);
    EXPECT_EQ(t.Channels, want[i].channels);
    EXPECT_EQ(t.PreEmphasis, want[i].preEmphasis);
    EXPECT_EQ(t.DataTrack, want[i].dataTrack);
    EXPECT_EQ(t.CopyProtected, want[i].copyProtected);
  }
}

class SampleDiscs : public TocTest {
 protected:
  static void SetUpTestSuite() {
    TocTest::SetUpTestSuite();
    keldev::SampleDiscOptions o;
    o.tracks = 5;
    o.seconds = {41.8, 15, 12, 18, 10};  // track 2 at 0:45:60: BCD numbers there look invalid in binary
    o.pregapTracks = {2, 4};
    o.preemphasisTracks = {3};
    o.copyPermittedTracks = {1, 5};
    audio_ = Sample("audio", o);

    keldev::SampleDiscOptions d;
    d.tracks = 3;
    d.seconds = {12, 10, 8};
    d.dataTrack = true;
    d.sessions = 2;
    d.copyPermittedTracks = {2};
    data_ = Sample("data", d);

    keldev::SampleDiscOptions s;
    s.tracks = 4;
    s.seconds = {10, 10, 10, 10};
    s.sessions = 2;
    s.cdtext = false;
    twoSessions_ = Sample("twosessions", s);

    keldev::SampleDiscOptions m;
    m.tracks = 3;
    m.seconds = {12, 10, 8};
    m.dataTrack = true;  // in the same session as the audio
    single_ = Sample("single", m);
  }
  static void TearDownTestSuite() {
    audio_.reset();
    data_.reset();
    twoSessions_.reset();
    single_.reset();
    TocTest::TearDownTestSuite();
  }
  static std::shared_ptr<DiscImage> audio_, data_, twoSessions_, single_;
};
std::shared_ptr<DiscImage> SampleDiscs::audio_, SampleDiscs::data_, SampleDiscs::twoSessions_,
    SampleDiscs::single_;

TEST_F(SampleDiscs, SecondSessionStartsOneGapAfterTheFirstLeadout) {
  // The standard reader's gap rule relies on this layout of the images.
  ASSERT_EQ(data_->sessions.size(), 2u);
  EXPECT_EQ(data_->tracks.back().start - data_->sessions[0].leadout, 11400);
  EXPECT_FALSE(data_->tracks.back().audio);
}

TEST_F(SampleDiscs, ADataTrackInTheAudioSessionBeginsWithATwoSecondPregap) {
  // The readers' transition rule relies on this layout of the images: the
  // last audio track's sectors end where the data track's pregap begins.
  ASSERT_EQ(single_->sessions.size(), 1u);
  const ImageTrack& audio = single_->tracks[2];
  const ImageTrack& data = single_->tracks[3];
  EXPECT_FALSE(data.audio);
  EXPECT_EQ(data.start - data.pregapStart, 150);
  EXPECT_EQ(audio.start + audio.length, data.pregapStart);
}

TEST_F(SampleDiscs, EveryReaderGivesTheCueSheetLayout) {
  struct Row {
    const char* drive;
    int readStandardToc;
    const char* disc;
    std::string commands;  // READ TOC kinds in order (header and whole count twice)
    bool fullReader;
  } rows[] = {
      {"mmc", 0, "audio", "MMTT", true},         // full, MMC form; CD-Text after it
      {"mmc", 0, "data", "MMTT", true},          // each session's last track ends at its lead-out
      {"mmc", 0, "twosessions", "MMTT", true},
      {"toshiba", 0, "audio", "MOOT", true},     // MMC form refused: older form
      {"sony", 0, "data", "MMT", true},
      {"nec", 0, "audio", "MOST", false},        // no full table at all: standard
      {"nec", 0, "data", "MOST", false},         // the gap before the data session comes off
      {"nec", 0, "twosessions", "MOST", false},  // two audio sessions: the gap stays in
      {"mmc", 1, "audio", "STT", false},         // the record asks for the standard reader
      {"mmc", 1, "data", "STT", false},
      {"mmc", 0, "single", "MMTT", true},   // the data track's pregap is not the audio's
      {"nec", 0, "single", "MOST", false},
      {"mmc", 1, "single", "STT", false},
  };
  const std::map<std::string, std::shared_ptr<DiscImage>> discs = {
      {"audio", audio_}, {"data", data_}, {"twosessions", twoSessions_}, {"single", single_}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.drive) + " / " + row.disc + " / ReadStandardTOC " +
                 std::to_string(row.readStandardToc));
    const DiscImage& disc = *discs.at(row.disc);
    auto drive = Open(row.drive, discs.at(row.disc),
                      [&](TDriveInfo& i) { i.ReadStandardTOC = row.readStandardToc; });
    drive->cd->ReRead();
    EXPECT_EQ(drive->cd->Lasterror(), 0);
    EXPECT_EQ(TocKinds(Recorded(row.drive)), row.commands);
    ExpectList(*drive->cd, Expected(disc, row.fullReader));
    EXPECT_EQ(drive->cd->ReadMaxTracks(), disc.tracks.back().number);
  }
}

TEST_F(SampleDiscs, CdTextOfTheSampleDiscBecomesUtf8Names) {
  for (int readStandardToc : {0, 1}) {
    SCOPED_TRACE(readStandardToc);
    auto drive = Open("mmc", audio_, [&](TDriveInfo& i) { i.ReadStandardTOC = readStandardToc; });
    drive->cd->ReRead();
    EXPECT_EQ(std::string(drive->cd->GetCDName()), keldev::SampleDiscTitle());
    EXPECT_EQ(std::string(drive->cd->GetCDArtist()), keldev::SampleDiscPerformer());
    for (int n = 1; n <= 5; ++n) {
      EXPECT_EQ(std::string(drive->cd->GetTrackInfo(n).Title), keldev::SampleTrackTitle(n)) << n;
      EXPECT_EQ(std::string(drive->cd->GetTrackInfo(n).Artist), keldev::SampleDiscPerformer()) << n;
    }
  }
}

TEST_F(SampleDiscs, CdTextModeOffReadsNoCdText) {
  auto drive = Open("mmc", audio_, [](TDriveInfo& i) { i.CDTextMode = 0; });
  drive->cd->ReRead();
  EXPECT_EQ(TocKinds(Recorded("mmc")), "MM");
  EXPECT_STREQ(drive->cd->GetCDName(), "");
  EXPECT_STREQ(drive->cd->GetTrackInfo(1).Title, "");
}

TEST_F(SampleDiscs, ReReadReplacesTheListAndMarksTheSpeedTableStale) {
  struct Probe : CSCSICD {
    using CSCSICD::CSCSICD;
    std::atomic<int>& SpeedTableValid() { return m_bSpeedTableValid; }
  };
  auto drive = Open("mmc", audio_);
  Probe probe(drive->info);
  probe.ReRead();
  ASSERT_EQ(probe.ReadMaxTracks(), 5);
  probe.SpeedTableValid() = 1;
  StandIn("mmc")->InsertDisc(data_);
  probe.Get_DriveStatus();  // takes the drive's report of the change
  probe.ReRead();
  EXPECT_EQ(probe.SpeedTableValid(), 0);
  ExpectList(probe, Expected(*data_, true));
  EXPECT_STREQ(probe.GetTrackInfo(5).Title, "");
}

TEST_F(SampleDiscs, CommandBytesCarryTheLun) {
  auto drive = Open("atapi", audio_);  // LUN 2: byte 1 carries 40h
  drive->cd->ReRead();
  auto recorded = Recorded("atapi");
  ASSERT_EQ(TocKinds(recorded), "MMTT");
  const size_t fullSize = 4 + 11 * (3 + 5);
  const std::vector<uint8_t> want[] = {
      {0x43, 0x42, 0x02, 0, 0, 0, 0, 0x00, 0x04, 0},
      {0x43, 0x42, 0x02, 0, 0, 0, 0, uint8_t(fullSize >> 8), uint8_t(fullSize), 0},
      {0x43, 0x40, 0x05, 0, 0, 0, 0, 0x00, 0x04, 0},
  };
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(CdbOf(recorded[i]), want[i]) << i;
  EXPECT_EQ(recorded[1].dataLength, fullSize);

  auto standard = Open("atapi", audio_, [](TDriveInfo& i) { i.ReadStandardTOC = 1; });
  standard->cd->ReRead();
  recorded = Recorded("atapi");
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(CdbOf(recorded[0]), (std::vector<uint8_t>{0x43, 0x40, 0, 0, 0, 0, 0, 0x03, 0x24, 0}));
  EXPECT_EQ(recorded[0].dataLength, 804u);

  auto older = Open("toshiba", audio_);
  older->cd->ReRead();
  recorded = Recorded("toshiba");
  ASSERT_GE(recorded.size(), 2u);
  EXPECT_EQ(CdbOf(recorded[1]), (std::vector<uint8_t>{0x43, 0x02, 0, 0, 0, 0, 0, 0x00, 0x04, 0x80}));
}

TEST_F(SampleDiscs, OneTrackDiscFallsBackToTheStandardReader) {
  // A one-track disc's full table holds four descriptors (48 bytes), too few
  // for the full reader.
  keldev::SampleDiscOptions o;
  o.tracks = 1;
  o.seconds = {5};
  o.pregapTracks = {};
  o.cdtext = false;
  auto single = Sample("single", o);
  auto drive = Open("mmc", single);
  drive->cd->ReRead();
  EXPECT_EQ(TocKinds(Recorded("mmc")), "MMOSTT");
  ExpectList(*drive->cd, Expected(*single, false));
}

TEST_F(SampleDiscs, BcdTablesAreDetectedAndKeptInTheRecord) {
  struct Row {
    bool bcdDrive;
    int formatBefore, formatAfter;
  } rows[] = {{false, 0, 0}, {true, 0, 2}, {true, 2, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.bcdDrive) + " " + std::to_string(row.formatBefore));
    auto drive = Open("mmc", audio_, [&](TDriveInfo& i) { i.ExtendedTOCFormat = row.formatBefore; });
    keldev::DriveFaults faults;
    faults.bcdToc = row.bcdDrive;
    StandIn("mmc")->SetFaults(faults);
    drive->cd->ReRead();
    EXPECT_EQ(drive->info.ExtendedTOCFormat, row.formatAfter);
    EXPECT_EQ(TocKinds(Recorded("mmc")).substr(0, 2), "MM");
    ExpectList(*drive->cd, Expected(*audio_, true));
  }
}

// A full table of contents answer from descriptors (session, ADR/control, POINT, PMIN, PSEC, PFRAME).
struct Descriptor {
  uint8_t control, point, pmin, psec, pframe;
};
std::vector<uint8_t> FullToc(const std::vector<Descriptor>& descriptors, int dataLength = -1) {
  std::vector<uint8_t> d = {0, 0, 1, 1};
  for (const auto& x : descriptors) {
    const uint8_t e[11] = {1, uint8_t(0x10 | x.control), 0, x.point, 0, 0, 0, 0, x.pmin, x.psec, x.pframe};
    d.insert(d.end(), e, e + 11);
  }
  const size_t length = dataLength >= 0 ? size_t(dataLength) : d.size() - 2;
  d[0] = uint8_t(length >> 8);
  d[1] = uint8_t(length);
  return d;
}
// Answers the full table (MMC form) with `header` to the 4-byte request and
// `whole` to the rest.
HookedDrive::Before AnswerFullToc(std::vector<uint8_t> header, std::vector<uint8_t> whole) {
  return [header, whole](ScsiCommand& cmd) {
    if (TocKind(cmd.cdb) != 'M') return false;
    Answer(cmd, cmd.dataLength == 4 ? header : whole);
    return true;
  };
}

TEST_F(SampleDiscs, NumberFormatDetectionOnHandMadeTables) {
  // POINT 12h with PSEC 59h is BCD (track 12 at 3:59); POINT 12h = 18 with
  // PSEC 59 in binary numbers is not.
  struct Row {
    const char* what;
    std::vector<Descriptor> table;
    int format;
    std::vector<std::array<int, 3>> layout;
  } rows[] = {
      {"bcd",
       {{0, 0xA0, 0x11, 0, 0}, {0, 0xA1, 0x12, 0, 0}, {0, 0xA2, 0x05, 0x00, 0x00}, {0, 0x11, 0x00, 0x02, 0x00},
        {0, 0x12, 0x03, 0x59, 0x00}},
       2,
       {{11, 0, 3 * 4500 + 59 * 75 - 150}, {12, 3 * 4500 + 59 * 75 - 150, 5 * 4500 - (3 * 4500 + 59 * 75)}}},
      {"binary",
       {{0, 0xA0, 17, 0, 0}, {0, 0xA1, 18, 0, 0}, {0, 0xA2, 5, 0, 0}, {0, 17, 0, 2, 0}, {0, 18, 3, 59, 0}},
       0,
       {{17, 0, 3 * 4500 + 59 * 75 - 150}, {18, 3 * 4500 + 59 * 75 - 150, 5 * 4500 - (3 * 4500 + 59 * 75)}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = Open("mmc", audio_, [](TDriveInfo& i) { i.CDTextMode = 0; });
    const auto answer = FullToc(row.table);
    Hooks("mmc").SetHooks(AnswerFullToc({answer.begin(), answer.begin() + 4}, answer));
    drive->cd->ReRead();
    EXPECT_EQ(drive->info.ExtendedTOCFormat, row.format);
    EXPECT_EQ(Layout(*drive->cd), row.layout);
  }
}

// A full table that repeats points or lists them out of order: each track
// is listed once, in ascending order, never more than 99. A number-format
// decision of an answer that gives no usable list is not kept.
TEST_F(SampleDiscs, RepeatedAndOutOfOrderPointsAreDropped) {
  const Descriptor a0{0, 0xA0, 1, 0, 0}, a1{0, 0xA1, 3, 0, 0}, a2{0, 0xA2, 0, 50, 0};
  const Descriptor t1{0, 1, 0, 2, 0}, t2{0, 2, 0, 20, 0}, t3{0, 3, 0, 30, 0};
  std::vector<Descriptor> many = {{0, 0xA0, 1, 0, 0}, {0, 0xA1, 60, 0, 0}, {0, 0xA2, 31, 0, 0}};
  for (int copy = 0; copy < 3; ++copy)
    for (int n = 1; n <= 60; ++n) many.push_back({0, uint8_t(n), uint8_t(n / 2), uint8_t(n % 2 * 30), 0});
  std::vector<std::array<int, 3>> manyLayout;
  for (int n = 1; n <= 60; ++n) {
    const int start = std::max(0, (n / 2) * 4500 + (n % 2 * 30) * 75 - 150);
    const int next = n < 60 ? ((n + 1) / 2) * 4500 + ((n + 1) % 2 * 30) * 75 - 150 : 31 * 4500 - 150;
    manyLayout.push_back({n, start, next - start});
  }
  const std::vector<std::array<int, 3>> disc = {{1, 0, 1000}, {2, 1000, 1500}, {3, 2500, 1500}};
  struct Row {
    const char* what;
    std::vector<Descriptor> table;
    int format;
    std::vector<std::array<int, 3>> layout;
  } rows[] = {
      {"the table twice", {a0, a1, a2, t1, t2, t3, a0, a1, a2, t1, t2, t3}, 0, {{1, 0, 1350}, {2, 1350, 750}, {3, 2100, 1500}}},
      {"a point after a higher one", {a0, a1, a2, t1, t3, t2}, 0, {{1, 0, 2100}, {3, 2100, 1500}}},
      {"three copies of 60 tracks", many, 0, manyLayout},
      // Track 2's seconds (4Ah) make the table look like BCD; read so, track 2
      // lies after the lead-out. The older form then gives the disc's own table.
      {"a BCD reading without a usable list", {a0, {0, 0xA1, 2, 0, 0}, {0, 0xA2, 0, 40, 0}, t1, {0, 2, 0, 0x4A, 0}}, 0,
       disc},
      {"no track point at all", {a0, a1, a2}, 0, disc},
  };
  auto layoutDisc = LayoutDisc(1, 3);
  auto discWithGaps = std::make_shared<DiscImage>(*layoutDisc);
  discWithGaps->tracks[1].length = discWithGaps->tracks[2].length = 1500;
  discWithGaps->tracks[2].start = discWithGaps->tracks[2].pregapStart = 2500;
  discWithGaps->sessions[0].leadout = 4000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = Open("mmc", discWithGaps, [](TDriveInfo& i) { i.CDTextMode = 0; });
    const auto answer = FullToc(row.table);
    Hooks("mmc").SetHooks(AnswerFullToc({answer.begin(), answer.begin() + 4}, answer));
    drive->cd->ReRead();
    EXPECT_EQ(drive->cd->Lasterror(), 0);
    EXPECT_EQ(drive->info.ExtendedTOCFormat, row.format);
    EXPECT_EQ(Layout(*drive->cd), row.layout);
    EXPECT_LE(drive->cd->ReadMaxTracks(), 99);
  }
}

TEST_F(SampleDiscs, ShortAndLyingAnswers) {
  // Tracks 1 and 2 of a full table: A0, A1, A2 and two track points.
  const std::vector<Descriptor> two = {
      {0, 0xA0, 1, 0, 0}, {0, 0xA1, 2, 0, 0}, {0, 0xA2, 0, 40, 0}, {0, 1, 0, 2, 0}, {0, 2, 0, 20, 0}};
  std::vector<Descriptor> twoAndMore = two;  // descriptors the drive's length does not cover
  twoAndMore.push_back({0, 3, 0, 30, 0});
  twoAndMore.push_back({0, 4, 0, 35, 0});
  const std::vector<std::array<int, 3>> layoutTwo = {{1, 0, 1350}, {2, 1350, 1500}};

  // Standard tables: (control, number, start) descriptors after the header.
  auto standard = [](int first, int last, std::vector<std::array<int, 3>> descriptors, int dataLength) {
    std::vector<uint8_t> d = {uint8_t(dataLength >> 8), uint8_t(dataLength), uint8_t(first), uint8_t(last)};
    for (const auto& [control, number, start] : descriptors) {
      const uint8_t e[8] = {0, uint8_t(0x10 | control), uint8_t(number), 0, uint8_t(start >> 24),
                            uint8_t(start >> 16), uint8_t(start >> 8), uint8_t(start)};
      d.insert(d.end(), e, e + 8);
    }
    return d;
  };
  const std::vector<std::array<int, 3>> threeAndLeadout = {{0, 1, 0}, {0, 2, 1000}, {0, 3, 2500}, {0, 0xAA, 4000}};

  struct Row {
    const char* what;
    HookedDrive::Before hook;
    int readStandardToc;
    std::string commands;
    std::vector<std::array<int, 3>> layout;  // empty: ERR_NOT_READY
  } rows[] = {
      {"full table: the answer's own length counts, not the size asked for",
       AnswerFullToc(FullToc(twoAndMore), FullToc(twoAndMore, 2 + 5 * 11)), 0, "MM", layoutTwo},
      {"full table: a length beyond the buffer",
       AnswerFullToc(FullToc(two, 0xFFFF), FullToc(two, 0xFFFF)), 0, "MM", layoutTwo},
      {"full table: header length beyond the buffer, answer shorter",
       AnswerFullToc(FullToc(two, 0xFFFF), FullToc(two)), 0, "MM", layoutTwo},
      {"full table: a header of length 0 moves on",
       AnswerFullToc({0, 0, 1, 1}, {}), 0, "MOS", {{1, 0, 1000}, {2, 1000, 1500}, {3, 2500, 1500}}},
      {"full table: not starting with A0h moves on",
       AnswerFullToc(FullToc({two[1], two[0], two[2], two[3], two[4]}),
                     FullToc({two[1], two[0], two[2], two[3], two[4]})),
       0, "MMOS", {{1, 0, 1000}, {2, 1000, 1500}, {3, 2500, 1500}}},
      {"standard table: a track without a following descriptor in the answer is left out",
       [&](ScsiCommand& cmd) {
         if (TocKind(cmd.cdb) != 'S') return false;
         Answer(cmd, standard(1, 3, threeAndLeadout, 2 + 3 * 8));
         return true;
       },
       1, "S", {{1, 0, 1000}, {2, 1000, 1500}}},
      {"standard table: a length beyond the buffer, fewer descriptors sent",
       [&](ScsiCommand& cmd) {
         if (TocKind(cmd.cdb) != 'S') return false;
         Answer(cmd, standard(1, 99, {{0, 1, 0}, {0, 2, 1000}, {0, 0xAA, 3000}}, 0xFFFF));
         return true;
       },
       1, "S", {{1, 0, 1000}, {2, 1000, 2000}}},
      {"standard table: addresses at the ends of 32 bits give differences held in 32 bits",
       [&](ScsiCommand& cmd) {
         if (TocKind(cmd.cdb) != 'S') return false;
         Answer(cmd, standard(1, 2, {{0, 1, 0}, {0, 2, INT32_MAX - 10}, {0, 0xAA, INT32_MIN + 10}}, 2 + 3 * 8));
         return true;
       },
       1, "S", {{1, 0, INT32_MAX - 10}, {2, INT32_MAX - 10, INT32_MIN}}},
      {"standard table: a number that does not ascend ends the list",
       [&](ScsiCommand& cmd) {
         if (TocKind(cmd.cdb) != 'S') return false;
         Answer(cmd, standard(1, 4, {{0, 1, 0}, {0, 3, 1000}, {0, 2, 2500}, {0, 0xAA, 4000}}, 2 + 4 * 8));
         return true;
       },
       1, "S", {{1, 0, 1000}, {3, 1000, 1500}}},
      {"standard table: a repeated number ends the list",
       [&](ScsiCommand& cmd) {
         if (TocKind(cmd.cdb) != 'S') return false;
         Answer(cmd, standard(1, 3, {{0, 1, 0}, {0, 2, 1000}, {0, 2, 2500}, {0, 0xAA, 4000}}, 2 + 4 * 8));
         return true;
       },
       1, "S", {{1, 0, 1000}, {2, 1000, 1500}}},
      {"standard table: only the header",
       [&](ScsiCommand& cmd) {
         if (TocKind(cmd.cdb) != 'S') return false;
         Answer(cmd, standard(1, 3, {}, 2));
         return true;
       },
       1, "S", {}},
  };
  // A disc of three tracks for the rows that fall back to the drive's own answer.
  auto layoutDisc = LayoutDisc(1, 3);
  auto discWithGaps = std::make_shared<DiscImage>(*layoutDisc);
  discWithGaps->tracks[1].length = discWithGaps->tracks[2].length = 1500;
  discWithGaps->tracks[2].start = discWithGaps->tracks[2].pregapStart = 2500;
  discWithGaps->sessions[0].leadout = 4000;
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = Open("mmc", discWithGaps, [&](TDriveInfo& i) {
      i.CDTextMode = 0;
      i.ReadStandardTOC = row.readStandardToc;
    });
    Hooks("mmc").SetHooks(row.hook);
    drive->cd->ReRead();
    EXPECT_EQ(TocKinds(Recorded("mmc")), row.commands);
    EXPECT_EQ(Layout(*drive->cd), row.layout);
    EXPECT_EQ(drive->cd->Lasterror(), row.layout.empty() ? ERR_NOT_READY : 0);
  }
}

TEST_F(SampleDiscs, NoReadableDiscGivesNotReady) {
  struct Row {
    const char* what;
    std::shared_ptr<DiscImage> disc;
    std::function<void(keldev::StandInDrive&)> lose;
    int changed;  // the reader marks a change when the drive had been ready
  } rows[] = {
      {"empty from the start", nullptr, nullptr, 0},
      {"disc taken out", audio_, [](keldev::StandInDrive& d) { d.RemoveDisc(); }, 1},
      {"tray opened", audio_, [](keldev::StandInDrive& d) { d.OpenTray(); }, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = Open("mmc", row.disc);
    drive->cd->Get_DriveStatus();
    drive->cd->MediaChanged();
    if (row.lose) {
      drive->cd->ReRead();
      ASSERT_EQ(drive->cd->ReadMaxTracks(), 5);
      row.lose(*StandIn("mmc"));
      Hooks("mmc").ClearRecorded();
    }
    drive->cd->ReRead();
    EXPECT_EQ(drive->cd->Lasterror(), ERR_NOT_READY);
    EXPECT_EQ(TocKinds(Recorded("mmc")), "MOS");
    EXPECT_TRUE(TrackList(*drive->cd).empty());
    EXPECT_STREQ(drive->cd->GetCDName(), "");
    EXPECT_STREQ(drive->cd->GetCDArtist(), "");
    EXPECT_EQ(drive->cd->MediaChanged(), row.changed);
    drive->cd->ReRead();  // no longer marked ready: no second change
    EXPECT_EQ(drive->cd->Lasterror(), ERR_NOT_READY);
    EXPECT_EQ(drive->cd->MediaChanged(), 0);
  }
}

TEST_F(SampleDiscs, DiscChangedBetweenTwoCommands) {
  // The drive reports the change to the command after it (UNIT ATTENTION).
  struct Row {
    const char* what;
    char changeAfter;  // the first command of this kind
    std::string commands;
    std::shared_ptr<DiscImage> listFrom;
    bool fullReader;
    bool names;
  } rows[] = {
      {"between the halves of the full table", 'M', "MMOSTT", data_, false, true},
      {"between the halves of the CD-Text", 'T', "MMTT", audio_, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto drive = Open("mmc", audio_);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto standIn = StandIn("mmc");
    auto other = data_;
    const char kind = row.changeAfter;
    Hooks("mmc").SetHooks(nullptr, [=](const ScsiCommand& cmd) {
      if (TocKind(cmd.cdb) == kind && !done->exchange(true)) standIn->InsertDisc(other);
    });
    drive->cd->ReRead();
    EXPECT_EQ(drive->cd->Lasterror(), 0);
    EXPECT_EQ(TocKinds(Recorded("mmc")), row.commands);
    ExpectList(*drive->cd, Expected(*row.listFrom, row.fullReader));
    EXPECT_EQ(std::string(drive->cd->GetTrackInfo(1).Title), row.names ? keldev::SampleTrackTitle(1) : "");
    EXPECT_EQ(std::string(drive->cd->GetCDName()), row.names ? keldev::SampleDiscTitle() : "");
  }
}

TEST_F(SampleDiscs, ListIsNeverSeenHalfBuilt) {
  auto drive = Open("mmc", audio_);
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const int last = drive->cd->ReadMaxTracks();
      if (last != 0 && last != 5) odd.fetch_add(1);
    }
  });
  for (int i = 0; i < 30; ++i) drive->cd->ReRead();
  stop.store(true);
  reader.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(drive->cd->ReadMaxTracks(), 5);
}

}  // namespace
}  // namespace toct
