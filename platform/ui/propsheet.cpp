/*
 * Runs a modal tabbed dialog over a list of pages. DoModal builds a SheetWindow holding a tab
 * widget (one empty holder per page, sized to the largest template) and an OK/Cancel/Apply button
 * box, then runs the modal loop. Buttons, Escape, Enter and the close box all become WM_COMMAND
 * clicks that OnCommand routes to ApplyAll, the pages' OnCancel and EndModalLoop. Pages are built
 * lazily by SetActivePage on first activation, and switching_ stops the tab widget's
 * currentChanged from re-entering it. Sheet and pages link through pages_ and sheet_, and each
 * destructor cuts the other side's link.
 */
#include "platform/ui/propsheet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {
// Escape, Enter and the close box never close this dialog directly: each sends the same command a
// button press does, so OnCommand, with its busy check and page validation, decides.
class SheetWindow : public QDialog {
 public:
  using QDialog::QDialog;
  void reject() override { Send(IDCANCEL); }
  void accept() override { Send(IDOK); }
  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event keeps the window open; only EndModalLoop from OnCommand ends the sheet.
    e->ignore();
    Send(IDCANCEL);
  }
  void Send(int id) {
    if (CWnd* w = CWnd::FromWidget(this)) w->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  }
};

// The page keys of a sheet, taken before the focused control sees them (a
// multi-line edit or a list would keep Ctrl+Tab or Ctrl+PageDown).
class PageKeys : public QObject {
 public:
  // Parented to the window so it dies with it; installed application-wide because key presses
  // reach the focused child first, not the window.
  PageKeys(QWidget* window, CPropertySheet* sheet) : QObject(window), window_(window), sheet_(sheet) {
    qApp->installEventFilter(this);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    // Only key presses in widgets whose top-level window is this sheet's are considered.
    if (e->type() != QEvent::KeyPress || !o->isWidgetType() || static_cast<QWidget*>(o)->window() != window_)
      return false;
    const auto* k = static_cast<QKeyEvent*>(e);
    // Modifiers other than Shift, Ctrl and Alt are masked off before the exact comparisons below,
    // so Ctrl+Alt+Tab matches nothing.
    const Qt::KeyboardModifiers mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool tab = k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab;
    int delta = 0;
    if (mods == Qt::ControlModifier && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_PageDown))
      delta = 1;
    else if ((mods == Qt::ControlModifier && k->key() == Qt::Key_PageUp) ||
             (mods == (Qt::ControlModifier | Qt::ShiftModifier) && tab))
      delta = -1;
    // Returning true consumes the key, so the focused control never sees it.
    if (!delta) return false;
    sheet_->StepPage(delta);
    return true;
  }

 private:
  QWidget* window_;
  CPropertySheet* sheet_;
};

}  // namespace

// ---- CPropertyPage ---------------------------------------------------------

CPropertyPage::CPropertyPage(UINT idTemplate, UINT idCaption) : CDialog(idTemplate, nullptr), idCaption_(idCaption) {}

CPropertyPage::CPropertyPage(const kelres::DialogTemplate* t, LPCSTR caption)
    : CDialog(t, nullptr), caption_(caption ? caption : "") {}

CPropertyPage::~CPropertyPage() {
  // Removes this page from the sheet's list so the sheet never walks a destroyed page.
  if (sheet_) std::erase(sheet_->pages_, this);
}

// Order of preference: explicit text, string-table id, template caption, else empty.
std::string CPropertyPage::GetCaption() const {
  if (!caption_.empty()) return caption_;
  if (idCaption_) return AfxLoadString(idCaption_);
  const kelres::DialogTemplate* t = FindTemplate();
  return t ? t->caption : std::string();
}

BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}

void CPropertyPage::SetModified(BOOL changed) {
  modified_ = changed != FALSE;
  if (sheet_) sheet_->UpdateApply();
}

BOOL CPropertyPage::CreatePage(QWidget* parent) {
  // OnInitDialog runs only after the page's controls exist under the tab's holder.
  if (!Build(true, parent)) return FALSE;
  OnInitDialog();
  return TRUE;
}

// ---- CPropertySheet --------------------------------------------------------

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : caption_(caption ? caption : ""), parent_(parent), startPage_(selectPage) {}

