/*
 * Shows Qt's non-native file dialog in the manner of the Windows Open and Save As dialog. The
 * constructor turns the '|'-separated filter string into Qt name filters. DoModal builds and
 * configures a FileDialogWindow, adds the template panel, sends WM_INITDIALOG and runs a modal
 * loop. The window's accept and reject go to Accept and EndDialog instead of closing it. Accept
 * applies the default extension and the OFN_* checks, asks OnFileNameOK, then stores the chosen
 * path and filter index.
 */
#include "platform/ui/filedialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {

// The place of the standard controls inside an extra panel's template.
constexpr int kStandardControlsId = 1119;

// Accept and reject reach the owning object instead of closing the dialog.
class FileDialogWindow : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  // DoModal assigns both callbacks before the window is shown; they are called unconditionally.
  std::function<void()> onAccept, onReject;
  void accept() override { onAccept(); }
  void reject() override { onReject(); }
};

// Converts the UTF-8 std::string members into a QString.
QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd)
    : CDialog(0u, pParentWnd), open_(bOpenFileDialog != FALSE), defExt_(lpszDefExt ? lpszDefExt : "") {
  // Only the flags are taken from dwFlags; the other m_ofn fields keep their defaults until the
  // caller sets them before DoModal.
  m_ofn.Flags = dwFlags;
  if (lpszFileName) path_ = lpszFileName;
  // Drops one leading dot, so ".wav" and "wav" both become "wav" and Accept appends exactly one
  // dot.
  if (!defExt_.empty() && defExt_[0] == '.') defExt_.erase(0, 1);
  if (lpszFilter) {
    std::vector<std::string> parts;
    std::string cur;
    // Example: "Wave files (*.wav)|*.wav|All files (*.*)|*.*||" gives parts "Wave files (*.wav)",
    // "*.wav", "All files (*.*)", "*.*" and one empty string from the doubled '|'.
    for (const char* p = lpszFilter; *p; ++p) {
      if (*p == '|') {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur += *p;
      }
    }
    // A filter string without a trailing '|' still keeps its last pattern.
    if (!cur.empty()) parts.push_back(cur);
    // Parts are read in text/pattern pairs; an odd trailing part or an empty text ends the list.
    // In the example, pairs start at 0 and 2, and i = 4 stops because there is no fifth part.
    for (size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
      // "*.*" matches every name on Windows; Qt's "*.*" wants a dot.
      QStringList pats;
      for (QString p : Q(parts[i + 1]).split(';', Qt::SkipEmptyParts)) {
        p = p.trimmed();
        pats << (p == "*.*" ? QString("*") : p);
      }
      // The second example pair becomes text "All files (*.*)" with patterns "*".
      filters_.push_back({parts[i], pats.join(' ').toStdString()});
    }
  }
}

CFileDialog::~CFileDialog() = default;

// Null until DoModal has attached the window, so the getters fall back to path_.
QFileDialog* CFileDialog::GetFileDialog() const { return qobject_cast<QFileDialog*>(widget_); }

std::string CFileDialog::GetFileName() const { return QFileInfo(Q(path_)).fileName().toStdString(); }

std::string CFileDialog::GetFileExt() const { return QFileInfo(Q(path_)).suffix().toStdString(); }

std::string CFileDialog::GetFolderPath() const {
  if (QFileDialog* fd = GetFileDialog()) return fd->directory().absolutePath().toStdString();
  // A relative path_ is resolved against the current folder.
  return QFileInfo(Q(path_)).absolutePath().toStdString();
}

LRESULT CFileDialog::DefWindowProc(UINT msg, WPARAM w, LPARAM l) {
  // Routes WM_INITDIALOG to OnInitDialog, which DoModal sends only after BuildPanel.
  if (msg == WM_INITDIALOG) return OnInitDialog();
  return CDialog::DefWindowProc(msg, w, l);
}

