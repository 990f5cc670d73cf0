// The "Drive Settings" sheet of a drive window, opened from the menu of the
// running program: what every page shows, what OK, Apply and Cancel leave
// in the drive's record, the refusals, the address rules of the routes,
// the speed list, the feature list and the sector rules.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QKeyEvent>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/drivepages.h"
#include "app/drivesheet.h"
#include "engine/scsicd.h"
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "resources/drivedlgs_ids.h"
#include "resources/resource.h"
#include "tests/app_drives/drives_fixture.h"

namespace {

using pagetest::Step;

class DriveSheetTest : public DriveShell {
 protected:
  static CDriveSheet* Sheet() { return OpenModal<CDriveSheet>(); }

  // The page at index of the open sheet, brought to the front (made when
  // first shown).
  template <class T>
  static T* Page(int index) {
    CDriveSheet* sheet = Sheet();
    if (!sheet || !sheet->SetActivePage(index)) return nullptr;
    return dynamic_cast<T*>(sheet->GetPage(index));
  }

  static QAbstractButton* Button(CWnd* page, int id) {
    CWnd* w = page->GetDlgItem(id);
    return w ? qobject_cast<QAbstractButton*>(w->GetWidget()) : nullptr;
  }
  static void Click(CWnd* page, int id) {
    QAbstractButton* b = Button(page, id);
    ASSERT_NE(b, nullptr) << id;
    b->click();
  }
  // The arrows of an up-down control, as often as the user clicks them.
  static void StepSpin(CWnd* page, int id, int times) {
    auto* spin = dynamic_cast<CSpinButtonCtrl*>(page->GetDlgItem(id));
    ASSERT_NE(spin, nullptr) << id;
    for (int i = 0; i < std::abs(times); ++i) spin->Step(times > 0 ? 1 : -1);
  }
  static std::string Text(CWnd* page, int id) { return page->GetDlgItemText(id); }
  static bool Visible(CWnd* page, int id) { return page->GetDlgItem(id)->GetWidget()->isVisibleTo(page->GetWidget()); }
  static bool Enabled(CWnd* page, int id) { return page->GetDlgItem(id)->IsWindowEnabled() != FALSE; }
  static std::vector<std::string> Items(CWnd* page, int id) {
    std::vector<std::string> out;
    if (auto* list = dynamic_cast<CListBox*>(page->GetDlgItem(id)))
      for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->GetText(i));
    if (auto* combo = dynamic_cast<CComboBox*>(page->GetDlgItem(id)))
      for (int i = 0; i < combo->GetCount(); ++i) out.push_back(combo->GetLBText(i));
    return out;
  }

  static Step WhenOpen(std::function<void()> act) { return {[] { return Sheet() != nullptr; }, std::move(act)}; }
  static Step Press(int id) {
    return {[] { return Sheet() != nullptr && !pagetest::BoxOpen(); }, [id] { pagetest::Press(*Sheet(), id); }};
  }

  // Opens the sheet of drive from the menu, runs act inside it, then
  // presses the button that ends it.
  void OpenSheet(int drive, std::function<void()> act, int endWith) {
    Activate(drive);
    EXPECT_TRUE(RunCommand(ID_CONFIGURE_DRIVE, {WhenOpen(std::move(act)), Press(endWith)}));
    EXPECT_FALSE(app_->IsDriveBusy(drive));
  }

  // The same record with every field a page edits moved to another value
  // inside its range, for the pages that have one.
  static void ChangeEveryPage() {
    auto* general = Page<CDriveTab>(0);
    ASSERT_NE(general, nullptr);
    general->SetDlgItemText(IDC_DRIVE_NAME, "Renamed");
    Click(general, IDC_READ_CDTEXT);
    Click(general, IDC_NEW_TOC);
    auto* copy = Page<CCopyTab>(1);
    ASSERT_NE(copy, nullptr);
    Click(copy, IDC_MODE_SYNCH);
    StepSpin(copy, IDC_SECTORS_SPIN, -3);
    Click(copy, IDC_SWAP_CHANNELS);
    Click(copy, IDC_PARANOID);
    auto* advanced = Page<CAdvancedCopyTab>(2);
    ASSERT_NE(advanced, nullptr);
    Click(advanced, IDC_DATEST_NEVER);
    Click(advanced, IDC_SPINUP_ALWAYS);
    StepSpin(advanced, IDC_SPINUP_TIME_SPIN, 4);
    ASSERT_NE(Page<CDriveInfoTab>(3), nullptr);
  }
};

