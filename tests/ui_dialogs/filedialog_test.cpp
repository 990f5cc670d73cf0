// The file dialog and the folder browser, driven while their modal loops run.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/ui/filedialog.h"
#include "platform/ui/folderbrowse.h"
#include "platform/ui/resources.h"
#include "ui_fixture.h"

namespace {

using Step = std::pair<std::function<bool()>, std::function<void()>>;

// Runs the steps one after the other from inside the modal loops. The next
// step waits before an action runs, since the action may open a nested loop
// (a message box) that only the next step closes.
void Script(std::vector<Step> steps);
// Upper bound on how often one step's readiness is polled. Past it the step runs anyway and
// records a failure, so a test waiting for a window that never opens ends instead of hanging in
// the modal loop.
constexpr int kMaxPolls = 1000;

// After a failure: closes what is open, so that no modal loop waits forever.
void Abandon();

// Takes the steps by value and hands the rest on to the next call, so each scheduled action owns
// its own shorter list; an empty list ends the chain.
void Script(std::vector<Step> steps) {
  if (steps.empty()) return;
  Step first = steps.front();
  steps.erase(steps.begin());
  // The readiness check and the action both keep a copy of this pointer, so the action can tell a
  // timeout from real readiness.
  auto polls = std::make_shared<int>(0);
  auto check = first.first;
  // The check also answers ready on timeout or after an earlier failure, so that the action, not
  // the poll, decides to give up.
  uitest::WhenReady([check, polls] { return ++*polls > kMaxPolls || testing::Test::HasFailure() || check(); },
                    [first, steps, polls] {
    if (*polls > kMaxPolls) ADD_FAILURE() << "a step never became ready";
    // After any failure this action and all remaining steps are dropped, and Abandon closes the
    // open windows so that DoModal returns and the test can report.
    if (testing::Test::HasFailure()) return Abandon();
    Script(steps);
    first.second();
  });
}

QFileDialog* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}

// A message box runs in a nested loop above the dialog, and rejecting it only returns to the
// dialog's loop. Abandon therefore schedules itself again, to reject the dialog once the box is
// gone.
void Abandon() {
  if (QMessageBox* box = OpenBox()) {
    uitest::WhenReady([] { return true; }, Abandon);
    box->reject();
  } else if (QFileDialog* fd = OpenDialog()) {
    fd->reject();
  }
}

// Ready means a file dialog is visible with no message box over it, so typing and clicks reach the
// dialog and not a box still waiting for an answer.
bool DialogOnly() { return OpenDialog() && !OpenBox(); }

std::string Str(const QString& s) { return s.toStdString(); }

// Types a name into the file name field and presses the accept button.
void TypeAndAccept(const QString& name) {
  // A failed assertion only leaves this function; the next Script step then sees the failure and
  // calls Abandon.
  QFileDialog* fd = OpenDialog();
  ASSERT_TRUE(fd);
  auto* edit = fd->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(edit);
  edit->selectAll();  // typing replaces the name shown
  QTest::keyClicks(edit, name);
  auto* box = fd->findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_TRUE(box);
  // A save dialog carries a Save button and an open dialog an Open button, so whichever one exists
  // is the accept button.
  QPushButton* ok = box->button(QDialogButtonBox::Save) ? box->button(QDialogButtonBox::Save)
                                                        : box->button(QDialogButtonBox::Open);
  ASSERT_TRUE(ok);
  // A disabled accept button means the dialog does not take the typed name; the message shows the
  // name and the folder it was typed in.
  ASSERT_TRUE(ok->isEnabled()) << Str(edit->text()) << " in " << Str(fd->directory().path());
  ok->click();
}

void Cancel() {
  // Does nothing when no file dialog is visible.
  if (QFileDialog* fd = OpenDialog()) fd->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
}

class FileDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    // Resolves links in the temporary path, so expected paths built from root_ compare equal to
    // the canonical paths that the dialog and current_path report.
    root_ = QDir(tmp_.path()).canonicalPath();
    QDir(root_).mkdir("sub");
    // Saved because an accepted dialog without OFN_NOCHANGEDIR moves the process into the file's
    // folder; TearDown restores it for the next test.
    saved_ = std::filesystem::current_path();
  }
  void TearDown() override { std::filesystem::current_path(saved_); }
  void Touch(const QString& name) {
    // Opening for writing is enough to create the empty file.
    QFile f(root_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  std::string Root() const { return Str(root_); }
  QTemporaryDir tmp_;
  QString root_;
  std::filesystem::path saved_;
};

// Counts OnFileNameOK and refuses the first `vetoes` names.
class CountingDialog : public CFileDialog {
 public:
  using CFileDialog::CFileDialog;
  // vetoes is how many of the first names are refused; calls counts every call, whether refused or
  // not.
  int vetoes = 0, calls = 0;
  // Nonzero refuses the name and keeps the dialog open. With vetoes 1, the first call gives 1 <= 1
  // and refuses, and the second gives 2 <= 1 and accepts.
  BOOL OnFileNameOK() override { return ++calls <= vetoes; }
};

TEST_F(FileDialogTest, AcceptedNameDefaultExtensionAndCurrentFolder) {
  struct Case {
    const char* name;
    const char* defExt;
    DWORD flags;
    QString typed;
    std::string path, ext, cwd;  // relative to the folder shown
  };
  const Case cases[] = {
      {"extension added", "wav", 0, "take", "take.wav", "wav", "."},
      {"own extension kept", "wav", 0, "take.mp3", "take.mp3", "mp3", "."},
      {"no default extension", nullptr, 0, "take", "take", "", "."},
      {"current folder is the file's folder", "wav", 0, "sub/take", "sub/take.wav", "wav", "sub"},
      {"current folder kept", "wav", OFN_NOCHANGEDIR, "sub/take", "sub/take.wav", "wav", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the saved folder, since the case before may have moved into root or
    // root/sub.
    std::filesystem::current_path(saved_);
    CFileDialog dlg(FALSE, c.defExt, nullptr, c.flags, "Wave files (*.wav)|*.wav||");
    std::string initialDir = Root();
    // The dialog keeps only the pointer, so the string must outlive DoModal.
    dlg.m_ofn.lpstrInitialDir = initialDir.c_str();
    // The steps are set up before DoModal because they only run from inside its loop.
    Script({{DialogOnly, [&] { TypeAndAccept(c.typed); }}});
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), Root() + "/" + c.path);
    EXPECT_EQ(dlg.GetFileName(), std::filesystem::path(c.path).filename().string());
    EXPECT_EQ(dlg.GetFileExt(), c.ext);
    EXPECT_EQ(dlg.GetFolderPath(), std::filesystem::path(dlg.GetPathName()).parent_path().string());
    // An empty cwd means the folder must not change. Otherwise "." and "sub" are taken below root,
    // and weakly_canonical turns root/. into root so that the two paths compare equal.
    const std::filesystem::path want = c.cwd.empty() ? saved_ : std::filesystem::path(Root()) / c.cwd;
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::weakly_canonical(want));
  }
}

TEST_F(FileDialogTest, VetoKeepsTheDialogOpenUntilTheNextAccept) {
  CountingDialog dlg(FALSE, "wav", nullptr, OFN_NOCHANGEDIR);
  std::string dir = Root();
  dlg.m_ofn.lpstrInitialDir = dir.c_str();
  // The first accepted name is refused by OnFileNameOK, which must leave the dialog open for a
  // second try.
  dlg.vetoes = 1;
  Script({{DialogOnly, [] { TypeAndAccept("first"); }},
          {DialogOnly,
           [&] {
             EXPECT_EQ(dlg.calls, 1);
             TypeAndAccept("second");
           }}});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.calls, 2);
  EXPECT_EQ(dlg.GetPathName(), Root() + "/second.wav");
}

