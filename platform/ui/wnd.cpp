/*
 * Pairs a message-model handle with a Qt widget and routes messages, text, state and dialog-item
 * lookups between the two. The constructor creates a message window whose procedure calls
 * WindowProc and records the handle in a process-wide map for FromHandle. BindWidget stores the
 * object's pointer in a widget property, so FromWidget and the parent and focus walks can find it.
 * Dialog items are found by an id property and cached; an unbound child gets a non-owning wrapper
 * that the parent keeps. When a bound widget dies, its destroyed connection clears the binding,
 * then runs OnDestroy and PostNcDestroy.
 */
#include "platform/ui/wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <utility>
#include <mutex>

#include "platform/ui/resources.h"

namespace {
// g_wndMu guards g_wndMap, which maps each live object's handle to the object: the constructor
// adds the entry, the destructor removes it, and FromHandle reads it.
std::mutex g_wndMu;
std::map<HWND, CWnd*> g_wndMap;
constexpr const char* kCWndProp = "kelui_cwnd";
constexpr const char* kIdProp = "kelui_id";
}  // namespace

namespace kelui {

namespace {
// Null while no hook is set; the function is owned here and replaced as a whole by
// SetWidgetTextHookForTests.
std::function<void(QWidget*)>* g_textHook = nullptr;  // user-interface thread only
}  // namespace

// The first matching class in this order picks the setter, so check boxes and radio buttons take
// the button branch. Any other widget gets a window title. A null w sets nothing, but the hook
// still runs with null.
void SetWidgetText(QWidget* w, const std::string& text) {
  const QString t = QString::fromUtf8(text.c_str());
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(t);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(t);
  else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // As an edit control does, a new text shows from its start.
    e->setText(t);
    e->setCursorPosition(0);
  }
  else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
    p->setPlainText(QString(t).replace("\r\n", "\n"));
  else if (auto* c = qobject_cast<QComboBox*>(w)) {
    // An editable combo box takes any text. Otherwise the matching item is selected, and
    // findText's -1 for no match clears the selection.
    if (c->isEditable()) {
      c->setEditText(t);
      if (c->lineEdit()) c->lineEdit()->setCursorPosition(0);
    }
    else
      c->setCurrentIndex(c->findText(t));
  } else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(t);
  else if (w)
    w->setWindowTitle(t);
  if (g_textHook && *g_textHook) (*g_textHook)(w);
}

void SetWidgetTextHookForTests(std::function<void(QWidget*)> hook) {
  delete g_textHook;
  // An empty function removes the hook, as null does.
  g_textHook = hook ? new std::function<void(QWidget*)>(std::move(hook)) : nullptr;
}

// A null widget gives an empty string; the text comes out as UTF-8.
std::string WidgetText(const QWidget* w) {
  QString t;
  if (auto* b = qobject_cast<const QAbstractButton*>(w))
    t = b->text();
  else if (auto* l = qobject_cast<const QLabel*>(w))
    t = l->text();
  else if (auto* e = qobject_cast<const QLineEdit*>(w))
    t = e->text();
  else if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
    t = p->toPlainText().replace("\n", "\r\n");
  else if (auto* c = qobject_cast<const QComboBox*>(w))
    t = c->currentText();
  else if (auto* g = qobject_cast<const QGroupBox*>(w))
    t = g->title();
  else if (w)
    t = w->windowTitle();
  return t.toStdString();
}

// Starts at w itself and returns the nearest widget that is both bound and a window, so bound
// child controls are skipped.
CWnd* OwnerWindow(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (CWnd* c = CWnd::FromWidget(p); c && p->isWindow()) return c;
  return nullptr;
}

}  // namespace kelui

