#include "platform/ui/folderbrowse.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <functional>

#include "platform/ui/winapp.h"

namespace {

class FolderDialogWindow : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  std::function<void()> onAccept, onReject;
  void accept() override { onAccept(); }
  void reject() override { onReject(); }
};

class CFolderBrowserWnd : public CWnd {};

}  // namespace

std::optional<std::string> SHBrowseForFolder(const BROWSEINFO& bi) {
  CWnd* owner = CWnd::FromHandle(bi.hwndOwner);
  if (!owner) owner = AfxGetMainWnd();
  auto* fd = new FolderDialogWindow(owner ? owner->GetWidget() : nullptr);
  fd->setOption(QFileDialog::DontUseNativeDialog);
  fd->setOption(QFileDialog::ShowDirsOnly);
  fd->setFileMode(QFileDialog::Directory);
  fd->setAcceptMode(QFileDialog::AcceptOpen);
  fd->setWindowTitle("Browse For Folder");
  if (bi.lpszTitle) fd->setLabelText(QFileDialog::LookIn, QString::fromUtf8(bi.lpszTitle));
  // The title carries a mnemonic: with the folder choice beside it as its
  // buddy the label underlines the letter (and Alt with it takes the focus
  // there) instead of showing the '&'.
  if (auto* label = fd->findChild<QLabel*>("lookInLabel"))
    if (auto* folders = fd->findChild<QComboBox*>("lookInCombo")) label->setBuddy(folders);
  QString initial = bi.lpszInitialFolder ? QString::fromUtf8(bi.lpszInitialFolder) : QString();
  // The initial folder is shown selected inside its parent.
  QFileInfo start(initial);
  if (!initial.isEmpty() && start.isDir() && !start.isRoot()) {
    fd->setDirectory(start.absolutePath());
    fd->selectFile(start.fileName());
  } else {
    fd->setDirectory(!initial.isEmpty() && start.isDir() ? start.absoluteFilePath() : QDir::currentPath());
  }

  std::optional<std::string> chosen;
  CFolderBrowserWnd loop;
  loop.Attach(fd, true);
  fd->onAccept = [&] {
    const QStringList files = fd->selectedFiles();
    if (files.isEmpty()) return;
    QFileInfo fi(files.first());
    if (!fi.isDir()) return;  // a typed name that is no folder: stay open
    chosen = QDir::cleanPath(fi.absoluteFilePath()).toStdString();
    loop.EndModalLoop(IDOK);
    fd->hide();
  };
  fd->onReject = [&] {
    loop.EndModalLoop(IDCANCEL);
    fd->hide();
  };
  fd->setWindowModality(Qt::ApplicationModal);
  fd->show();
  if (loop.RunModalLoop(owner, MSGF_DIALOGBOX) != IDOK) chosen.reset();
  return chosen;
}
