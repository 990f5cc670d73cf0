/*
 * Puts the up-down control, bitmap button, tool-tip control and child-window accelerators onto Qt
 * widgets. The up-down's range, position and buddy live in a private widget class. CSpinButtonCtrl
 * finds that class by casting its widget_ and forwards each call; when the widget is of another
 * kind, each call does nothing or returns zeros. For a template control, the buddy is first stored
 * as a property and bound later by BindUpDownBuddy. CBitmapButton puts a Painter event filter on
 * its button, which draws the image for the button's state. CToolTipCtrl keeps its tools by handle
 * and writes their texts into the widgets' tool tips on every change.
 */
#include "platform/ui/controls.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <algorithm>
#include <map>

#include "platform/ui/keys.h"
#include "platform/ui/resources.h"

namespace {

// The up-down widget: two arrow buttons; range, position and buddy live
// here so that any wrapper of the control sees the same state.
class UpDownWidget : public QWidget {
 public:
  UpDownWidget(QWidget* parent, uint32_t style) : QWidget(parent), style_(style) {
    const bool horz = style & UDS_HORZ;
    QBoxLayout* box = horz ? static_cast<QBoxLayout*>(new QHBoxLayout(this)) : new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(horz ? Qt::RightArrow : Qt::UpArrow);
    down_->setArrowType(horz ? Qt::LeftArrow : Qt::DownArrow);
    // Horizontal controls add the down (left) arrow first and vertical ones the up arrow first, so
    // each arrow sits on the side it points to.
    for (QToolButton* b : {horz ? down_ : up_, horz ? up_ : down_}) {
      b->setAutoRepeat(true);
      b->setFocusPolicy(Qt::NoFocus);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      box->addWidget(b);
    }
    // With auto-repeat, holding a button emits clicked again and again, so the position keeps
    // stepping.
    QObject::connect(up_, &QToolButton::clicked, [this] { Step(1); });
    QObject::connect(down_, &QToolButton::clicked, [this] { Step(-1); });
  }
  ~UpDownWidget() override {
    if (buddy_) buddy_->removeEventFilter(this);
  }

  void SetRange(int lo, int hi) {
    lo_ = lo;
    hi_ = hi;
    // Re-clamps the current position into the new range and rewrites the buddy: at position 50,
    // SetRange(0, 10) leaves it at 10.
    SetPos(pos_);
  }
  int Lower() const { return lo_; }
  int Upper() const { return hi_; }
  // Lower may exceed upper, so the bounds are taken either way: the default range 100..0 gives Min
  // 0 and Max 100.
  int Min() const { return std::min(lo_, hi_); }
  int Max() const { return std::max(lo_, hi_); }

  int SetPos(int pos) {
    const int old = pos_;
    // Returns the stored position from before the call, not the buddy's number.
    pos_ = std::clamp(pos, Min(), Max());
    WriteBuddy();
    return old;
  }
  // Commas are stripped before parsing, so "1,234" in range 0..2000 gives 1234; text that is not a
  // number or lies out of range falls back to pos_.
  int Pos() const {
    if (auto* e = qobject_cast<QLineEdit*>(buddy_)) {
      bool ok = false;
      QString t = e->text();
      t.remove(',');
      const int v = t.trimmed().toInt(&ok);
      if (ok && v >= Min() && v <= Max()) return v;
    }
    return pos_;
  }
  void Step(int delta) {
    // The range's direction decides what "up" means (lower > upper counts down).
    if (lo_ > hi_) delta = -delta;
    // Steps from Pos(), so a number typed into the buddy is the base. With range 0..10 at 10,
    // Step(1) gives 11: that wraps to 0 with UDS_WRAP and stays at 10 without it.
    int next = Pos() + delta;
    if (next > Max()) next = (style_ & UDS_WRAP) ? Min() : Max();
    if (next < Min()) next = (style_ & UDS_WRAP) ? Max() : Min();
    SetPos(next);
  }