// From here on, each message sent or posted to the handle reaches this object's WindowProc.
CWnd::CWnd() {
  m_hWnd = kelui::CreateMessageWindow(
      [this](HWND, UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
  std::lock_guard<std::mutex> lock(g_wndMu);
  g_wndMap[m_hWnd] = this;
}

// Unregistering first stops FromHandle from finding the object. Wrappers go before the own widget.
// ownsWidget_ is read before Detach, which clears it. Detaching before the delete stops the
// destroyed handler from running OnDestroy on an object being destroyed.
CWnd::~CWnd() {
  {
    std::lock_guard<std::mutex> lock(g_wndMu);
    g_wndMap.erase(m_hWnd);
  }
  kelui::DestroyMessageWindow(m_hWnd);
  wrappers_.clear();
  if (widget_) {
    bool own = ownsWidget_;
    QWidget* w = Detach();
    if (own) delete w;
  }
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_wndMu);
  auto it = g_wndMap.find(hwnd);
  return it == g_wndMap.end() ? nullptr : it->second;
}

CWnd* CWnd::FromWidget(QWidget* w) {
  if (!w) return nullptr;
  // A widget without the property gives a null pointer.
  return static_cast<CWnd*>(w->property(kCWndProp).value<void*>());
}

void CWnd::BindWidget(QWidget* w) {
  widget_ = w;
  w->setProperty(kCWndProp, QVariant::fromValue<void*>(this));
  // The guard ignores the signal once this object holds a different widget. PostNcDestroy may
  // delete this object, so nothing runs after it.
  destroyedConn_ = QObject::connect(w, &QObject::destroyed, [this, w] {
    if (widget_ != w) return;
    widget_ = nullptr;
    ownsWidget_ = false;
    OnDestroy();
    PostNcDestroy();
  });
}

// Fails for a null widget or when a widget is already bound; a second Attach needs a Detach first.
BOOL CWnd::Attach(QWidget* w, bool owned) {
  if (!w || widget_) return FALSE;
  ownsWidget_ = owned;
  BindWidget(w);
  return TRUE;
}

// Clearing the property makes FromWidget return null for the widget; the caller now decides its
// lifetime. Unbound, it returns null.
QWidget* CWnd::Detach() {
  QWidget* w = widget_;
  if (w) {
    QObject::disconnect(destroyedConn_);
    w->setProperty(kCWndProp, QVariant());
  }
  widget_ = nullptr;
  ownsWidget_ = false;
  return w;
}

// Deletes the widget whether or not it was owned.
BOOL CWnd::DestroyWindow() {
  if (!widget_) return FALSE;
  QWidget* w = widget_;
  ownsWidget_ = false;
  delete w;  // the destroyed handler runs OnDestroy and PostNcDestroy
  return TRUE;
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM w, LPARAM l) { return ::SendMessage(m_hWnd, msg, w, l); }
BOOL CWnd::PostMessage(UINT msg, WPARAM w, LPARAM l) { return ::PostMessage(m_hWnd, msg, w, l); }
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapse, proc); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

void CWnd::SetWindowText(LPCSTR text) { kelui::SetWidgetText(widget_, text ? text : ""); }
std::string CWnd::GetWindowText() const { return kelui::WidgetText(widget_); }