TEST_F(FileDialogTest, OverwritePromptAnsweredNoKeepsTheDialog) {
  Touch("take.wav");
  // The default name "take", with the default extension wav, matches the file made by Touch, so
  // accepting it asks whether to overwrite.
  CountingDialog dlg(FALSE, "wav", "take", OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR);
  std::string dir = Root();
  dlg.m_ofn.lpstrInitialDir = dir.c_str();
  std::string question;
  Script({{DialogOnly, [] { TypeAndAccept("take"); }},
          {[] { return OpenBox() != nullptr; },
           [&] {
             question = Str(OpenBox()->text());
             OpenBox()->button(QMessageBox::No)->click();
           }},
          {DialogOnly,
           [&] {
             // Answering No returns to the dialog before OnFileNameOK is called, which is why the
             // count is still 0 here.
             EXPECT_EQ(dlg.calls, 0);
             TypeAndAccept("take");
           }},
          {[] { return OpenBox() != nullptr; }, [] { OpenBox()->button(QMessageBox::Yes)->click(); }}});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_NE(question.find(Root() + "/take.wav"), std::string::npos) << question;
  // Only the accept that follows Yes reaches OnFileNameOK.
  EXPECT_EQ(dlg.calls, 1);
  EXPECT_EQ(dlg.GetPathName(), Root() + "/take.wav");
}

TEST_F(FileDialogTest, ExistenceChecks) {
  Touch("there.wav");
  struct Case {
    const char* name;
    BOOL open;
    DWORD flags;
    QString typed;
    bool refused;
  };
  const Case cases[] = {
      {"file must exist, missing", TRUE, OFN_FILEMUSTEXIST, "missing", true},
      {"file must exist, present", TRUE, OFN_FILEMUSTEXIST, "there", false},
      {"file must exist, folder missing", TRUE, OFN_FILEMUSTEXIST, "nowhere/there", true},
      {"path must exist, folder missing", FALSE, OFN_PATHMUSTEXIST, "nowhere/new", true},
      {"path must exist, new file", FALSE, OFN_PATHMUSTEXIST, "new", false},
      {"no checks", FALSE, 0, "nowhere/new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingDialog dlg(c.open, "wav", nullptr, c.flags | OFN_NOCHANGEDIR);
    std::string dir = Root();
    dlg.m_ofn.lpstrInitialDir = dir.c_str();
    bool boxShown = false;
    std::string message;
    // A refused name shows a box. Escape closes it, the dialog comes back and Cancel ends it, so
    // DoModal gives IDCANCEL.
    if (c.refused) {
      Script({{DialogOnly, [&] { TypeAndAccept(c.typed); }},
              {[] { return OpenBox() != nullptr; },
               [&] {
                 boxShown = true;
                 message = Str(OpenBox()->text());
                 QTest::keyClick(OpenBox(), Qt::Key_Escape);
               }},
              {DialogOnly, [] { Cancel(); }}});
    } else {
      Script({{DialogOnly, [&] { TypeAndAccept(c.typed); }}});
    }
    EXPECT_EQ(dlg.DoModal(), c.refused ? IDCANCEL : IDOK);
    EXPECT_EQ(boxShown, c.refused);
    if (c.refused) {
      // The box names the full path with the default extension added: "nowhere/there" appears as
      // root + "/nowhere/there.wav".
      EXPECT_NE(message.find(Root() + "/" + Str(c.typed) + ".wav"), std::string::npos) << message;
    }
    // A name refused by the existence checks never reaches OnFileNameOK.
    EXPECT_EQ(dlg.calls, c.refused ? 0 : 1);
  }
}

// A panel like the range panel of the copy dialog: the place of the
// standard controls first, then fields and buttons below it.
kelres::DialogTemplate PanelTemplate() {
  constexpr uint32_t kVis = WS_VISIBLE | WS_CHILD;
  kelres::DialogTemplate t;
  t.style = WS_CHILD | DS_CONTROL;
  t.cx = 200;
  t.cy = 60;
  t.fontName = "MS Sans Serif";
  t.fontSize = 8;
  // Control 1119 lacks WS_VISIBLE, and the test expects it to stay hidden while the edit and the
  // check box show.
  t.controls = {
      {1119, "BUTTON", "", 7, 3, 186, 30, WS_CHILD | BS_GROUPBOX, 0, 0},
      {1037, "EDIT", "", 7, 40, 40, 14, kVis | WS_TABSTOP | WS_BORDER, 0, 0},
      {1065, "BUTTON", "&Loop", 60, 42, 40, 10, kVis | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0},
  };
  return t;
}

class PanelDialog : public CFileDialog {
 public:
  PanelDialog() : CFileDialog(FALSE, "wav", nullptr, OFN_NOCHANGEDIR) {
    // OFN_ENABLETEMPLATE makes the dialog build the panel from lpTemplateName; 142 is the id under
    // which the test puts PanelTemplate into the resource set.
    m_ofn.Flags |= OFN_ENABLETEMPLATE;
    m_ofn.lpTemplateName = MAKEINTRESOURCE(142);
    // Routes clicks on control 1065 to OnLoop, which counts them in loopClicks.
    ON_BN_CLICKED(1065, &PanelDialog::OnLoop);
  }
  bool alive = false, sawInit = false;
  int loopClicks = 0;
  std::string start;
  UINT loop = 0;
  // alive is true from WM_INITDIALOG to WM_DESTROY, so the test can see that the panel exists
  // while the dialog shows and is gone after DoModal.
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_INITDIALOG) alive = sawInit = true;
    if (msg == WM_DESTROY) alive = false;
    return CFileDialog::WindowProc(msg, w, l);
  }
  BOOL OnInitDialog() override {
    // Fills the panel's edit before the dialog shows; the test reads it back as "4503".
    SetDlgItemText(1037, "4503");
    return TRUE;
  }
  // Reads the panel's values while its controls still exist, and returns FALSE to accept the name.
  BOOL OnFileNameOK() override {
    start = GetDlgItemText(1037);
    loop = IsDlgButtonChecked(1065);
    return FALSE;
  }
  void OnLoop() { ++loopClicks; }
};

