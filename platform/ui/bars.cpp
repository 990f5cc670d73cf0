/*
 * Builds toolbars and the status bar on QToolBar and QStatusBar. Register, called by each Create,
 * attaches the Qt widget to the CWnd, installs the right-press filter and announces the bar to its
 * frame. A toolbar keeps two parallel vectors, actions_ and ids_, in button order, with id 0 for
 * separators and embedded controls; every index accessor checks its range against them. Button
 * clicks reach the frame as WM_COMMAND with BN_CLICKED, and OnUpdateCmdUI sets enablement and
 * checks through the command route. The status bar keeps one Pane per indicator, and Apply renders
 * each pane's style bits onto its QLabel.
 */
#include "platform/ui/bars.h"

#include <QAction>
#include <QHBoxLayout>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include "platform/ui/keys.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

// ---- CControlBar -------------------------------------------------------------

namespace {

// A right press on a bar, its buttons or its panes (which leave right
// presses to the bar) reaches the program as WM_RBUTTONDOWN to the bar, in
// the bar's client coordinates, through PreTranslateMessage first. A control
// put into a bar keeps its own right press and context menu. Qt's own menu
// of the main window's bars is not shown.
class BarRightClick : public QObject {
 public:
  explicit BarRightClick(QWidget* w) : QObject(w), widget_(w) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    // Every event of the bar passes here: the others are let go at once.
    if (e->type() != QEvent::ContextMenu && e->type() != QEvent::MouseButtonPress) return false;
    // Nothing is rewritten while no CWnd is attached to the widget.
    CWnd* bar = o == widget_ ? CWnd::FromWidget(widget_) : nullptr;
    if (!bar) return false;
    // Qt's context menu event is swallowed, so Qt's own bar menu never appears; the program sees
    // the right press instead.
    if (e->type() == QEvent::ContextMenu) return true;
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::RightButton) return false;
    // Mapping from the global position gives bar coordinates even when the press arrived through a
    // child.
    const QPoint p = widget_->mapFromGlobal(me->globalPosition().toPoint());
    MSG m{};
    m.hwnd = bar->m_hWnd;
    m.message = WM_RBUTTONDOWN;
    m.wParam = MK_RBUTTON;
    m.lParam = MAKELPARAM(p.x(), p.y());
    bool handled = false;
    if (CWinApp* app = AfxGetApp()) {
      // The application's PreTranslateMessage is asked first. Without an application, each window
      // from the bar up through its parents is asked until one takes the message.
      handled = app->PreTranslateMessage(&m);
    } else {
      for (CWnd* w = bar; w && !handled; w = w->GetParent()) handled = w->PreTranslateMessage(&m);
    }
    if (!handled) DispatchMessage(&m);
    // The press is consumed either way, so Qt does not handle it too.
    return true;
  }

 private:
  QWidget* widget_;
};

}  // namespace

void CControlBar::Register(CWnd* parent, QWidget* w, DWORD style, UINT id) {
  id_ = id;
  barStyle_ = style;
  frame_ = dynamic_cast<CFrameWnd*>(parent);
  Attach(w, false);  // the frame's window owns it
  w->installEventFilter(new BarRightClick(w));
  if (frame_) frame_->AddControlBar(this);
  if (!(style & WS_VISIBLE)) w->hide();
}

void CControlBar::EnableDocking(DWORD style) {
  dockStyle_ = style;
  // Docking applies only to toolbars; for any other bar only the style is stored.
  auto* tb = qobject_cast<QToolBar*>(widget_);
  if (!tb) return;
  Qt::ToolBarAreas areas;
  if (style & CBRS_ALIGN_TOP) areas |= Qt::TopToolBarArea;
  if (style & CBRS_ALIGN_BOTTOM) areas |= Qt::BottomToolBarArea;
  if (style & CBRS_ALIGN_LEFT) areas |= Qt::LeftToolBarArea;
  if (style & CBRS_ALIGN_RIGHT) areas |= Qt::RightToolBarArea;
  tb->setAllowedAreas(areas);
  // Any docking style makes the bar movable and floatable; zero pins it in place.
  tb->setMovable(style != 0);
  tb->setFloatable(style != 0);
}