// Returns the bytes copied without the terminator; size 1 gives an empty string. Example: "hé"
// with size 3 gives n = 2, but t[2] is the second byte of é, so n falls to 1 and the buffer holds
// "h".
int CWnd::GetWindowText(LPSTR buffer, int size) const {
  if (!buffer || size <= 0) return 0;
  std::string t = GetWindowText();
  size_t n = std::min<size_t>(t.size(), static_cast<size_t>(size - 1));
  // Cut at a character boundary.
  while (n > 0 && n < t.size() && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  t.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

BOOL CWnd::EnableWindow(BOOL enable) {
  if (!widget_) return FALSE;
  // As in the message model, the result is nonzero when the window was disabled before.
  BOOL wasDisabled = widget_->isEnabled() ? FALSE : TRUE;
  widget_->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return widget_ && widget_->isEnabled(); }

BOOL CWnd::ShowWindow(int cmd) {
  if (!widget_) return FALSE;
  // The result is the visibility before the change.
  BOOL was = widget_->isVisible();
  switch (cmd) {
    case SW_HIDE: widget_->hide(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: widget_->showMinimized(); break;
    case SW_SHOWMAXIMIZED: widget_->showMaximized(); break;
    case SW_RESTORE:
    // A child widget has no normal state to restore, so it is only shown.
    case SW_SHOWNORMAL: widget_->isWindow() ? widget_->showNormal() : widget_->show(); break;
    default: widget_->show(); break;
  }
  return was;
}

BOOL CWnd::IsWindowVisible() const { return widget_ && widget_->isVisible(); }
BOOL CWnd::IsIconic() const { return widget_ && widget_->isMinimized(); }
BOOL CWnd::IsZoomed() const { return widget_ && widget_->isMaximized(); }

CWnd* CWnd::SetFocus() {
  // Read before focusing, so the previous holder is returned.
  CWnd* old = GetFocus();
  if (widget_) widget_->setFocus(Qt::OtherFocusReason);
  return old;
}

CWnd* CWnd::GetFocus() {
  // The focus widget or its nearest bound ancestor; null when nothing has focus or none is bound.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (CWnd* c = FromWidget(w)) return c;
  return nullptr;
}

// The repaint flag is ignored; a child's coordinates are relative to its parent.
void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL) {
  if (widget_) widget_->setGeometry(x, y, cx, cy);
}

// Zeroed first, so an unbound object yields an empty rectangle. A child maps its origin to screen
// coordinates.
void CWnd::GetWindowRect(LPRECT r) const {
  *r = RECT{0, 0, 0, 0};
  if (!widget_) return;
  QRect g = widget_->frameGeometry();
  QPoint tl = widget_->isWindow() ? g.topLeft() : widget_->mapToGlobal(QPoint(0, 0));
  *r = RECT{tl.x(), tl.y(), tl.x() + g.width(), tl.y() + g.height()};
}

void CWnd::GetClientRect(LPRECT r) const {
  *r = RECT{0, 0, widget_ ? widget_->width() : 0, widget_ ? widget_->height() : 0};
}

// update schedules a paint, while UpdateWindow's repaint paints at once; the erase flag is
// ignored.
void CWnd::Invalidate(BOOL) {
  if (widget_) widget_->update();
}

void CWnd::UpdateWindow() {
  if (widget_) widget_->repaint();
}

// Skips this object's own widget and returns the nearest bound ancestor, which need not be a
// window.
CWnd* CWnd::GetParent() const {
  if (!widget_) return nullptr;
  for (QWidget* p = widget_->parentWidget(); p; p = p->parentWidget())
    if (CWnd* c = FromWidget(p)) return c;
  return nullptr;
}

int CWnd::GetDlgCtrlID() const {
  // A widget without an id gives 0.
  return widget_ ? widget_->property(kIdProp).toInt() : 0;
}

void CWnd::SetDlgCtrlID(int id) {
  if (widget_) widget_->setProperty(kIdProp, id);
}

// The child found before, while it is still a child of this window with
// that id; else the first with the id among all children, remembered.
CWnd* CWnd::GetDlgItem(int id) const {
  if (!widget_) return nullptr;
  auto known = dlgItems_.find(id);
  if (known != dlgItems_.end()) {
    QWidget* child = known->second.data();
    // A cached child counts only while it is alive, not this widget, still a descendant, still has
    // that id and is bound; otherwise the entry is dropped and the search runs again.
    if (child && child != widget_ && widget_->isAncestorOf(child)) {
      QVariant v = child->property(kIdProp);
      if (v.isValid() && v.toInt() == id)
        if (CWnd* c = FromWidget(child)) return c;
    }
    dlgItems_.erase(known);
  }
  // The first match in findChildren's order wins, so of duplicate ids only one is reachable.
  for (QWidget* child : widget_->findChildren<QWidget*>()) {
    QVariant v = child->property(kIdProp);
    if (!v.isValid() || v.toInt() != id) continue;
    dlgItems_[id] = child;
    if (CWnd* c = FromWidget(child)) return c;
    // The wrapper does not own the child; wrappers_ keeps it until this object is destroyed.
    auto wrapper = std::make_unique<CWnd>();
    wrapper->Attach(child, false);
    CWnd* c = wrapper.get();
    const_cast<CWnd*>(this)->wrappers_.push_back(std::move(wrapper));
    return c;
  }
  return nullptr;
}

void CWnd::SetDlgItemText(int id, LPCSTR text) {
  if (CWnd* c = GetDlgItem(id)) c->SetWindowText(text);
}

std::string CWnd::GetDlgItemText(int id) const {
  CWnd* c = GetDlgItem(id);
  return c ? c->GetWindowText() : std::string();
}

int CWnd::GetDlgItemText(int id, LPSTR buffer, int size) const {
  CWnd* c = GetDlgItem(id);
  if (!c) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return c->GetWindowText(buffer, size);
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
  // A signed value is read from the same bits, so 0xFFFFFFFF is written as "-1".
  std::string t = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  SetDlgItemText(id, t.c_str());
}

UINT CWnd::GetDlgItemInt(int id, BOOL* ok, BOOL isSigned) const {
  std::string t = GetDlgItemText(id);
  bool good = false;
  QString s = QString::fromStdString(t).trimmed();
  // A negative signed value comes back as its unsigned bits ("-1" gives 0xFFFFFFFF). Empty or
  // non-numeric text gives 0 and sets *ok to FALSE.
  UINT v = isSigned ? static_cast<UINT>(s.toInt(&good)) : s.toUInt(&good);
  if (ok) *ok = good ? TRUE : FALSE;
  return good ? v : 0;
}

void CWnd::CheckDlgButton(int id, UINT check) {
  CWnd* c = GetDlgItem(id);
  auto* b = c ? qobject_cast<QAbstractButton*>(c->GetWidget()) : nullptr;
  if (!b) return;
  if (auto* cb = qobject_cast<QCheckBox*>(b)) {
    // Any value other than checked or indeterminate unchecks.
    cb->setCheckState(check == BST_CHECKED ? Qt::Checked
                      : check == BST_INDETERMINATE ? Qt::PartiallyChecked : Qt::Unchecked);
  } else {
    // Radio buttons: a plain uncheck is only possible outside the exclusive group.
    bool excl = b->autoExclusive();
    // Exclusivity is lifted only to uncheck and is restored afterward.
    if (!check) b->setAutoExclusive(false);
    b->setChecked(check != 0);
    b->setAutoExclusive(excl);
  }
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  CWnd* c = GetDlgItem(id);
  auto* b = c ? qobject_cast<QAbstractButton*>(c->GetWidget()) : nullptr;
  if (!b) return 0;
  if (auto* cb = qobject_cast<QCheckBox*>(b); cb && cb->checkState() == Qt::PartiallyChecked)
    return BST_INDETERMINATE;
  return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CWnd::CheckRadioButton(int first, int last, int check) {
  // The range is inclusive; ids without a button are passed over by CheckDlgButton.
  for (int id = first; id <= last; ++id) CheckDlgButton(id, id == check ? BST_CHECKED : BST_UNCHECKED);
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* obj) {
  CWnd* c = GetDlgItem(static_cast<int>(id));
  // The widget and its ownership flag move from the found object to obj. The old object stays,
  // unbound, and the next GetDlgItem finds obj through the widget property.
  if (!c || !obj || obj->widget_) return FALSE;
  QWidget* w = c->GetWidget();
  bool owned = c->ownsWidget_;
  c->Detach();
  obj->Attach(w, owned);
  return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  // The scan runs from the back, so the latest ON_MESSAGE entry for a message wins, ahead of the
  // built-in cases below.
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
    if (it->msg == msg) return it->fn(w, l);
  switch (msg) {
    case WM_COMMAND: return OnCommand(w, l) ? 0 : DefWindowProc(msg, w, l);
    case WM_TIMER: OnTimer(static_cast<UINT_PTR>(w)); return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_ENTERIDLE: OnEnterIdle(static_cast<UINT>(w), FromHandle(reinterpret_cast<HWND>(l))); return 0;
    case WM_SETTEXT: SetWindowText(reinterpret_cast<LPCSTR>(l)); return TRUE;
    // For WM_GETTEXT, w is the buffer size and the result the bytes copied.
    case WM_GETTEXT: return GetWindowText(reinterpret_cast<LPSTR>(l), static_cast<int>(w));
    default: return DefWindowProc(msg, w, l);
  }
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM w, LPARAM l) { return ::DefWindowProc(m_hWnd, msg, w, l); }

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  UINT id = LOWORD(wParam);
  int code = HIWORD(wParam);
  // Code 1 with no child of that id is taken as an accelerator and routed as CN_COMMAND.
  if (code == 1 && !GetDlgItem(static_cast<int>(id))) code = CN_COMMAND;  // an accelerator
  return OnCmdMsg(id, code, nullptr, nullptr);
}

void CWnd::OnTimer(UINT_PTR) {}

void CWnd::OnClose() { DestroyWindow(); }

void CWnd::OnEnterIdle(UINT, CWnd*) {}

void CWnd::NotifyParent(int code) {
  CWnd* p = GetParent();
  // Sent at once, with this control's id and code, and its handle as lParam.
  if (p) p->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code), reinterpret_cast<LPARAM>(m_hWnd));
}