TEST_F(FileDialogTest, ExtraPanelControlsAndTheirValuesAfterOk) {
  CResourceSet res;
  res.dialogs[142] = PanelTemplate();
  // The resource set is local, so it serves as the resource source only for this DoModal and is
  // reset afterwards.
  AfxSetResourceSource(&res);
  PanelDialog dlg;
  std::string dir = Root();
  dlg.m_ofn.lpstrInitialDir = dir.c_str();
  Script({{DialogOnly, [&] {
             EXPECT_TRUE(dlg.alive);
             CWnd* edit = dlg.GetDlgItem(1037);
             CWnd* check = dlg.GetDlgItem(1065);
             ASSERT_TRUE(edit && check);
             EXPECT_TRUE(OpenDialog()->isAncestorOf(edit->GetWidget()));
             EXPECT_TRUE(edit->GetWidget()->isVisible());
             EXPECT_FALSE(dlg.GetDlgItem(1119)->GetWidget()->isVisible());
             EXPECT_EQ(edit->GetWindowText(), "4503");
             // The panel shows what lies below the standard controls' place.
             EXPECT_LT(edit->GetWidget()->y(), 20);
             auto* le = qobject_cast<QLineEdit*>(edit->GetWidget());
             le->clear();
             QTest::keyClicks(le, "99");
             // One mouse click both checks the box and sends the click that OnLoop counts.
             QTest::mouseClick(check->GetWidget(), Qt::LeftButton);
             TypeAndAccept("range");
           }}});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  AfxSetResourceSource(nullptr);
  EXPECT_TRUE(dlg.sawInit);
  // WM_DESTROY has arrived by the time DoModal returns.
  EXPECT_FALSE(dlg.alive);
  EXPECT_EQ(dlg.start, "99");
  EXPECT_EQ(dlg.loop, static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(dlg.loopClicks, 1);
}

// Reads the rows under the list view's root index, the folder shown. The result is empty when the
// view or its model is not found.
std::set<std::string> ListedFiles(QFileDialog* fd) {
  std::set<std::string> names;
  auto* view = fd->findChild<QAbstractItemView*>("listView");
  if (!view || !view->model()) return names;
  QAbstractItemModel* m = view->model();
  for (int r = 0; r < m->rowCount(view->rootIndex()); ++r)
    names.insert(Str(m->index(r, 0, view->rootIndex()).data().toString()));
  // The folder sub made by SetUp is listed too; it is removed so that only files are compared.
  names.erase("sub");
  return names;
}

class TypeDialog : public CFileDialog {
 public:
  using CFileDialog::CFileDialog;
  std::vector<DWORD> seen;
  // Records the 1-based filter index at each change of file type.
  void OnTypeChange() override { seen.push_back(m_ofn.nFilterIndex); }
};

TEST_F(FileDialogTest, FiltersMatchWithoutRegardToCase) {
  for (const char* f : {"A.WAV", "b.wav", "c.Txt", "d.mp3"}) Touch(f);
  TypeDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR,
                 "Wave files (*.wav)|*.wav|Text (*.txt)|*.txt|All files (*.*)|*.*||");
  std::string dir = Root();
  dlg.m_ofn.lpstrInitialDir = dir.c_str();
  std::set<std::string> waves, all;
  std::string shownFilter;
  const std::set<std::string> wantWaves{"A.WAV", "b.wav"};
  const std::set<std::string> wantAll{"A.WAV", "b.wav", "c.Txt", "d.mp3"};
  // Waits for the listing itself, not only for the dialog, because this step reads what the wave
  // filter shows.
  Script({{[&] { return DialogOnly() && ListedFiles(OpenDialog()) == wantWaves; },
           [&] {
             waves = ListedFiles(OpenDialog());
             auto* combo = OpenDialog()->findChild<QComboBox*>("fileTypeCombo");
             shownFilter = Str(combo->currentText());
             // Two Down keys move from filter 1 (wave) to 2 (text) and then to 3 (all files). Each
             // move is reported to OnTypeChange, which gives seen {2, 3}.
             QTest::keyClick(combo, Qt::Key_Down);
             QTest::keyClick(combo, Qt::Key_Down);
           }},
          {[&] { return ListedFiles(OpenDialog()) == wantAll; },
           [&] {
             all = ListedFiles(OpenDialog());
             // The typed name carries its own extension, and the all-files filter lists it.
             TypeAndAccept("d.mp3");
           }}});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(waves, wantWaves);
  EXPECT_EQ(all, wantAll);
  EXPECT_EQ(shownFilter, "Wave files (*.wav)");
  EXPECT_EQ(dlg.seen, (std::vector<DWORD>{2, 3}));
  EXPECT_EQ(dlg.m_ofn.nFilterIndex, 3u);
}