BOOL CControlBar::IsVisible() const { return widget_ && !widget_->isHidden(); }

// ---- CToolBar ----------------------------------------------------------------

BOOL CToolBar::CreateEx(CWnd* parent, DWORD, DWORD style, UINT id) {
  auto* frame = dynamic_cast<CFrameWnd*>(parent);
  QMainWindow* mw = frame ? frame->GetMainWindow() : nullptr;
  // The parent is the frame's QMainWindow if there is one, otherwise the parent's widget,
  // otherwise none.
  auto* tb = new QToolBar(mw ? static_cast<QWidget*>(mw) : (parent ? parent->GetWidget() : nullptr));
  // Each id gets a stable object name; for example, 0xE800 gives "bar59392".
  tb->setObjectName(QString("bar%1").arg(id));
  tb->setMovable(false);
  tb->setFloatable(false);
  tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
  Register(parent, tb, style, id);
  if (mw) {
    // Bottom is checked first, then left, then right; no alignment bit means top.
    Qt::ToolBarArea area = (style & CBRS_ALIGN_BOTTOM) ? Qt::BottomToolBarArea
                           : (style & CBRS_ALIGN_LEFT) ? Qt::LeftToolBarArea
                           : (style & CBRS_ALIGN_RIGHT) ? Qt::RightToolBarArea
                                                        : Qt::TopToolBarArea;
    mw->addToolBar(area, tb);
  }
  return TRUE;
}

BOOL CToolBar::Create(CWnd* parent, DWORD style, UINT id) { return CreateEx(parent, 0, style, id); }

QToolBar* CToolBar::GetToolBar() const { return qobject_cast<QToolBar*>(widget_); }

BOOL CToolBar::SetButtons(const UINT* ids, int count) {
  QToolBar* tb = GetToolBar();
  if (!tb) return FALSE;
  // Old actions are removed and deleted first, so a second call replaces the whole set.
  for (QAction* a : actions_) {
    tb->removeAction(a);
    delete a;
  }
  actions_.clear();
  // ids must point at count entries; ids_ and actions_ stay the same length.
  ids_.assign(ids, ids + count);
  for (UINT id : ids_) {
    QAction* a;
    if (!id) {
      a = tb->addSeparator();
      // Separators carry data 0, so a CActionCmdUI built on one reads id 0.
      a->setData(0u);
    } else {
      // The action is complete before the bar makes its button.
      const QString tip = QString::fromUtf8(AfxCommandTip(id).c_str());
      a = new QAction(tip, tb);
      a->setData(id);
      a->setToolTip(tip);
      tb->addAction(a);
      QObject::connect(a, &QAction::triggered, [this, id] {
        // The code is BN_CLICKED and lParam is the bar's handle, as for a control notification
        // coming from the bar.
        if (frame_) frame_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(m_hWnd));
      });
      QObject::connect(a, &QAction::hovered, [this, id] {
        // CBRS_FLYBY is tested at hover time, so changing the bar style later takes effect at
        // once.
        if (frame_ && (barStyle_ & CBRS_FLYBY)) frame_->SetMessageText(id);
      });
    }
    actions_.push_back(a);
  }
  return TRUE;
}

BOOL CToolBar::SetBitmap(const kelres::Image& strip, int w, int h) {
  QToolBar* tb = GetToolBar();
  if (!tb) return FALSE;
  // Icons go to the non-separator buttons in order. For example, ids {5,0,6} with two icons gives
  // icon 0 to button 0 and icon 1 to button 2.
  std::vector<QIcon> icons = kelui::SliceStrip(strip, w, h);
  size_t n = 0;
  for (size_t i = 0; i < actions_.size(); ++i) {
    if (!ids_[i]) continue;
    if (n < icons.size()) actions_[i]->setIcon(icons[n]);
    ++n;
  }
  tb->setIconSize(QSize(w, h));
  // FALSE when the strip had fewer images than buttons; buttons that did get an image keep it.
  return n <= icons.size();
}

