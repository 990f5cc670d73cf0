// The output file page and the pattern editor through their real dialogs:
// previews, token buttons, the checks of OK and Apply, the folder browser,
// and what Cancel and Apply leave in the settings record.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <filesystem>

#include "pages/editpatterndlg.h"
#include "pages/wavefiletab.h"
#include "platform/ui/resources.h"
#include "resources/pages_ids.h"
#include "tests/settings_pages/pages_fixture.h"

namespace {

using pagetest::BoxRecorder;
using pagetest::Press;
using pagetest::Script;

// Only the letters N, U and Z, in either case and after an unescaped percent, make a pattern
// unique; "%%" is a literal percent, so "%%N" holds just a plain N, while "%%%N" is a literal
// percent followed by %N.
TEST(NamePatternTest, UniqueWhenALetterNamesTheTrack) {
  const struct {
    const char* pattern;
    bool unique;
  } cases[] = {
      {"%N", true},       {"%n", true},   {"%U", true},      {"%u", true},       {"%Z", true},
      {"%z", true},       {"%T\\%N", true}, {"%%N", false},  {"%%%N", true},     {"x%", false},
      {"%", false},       {"%N%", true},  {"%T", false},     {"%I\\%T\\", false}, {"", false},
      {"N U Z", false},   {"%A%U", true},
  };
  // IsUniqueNamePattern returns a BOOL, so its result is compared with TRUE and FALSE and not with
  // a bool.
  for (const auto& c : cases) EXPECT_EQ(IsUniqueNamePattern(c.pattern), c.unique ? TRUE : FALSE) << c.pattern;
  // A null pattern is not unique; it is not an error.
  EXPECT_FALSE(IsUniqueNamePattern(nullptr));
}

// qobject_cast gives null if the pattern control is not a QLineEdit.
QLineEdit* PatternEdit(CWnd& dlg) { return qobject_cast<QLineEdit*>(dlg.GetDlgItem(IDC_PATTERN)->GetWidget()); }

// True once the window exists and is visible and no message box covers it; steps use this to wait
// until a box has been answered.
bool Showing(CWnd& w) { return w.GetWidget() && w.GetWidget()->isVisible() && !pagetest::BoxOpen(); }

TEST(EditPatternTest, EveryTokenButtonInsertsAtTheCaretInBothModes) {
  const struct {
    UINT id;
    const char* path;
    const char* file;
  } tokens[] = {
      {IDC_TOKEN_TITLE, "%T\\", "%T"},    {IDC_TOKEN_DISC_ARTIST, "%I\\", "%I"},
      {IDC_TOKEN_TRACKNAME, "%N\\", "%N"}, {IDC_TOKEN_NUMBER, "%U\\", "%U"},
      {IDC_TOKEN_CDID, "%D\\", "%D"},     {IDC_TOKEN_TRACK_ARTIST, "%A\\", "%A"},
      {IDC_TOKEN_CATEGORY, "%C\\", "%C"}, {IDC_TOKEN_ISRC, "%R\\", "%R"},
  };
  // In path mode every token ends with a backslash, and in file-name mode none does.
  for (BOOL fileName : {FALSE, TRUE}) {
    SCOPED_TRACE(fileName ? "file name" : "path");
    CEditPatternDlg dlg;
    dlg.m_bFileName = fileName;
    kelsettings::CopyTextField(dlg.m_szPattern, "ab");
    std::string caption, label;
    // The single step runs inside DoModal's loop once the dialog shows.
    Script script({{[&] { return Showing(dlg); }, [&] {
                      caption = dlg.GetWindowText();
                      label = dlg.GetDlgItemText(IDC_PATTERN_LABEL);
                      QLineEdit* edit = PatternEdit(dlg);
                      EXPECT_EQ(edit->text().toStdString(), "ab");
                      for (const auto& t : tokens) {
                        const std::string token = fileName ? t.file : t.path;
                        edit->setText("ab");
                        // The caret sits between a and b, so the number button in path mode must
                        // give "a%U\\b".
                        edit->setCursorPosition(1);
                        Press(dlg, static_cast<int>(t.id));
                        EXPECT_EQ(edit->text().toStdString(), "a" + token + "b") << t.id;
                        // One undo brings back "ab", so each insertion is a single undoable edit.
                        edit->undo();  // the insertion can be undone
                        EXPECT_EQ(edit->text().toStdString(), "ab") << t.id;
                        // The selection covers the whole "ab", so the result is the token alone.
                        edit->setSelection(0, 2);  // a selection is replaced
                        Press(dlg, static_cast<int>(t.id));
                        EXPECT_EQ(edit->text().toStdString(), token) << t.id;
                      }
                      // This file pattern names the track with %U and %N, so OK is accepted and
                      // DoModal returns IDOK.
                      edit->setText("%U %N");
                      Press(dlg, IDOK);
                    }}});
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Accepting copies the field's text into m_szPattern.
    EXPECT_STREQ(dlg.m_szPattern, "%U %N");
    EXPECT_EQ(caption, fileName ? "Edit extended Filename" : "Edit extended Pathname");
    EXPECT_EQ(label, fileName ? "&Filename :" : "&Pathname :");
  }
}

// A token button clicked with the mouse takes the focus from the pattern
// field; it still replaces what was selected in the field (or inserts at
// the caret), and the field gets the focus back.
TEST(EditPatternTest, AClickedTokenButtonReplacesTheSelectionTheFieldHad) {
  // With a length of 0 the token goes in at the caret: "%N" with the caret at 1 becomes "%" + "%U"
  // + "N", that is "%%UN".
  const struct {
    BOOL fileName;
    const char* text;
    int start, length;  // the selection; length 0: the caret at start
    UINT button;
    const char* result;
  } cases[] = {
      {TRUE, "%N", 0, 2, IDC_TOKEN_NUMBER, "%U"},
      {TRUE, "%A - %N", 5, 2, IDC_TOKEN_TITLE, "%A - %T"},
      {TRUE, "%N", 1, 0, IDC_TOKEN_NUMBER, "%%UN"},
      {FALSE, "%I\\%C\\", 3, 3, IDC_TOKEN_TITLE, "%I\\%T\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CEditPatternDlg dlg;
    dlg.m_bFileName = c.fileName;
    kelsettings::CopyTextField(dlg.m_szPattern, c.text);
    bool buttonTookFocus = false, fieldHasFocusAgain = false;
    std::string after;
    Script script({{[&] { return Showing(dlg); }, [&] {
                      QLineEdit* edit = PatternEdit(dlg);
                      auto* button =
                          qobject_cast<QAbstractButton*>(dlg.GetDlgItem(static_cast<int>(c.button))->GetWidget());
                      ASSERT_NE(button, nullptr);
                      // `pressed` fires on the mouse press, before the click ends, so this records
                      // whether the click itself took the focus into the button.
                      QObject::connect(button, &QAbstractButton::pressed, [&] { buttonTookFocus = button->hasFocus(); });
                      // The focus moves only in the active window; on a loaded
                      // machine the dialog can show before it is activated.
                      EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.GetWidget()));
                      edit->setFocus();
                      if (c.length)
                        edit->setSelection(c.start, c.length);
                      else
                        edit->setCursorPosition(c.start);
                      // A real mouse click, unlike Press, moves the focus, which is what this test
                      // depends on.
                      QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
                      after = edit->text().toStdString();
                      fieldHasFocusAgain = edit->hasFocus();
                      // Cancel ends DoModal; the dialog's stored pattern is not checked here.
                      Press(dlg, IDCANCEL);
                    }}});
    dlg.DoModal();
    EXPECT_TRUE(buttonTookFocus) << "the click did not move the focus";
    EXPECT_EQ(after, c.result);
    EXPECT_TRUE(fieldHasFocusAgain);
  }
}