// From the menu the sheet opens over the drive window with its four pages,
// marks the drive busy while it is open, and OK without a change leaves the
// drive's record byte for byte, on every route.
TEST_F(DriveSheetTest, OkWithoutChangeKeepsTheRecord) {
  for (int drive : {AspiDrive(0, 0), AspiDrive(0, 1), LetterDrive()}) {
    SCOPED_TRACE(drive);
    ASSERT_GE(drive, 0);
    const TDriveInfo before = Record(drive);
    std::vector<std::string> captions;
    bool busy = false;
    std::string title;
    OpenSheet(drive, [&] {
      CDriveSheet* sheet = Sheet();
      title = sheet->GetWidget()->windowTitle().toStdString();
      busy = app_->IsDriveBusy(drive) != FALSE;
      for (int i = 0; i < sheet->GetPageCount(); ++i) {
        sheet->SetActivePage(i);
        captions.push_back(sheet->GetPage(i)->GetCaption());
      }
      auto* general = Page<CDriveTab>(0);
      EXPECT_EQ(Text(general, IDC_DRIVE_NAME), std::string(before.ProductID));
    }, IDOK);
    EXPECT_EQ(title, "Drive Settings");
    EXPECT_EQ(captions, (std::vector<std::string>{"General", "Copy", "Advanced", "Info"}));
    EXPECT_TRUE(busy);
    EXPECT_TRUE(SameRecord(Record(drive), before));
  }
}

// Cancel after changes on every page leaves the record as it was; Cancel
// after an Apply keeps what the Apply stored, and nothing after it.
TEST_F(DriveSheetTest, CancelKeepsWhatTheLastApplyStored) {
  const int drive = AspiDrive(0, 0);
  const TDriveInfo before = Record(drive);
  OpenSheet(drive, [] { ChangeEveryPage(); }, IDCANCEL);
  EXPECT_TRUE(SameRecord(Record(drive), before));

  OpenSheet(drive, [] {
    auto* copy = Page<CCopyTab>(1);
    Click(copy, IDC_SWAP_CHANNELS);
    pagetest::Press(*Sheet(), ID_APPLY_NOW);
    Click(copy, IDC_PARANOID);  // after the Apply: dropped by Cancel
  }, IDCANCEL);
  TDriveInfo expected = before;
  expected.SwapChannels = !before.SwapChannels;
  EXPECT_TRUE(SameRecord(Record(drive), expected));
}

// OK refused by the General page stores nothing of any page, also what the
// other pages would store; the sheet stays open on the General page with
// the focus on the field and the message that says why.
TEST_F(DriveSheetTest, RefusedOkStoresNothing) {
  const int drive = AspiDrive(0, 0);
  struct Case {
    const char* name;
    std::function<void(CDriveTab*)> edit;
    const char* message;
    int focus;
  };
  const std::vector<Case> cases = {
      {"empty name", [](CDriveTab* p) { p->SetDlgItemText(IDC_DRIVE_NAME, ""); }, "You must specify a drive name.",
       IDC_DRIVE_NAME},
      {"no device at 0:5:0", [](CDriveTab* p) { StepSpin(p, IDC_TARGET_SPIN, 5); },
       "No device found for this settings!", IDC_TARGET},
      {"the changer at 1:0:0", [](CDriveTab* p) { StepSpin(p, IDC_ADAPTER_SPIN, 1); },
       "The device found for this settings is not supported!", IDC_TARGET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TDriveInfo before = Record(drive);
    pagetest::BoxRecorder boxes;
    int activeAfter = -1, focus = 0;
    bool openAfter = false;
    OpenSheet(drive, [&] {
      auto* copy = Page<CCopyTab>(1);
      Click(copy, IDC_SWAP_CHANNELS);
      Click(Page<CAdvancedCopyTab>(2), IDC_DATEST_NEVER);
      auto* general = Page<CDriveTab>(0);
      c.edit(general);
      Sheet()->SetActivePage(2);
      pagetest::Press(*Sheet(), IDOK);
      openAfter = Sheet() != nullptr;
      activeAfter = Sheet() ? Sheet()->GetActiveIndex() : -1;
      // The control that has the focus when the sheet is active.
      QWidget* f = Sheet() ? Sheet()->GetWidget()->focusWidget() : nullptr;
      focus = f && CWnd::FromWidget(f) ? CWnd::FromWidget(f)->GetDlgCtrlID() : 0;
    }, IDCANCEL);
    EXPECT_TRUE(openAfter);
    EXPECT_EQ(activeAfter, 0);
    EXPECT_EQ(focus, c.focus);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], c.message);
    EXPECT_TRUE(SameRecord(Record(drive), before));
  }
}