  QWidget* Buddy() const { return buddy_; }
  void SetBuddy(QWidget* b) {
    if (buddy_) buddy_->removeEventFilter(this);
    buddy_ = b;
    if (!b) return;
    if (style_ & UDS_ARROWKEYS) b->installEventFilter(this);
    // Aligned controls sit beside their buddy, which gives up the room.
    if (style_ & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
      QRect r = b->geometry();
      // The control is at least 12 pixels wide, and the buddy keeps at least 1.
      const int w = std::max(width(), 12);
      if (style_ & UDS_ALIGNRIGHT) {
        r.setWidth(std::max(1, r.width() - w));
        // The buddy shrinks and the control takes its freed right end: a buddy at x 0 that is 100
        // wide becomes 88 wide, and the control goes to x 88.
        setGeometry(r.right() + 1, r.top(), w, r.height());
      } else {
        setGeometry(r.left(), r.top(), w, r.height());
        // setLeft keeps the right edge, so the buddy loses w on its left, where the control now
        // sits.
        r.setLeft(r.left() + w);
      }
      b->setGeometry(r);
    }
    WriteBuddy();
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // Handled keys return true, so the buddy never sees them and its caret stays where it is.
    if (o == buddy_ && e->type() == QEvent::KeyPress && isEnabled()) {
      auto* k = static_cast<QKeyEvent*>(e);
      const bool horz = style_ & UDS_HORZ;
      if (k->key() == (horz ? Qt::Key_Right : Qt::Key_Up)) {
        Step(1);
        return true;
      }
      if (k->key() == (horz ? Qt::Key_Left : Qt::Key_Down)) {
        Step(-1);
        return true;
      }
    }
    return QWidget::eventFilter(o, e);
  }

 private:
  void WriteBuddy() {
    if (!(style_ & UDS_SETBUDDYINT)) return;
    if (auto* e = qobject_cast<QLineEdit*>(buddy_)) {
      QString t = QString::number(pos_);
      // The English locale groups thousands with commas (12345 becomes "12,345"), which Pos strips
      // again when it reads the text back.
      if (!(style_ & UDS_NOTHOUSANDS) && std::abs(pos_) >= 1000) t = QLocale(QLocale::English).toString(pos_);
      // setText moves the caret to the end, so an unchanged text is not set again.
      if (e->text() != t) e->setText(t);
    }
  }
  uint32_t style_;
  int lo_ = 100, hi_ = 0;  // the control's own default range
  int pos_ = 0;
  QToolButton* up_;
  QToolButton* down_;
  // QPointer reads as null once the buddy is deleted, so the destructor and Pos never touch a
  // destroyed widget.
  QPointer<QWidget> buddy_;
};

// Gives null for a null widget or any other widget type; each CSpinButtonCtrl method checks for
// that.
UpDownWidget* UpDown(QWidget* w) { return dynamic_cast<UpDownWidget*>(w); }

const kelres::Image* NamedBitmap(const std::string& name) {
  const CResourceSource* r = AfxGetResourceSource();
  // An empty name or a missing resource source gives no image.
  return r && !name.empty() ? r->Bitmap(kelres::ResId(name)) : nullptr;
}

}  // namespace

QWidget* kelui::CreateUpDown(QWidget* parent, uint32_t style, QWidget* previous) {
  auto* w = new UpDownWidget(parent, style);
  w->setObjectName("msctls_updown32");
  // The previous control is stored as a raw pointer property, because the buddy can only be placed
  // once both geometries are set.
  if ((style & UDS_AUTOBUDDY) && previous) w->setProperty("kelui_updown_pending", QVariant::fromValue<void*>(previous));
  return w;
}

namespace kelui {
// Binds an up-down control built from a template to its buddy, once both
// have their places (dialog.cpp calls it after the geometry is set).
void BindUpDownBuddy(QWidget* w) {
  auto* ud = UpDown(w);
  if (!ud) return;
  QVariant v = w->property("kelui_updown_pending");
  if (!v.isValid()) return;
  ud->SetBuddy(static_cast<QWidget*>(v.value<void*>()));
  // Clearing the property makes a second call do nothing.
  w->setProperty("kelui_updown_pending", QVariant());
}
}  // namespace kelui

// ---- CSpinButtonCtrl -------------------------------------------------------

void CSpinButtonCtrl::SetRange32(int lower, int upper) {
  if (auto* u = UpDown(widget_)) u->SetRange(lower, upper);
}