void CFileDialog::BuildPanel(QFileDialog* fd) {
  // The panel is built only with OFN_ENABLETEMPLATE and a template; IS_INTRESOURCE tells a numeric
  // id from a name.
  if (!(m_ofn.Flags & OFN_ENABLETEMPLATE) || !m_ofn.lpTemplateName) return;
  const CResourceSource* res = AfxGetResourceSource();
  if (!res) return;
  const kelres::DialogTemplate* t =
      IS_INTRESOURCE(m_ofn.lpTemplateName)
          ? res->Dialog(kelres::ResId(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_ofn.lpTemplateName))))
          : res->Dialog(kelres::ResId(std::string(m_ofn.lpTemplateName)));
  auto* grid = qobject_cast<QGridLayout*>(fd->layout());
  if (!t || !grid) return;
  auto* panel = new QWidget(fd);
  BuildInto(panel, *t);
  // The standard controls stand where the template keeps room for them;
  // the panel shows what lies below that place.
  int skip = 0;
  for (const auto& c : t->controls)
    if (static_cast<int>(c.id & 0xFFFF) == kStandardControlsId) skip = std::max(skip, c.y + c.cy);
  RECT shift{0, skip, t->cx, t->cy};
  MapDialogRect(&shift);
  for (QWidget* c : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) c->move(c->x(), c->y() - shift.top);
  // The width is the template's mapped width; the height never goes below zero.
  panel->setFixedSize(shift.right, std::max(0, static_cast<int>(shift.bottom - shift.top)));
  // Placed in a new row spanning every column of the dialog's grid, below its standard controls.
  grid->addWidget(panel, grid->rowCount(), 0, 1, grid->columnCount());
}

INT_PTR CFileDialog::DoModal() {
  CWnd* owner = parent_ ? parent_ : AfxGetMainWnd();
  auto* fd = new FileDialogWindow(owner ? owner->GetWidget() : nullptr);
  // Qt's overwrite question is off because Accept asks its own when OFN_OVERWRITEPROMPT is set.
  fd->setOption(QFileDialog::DontUseNativeDialog);
  fd->setOption(QFileDialog::DontConfirmOverwrite);
  fd->setOption(QFileDialog::HideNameFilterDetails);
  fd->setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  // Every check happens on accept, with our own messages.
  fd->setFileMode(QFileDialog::AnyFile);
  fd->setWindowTitle(m_ofn.lpstrTitle ? QString::fromUtf8(m_ofn.lpstrTitle) : open_ ? QString("Open") : QString("Save As"));

  QStringList names;
  for (const auto& f : filters_) names << Q(f.text) + " (" + Q(f.patterns) + ")";
  if (!names.isEmpty()) {
    fd->setNameFilters(names);
    // nFilterIndex is 1-based. With two filters, 2 selects names[1], while 0 or 5 falls back to
    // the first filter.
    int index = m_ofn.nFilterIndex >= 1 && m_ofn.nFilterIndex <= static_cast<DWORD>(names.size())
                    ? static_cast<int>(m_ofn.nFilterIndex) - 1
                    : 0;
    fd->selectNameFilter(names[index]);
  }
  // Names are matched as on Windows: without regard to case.
  fd->setFilter(fd->filter() & ~QDir::CaseSensitive);

  QFileInfo initial(Q(path_));
  // The initial folder is lpstrInitialDir if non-empty. Otherwise it is the folder of path_ when
  // that contains '/', for example "docs/a.txt" gives the absolute "docs" folder. Otherwise it is
  // the current folder.
  QString dir = m_ofn.lpstrInitialDir && *m_ofn.lpstrInitialDir ? QString::fromUtf8(m_ofn.lpstrInitialDir)
                : !path_.empty() && Q(path_).contains('/')   ? initial.absolutePath()
                                                             : QDir::currentPath();
  fd->setDirectory(dir);
  if (!path_.empty()) fd->selectFile(initial.fileName());

  fd->onAccept = [this] { Accept(); };
  fd->onReject = [this] { EndDialog(IDCANCEL); };
  // The index is stored before OnTypeChange runs, so an override reads the new filter.
  QObject::connect(fd, &QFileDialog::filterSelected, [this](const QString& f) {
    m_ofn.nFilterIndex = FilterIndex(f);
    OnTypeChange();
  });
  QObject::connect(fd, &QFileDialog::directoryEntered, [this] { OnFolderChange(); });

  // Attached before BuildPanel and WM_INITDIALOG, so OnInitDialog finds the panel in place.
  Attach(fd, true);
  BuildPanel(fd);
  modal_ = true;
  // DoModal returns result_, so the dialog yields IDCANCEL unless it is ended otherwise.
  result_ = IDCANCEL;
  fd->setWindowModality(Qt::ApplicationModal);
  inModal_ = true;
  SendMessage(WM_INITDIALOG, 0, 0);
  // Handling WM_INITDIALOG may end the dialog; in that case the window never shows and no loop
  // runs.
  if (inModal_) {
    fd->show();
    if (RunModalLoop(owner, MSGF_DIALOGBOX) == -1) result_ = IDCANCEL;
  }
  SendMessage(WM_DESTROY, 0, 0);
  DestroyAfterModal();
  return result_;
}