TEST(EditPatternTest, AFileNameMustBeThereAndHoldNoFolder) {
  // The ASSERT fixes the English text, so the comparisons below run against the real resource
  // strings and not against two empty strings.
  const std::string none = AfxLoadString(IDS_NO_FILENAME), dirs = AfxLoadString(IDS_FILENAME_HAS_DIRS);
  ASSERT_EQ(none, "No Filename selected!\n\nA Filename is required to create a file.");
  CEditPatternDlg dlg;
  dlg.m_bFileName = TRUE;
  kelsettings::CopyTextField(dlg.m_szPattern, "%N");
  // Each box is answered with its default button, so after a refusal the dialog stays open and the
  // next step can run.
  BoxRecorder boxes;
  std::vector<std::string> seenAfter;
  // Each step waits until the previous box has been answered and the dialog shows again.
  auto tryText = [&](const char* text) {
    return pagetest::Step{[&] { return Showing(dlg); }, [&, text] {
                            PatternEdit(dlg)->setText(text);
                            Press(dlg, IDOK);
                          }};
  };
  // The empty text is refused for lacking a file name, both folder separators are refused, and "%U
  // %N" is accepted: three boxes in all.
  Script script({tryText(""), tryText("%T\\%N"), tryText("%T/%N"), tryText("%U %N")});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  ASSERT_EQ(boxes.texts.size(), 3u);
  EXPECT_EQ(boxes.texts[0], none);
  EXPECT_EQ(boxes.texts[1], dirs);
  EXPECT_EQ(boxes.texts[2], dirs);
  for (int icon : boxes.icons) EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_STREQ(dlg.m_szPattern, "%U %N");

  // The path pattern may be empty.
  CEditPatternDlg path;
  // m_bFileName is not set on this dialog; the test expects the empty text to be accepted here.
  kelsettings::CopyTextField(path.m_szPattern, "%T\\");
  Script empty({{[&] { return Showing(path); }, [&] {
                   PatternEdit(path)->setText("");
                   Press(path, IDOK);
                 }}});
  EXPECT_EQ(path.DoModal(), IDOK);
  EXPECT_STREQ(path.m_szPattern, "");
  // The count is unchanged: the empty path was accepted without a warning.
  EXPECT_EQ(boxes.texts.size(), 3u);
}