// A refused Apply followed by a good OK stores the pages' values once.
TEST_F(DriveSheetTest, AcceptedOkAfterARefusalStoresEveryPage) {
  const int drive = AspiDrive(0, 0);
  const TDriveInfo before = Record(drive);
  pagetest::BoxRecorder boxes;
  OpenSheet(drive, [&] {
    Click(Page<CCopyTab>(1), IDC_SWAP_CHANNELS);
    auto* general = Page<CDriveTab>(0);
    general->SetDlgItemText(IDC_DRIVE_NAME, "");
    pagetest::Press(*Sheet(), ID_APPLY_NOW);
    general->SetDlgItemText(IDC_DRIVE_NAME, "Second Name");
  }, IDOK);
  EXPECT_EQ(boxes.texts.size(), 1u);
  TDriveInfo expected = before;
  expected.SwapChannels = !before.SwapChannels;
  std::memset(expected.ProductID, 0, sizeof expected.ProductID);
  std::strcpy(expected.ProductID, "Second Name");
  EXPECT_TRUE(SameRecord(Record(drive), expected));
}

// A drive reached by its letter: the address controls are hidden, the ID
// field shows the letter under "Drive", burst copy is not offered, and the
// address stays as it was.
TEST_F(DriveSheetTest, LetterDriveHidesItsAddress) {
  const int drive = LetterDrive();
  ASSERT_GE(drive, 0);
  const TDriveInfo before = Record(drive);
  std::vector<int> hidden, shown;
  std::string letter, label;
  bool burst = true;
  OpenSheet(drive, [&] {
    auto* general = Page<CDriveTab>(0);
    for (int id : {IDC_ADAPTER_LABEL, IDC_ADAPTER, IDC_ADAPTER_SPIN, IDC_TARGET_SPIN, IDC_LUN_LABEL, IDC_LUN,
                   IDC_LUN_SPIN, IDC_TARGET_LABEL, IDC_TARGET})
      (Visible(general, id) ? shown : hidden).push_back(id);
    letter = Text(general, IDC_TARGET);
    label = Text(general, IDC_TARGET_LABEL);
    general->SetDlgItemText(IDC_DRIVE_NAME, "Letter Drive");
    burst = Enabled(Page<CCopyTab>(1), IDC_MODE_BURST);
  }, IDOK);
  EXPECT_EQ(shown, (std::vector<int>{IDC_TARGET_LABEL, IDC_TARGET}));
  EXPECT_EQ(letter, std::string(1, char('A' + before.ID)));
  EXPECT_EQ(label, "Drive");
  EXPECT_FALSE(burst);
  const TDriveInfo& after = Record(drive);
  EXPECT_EQ(after.HostadapterNumber, before.HostadapterNumber);
  EXPECT_EQ(after.ID, before.ID);
  EXPECT_EQ(after.LUN, before.LUN);
  EXPECT_STREQ(after.ProductID, "Letter Drive");
}

// The speed list of the MMC drive: "Default" first, then the speeds that
// the drive reports as multiples of single speed; a chosen speed is stored.
// Changing the drive type refills the list but leaves the live record's
// type alone until the sheet closes.
TEST_F(DriveSheetTest, SpeedListOfTheDrive) {
  const int drive = AspiDrive(0, 0);
  const TDriveInfo before = Record(drive);
  std::vector<std::string> speeds;
  int liveTypeWhileOpen = -1;
  int chosenValue = 0;
  OpenSheet(drive, [&] {
    auto* general = Page<CDriveTab>(0);
    speeds = Items(general, IDC_SPEED);
    EXPECT_TRUE(Enabled(general, IDC_SPEED));
    auto* combo = qobject_cast<QComboBox*>(general->GetDlgItem(IDC_SPEED)->GetWidget());
    const int eight = combo->findText(" 8.0 X");
    ASSERT_GE(eight, 0);
    chosenValue = static_cast<int>(static_cast<intptr_t>(dynamic_cast<CComboBox*>(general->GetDlgItem(IDC_SPEED))->GetItemData(eight)));
    combo->setCurrentIndex(eight);
    emit combo->activated(eight);
    auto* types = qobject_cast<QComboBox*>(general->GetDlgItem(IDC_DRIVE_TYPE)->GetWidget());
    const int other = before.Type == 7 ? 1 : 7;  // SONY or PLEXTOR
    types->setCurrentIndex(other);
    emit types->activated(other);
    liveTypeWhileOpen = Record(drive).Type;
  }, IDOK);
  ASSERT_GE(speeds.size(), 3u);
  EXPECT_EQ(speeds.front(), "Default");
  for (const char* s : {" 1.0 X", " 8.0 X", "48.0 X"})
    EXPECT_NE(std::find(speeds.begin(), speeds.end(), s), speeds.end()) << s;
  EXPECT_EQ(liveTypeWhileOpen, before.Type);
  EXPECT_EQ(Record(drive).Speed, chosenValue);
  EXPECT_NE(Record(drive).Type, before.Type);
}

