// The output format pages of one field each, in a settings sheet: what they
// show for stored values, what Apply stores, and that Cancel stores nothing.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>
#include <cstring>

#include "pages/fieldpages.h"
#include "platform/ui/controls.h"
#include "resources/formatpages_ids.h"
#include "tests/settings_pages/pages_fixture.h"

namespace {

using pagetest::Script;

using pagetest::Shows;

// Runs a sheet with one page over s; act runs once the page shows and
// returns the button that ends the sheet.
INT_PTR RunPage(TSettings& s, CPropertyPage& page, const std::function<void(TSettings*)>& point,
                const std::function<int()>& act) {
  // The sheet is built over s, and point wires the page to the sheet's Work() copy before AddPage,
  // so the page already has its field when the sheet creates it; callers then read s after DoModal
  // to see what the closing button stored.
  CSettingsSheet sheet("Pages", &s);
  point(sheet.Work());
  sheet.AddPage(&page);
  // The single Script step waits until the page exists and is visible, then runs act and presses
  // the button it returns, which ends DoModal.
  Script script({{[&] { return page.WasCreated() && Shows(page); }, [&] { sheet.PressButton(act()); }}});
  const INT_PTR r = sheet.DoModal();
  // Done() fails the test if the sheet closed before the step ran, which would mean act and its
  // checks never happened.
  EXPECT_TRUE(script.Done());
  return r;
}

// Each row stores MaxLevel, reads the percentage box, optionally moves the spin, presses OK and
// reads MaxLevel back. 32000 shows 98 (32000/32768 is 97.66 %), and 98 % goes back as 32113, so a
// plain OK rounds the level. 65535 shows and stores 100 % (32768), and 1 % stores 328.
TEST(NormalizeTabTest, ShowsAndStoresThePercentage) {
  const struct {
    uint16_t stored;
    int shown;
    int set;           // 0: leave the percentage
    uint16_t applied;  // MaxLevel after OK
  } cases[] = {
      {32000, 98, 0, 32113}, {32768, 100, 0, 32768}, {32000, 98, 100, 32768}, {32000, 98, 1, 328},
      {0, 1, 0, 328},        {65535, 100, 0, 32768}, {16384, 50, 0, 16384},    {163, 0, 0, 0},
  };
  // A row with shown 0 stands for the 163 case, which the else branch checks on its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TSettings s;
    // ClearSettings gives every row the same baseline, so only the fields set below differ between
    // runs.
    kelsettings::ClearSettings(s);
    s.MaxLevel = c.stored;
    // Normalize is on so the percentage box is enabled; the next test covers the off state.
    s.Normalize = 1;
    CNormalizeTab page;
    std::string shown;
    RunPage(s, page, [&](TSettings* w) { page.m_pSettings = w; }, [&] {
      shown = page.GetDlgItemText(IDC_NORMALIZE_PERCENT);
      auto* spin = dynamic_cast<CSpinButtonCtrl*>(page.GetDlgItem(IDC_NORMALIZE_SPIN));
      // The spin must drive the percentage box as its buddy, or SetPos below would not change the
      // shown text.
      EXPECT_EQ(spin->GetBuddy(), page.GetDlgItem(IDC_NORMALIZE_PERCENT));
      // set 0 leaves the box as shown, so Apply stores the level of the shown percentage.
      if (c.set) spin->SetPos(c.set);
      return IDOK;
    });
    if (c.shown) {
      EXPECT_EQ(shown, std::to_string(c.shown));
      EXPECT_EQ(+s.MaxLevel, c.applied);
    } else {
      // 163 is 0.497 %: shown as 1 %, never stored as 0.
      EXPECT_EQ(shown, "1");
      EXPECT_EQ(+s.MaxLevel, 328);
    }
    // Apply writes MaxLevel but leaves the Normalize flag as it was.
    EXPECT_EQ(+s.Normalize, 1);
  }
  // The conversions are also checked without a page, and the loop below checks that every
  // percentage from 1 to 100 maps to a level above 0.
  EXPECT_EQ(CNormalizeTab::PercentOf(32000), 98);
  EXPECT_EQ(CNormalizeTab::LevelOf(98), 32113);
  for (int p = 1; p <= 100; ++p) EXPECT_GT(CNormalizeTab::LevelOf(p), 0) << p;
}