TEST(EditPatternTest, TheEditTakesAtMost259BytesAndCutsNothing) {
  CEditPatternDlg dlg;
  dlg.m_bFileName = TRUE;
  // 256 + 2 = 258 fits under the limit of 259 bytes; a second token would make 260.
  std::string full(256, 'x');  // 256 bytes: one more token of 2 fits, the next does not
  kelsettings::CopyTextField(dlg.m_szPattern, full);
  Script script({{[&] { return Showing(dlg); }, [&] {
                    QLineEdit* edit = PatternEdit(dlg);
                    edit->end(false);
                    Press(dlg, IDC_TOKEN_NUMBER);
                    // Counted in UTF-8 bytes, so the limit is on bytes and not on characters.
                    EXPECT_EQ(edit->text().toUtf8().size(), 258);
                    Press(dlg, IDC_TOKEN_NUMBER);  // 260 bytes would not fit: refused whole
                    EXPECT_EQ(edit->text().toUtf8().size(), 258);
                    edit->end(false);
                    // A single character of two bytes: 258 + 2 = 260 exceeds 259 and is refused
                    // whole, not cut to one byte.
                    edit->insert(QString::fromUtf8("\xC3\xA4"));  // 2 bytes: 260, refused
                    EXPECT_EQ(edit->text().toUtf8().size(), 258);
                    // One byte brings the text to exactly 259, which is still allowed.
                    edit->insert("y");
                    EXPECT_EQ(edit->text().toUtf8().size(), 259);
                    Press(dlg, IDOK);
                  }}});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  // Nothing was cut on the way into the record: 256 x's, the token, and the y.
  EXPECT_EQ(std::string(dlg.m_szPattern), full + "%U" + "y");
}