// With speed control switched off the list is empty and disabled, and OK
// keeps the stored speed.
TEST_F(DriveSheetTest, SpeedControlOffKeepsTheStoredSpeed) {
  const int drive = AspiDrive(0, 0);
  app_->m_bDisableSpeed = 1;
  Record(drive).Speed = 1411200;
  const TDriveInfo before = Record(drive);
  std::vector<std::string> speeds = {"not looked at"};
  bool enabled = true;
  OpenSheet(drive, [&] {
    auto* general = Page<CDriveTab>(0);
    speeds = Items(general, IDC_SPEED);
    enabled = Enabled(general, IDC_SPEED) || Enabled(general, IDC_SPEED_LABEL);
  }, IDOK);
  EXPECT_TRUE(speeds.empty());
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(SameRecord(Record(drive), before));
}

// The Info page: the MMC drive's features with its C2 pointers; a drive
// whose MODE SENSE of page 2Ah fails shows the one line saying so.
TEST_F(DriveSheetTest, InfoPageListsTheReportedFeatures) {
  struct Case {
    int drive;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {AspiDrive(0, 0),
       {"Read CD-DA is supported", "C2 error information supported (extended errordetection)",
        "International Standard Recording Code (ISRC) supported", "Media Catalog Number (UPC) supported"},
       {"Information not available", "Read CD-DA is not supported"}},
      {AspiDrive(0, 1), {"Information not available"}, {"Read CD-DA is supported", "Read CD-DA is not supported"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    std::vector<std::string> lines;
    OpenSheet(c.drive, [&] { lines = Items(Page<CDriveInfoTab>(3), IDC_FEATURE_LIST); }, IDCANCEL);
    for (const auto& s : c.present) EXPECT_NE(std::find(lines.begin(), lines.end(), s), lines.end()) << s;
    for (const auto& s : c.absent) EXPECT_EQ(std::find(lines.begin(), lines.end(), s), lines.end()) << s;
    if (c.present.size() == 1) {
      EXPECT_EQ(lines.size(), 1u);
    }
  }
}

// The sector rules of the Copy page: sector synchronisation needs two
// sectors per read, the synchronisation count stays within half of them,
// and the expected identical reads never exceed the read retries.
TEST_F(DriveSheetTest, CopyPageKeepsItsNumbersConsistent) {
  const int drive = AspiDrive(0, 0);
  struct Case {
    const char* name;
    int mode, sectors, synch, maxTries, minTries;
    std::function<void(CCopyTab*)> act;
    int wantSectors, wantSynch, wantMax, wantMin;
  };
  const std::vector<Case> cases = {
      {"1 sector becomes 2 in sector synchronisation", 0, 1, 1, 20, 5,
       [](CCopyTab* p) { Click(p, IDC_MODE_SYNCH); }, 2, 1, 20, 5},
      {"fewer sectors cut the synchronisation count to half", 1, 10, 5, 20, 5,
       [](CCopyTab* p) { StepSpin(p, IDC_SECTORS_SPIN, -4); }, 6, 3, 20, 5},
      {"the synchronisation count stops at half", 1, 10, 3, 20, 5,
       [](CCopyTab* p) { StepSpin(p, IDC_SYNCH_SPIN, 5); }, 10, 5, 20, 5},
      {"fewer read retries pull the identical reads down", 0, 10, 3, 10, 8,
       [](CCopyTab* p) { StepSpin(p, IDC_MAX_TRIES_SPIN, -5); }, 10, 3, 5, 5},
      {"identical reads stop at the read retries", 0, 10, 3, 10, 8,
       [](CCopyTab* p) { StepSpin(p, IDC_MIN_TRIES_SPIN, 5); }, 10, 3, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDriveInfo& r = Record(drive);
    r.Mode = c.mode;
    r.MaxSektors = c.sectors;
    r.SynchSektors = c.synch;
    r.MaximumTries = c.maxTries;
    r.MinimumTries = c.minTries;
    r.UseParanoidMode = 1;
    OpenSheet(drive, [&] { c.act(Page<CCopyTab>(1)); }, IDOK);
    EXPECT_EQ(Record(drive).MaxSektors, c.wantSectors);
    EXPECT_EQ(Record(drive).SynchSektors, c.wantSynch);
    EXPECT_EQ(Record(drive).MaximumTries, c.wantMax);
    EXPECT_EQ(Record(drive).MinimumTries, c.wantMin);
  }
}

// Stored values outside the spin ranges show corrected; Cancel leaves them
// as stored, OK stores what the pages show.
TEST_F(DriveSheetTest, OutOfRangeValuesShowCorrectedAndAreStoredOnlyByOk) {
  const int drive = AspiDrive(0, 0);
  TDriveInfo& r = Record(drive);
  r.Mode = 0;
  r.MaxSektors = 40;
  r.MaximumTries = 150;
  r.MinimumTries = 1;
  r.SpinUpMode = 0;
  r.SpinUpTime = 0;
  const TDriveInfo stored = r;
  std::vector<std::string> shown;
  for (int end : {IDCANCEL, IDOK}) {
    shown.clear();
    OpenSheet(drive, [&] {
      auto* copy = Page<CCopyTab>(1);
      shown = {Text(copy, IDC_SECTORS), Text(copy, IDC_MAX_TRIES), Text(copy, IDC_MIN_TRIES),
               Text(Page<CAdvancedCopyTab>(2), IDC_SPINUP_TIME)};
    }, end);
    EXPECT_EQ(shown, (std::vector<std::string>{"27", "99", "2", "1"}));
    if (end == IDCANCEL) {
      EXPECT_TRUE(SameRecord(Record(drive), stored));
    }
  }
  EXPECT_EQ(Record(drive).MaxSektors, 27);
  EXPECT_EQ(Record(drive).MaximumTries, 99);
  EXPECT_EQ(Record(drive).MinimumTries, 2);
  EXPECT_EQ(Record(drive).SpinUpTime, 1);
}

// The drive name takes at most 16 bytes: typing past them is refused, and
// a character of several bytes that would not fit whole is refused whole.
TEST_F(DriveSheetTest, DriveNameFitsItsField) {
  const int drive = AspiDrive(0, 0);
  struct Case {
    const char* typed;
    const char* stored;
  };
  const std::vector<Case> cases = {
      {"ABCDEFGHIJKLMNOPQRSTU", "ABCDEFGHIJKLMNOP"},
      // The two bytes of the sharp s would not fit after 15; the "!" does.
      {"Laufwerk \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F!", "Laufwerk \xC3\xA4\xC3\xB6\xC3\xBC!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    OpenSheet(drive, [&] {
      auto* edit = qobject_cast<QLineEdit*>(Page<CDriveTab>(0)->GetDlgItem(IDC_DRIVE_NAME)->GetWidget());
      edit->clear();
      // Typed character by character, as the keyboard sends them.
      for (QChar ch : QString::fromUtf8(c.typed)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
      }
    }, IDOK);
    EXPECT_STREQ(Record(drive).ProductID, c.stored);
    EXPECT_EQ(Record(drive).ProductID[16], '\0');
  }
}

// The sheet's tabs show whole in every language module.
TEST_F(DriveSheetTest, TabsShowWholeInEveryLanguage) {
  const CResourceSource* english = AfxGetResourceSource();
  for (const char* module : pagetest::kLanguageModules) {
    SCOPED_TRACE(module);
    std::unique_ptr<CResourceSource> resources = pagetest::LanguageResources(module);
    ASSERT_NE(resources, nullptr);
    AfxSetResourceSource(resources.get());
    std::vector<std::string> unfit;
    std::string title;
    OpenSheet(AspiDrive(0, 0), [&] {
      title = Sheet()->GetWidget()->windowTitle().toStdString();
      unfit = pagetest::TabsThatDoNotFit(*Sheet());
    }, IDCANCEL);
    AfxSetResourceSource(english);
    EXPECT_NE(title, "Drive Settings");
    EXPECT_EQ(unfit, std::vector<std::string>{});
  }
}

// Host adapters from 8 up: stand-ins after the physical adapters, one per
// SCSI host. A drive at 9:0:0 and one at 12:1:0 beside the MMC drive at
// 0:0:0.
class HighAdapterSheetTest : public DriveSheetTest {
 protected:
  static void SetUpTestSuite() {
    static kt::TempDir discs;
    keldev::SampleDiscOptions options;
    options.folder = discs.path();
    options.tracks = 2;
    options.seconds = {4, 4};
    std::string cue, error;
    ASSERT_TRUE(keldev::WriteSampleDisc(options, cue, error)) << error;
    const std::string config = "[drive mmc]\nroute = aspi 0:0:0\npersonality = mmc\nimage = " + cue +
                               "\n[drive nine]\nroute = aspi 9:0:0\npersonality = mmc\nimage = " + cue +
                               "\n[drive twelve]\nroute = aspi 12:1:0\npersonality = mmc\nimage = none\n";
    ASSERT_TRUE(keldev::Registry::Instance().LoadText(config, discs.path()))
        << keldev::Registry::Instance().LastError();
    kelscsi::DeviceTable::Instance().Rescan();
  }
};

// The drive's own adapter shows, the adapter range holds every adapter
// the ASPI layer reports, OK without a change leaves the record as it was
// (no device question, no message), and the spin reaches the highest
// adapter, whose drive an OK accepts.
TEST_F(HighAdapterSheetTest, DrivesFromAdapterEightUpKeepTheirAddress) {
  const int adapters = app_->m_pDriveMap->GetMaxHostAdapters();
  ASSERT_GE(adapters, 13);
  const int nine = AspiDrive(9, 0), twelve = AspiDrive(12, 1);
  ASSERT_GE(nine, 0);
  ASSERT_GE(twelve, 0);
  struct Case {
    const char* name;
    int drive;
    int step;  // adapter spin steps
    int target;  // ID spin steps
    std::vector<int> shown;  // adapter, ID, LUN on opening
    int upper;
    const char* message;  // or null
    std::vector<int> stored;  // adapter, ID, LUN after OK
  };
  const std::vector<Case> cases = {
      {"9:0:0 unchanged", nine, 0, 0, {9, 0, 0}, adapters - 1, nullptr, {9, 0, 0}},
      {"12:1:0 unchanged", twelve, 0, 0, {12, 1, 0}, adapters - 1, nullptr, {12, 1, 0}},
      {"9:0:0 moved to 12:1:0", nine, 3, 1, {9, 0, 0}, adapters - 1, nullptr, {12, 1, 0}},
      {"9:0:0 moved to 8:0:0, where nothing is", nine, -1, 0, {9, 0, 0}, adapters - 1,
       "No device found for this settings!", {9, 0, 0}},
      {"past the last adapter", twelve, 5, 0, {12, 1, 0}, adapters - 1, nullptr, {12, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TDriveInfo before = Record(c.drive);
    pagetest::BoxRecorder boxes;
    std::vector<int> shown;
    int lower = -1, upper = -1;
    Activate(c.drive);
    // OK, and Cancel when the OK was refused, from inside the sheet.
    EXPECT_TRUE(RunCommand(ID_CONFIGURE_DRIVE, {WhenOpen([&] {
      auto* general = Page<CDriveTab>(0);
      for (int id : {IDC_ADAPTER, IDC_TARGET, IDC_LUN}) shown.push_back(std::stoi(Text(general, id)));
      dynamic_cast<CSpinButtonCtrl*>(general->GetDlgItem(IDC_ADAPTER_SPIN))->GetRange32(lower, upper);
      StepSpin(general, IDC_ADAPTER_SPIN, c.step);
      StepSpin(general, IDC_TARGET_SPIN, c.target);
      pagetest::Press(*Sheet(), IDOK);
      // A refusal says why in a message box and keeps the sheet open.
      if (!boxes.texts.empty()) pagetest::Press(*Sheet(), IDCANCEL);
    })}));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, c.upper);
    if (c.message) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.texts[0], c.message);
    } else {
      EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    }
    const TDriveInfo& after = Record(c.drive);
    EXPECT_EQ((std::vector<int>{after.HostadapterNumber, after.ID, after.LUN}), c.stored);
    if (c.stored == c.shown) {
      EXPECT_TRUE(SameRecord(after, before));
    }
    Record(c.drive) = before;
  }
}

}  // namespace