class IdleOwner : public CWnd {
 public:
  int idles = 0;
  // Counts the idle notifications that the dialog sends to its owner.
  void OnEnterIdle(UINT, CWnd*) override { ++idles; }
};

TEST_F(FileDialogTest, QuitEndsTheDialogWithCancelAndIsPostedAgain) {
  IdleOwner owner;
  CFileDialog dlg(FALSE, "wav", nullptr, OFN_OVERWRITEPROMPT, nullptr, &owner);
  std::string dir = Root();
  dlg.m_ofn.lpstrInitialDir = dir.c_str();
  // Waiting for an idle notification makes sure the dialog's loop is running before the quit
  // message is posted.
  Script({{[&] { return DialogOnly() && owner.idles > 0; }, [] { PostQuitMessage(3); }}});
  // WM_QUIT ends the dialog as cancelled, and the current folder stays untouched.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(std::filesystem::current_path(), saved_);
  MSG m;
  // The quit message is posted again after the dialog ends, so an outer loop still sees it with
  // its exit code 3.
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(FileDialogTest, FolderBrowserReturnsTheChosenFolderOrNothing) {
  QDir(root_).mkdir("other");
  struct Case {
    const char* name;
    std::function<void()> act;
    std::optional<std::string> result;  // relative to the root
  };
  // Clicks every button with the accept role, whatever its text.
  auto accept = [] {
    auto* box = OpenDialog()->findChild<QDialogButtonBox*>("buttonBox");
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) b->click();
  };
  const Case cases[] = {
      {"initial folder accepted", accept, "sub"},
      {"another folder typed",
       [&] {
         auto* edit = OpenDialog()->findChild<QLineEdit*>("fileNameEdit");
         // Replace the text by typing over it: clearing the field can leave
         // the folder itself selected in Qt's dialog.
         edit->selectAll();
         QTest::keyClicks(edit, "other");
         accept();
       },
       "other"},
      {"cancelled", [] { Cancel(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts in root/sub, which the first case accepts unchanged.
    std::string initial = Root() + "/sub";
    BROWSEINFO bi;
    // The title is expected back as the dialog's look-in label text, with its '&' unchanged.
    bi.lpszTitle = "&Directories:";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    bi.lpszInitialFolder = initial.c_str();
    std::string label;
    Script({{DialogOnly, [&] {
               label = Str(OpenDialog()->labelText(QFileDialog::LookIn));
               c.act();
             }}});
    // Gives no value when cancelled, and otherwise the chosen folder's path.
    auto r = SHBrowseForFolder(bi);
    EXPECT_EQ(label, "&Directories:");
    if (c.result) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, Root() + "/" + *c.result);
    } else {
      EXPECT_FALSE(r.has_value());
    }
  }
}

}  // namespace