// With Normalize off the box starts disabled; checking the box enables it and the spin, and one up
// step turns 98 into 99 and marks the page modified, yet Cancel must leave s byte-for-byte as
// before.
TEST(NormalizeTabTest, TheCheckEnablesThePercentageAndCancelStoresNothing) {
  TSettings s;
  kelsettings::ClearSettings(s);
  s.MaxLevel = 32000;
  s.Normalize = 0;
  const TSettings before = s;
  CNormalizeTab page;
  bool enabledBefore = true, enabledAfter = false, modified = false, readOnly = false;
  std::string stepped;
  EXPECT_EQ(RunPage(s, page, [&](TSettings* w) { page.m_pSettings = w; },
                    [&] {
                      enabledBefore = page.GetDlgItem(IDC_NORMALIZE_PERCENT)->IsWindowEnabled();
                      // The box is read-only, so the spin is the only way a user can change the
                      // value.
                      readOnly = qobject_cast<QLineEdit*>(page.GetDlgItem(IDC_NORMALIZE_PERCENT)->GetWidget())
                                     ->isReadOnly();
                      // CheckDlgButton only sets the state; Press then sends the click the page
                      // reacts to, which enables the controls.
                      page.CheckDlgButton(IDC_NORMALIZE, BST_CHECKED);
                      pagetest::Press(page, IDC_NORMALIZE);
                      enabledAfter = page.GetDlgItem(IDC_NORMALIZE_SPIN)->IsWindowEnabled() &&
                                     page.GetDlgItem(IDC_NORMALIZE_PERCENT)->IsWindowEnabled();
                      // The spin is a Qt widget, so its up arrow is found among its QToolButton
                      // children and clicked like a user would.
                      for (auto* b : page.GetDlgItem(IDC_NORMALIZE_SPIN)->GetWidget()->findChildren<QToolButton*>())
                        if (b->arrowType() == Qt::UpArrow) b->click();
                      stepped = page.GetDlgItemText(IDC_NORMALIZE_PERCENT);
                      modified = page.IsModified();
                      return IDCANCEL;
                    }),
            IDCANCEL);
  EXPECT_FALSE(enabledBefore);
  EXPECT_TRUE(enabledAfter);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(stepped, "99");
  EXPECT_TRUE(modified);
  // memcmp compares the whole struct, so any field written on Cancel would fail here.
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

// Each case binds a radio page to one field of the sheet's work copy, checks which radio the
// stored value selects, presses another radio, and checks that OK stores its value and nothing
// else.
TEST(RadioPagesTest, ShowTheFieldAndStoreTheCheckedRadio) {
  // Each page: the field, a stored value, the radio it checks (0: none),
  // the radio pressed, and the value then stored.
  struct Case {
    const char* name;
    std::function<CRadioFieldPage*(TSettings*)> make;
    std::function<int(const TSettings&)> field;
    std::function<void(TSettings&, int)> set;
    int stored, shownId, pressId, applied;
  };
  // keep owns the pages; the make lambdas hold raw pointers to them, so keep must outlive the
  // loop.
  std::vector<std::unique_ptr<CRadioFieldPage>> keep;
  auto u8page = [&](auto* p, uint8_t TSettings::*f) {
    return [p, f](TSettings* w) {
      p->m_pSettings = &(w->*f);
      return static_cast<CRadioFieldPage*>(p);
    };
  };
  auto i32page = [&](auto* p, int32_t TSettings::*f) {
    return [p, f](TSettings* w) {
      p->m_pSettings = &(w->*f);
      return static_cast<CRadioFieldPage*>(p);
    };
  };
  // The accessor pairs read and write the field as an int, so one Case type serves uint8_t and
  // TPackedInt32 fields.
  auto u8 = [](uint8_t TSettings::*f) {
    return std::make_pair(std::function<int(const TSettings&)>([f](const TSettings& s) { return int(s.*f); }),
                          std::function<void(TSettings&, int)>([f](TSettings& s, int v) { s.*f = uint8_t(v); }));
  };
  auto i32 = [](TPackedInt32 TSettings::*f) {
    return std::make_pair(std::function<int(const TSettings&)>([f](const TSettings& s) { return int(s.*f); }),
                          std::function<void(TSettings&, int)>([f](TSettings& s, int v) { s.*f = v; }));
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, CRadioFieldPage* p, std::function<CRadioFieldPage*(TSettings*)> make,
                 std::pair<std::function<int(const TSettings&)>, std::function<void(TSettings&, int)>> acc,
                 int stored, int shown, int press, int applied) {
    keep.emplace_back(p);
    cases.push_back({name, make, acc.first, acc.second, stored, shown, press, applied});
  };
  {
    auto* p = new CSamplingrateTab;
    add("rate", p, u8page(p, &TSettings::Frequency), u8(&TSettings::Frequency), 4, IDC_RATE_44100, IDC_RATE_22050, 2);
  }
  {
    auto* p = new CSamplingrateTab;
    // Frequency 3 matches no radio, so none is checked and none pressed, and OK keeps 3 unchanged.
    add("rate unknown", p, u8page(p, &TSettings::Frequency), u8(&TSettings::Frequency), 3, 0, 0, 3);
  }
  {
    auto* p = new CResolutionTab;
    add("bits", p, u8page(p, &TSettings::Bits), u8(&TSettings::Bits), 16, IDC_BITS_16, IDC_BITS_8, 8);
  }
  {
    auto* p = new CChannelTab;
    add("channels", p, u8page(p, &TSettings::Channels), u8(&TSettings::Channels), 3, IDC_MONO_LEFT, IDC_MONO_MIXED, 1);
  }
  {
    auto* p = new CChannelTab;
    // Channels 2 checks the stereo radio; pressing mono right stores 4.
    add("right", p, u8page(p, &TSettings::Channels), u8(&TSettings::Channels), 2, IDC_STEREO, IDC_MONO_RIGHT, 4);
  }
  {
    auto* p = new CQualityTab;
    add("quality", p, i32page(p, &TSettings::Quality), i32(&TSettings::Quality), 7, IDC_QUALITY_HIGH, IDC_QUALITY_LOW, 0);
  }
  {
    auto* p = new CWaveHeaderTab;
    add("raw", p, i32page(p, &TSettings::WriteRAWFormat), i32(&TSettings::WriteRAWFormat), 0, IDC_WRITE_WAV,
        IDC_WRITE_RAW, 1);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSettings s;
    kelsettings::ClearSettings(s);
    c.set(s, c.stored);
    // expected differs from s only in the tested field, so the final memcmp catches writes to any
    // other field.
    TSettings expected = s;
    c.set(expected, c.applied);
    CSettingsSheet sheet("Pages", &s);
    CRadioFieldPage* page = c.make(sheet.Work());
    sheet.AddPage(page);
    int checkedBefore = -1;
    bool modifiedBefore = true, modifiedAfter = false;
    Script script({{[&] { return page->WasCreated() && Shows(*page); }, [&] {
                      checkedBefore = 0;
                      // checkedBefore keeps the last checked control in the scanned id range, and
                      // stays 0 if none is checked.
                      for (int id = 1021; id <= 1153; ++id)
                        if (page->GetDlgItem(id) && page->IsDlgButtonChecked(id) == BST_CHECKED) checkedBefore = id;
                      modifiedBefore = page->IsModified();
                      if (c.pressId) {
                        // With first, last and checked id all equal only pressId is set, so the
                        // loop below unchecks the other radios by hand.
                        page->CheckRadioButton(c.pressId, c.pressId, c.pressId);
                        for (int id = 1021; id <= 1153; ++id)
                          if (id != c.pressId && page->GetDlgItem(id)) page->CheckDlgButton(id, BST_UNCHECKED);
                        pagetest::Press(*page, c.pressId);
                        modifiedAfter = page->IsModified();
                      }
                      sheet.PressButton(IDOK);
                    }}});
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_EQ(checkedBefore, c.shownId);
    // Showing the stored value must not mark the page modified; only the press does.
    EXPECT_FALSE(modifiedBefore);
    if (c.pressId) {
      EXPECT_TRUE(modifiedAfter);
    }
    EXPECT_EQ(c.field(s), c.applied);
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
  }
}

// m_bMP3 only changes the label of the raw radio; with WriteRAWFormat 1 that radio is checked
// either way.
TEST(RadioPagesTest, TheFormatPageNamesMp3WhenAsked) {
  for (BOOL mp3 : {FALSE, TRUE}) {
    TSettings s;
    kelsettings::ClearSettings(s);
    s.WriteRAWFormat = 1;
    CWaveHeaderTab page;
    page.m_bMP3 = mp3;
    std::string text;
    int checked = 0;
    RunPage(s, page, [&](TSettings* w) { page.m_pSettings = &w->WriteRAWFormat; }, [&] {
      text = page.GetDlgItemText(IDC_WRITE_RAW);
      checked = page.IsDlgButtonChecked(IDC_WRITE_RAW);
      return IDCANCEL;
    });
    EXPECT_EQ(text, mp3 ? "Write MP3 files (*.MP3)" : "Write &RAW files (*.RAW)");
    EXPECT_EQ(checked, BST_CHECKED);
  }
}

// Any nonzero KillZero, such as 5, shows the box checked; toggling it then stores 0, and toggling
// from 0 stores 1, so only 0 or 1 is ever written back.
TEST(KillZeroTabTest, TheCheckIsTheField) {
  for (int32_t stored : {0, 1, 5}) {
    TSettings s;
    kelsettings::ClearSettings(s);
    s.KillZero = stored;
    CKillZeroTab page;
    int shown = -1;
    RunPage(s, page, [&](TSettings* w) { page.m_pSettings = &w->KillZero; }, [&] {
      shown = static_cast<int>(page.IsDlgButtonChecked(IDC_KILL_ZERO));
      page.CheckDlgButton(IDC_KILL_ZERO, stored ? BST_UNCHECKED : BST_CHECKED);
      pagetest::Press(page, IDC_KILL_ZERO);
      EXPECT_TRUE(page.IsModified());
      return IDOK;
    });
    EXPECT_EQ(shown, stored ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(+s.KillZero, stored ? 0 : 1);
  }
}

}  // namespace