BOOL CToolBar::LoadToolBar(UINT id) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::ToolbarResource* t = r ? r->Toolbar(id) : nullptr;
  // The toolbar resource and its bitmap share one id, and both must exist.
  const kelres::Image* img = r ? r->Bitmap(id) : nullptr;
  if (!t || !img) return FALSE;
  if (!SetButtons(t->buttons.data(), static_cast<int>(t->buttons.size()))) return FALSE;
  return SetBitmap(*img, t->buttonWidth, t->buttonHeight);
}

namespace {
const char kFlatButtons[] =
    "QToolButton { border: 1px solid transparent; }"
    "QToolButton:hover { border: 1px solid palette(mid); }";
}  // namespace

BOOL CNewToolBar::LoadToolBar(UINT id) {
  BOOL ok = CToolBar::LoadToolBar(id);
  if (ok) {
    // TBSTYLE_FLAT is added to the bar style only after a successful load, so GetBarStyle reports
    // it.
    barStyle_ |= TBSTYLE_FLAT;
    MakeButtonsFlat();
  }
  return ok;
}

void CNewToolBar::MakeButtonsFlat() { GetToolBar()->setStyleSheet(kFlatButtons); }

void CNewToolBar::MakeOwnButtonsFlat() {
  // The bar's own buttons and its extension button, which shows when the
  // bar is too short for its items.
  for (QToolButton* button : GetToolBar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
    button->setStyleSheet(kFlatButtons);
}

int CToolBar::GetCount() const { return static_cast<int>(actions_.size()); }

UINT CToolBar::GetItemID(int index) const {
  // An index out of range gives 0, the same as a separator.
  return index >= 0 && index < GetCount() ? ids_[index] : 0;
}

int CToolBar::CommandToIndex(UINT id) const {
  // The first match wins, so an id repeated on the bar reports only its first index.
  for (int i = 0; i < GetCount(); ++i)
    if (ids_[i] == id) return i;
  return -1;
}

QAction* CToolBar::GetButtonAction(int index) const {
  return index >= 0 && index < GetCount() ? actions_[index] : nullptr;
}

void CToolBar::GetItemRect(int index, LPRECT rect) const {
  *rect = RECT{0, 0, 0, 0};
  QToolBar* tb = GetToolBar();
  QAction* a = GetButtonAction(index);
  if (!tb || !a) return;
  QRect g = tb->actionGeometry(a);
  *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

UINT CToolBar::GetButtonStyle(int index) const {
  QAction* a = GetButtonAction(index);
  if (!a) return 0;
  // Id 0 reports as a separator; this includes a slot filled by SetButtonWidget.
  if (!ids_[index]) return TBBS_SEPARATOR;
  UINT s = a->isCheckable() ? TBBS_CHECKBOX : TBBS_BUTTON;
  if (a->isChecked()) s |= TBBS_CHECKED;
  // Pressed is not a Qt state; SetButtonStyle keeps it in the action's kelui_pressed property.
  if (a->property("kelui_pressed").toBool()) s |= TBBS_PRESSED;
  return s;
}

void CToolBar::SetButtonStyle(int index, UINT style) {
  QAction* a = GetButtonAction(index);
  if (!a || !ids_[index]) return;
  // Checkbox, checked or pressed makes the action checkable, and checked or pressed checks it. For
  // example, TBBS_PRESSED alone gives a checked, checkable button that also reports TBBS_PRESSED.
  a->setCheckable((style & (TBBS_CHECKBOX | TBBS_CHECKED | TBBS_PRESSED)) != 0);
  a->setChecked((style & (TBBS_CHECKED | TBBS_PRESSED)) != 0);
  const bool pressed = (style & TBBS_PRESSED) != 0;
  // The property is written only when its value changes.
  if (a->property("kelui_pressed").toBool() != pressed) a->setProperty("kelui_pressed", pressed);
}

void CToolBar::SetButtonWidget(int index, QWidget* w) {
  QToolBar* tb = GetToolBar();
  QAction* old = GetButtonAction(index);
  if (!tb || !old) return;
  auto* wa = new QWidgetAction(tb);
  wa->setDefaultWidget(w);
  wa->setData(0u);
  // The new action is inserted before the old one, so the control takes the button's place before
  // the old action is removed.
  tb->insertAction(old, wa);
  tb->removeAction(old);
  delete old;
  actions_[index] = wa;
  // Id 0 makes command updates and GetItemID skip this slot. The widget action takes ownership of
  // the control.
  ids_[index] = 0;
}

void CToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
  for (size_t i = 0; i < actions_.size(); ++i) {
    if (!ids_[i]) continue;
    // showText false means update handlers' SetText never changes the button's text.
    CActionCmdUI ui(actions_[i], false);
    ui.m_nIndex = static_cast<UINT>(i);
    ui.DoUpdate(target, disableIfNoHandler);
  }
}

// ---- CStatusBar --------------------------------------------------------------

namespace {
// Carries update-handler calls to a status pane. Enable toggles SBPS_DISABLED, which blanks the
// text. SetCheck toggles SBPS_POPOUT, which raises the frame. SetText replaces the text.
class CPaneCmdUI : public CCmdUI {
 public:
  CPaneCmdUI(CStatusBar* bar, int index) : bar_(bar) { m_nIndex = static_cast<UINT>(index); }
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    UINT id, style;
    int width;
    // The pane's info is read, one bit is changed and it is written back; SetPaneInfo returns at
    // once when nothing changed.
    bar_->GetPaneInfo(static_cast<int>(m_nIndex), id, style, width);
    style = on ? (style & ~UINT(SBPS_DISABLED)) : (style | SBPS_DISABLED);
    bar_->SetPaneInfo(static_cast<int>(m_nIndex), id, style, width);
  }
  void SetCheck(int check) override {
    CCmdUI::SetCheck(check);
    UINT id, style;
    int width;
    bar_->GetPaneInfo(static_cast<int>(m_nIndex), id, style, width);
    style = check ? (style | SBPS_POPOUT) : (style & ~UINT(SBPS_POPOUT));
    bar_->SetPaneInfo(static_cast<int>(m_nIndex), id, style, width);
  }
  void SetText(LPCSTR text) override {
    CCmdUI::SetText(text);
    bar_->SetPaneText(static_cast<int>(m_nIndex), text);
  }

 private:
  CStatusBar* bar_;
};
}  // namespace

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
  auto* frame = dynamic_cast<CFrameWnd*>(parent);
  QMainWindow* mw = frame ? frame->GetMainWindow() : nullptr;
  // Without a main window the status bar has no parent widget. setStatusBar makes the main window
  // own it.
  auto* sb = new QStatusBar(mw ? static_cast<QWidget*>(mw) : nullptr);
  sb->setSizeGripEnabled(false);
  if (mw) mw->setStatusBar(sb);
  Register(parent, sb, style, id);
  return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
  auto* sb = qobject_cast<QStatusBar*>(widget_);
  if (!sb) return FALSE;
  // Labels from an earlier call are deleted before new ones are made.
  for (auto& p : panes_) delete p.label;
  panes_.clear();
  for (int i = 0; i < count; ++i) {
    // ID_SEPARATOR panes stretch, have no border and start with no text; every other pane starts
    // with its id's string.
    Pane p{ids[i], ids[i] == ID_SEPARATOR ? UINT(SBPS_STRETCH | SBPS_NOBORDERS) : UINT(SBPS_NORMAL), -1,
           new QLabel(sb), ids[i] == ID_SEPARATOR ? std::string() : AfxLoadString(ids[i])};
    p.label->setTextFormat(Qt::PlainText);
    // The width is the text's advance in the label's font. Apply adds the frame and 6 pixels, so
    // 40 pixels of text with a 1-pixel frame gives a fixed width of 48.
    p.width = p.label->fontMetrics().horizontalAdvance(QString::fromUtf8(p.text.c_str()));
    p.label->setObjectName(QString("pane%1").arg(i));
    panes_.push_back(p);
  }
  for (auto& p : panes_) {
    // Stretch panes get factor 1 and so share the spare room; the others keep their fixed width.
    sb->addWidget(p.label, (p.style & SBPS_STRETCH) ? 1 : 0);
    Apply(p);
  }
  return TRUE;
}