namespace {

// The folder browser's title is a label with a mnemonic, as the settings
// pages pass it: it shows without its '&' (a doubled one as one '&'), and
// Alt with the marked letter takes the focus to the folder choice.
TEST_F(FileDialogTest, FolderBrowserTitleShowsItsMnemonic) {
  struct Case {
    const char* title;
    Qt::Key key;  // Qt::Key_unknown: no mnemonic
  };
  // A doubled '&' is a literal ampersand, so the last case has no mnemonic and only the buddy is
  // checked.
  const Case cases[] = {{"&Directories:", Qt::Key_D}, {"Ver&zeichnisse:", Qt::Key_Z}, {"Folders && files", Qt::Key_unknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string initial = Root() + "/sub";
    BROWSEINFO bi;
    bi.lpszTitle = c.title;
    bi.lpszInitialFolder = initial.c_str();
    bool buddy = false, focused = false;
    Script({{DialogOnly, [&] {
               QFileDialog* fd = OpenDialog();
               auto* label = fd->findChild<QLabel*>("lookInLabel");
               ASSERT_TRUE(label);
               // A label with a buddy draws its mnemonic underlined instead
               // of a literal '&'.
               buddy = label->buddy() != nullptr;
               if (buddy && c.key != Qt::Key_unknown) {
                 // Alt shortcuts are delivered to the active window, so the dialog is activated
                 // and waited for first.
                 fd->activateWindow();
                 EXPECT_TRUE(QTest::qWaitForWindowActive(fd));
                 // Gives the key press a focus widget inside the dialog to be sent to.
                 fd->findChild<QLineEdit*>("fileNameEdit")->setFocus();
                 QTest::keyClick(fd->focusWidget(), c.key, Qt::AltModifier);
                 focused = QApplication::focusWidget() == label->buddy();
               }
               // Every case ends by cancelling, so SHBrowseForFolder returns no value.
               Cancel();
             }}});
    EXPECT_FALSE(SHBrowseForFolder(bi).has_value());
    EXPECT_TRUE(buddy);
    if (c.key != Qt::Key_unknown) {
      EXPECT_TRUE(focused);
    }
  }
}

}  // namespace