// The page in a settings sheet over a record of its own.
class WavefileTabTest : public testing::Test {
 protected:
  // The record is cleared and then filled with known values, and before_ snapshots it, so the
  // tests can compare the whole record byte for byte.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The browse test changes the current directory; TearDown restores the one saved here.
    saved_ = std::filesystem::current_path();
    kelsettings::ClearSettings(s_);
    kelsettings::CopyTextField(s_.Wavefile, "Track");
    // The temporary folder becomes the stored last path, so the page's base folder field shows it.
    kelsettings::CopyTextField(s_.LastPath, Dir());
    kelsettings::CopyTextField(s_.PathOpt, "%I\\%T\\");
    kelsettings::CopyTextField(s_.FileOpt, "%U %N");
    kelsettings::CopyTextField(s_.CDDBEmail, "someone@example.org");
    s_.Frequency = 4;
    s_.Bits = 16;
    s_.ReplaceSpace = 0;
    s_.MaxLevel = 32000;
    before_ = s_;
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  std::string Dir() const { return dir_.path().toStdString(); }
  // memcmp compares every byte, including any left after a string's terminator, so a stray write
  // anywhere in the record counts as a change.
  bool Same(const TSettings& a, const TSettings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

  // Runs the sheet with the page; steps see the page once it shows.
  INT_PTR Run(std::vector<pagetest::Step> steps) {
    // The page is given the sheet's Work() record rather than s_; the tests check that s_ changes
    // only through Apply or OK.
    CSettingsSheet sheet("Output", &s_);
    page_.m_pSettings = sheet.Work();
    sheet.AddPage(&page_);
    sheet_ = &sheet;
    // A first step waits until the page has been created and is visible, so every later step can
    // use its controls.
    steps.insert(steps.begin(), {[&] { return page_.WasCreated() && page_.GetWidget()->isVisible(); }, [] {}});
    Script script(std::move(steps));
    const INT_PTR r = sheet.DoModal();
    EXPECT_TRUE(script.Done());
    // The sheet is a local that dies on return, so the pointer to it is cleared.
    sheet_ = nullptr;
    return r;
  }
  // A step that edits a pattern through its dialog.
  std::vector<pagetest::Step> EditPattern(int button, const char* text) {
    // This heap slot hands the dialog found by the second step's condition to that step's action,
    // which frees it; both lambdas hold copies of the pointer.
    auto* dlg = new CWnd*(nullptr);
    // The page is shown under an active modal, the sheet, before the editor button is clicked.
    return {{[this] { return Showing(page_) && QApplication::activeModalWidget() != nullptr; },
             [this, button] { page_.PostMessage(WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }},
            {[dlg] {
               // The editor is found by the prefix of its caption, which is "Edit extended
               // Filename" or "Edit extended Pathname".
               for (QWidget* w : QApplication::topLevelWidgets())
                 if (w->isVisible() && w->windowTitle().startsWith("Edit extended")) {
                   *dlg = CWnd::FromWidget(w);
                   return true;
                 }
               return false;
             },
             [dlg, text] {
               qobject_cast<QLineEdit*>((*dlg)->GetDlgItem(IDC_PATTERN)->GetWidget())->setText(text);
               // OK closes the editor and hands the new text back to the page.
               Press(**dlg, IDOK);
               delete dlg;
             }}};
  }
  pagetest::Step Sheet(int button) {
    // Waits until the page shows and no box covers it, then presses the sheet button once.
    return {[this] { return Showing(page_); }, [this, button] { sheet_->PressButton(button); }};
  }
  pagetest::Step Do(std::function<void()> fn) {
    return {[this] { return Showing(page_); }, std::move(fn)};
  }

  QTemporaryDir dir_;
  std::filesystem::path saved_;
  TSettings s_, before_;
  CWavefileTab page_;
  CSettingsSheet* sheet_ = nullptr;
};

TEST_F(WavefileTabTest, ShowsTheFieldsAndThePreviewsOfThePatterns) {
  std::string path, file, name, folder, tip;
  int check = -1;
  bool always = false;
  EXPECT_EQ(Run({Do([&] {
                   path = page_.GetDlgItemText(IDC_PATH_PREVIEW);
                   file = page_.GetDlgItemText(IDC_FILENAME_PREVIEW);
                   name = page_.GetDlgItemText(IDC_DEFAULT_FILENAME);
                   folder = page_.GetDlgItemText(IDC_BASE_PATH);
                   check = static_cast<int>(page_.IsDlgButtonChecked(IDC_REPLACE_SPACES));
                   tip = page_.m_toolTip.GetToolText(&page_.m_btnBrowse);
                   always = page_.GetWidget()->window()->testAttribute(Qt::WA_AlwaysShowToolTips);
                   EXPECT_FALSE(page_.IsModified());
                 }),
                 Sheet(IDCANCEL)}),
            IDCANCEL);
  // The previews fill the patterns with sample values: "%I\\%T\\" becomes "Artist\\CD-Title\\" and
  // "%U %N" becomes "12 Trackname".
  EXPECT_EQ(path, "Artist\\CD-Title\\");
  EXPECT_EQ(file, "12 Trackname");
  EXPECT_EQ(name, "Track");
  EXPECT_EQ(folder, Dir());
  EXPECT_EQ(check, BST_UNCHECKED);
  EXPECT_EQ(tip, "Select Path");
  EXPECT_TRUE(always);
  // The browse button must hold an image for each of these keys.
  for (char c : {'U', 'D', 'F', 'X'}) EXPECT_TRUE(page_.m_btnBrowse.HasImage(c)) << c;
  EXPECT_TRUE(page_.m_toolTip.IsActive());
  // Every token has a sample: %D and %B give "CD-ID", %S gives 12, %Z gives 11.
  EXPECT_EQ(CWavefileTab::Preview("%D %S %C %R %A %B %Z"), "CD-ID 12 Category ISRC Artist CD-ID 11");
}

TEST_F(WavefileTabTest, ApplyRefusesPatternsThatNameNoTrack) {
  // "%T" names no track, so both Apply and OK are refused.
  kelsettings::CopyTextField(s_.FileOpt, "%T");
  before_ = s_;
  BoxRecorder boxes;
  bool focus = false, stillOpen = false;
  // Apply and then OK are each refused with a box; the page still shows afterwards, and Cancel
  // ends the sheet.
  Run({Sheet(ID_APPLY_NOW), Sheet(IDOK), Do([&] {
         stillOpen = true;
         QWidget* edit = page_.GetDlgItem(IDC_EDIT_PATH)->GetWidget();
         focus = edit->window()->focusWidget() == edit;
       }),
       Sheet(IDCANCEL)});
  // One box from Apply and one from OK.
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0], AfxLoadString(IDS_NO_UNIQUE_NAME));
  EXPECT_EQ(boxes.icons[0], QMessageBox::Warning);
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(focus);
  // Neither refused button stored anything.
  EXPECT_TRUE(Same(s_, before_));
}