void CStatusBar::Apply(Pane& p) {
  // A disabled pane shows nothing but keeps its text, so enabling it brings the text back.
  p.label->setText((p.style & SBPS_DISABLED) ? QString() : QString::fromUtf8(p.text.c_str()));
  p.label->setFrameShape((p.style & SBPS_NOBORDERS) ? QFrame::NoFrame : QFrame::Panel);
  p.label->setFrameShadow((p.style & SBPS_POPOUT) ? QFrame::Raised : QFrame::Sunken);
  if (p.style & SBPS_STRETCH) {
    p.label->setMinimumWidth(0);
    p.label->setMaximumWidth(QWIDGETSIZE_MAX);
    p.label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  } else {
    // The width is capped at 16384 and clamped at 0, so a negative width from SetPaneInfo gives a
    // zero-width pane.
    int w = std::min(p.width + 2 * p.label->frameWidth() + 6, 16384);
    p.label->setFixedWidth(std::max(w, 0));
  }
}

UINT CStatusBar::GetItemID(int index) const {
  return index >= 0 && index < GetCount() ? panes_[index].id : 0;
}

int CStatusBar::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetCount(); ++i)
    if (panes_[i].id == id) return i;
  return -1;
}

BOOL CStatusBar::SetPaneText(int index, LPCSTR text, BOOL) {
  if (index < 0 || index >= GetCount()) return FALSE;
  // The idle update sets every pane again and again: the same text leaves
  // the label alone (no new layout, no repaint).
  if (panes_[index].text == (text ? text : "")) return TRUE;
  // A null text is stored as empty.
  panes_[index].text = text ? text : "";
  Apply(panes_[index]);
  return TRUE;
}