DWORD CFileDialog::FilterIndex(const QString& shown) const {
  // Qt names a filter by its text alone (the patterns are hidden) or by
  // text and patterns.
  for (size_t i = 0; i < filters_.size(); ++i) {
    const QString text = Q(filters_[i].text).simplified();
    if (shown.simplified() == text || shown == text + " (" + Q(filters_[i].patterns) + ")")
      return static_cast<DWORD>(i + 1);
  }
  // A name matching no filter counts as the first filter.
  return 1;
}

int CFileDialog::Ask(const std::string& text, UINT type) {
  std::string caption = GetWindowText();
  // The message box uses the dialog as owner and the dialog's title as caption.
  return ::MessageBox(m_hWnd, text.c_str(), caption.c_str(), type);
}

void CFileDialog::Accept() {
  QFileDialog* fd = GetFileDialog();
  const QStringList files = fd ? fd->selectedFiles() : QStringList();
  // OK with an empty name does nothing, and the dialog stays open.
  if (files.isEmpty() || files.first().isEmpty()) return;
  QString name = files.first();
  QFileInfo typed(name);
  if (typed.isDir()) {  // a folder name opens that folder
    fd->setDirectory(typed.absoluteFilePath());
    fd->selectFile(QString());
    return;
  }
  // The extension is added only when the typed file name has no dot: "report" becomes
  // "report.txt", while "report.v2" is kept as typed.
  if (!defExt_.empty() && !typed.fileName().contains('.')) name += "." + Q(defExt_);
  QFileInfo fi(name);
  const std::string shown = fi.absoluteFilePath().toStdString();
  const DWORD flags = m_ofn.Flags;
  // Both flags require the file's folder to exist.
  if ((flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !QFileInfo(fi.absolutePath()).isDir()) {
    Ask(shown + "\nThe folder does not exist.\nCheck the path and try again.", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if ((flags & OFN_FILEMUSTEXIST) && !fi.exists()) {
    Ask(shown + "\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (!open_ && (flags & OFN_OVERWRITEPROMPT) && fi.exists() &&
      Ask(shown + " already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return;
  // Set before OnFileNameOK, so GetPathName there returns the name being accepted.
  path_ = shown;
  // When OnFileNameOK refuses the name, the dialog stays open and neither the filter index nor the
  // current folder changes.
  if (OnFileNameOK()) return;
  if (!filters_.empty()) m_ofn.nFilterIndex = FilterIndex(fd->selectedNameFilter());
  if (!(flags & OFN_NOCHANGEDIR)) {
    std::error_code ec;
    // Failure to change the folder is ignored; the error_code overload does not throw.
    std::filesystem::current_path(fi.absolutePath().toStdString(), ec);
  }
  EndDialog(IDOK);
}