TEST_F(WavefileTabTest, CancelAfterAnyChangeLeavesTheRecord) {
  std::vector<pagetest::Step> steps = EditPattern(IDC_EDIT_FILENAME, "%N");
  for (auto& st : EditPattern(IDC_EDIT_PATH, "%C\\")) steps.push_back(st);
  steps.push_back(Do([&] {
    page_.SetDlgItemText(IDC_DEFAULT_FILENAME, "Song");
    // The click toggles the box, and the explicit check then sets it, so either way the field
    // differs from the record.
    Press(page_, IDC_REPLACE_SPACES);
    page_.CheckDlgButton(IDC_REPLACE_SPACES, BST_CHECKED);
    EXPECT_TRUE(page_.IsModified());
    // The previews follow the edited patterns at once: "%N" shows "Trackname" and "%C\\" shows
    // "Category\\".
    EXPECT_EQ(page_.GetDlgItemText(IDC_FILENAME_PREVIEW), "Trackname");
    EXPECT_EQ(page_.GetDlgItemText(IDC_PATH_PREVIEW), "Category\\");
  }));
  steps.push_back(Sheet(IDCANCEL));
  EXPECT_EQ(Run(steps), IDCANCEL);
  // Every change was made only on the page, and Cancel discards all of it.
  EXPECT_TRUE(Same(s_, before_));
}