CPropertySheet::~CPropertySheet() {
  // Pages that outlive the sheet lose their back link, so their destructor and SetModified leave
  // it alone.
  for (CPropertyPage* p : pages_) p->sheet_ = nullptr;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  page->sheet_ = this;
  pages_.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[index] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(current_); }
int CPropertySheet::GetActiveIndex() const { return current_; }

BOOL CPropertySheet::SetActivePage(int index) {
  CPropertyPage* next = GetPage(index);
  if (!next) return FALSE;
  // Before DoModal has built the tabs, only the start page is recorded.
  if (!tabs_) {
    startPage_ = static_cast<UINT>(index);
    return TRUE;
  }
  if (index == current_) return TRUE;
  // A veto from the current page puts the tab bar back, with switching_ set so currentChanged does
  // not call here again.
  if (CPropertyPage* cur = GetActivePage(); cur && !cur->OnKillActive()) {
    switching_ = true;
    tabs_->setCurrentIndex(current_);
    switching_ = false;
    return FALSE;
  }
  QWidget* holder = tabs_->widget(index);
  // A page is built only on first activation and then kept for the rest of the run.
  if (!next->WasCreated()) {
    if (!next->CreatePage(holder)) return FALSE;
    next->GetWidget()->show();
  }
  current_ = index;
  switching_ = true;
  tabs_->setCurrentIndex(index);
  switching_ = false;
  next->OnSetActive();
  return TRUE;
}

void CPropertySheet::StepPage(int delta) {
  if (busy_ || !tabs_ || pages_.empty()) return;
  const int n = GetPageCount();
  const int before = current_;
  // Wraps both ways: with 3 pages at index 0 and delta -1, ((0-1)%3+3)%3 = 2. A vetoed switch or a
  // single page changes nothing, so focus is left alone.
  if (!SetActivePage(((current_ + delta) % n + n) % n) || current_ == before) return;
  // The focus goes with the page (to its first control), unless it is on the tabs.
  QWidget* page = GetActivePage()->GetWidget();
  QWidget* focus = QApplication::focusWidget();
  // Focus stays where it is if it is on the tab bar or already inside the new page.
  if (!page || focus == tabs_->tabBar() || (focus && page->isAncestorOf(focus))) return;
  // The first enabled, visible, tab-focusable child in findChildren order gets focus; failing
  // that, the tab bar does.
  for (QWidget* c : page->findChildren<QWidget*>())
    if ((c->focusPolicy() & Qt::TabFocus) && c->isEnabled() && c->isVisibleTo(page)) {
      c->setFocus(Qt::TabFocusReason);
      return;
    }
  tabs_->tabBar()->setFocus(Qt::TabFocusReason);
}

void CPropertySheet::UpdateApply() {
  if (!apply_) return;
  bool any = false;
  // Pages never created count as unmodified.
  for (CPropertyPage* p : pages_) any = any || (p->WasCreated() && p->IsModified());
  apply_->setEnabled(any);
}

bool CPropertySheet::ApplyAll() {
  // The active page must accept leaving first. Then created pages apply in order; the first
  // refusal shows that page and stops, leaving earlier pages applied and cleared, later ones
  // untouched.
  if (CPropertyPage* cur = GetActivePage(); cur && !cur->OnKillActive()) return false;
  for (int i = 0; i < GetPageCount(); ++i) {
    CPropertyPage* p = pages_[i];
    if (!p->WasCreated()) continue;
    if (!p->OnApply()) {
      SetActivePage(i);
      return false;
    }
    p->modified_ = false;
  }
  UpdateApply();
  OnApplied();
  return true;
}