std::string CStatusBar::GetPaneText(int index) const {
  return index >= 0 && index < GetCount() ? panes_[index].text : std::string();
}

void CStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const {
  // The outputs are zeroed first, so a bad index yields id 0, style 0 and width 0.
  id = style = 0;
  width = 0;
  if (index < 0 || index >= GetCount()) return;
  id = panes_[index].id;
  style = panes_[index].style;
  width = panes_[index].width;
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
  if (index < 0 || index >= GetCount()) return;
  Pane& p = panes_[index];
  // Unchanged info returns at once, so repeated idle updates through CPaneCmdUI touch nothing.
  if (p.id == id && p.style == style && p.width == width) return;
  bool stretchChanged = (p.style & SBPS_STRETCH) != (style & SBPS_STRETCH);
  p.id = id;
  p.style = style;
  p.width = width;
  if (stretchChanged) {
    if (auto* sb = qobject_cast<QStatusBar*>(widget_)) {
      // Re-add the panes so that the stretch factors follow the styles.
      for (auto& q : panes_) sb->removeWidget(q.label);
      for (auto& q : panes_) {
        sb->addWidget(q.label, (q.style & SBPS_STRETCH) ? 1 : 0);
        q.label->show();
      }
    }
  }
  Apply(p);
}

QLabel* CStatusBar::GetPaneLabel(int index) const {
  return index >= 0 && index < GetCount() ? panes_[index].label : nullptr;
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* target, BOOL) {
  for (int i = 0; i < GetCount(); ++i) {
    // The stretching message pane has no command to update.
    if (panes_[i].id == ID_SEPARATOR) continue;
    CPaneCmdUI ui(this, i);
    ui.m_nID = panes_[i].id;
    // Panes are never disabled for lack of a handler; a pane with no update handler keeps its
    // state.
    ui.DoUpdate(target, FALSE);
  }
}