TEST_F(WavefileTabTest, ApplyStoresExactlyThePagesFields) {
  std::vector<pagetest::Step> steps = EditPattern(IDC_EDIT_FILENAME, "%N");
  for (auto& st : EditPattern(IDC_EDIT_PATH, "%T\\")) steps.push_back(st);
  steps.push_back(Do([&] {
    page_.SetDlgItemText(IDC_DEFAULT_FILENAME, "Song");
    page_.CheckDlgButton(IDC_REPLACE_SPACES, BST_CHECKED);
  }));
  steps.push_back(Sheet(ID_APPLY_NOW));
  // Apply has already written to s_ while the sheet is open and has cleared the page's modified
  // state.
  steps.push_back(Do([&] {
    // Applied while the sheet stays open.
    EXPECT_STREQ(s_.FileOpt, "%N");
    EXPECT_FALSE(page_.IsModified());
  }));
  steps.push_back(Sheet(IDOK));
  EXPECT_EQ(Run(steps), IDOK);
  // Exactly these four fields may differ from the starting record; any other byte that changed
  // fails Same.
  TSettings expected = before_;
  kelsettings::CopyTextField(expected.Wavefile, "Song");
  kelsettings::CopyTextField(expected.PathOpt, "%T\\");
  kelsettings::CopyTextField(expected.FileOpt, "%N");
  expected.ReplaceSpace = 1;
  EXPECT_TRUE(Same(s_, expected));
}

TEST_F(WavefileTabTest, AnEditThatOnlyChangesLetterCaseIsTakenOver) {
  kelsettings::CopyTextField(s_.FileOpt, "%N");
  before_ = s_;
  // "%n" differs from "%N" only in letter case and still names the track, yet it counts as a
  // change.
  std::vector<pagetest::Step> steps = EditPattern(IDC_EDIT_FILENAME, "%n");
  steps.push_back(Do([&] { EXPECT_TRUE(page_.IsModified()); }));
  steps.push_back(Sheet(IDOK));
  EXPECT_EQ(Run(steps), IDOK);
  EXPECT_STREQ(s_.FileOpt, "%n");
  // The same text again is no change.
  before_ = s_;
  // Setting the same text again leaves the page unmodified, so Cancel keeps the record as it was.
  steps = EditPattern(IDC_EDIT_FILENAME, "%n");
  steps.push_back(Do([&] { EXPECT_FALSE(page_.IsModified()); }));
  steps.push_back(Sheet(IDCANCEL));
  Run(steps);
  EXPECT_TRUE(Same(s_, before_));
}

TEST_F(WavefileTabTest, TheDefaultFileNameTakesAtMost259Bytes) {
  std::string got;
  Run({Do([&] {
         auto* edit = qobject_cast<QLineEdit*>(page_.GetDlgItem(IDC_DEFAULT_FILENAME)->GetWidget());
         // 258 ASCII bytes; the two-byte character would make 260, so the insert is refused.
         edit->setText(QString(258, 'a'));
         edit->end(false);
         edit->insert(QString::fromUtf8("\xC3\xA4"));  // would be 260 bytes
         got = edit->text().toStdString();
       }),
       Sheet(IDOK)});
  EXPECT_EQ(got, std::string(258, 'a'));
  // OK stores all 258 bytes without cutting.
  EXPECT_EQ(std::string(s_.Wavefile), std::string(258, 'a'));
}

// The first visible QFileDialog among the top-level windows, or null.
QFileDialog* OpenFolderDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

void AcceptFolderDialog() {
  // Looks up the dialog's child named "buttonBox" and clicks its accept-role buttons.
  auto* box = OpenFolderDialog()->findChild<QDialogButtonBox*>("buttonBox");
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) b->click();
}