void CPropertySheet::PressButton(int id) { SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

void CPropertySheet::SetBusy(BOOL busy) {
  busy_ = busy != FALSE;
  if (!widget_) return;
  // The tabs hold the pages; the button box holds OK, Cancel and Apply.
  if (tabs_) tabs_->setEnabled(!busy_);
  for (QDialogButtonBox* box : widget_->findChildren<QDialogButtonBox*>()) box->setEnabled(!busy_);
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Only click commands with no control handle, as PressButton and SheetWindow send, are handled
  // here.
  if (HIWORD(wParam) != BN_CLICKED || lParam) return CWnd::OnCommand(wParam, lParam);
  const UINT id = LOWORD(wParam);
  // While busy these are swallowed but reported handled.
  if (busy_ && (id == IDOK || id == IDCANCEL || id == ID_APPLY_NOW)) return TRUE;
  switch (id) {
    case IDOK:
      // OK closes only if every created page applied; otherwise the sheet stays open on the
      // refusing page.
      if (ApplyAll()) {
        result_ = IDOK;
        EndModalLoop(IDOK);
      }
      return TRUE;
    case IDCANCEL:
      // Cancel cannot be vetoed; only created pages get OnCancel.
      for (CPropertyPage* p : pages_)
        if (p->WasCreated()) p->OnCancel();
      result_ = IDCANCEL;
      EndModalLoop(IDCANCEL);
      return TRUE;
    case ID_APPLY_NOW:
      ApplyAll();
      return TRUE;
    default:
      return CWnd::OnCommand(wParam, lParam);
  }
}

INT_PTR CPropertySheet::DoModal() {
  // With no pages nothing is shown and -1 is returned.
  if (pages_.empty()) return -1;
  CWnd* owner = parent_ ? parent_ : AfxGetMainWnd();
  auto* dlg = new SheetWindow(owner ? owner->GetWidget() : nullptr,
                              CDialog::FrameFlags(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
  dlg->setWindowTitle(QString::fromUtf8(caption_.c_str()));
  Attach(dlg, true);
  auto* layout = new QVBoxLayout(dlg);
  tabs_ = new QTabWidget(dlg);
  // Every tab shows whole: the sheet grows to its tabs' width rather than
  // cutting their texts or hiding tabs behind scroll buttons.
  tabs_->setUsesScrollButtons(false);
  tabs_->setElideMode(Qt::ElideNone);
  layout->addWidget(tabs_);
  new PageKeys(dlg, this);
  // Every tab holds a container sized to the largest page.
  QSize largest(0, 0);
  for (CPropertyPage* p : pages_) {
    const kelres::DialogTemplate* t = p->FindTemplate();
    if (!t) continue;
    SIZE base = CDialog::BaseUnitsOf(CDialog::TemplateFont(*t));
    // Template units to pixels with rounding: width in quarters of the base width, height in
    // eighths of the base height; cx 200 with base width 7 gives (1400+2)/4 = 350.
    largest = largest.expandedTo(QSize((t->cx * base.cx + 2) / 4, (t->cy * base.cy + 4) / 8));
  }
  for (CPropertyPage* p : pages_) {
    auto* holder = new QWidget;
    holder->setMinimumSize(largest);
    tabs_->addTab(holder, QString::fromUtf8(p->GetCaption().c_str()));
  }
  auto* box = new QDialogButtonBox(dlg);
  QPushButton* ok = box->addButton(QDialogButtonBox::Ok);
  QPushButton* cancel = box->addButton(QDialogButtonBox::Cancel);
  apply_ = box->addButton(QDialogButtonBox::Apply);
  apply_->setEnabled(false);
  layout->addWidget(box);
  QObject::connect(ok, &QPushButton::clicked, [this] { PressButton(IDOK); });
  QObject::connect(cancel, &QPushButton::clicked, [this] { PressButton(IDCANCEL); });
  QObject::connect(apply_, &QPushButton::clicked, [this] { PressButton(ID_APPLY_NOW); });
  QObject::connect(tabs_, &QTabWidget::currentChanged, [this](int i) {
    if (!switching_) SetActivePage(i);
  });
  // State is reset on each run so the same sheet can be shown again.
  current_ = -1;
  result_ = IDCANCEL;
  busy_ = false;
  // An out-of-range start page falls back to the first.
  int start = startPage_ < pages_.size() ? static_cast<int>(startPage_) : 0;
  // current_ is -1 here, so SetActivePage asks no page to leave and builds and activates the start
  // page.
  switching_ = true;
  tabs_->setCurrentIndex(start);
  switching_ = false;
  SetActivePage(start);
  dlg->setWindowModality(Qt::ApplicationModal);
  dlg->show();
  int r = RunModalLoop(owner, MSGF_DIALOGBOX);
  // Pages lose their windows with the sheet; the page objects stay.
  for (CPropertyPage* p : pages_) p->controls_.clear();
  QWidget* w = Detach();
  tabs_ = nullptr;
  apply_ = nullptr;
  delete w;
  // A failed loop returns -1; otherwise the result OnCommand stored.
  return r == -1 ? -1 : result_;
}