void CSpinButtonCtrl::GetRange32(int& lower, int& upper) const {
  // Both bounds read 0 when the widget is not an up-down.
  lower = upper = 0;
  if (auto* u = UpDown(widget_)) {
    lower = u->Lower();
    upper = u->Upper();
  }
}

int CSpinButtonCtrl::SetPos(int pos) {
  auto* u = UpDown(widget_);
  return u ? u->SetPos(pos) : 0;
}

int CSpinButtonCtrl::GetPos() const {
  auto* u = UpDown(widget_);
  return u ? u->Pos() : 0;
}

CWnd* CSpinButtonCtrl::SetBuddy(CWnd* buddy) {
  // Reads the old buddy before replacing it; GetBuddy maps the widget back to its wrapper, or null
  // when it has none.
  CWnd* old = GetBuddy();
  if (auto* u = UpDown(widget_)) u->SetBuddy(buddy ? buddy->GetWidget() : nullptr);
  return old;
}

CWnd* CSpinButtonCtrl::GetBuddy() const {
  auto* u = UpDown(widget_);
  return u && u->Buddy() ? CWnd::FromWidget(u->Buddy()) : nullptr;
}

void CSpinButtonCtrl::Step(int delta) {
  // A disabled control ignores steps, as its buddy's arrow keys do.
  if (auto* u = UpDown(widget_); u && u->isEnabled()) u->Step(delta);
}

// ---- CBitmapButton ---------------------------------------------------------

// Paints the image of the button's state over the button.
class CBitmapButton::Painter : public QObject {
 public:
  explicit Painter(QAbstractButton* b) : button(b) { b->installEventFilter(this); }
  QPointer<QAbstractButton> button;
  std::map<char, QPixmap> images;

  char Current() const {
    // Without an up image this gives 0, so the event filter passes the paint event through and the
    // button draws its own text. A disabled state wins over down, and down wins over focus.
    if (!images.count('U')) return 0;
    auto has = [this](char c) { return images.count(c) != 0; };
    if (!button->isEnabled()) return has('X') ? 'X' : 'U';
    if (button->isDown()) return has('D') ? 'D' : 'U';
    if (button->hasFocus()) return has('F') ? 'F' : 'U';
    return 'U';
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // The event type first: a button being destroyed still sends events,
    // and its pointer may not be read as a button then.
    if (e->type() == QEvent::Paint && o == button.get()) {
      const char which = Current();
      if (!which) return false;
      QPainter p(button);
      const QPixmap& pm = images.at(which);
      // Centres the image: a 64x24 image on an 80x30 button is drawn at (8, 3). Returning true
      // skips the button's own painting.
      p.drawPixmap((button->width() - pm.width()) / 2, (button->height() - pm.height()) / 2, pm);
      return true;
    }
    return false;
  }
};

CBitmapButton::~CBitmapButton() {
  // The filter comes off before the painter is deleted; widget_ may already be null.
  if (painter_ && widget_) widget_->removeEventFilter(painter_);
  delete painter_;
}

BOOL CBitmapButton::AutoLoad(UINT id, CWnd* parent) {
  if (!parent || !parent->SubclassDlgItem(id, this)) return FALSE;
  const std::string name = GetWindowText();
  // The caption gives the four names: "OK" gives "OKU", "OKD", "OKF" and "OKX".
  if (!LoadBitmaps(name + "U", name + "D", name + "F", name + "X")) return FALSE;
  SizeToContent();
  return TRUE;
}

BOOL CBitmapButton::LoadBitmaps(const std::string& up, const std::string& down, const std::string& focus,
                                const std::string& disabled) {
  auto* b = qobject_cast<QAbstractButton*>(widget_);
  if (!b) return FALSE;
  if (painter_ && painter_->button != b) {
    // The button of an earlier window of the same dialog is gone.
    delete painter_;
    painter_ = nullptr;
  }
  if (!painter_) painter_ = new Painter(b);
  // Clearing first keeps an image of an earlier load from lasting when its new name is missing.
  painter_->images.clear();
  const std::pair<char, const std::string*> names[] = {{'U', &up}, {'D', &down}, {'F', &focus}, {'X', &disabled}};
  for (auto [c, n] : names)
    if (const kelres::Image* img = NamedBitmap(*n)) painter_->images[c] = QPixmap::fromImage(kelui::ToQImage(*img));
  b->update();
  // Only the up image decides success; the other three may be missing.
  return painter_->images.count('U') ? TRUE : FALSE;
}