TEST_F(WavefileTabTest, BrowseTakesTheChosenFolderAndRefusesOneThatDoesNotFit) {
  // A folder whose path is longer than the field.
  std::string deep = Dir();
  // The path grows in 40-character components until it is at least 300 characters long, and each
  // level is created, so the folder really exists.
  while (deep.size() < 300) {
    deep += "/" + std::string(40, 'd');
    std::filesystem::create_directory(deep);
  }
  const std::string sub = Dir() + "/sub";
  std::filesystem::create_directory(sub);
  BoxRecorder boxes;
  std::string shown, title, shownAfterRefusal;
  bool modifiedAfterRefusal = true;
  std::filesystem::path cwdAfterRefusal;
  Run({Do([&] {
         page_.SetDlgItemText(IDC_BASE_PATH, deep.c_str());
         // Posted so this step returns before the folder dialog's loop starts.
         page_.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_BROWSE_PATH, BN_CLICKED), 0);
       }),
       {[] { return OpenFolderDialog() != nullptr; }, [] { AcceptFolderDialog(); }},
       Do([&] {
         // After the refusal the field still holds the deep path, the page is not modified, and
         // the current directory has not moved.
         shownAfterRefusal = page_.GetDlgItemText(IDC_BASE_PATH);
         modifiedAfterRefusal = page_.IsModified();
         cwdAfterRefusal = std::filesystem::current_path();
         page_.SetDlgItemText(IDC_BASE_PATH, sub.c_str());
         page_.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_BROWSE_PATH, BN_CLICKED), 0);
       }),
       {[] { return OpenFolderDialog() != nullptr; },
        [&] {
          // The label of the dialog's folder list comes from the program's resources.
          title = OpenFolderDialog()->labelText(QFileDialog::LookIn).toStdString();
          AcceptFolderDialog();
        }},
       Do([&] { shown = page_.GetDlgItemText(IDC_BASE_PATH); }), Sheet(IDOK)});
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find(deep), std::string::npos);
  EXPECT_EQ(shownAfterRefusal, deep);
  EXPECT_FALSE(modifiedAfterRefusal);
  EXPECT_EQ(cwdAfterRefusal, saved_);
  EXPECT_EQ(title, "&Directories:");
  EXPECT_EQ(shown, sub);
  // Accepting the short folder makes it the current directory and, after OK, the stored last path.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(sub));
  EXPECT_STREQ(s_.LastPath, sub.c_str());
}

}  // namespace

namespace {

// Pictures of the page and the pattern editor for a look by eye, written
// into the folder that KEL_SCREENSHOTS names.
TEST_F(WavefileTabTest, Screenshots) {
  const char* out = std::getenv("KEL_SCREENSHOTS");
  // Without the variable the test is skipped, not failed.
  if (!out) GTEST_SKIP() << "KEL_SCREENSHOTS names no folder";
  const std::string folder = out;
  auto save = [&](QWidget* w, const char* name) {
    // grab() renders the whole top-level window, so a picture shows the sheet or the dialog around
    // the control.
    EXPECT_TRUE(w->window()->grab().save(QString::fromStdString(folder + "/" + name + ".png")));
  };
  std::vector<pagetest::Step> steps = {Do([&] { save(page_.GetWidget(), "output-file-page"); })};
  for (BOOL fileName : {FALSE, TRUE}) {
    steps.push_back({[this] { return Showing(page_); },
                     [this, fileName] {
                       // Opens the path editor first and then the file-name editor.
                       page_.PostMessage(WM_COMMAND,
                                         MAKEWPARAM(fileName ? IDC_EDIT_FILENAME : IDC_EDIT_PATH, BN_CLICKED), 0);
                     }});
    steps.push_back({[] {
                       for (QWidget* w : QApplication::topLevelWidgets())
                         if (w->isVisible() && w->windowTitle().startsWith("Edit extended")) return true;
                       return false;
                     },
                     [save, fileName] {
                       for (QWidget* w : QApplication::topLevelWidgets())
                         if (w->isVisible() && w->windowTitle().startsWith("Edit extended")) {
                           save(w, fileName ? "pattern-editor-file" : "pattern-editor-path");
                           // Cancel closes the editor after its picture is taken, so the next
                           // iteration can find the page showing again.
                           Press(*CWnd::FromWidget(w), IDCANCEL);
                         }
                     }});
  }
  steps.push_back(Sheet(IDCANCEL));
  Run(steps);
}

}  // namespace