void CBitmapButton::SizeToContent() {
  if (!painter_ || !widget_ || !painter_->images.count('U')) return;
  const QPixmap& pm = painter_->images.at('U');
  // The button takes the size of its up image.
  widget_->resize(pm.size());
}

char CBitmapButton::CurrentImage() const { return painter_ ? painter_->Current() : 0; }

bool CBitmapButton::HasImage(char which) const { return painter_ && painter_->images.count(which) != 0; }

// ---- CToolTipCtrl ----------------------------------------------------------

CToolTipCtrl::~CToolTipCtrl() {
  // Deactivating before Apply clears the tip texts on the tools whose windows still exist.
  active_ = false;
  Apply();
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style) {
  if (!parent || !parent->GetWidget()) return FALSE;
  owner_ = parent;
  style_ = style;
  // A second Create starts with no tools.
  tools_.clear();
  if (style & TTS_ALWAYSTIP)
    if (QWidget* top = parent->GetWidget()->window()) top->setAttribute(Qt::WA_AlwaysShowToolTips, true);
  return TRUE;
}

void CToolTipCtrl::Activate(BOOL activate) {
  // The control starts inactive, so tools added before Activate(TRUE) show no tip.
  active_ = activate != FALSE;
  Apply();
}

BOOL CToolTipCtrl::AddTool(CWnd* tool, LPCSTR text) {
  if (!owner_ || !tool || !tool->GetWidget()) return FALSE;
  // Keeps the tool's handle and looks it up again in Apply, which skips a tool whose window is
  // gone.
  tools_.push_back({tool->m_hWnd, text ? text : ""});
  Apply();
  return TRUE;
}

BOOL CToolTipCtrl::AddTool(CWnd* tool, UINT idText) { return AddTool(tool, AfxLoadString(idText).c_str()); }

std::string CToolTipCtrl::GetToolText(CWnd* tool) const {
  for (const Tool& t : tools_)
    if (tool && t.hwnd == tool->m_hWnd) return t.text;
  return {};
}

void CToolTipCtrl::RelayEvent(const MSG* msg) {
  // Counts only messages in the mouse range; a null message is ignored.
  if (msg && msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST) ++relayed_;
}

void CToolTipCtrl::Apply() {
  for (const Tool& t : tools_)
    if (CWnd* w = CWnd::FromHandle(t.hwnd); w && w->GetWidget())
      w->GetWidget()->setToolTip(active_ ? QString::fromUtf8(t.text.c_str()) : QString());
}

// ---- accelerators of a child window ------------------------------------------

int kelui::AttachAccelerators(CWnd* target, UINT tableId) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::AcceleratorTable* t = r ? r->Accelerators(kelres::ResId(tableId)) : nullptr;
  if (!t || !target || !target->GetWidget()) return 0;
  int n = 0;
  for (const auto& e : t->entries) {
    // Entries with no Qt key sequence are skipped and left out of the count.
    const QKeySequence seq = kelui::AcceleratorKey(e.flags, e.key);
    if (seq.isEmpty()) continue;
    // Parented to the target widget, the shortcut goes away with it, and
    // WidgetWithChildrenShortcut fires it only while focus is in that window or its children.
    auto* sc = new QShortcut(seq, target->GetWidget());
    sc->setContext(Qt::WidgetWithChildrenShortcut);
    const UINT cmd = e.command;
    // As a command (code 0), also when the id names one of target's
    // controls: the control's own click handler runs.
    const auto fire = [target, cmd] { target->SendMessage(WM_COMMAND, MAKEWPARAM(cmd, CN_COMMAND), 0); };
    QObject::connect(sc, &QShortcut::activated, fire);
    // Qt sends activatedAmbiguously instead of activated when two shortcuts share a key, so
    // connecting both fires the command either way.
    QObject::connect(sc, &QShortcut::activatedAmbiguously, fire);
    ++n;
  }
  return n;
}
