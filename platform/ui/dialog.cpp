#include "platform/ui/dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QItemSelectionModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/ui/controls.h"
#include "platform/ui/keys.h"
#include "platform/ui/labels.h"
#include "platform/ui/listview.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {

// The classic look of a progress control: a sunken frame and a plain fill.
// It also draws in about a tenth of the time of the application's style,
// which matters for bars that change with every frame of a fast copy.
QStyle* ProgressBarStyle() {
  static QPointer<QStyle> style;
  if (!style && qApp) {
    style = QStyleFactory::create("Windows");
    if (style) style->setParent(qApp);
  }
  return style;
}

}  // namespace

namespace kelui {

// The widget of a LISTBOX control. It tells its dialog of a change of the
// selection that the dialog reads (LBN_SELCHANGE) once per change and only
// when the change is complete: a click moves the current line first and
// selects it after, a drag or a key may change it more than once in one
// event, and a handler may rewrite the list. So the notices of a mouse or
// key event, and of a CListBox call, wait until it is done:
// - an input event tells when the selection differs from the one before it;
// - a call that selects (SetCurSel, SetSel) tells when the selection differs
//   from the one the dialog was last told of, so that a line replaced by
//   delete, insert and select again tells nothing;
// - lines added or removed move the selection silently, as Windows' list
//   box does, and so does whatever a handler of this list does to it.
// A double click (LBN_DBLCLK) and a changed check mark (CLBN_CHKCHANGE)
// follow the selection notice of the same event.
class ListBoxWidget : public QListWidget {
 public:
  enum class Kind { kInput, kCall, kContent };

  explicit ListBoxWidget(QWidget* parent) : QListWidget(parent) {
    QItemSelectionModel* sm = selectionModel();
    connect(sm, &QItemSelectionModel::selectionChanged, this, [this] { Changed(); });
    connect(sm, &QItemSelectionModel::currentChanged, this, [this] { Changed(); });
    connect(this, &QListWidget::itemDoubleClicked, this, [this] { Notice(LBN_DBLCLK); });
    QAbstractItemModel* m = model();
    connect(m, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
              if (checkNotices_ && roles.contains(Qt::CheckStateRole)) Notice(CLBN_CHKCHANGE);
            });
    // Content changes are held and tell nothing. The hold of a removal
    // starts in rowsAboutToBeRemoved, before the selection hears of it.
    connect(m, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { Hold(); });
    for (auto done : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      connect(m, done, this, [this] { Release(Kind::kContent); });
    // An emptied list has no selection, and its dialog knows that.
    connect(m, &QAbstractItemModel::modelAboutToBeReset, this, [this] { Hold(); });
    connect(m, &QAbstractItemModel::modelReset, this, [this] {
      told_ = State{};
      Release(Kind::kContent);
    });
    connect(m, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { Hold(); });
    connect(m, &QAbstractItemModel::layoutChanged, this, [this] { Release(Kind::kContent); });
  }
  // The base's destructor empties the model, whose signals must not reach
  // this part of the object any more.
  ~ListBoxWidget() override {
    disconnect(model(), nullptr, this, nullptr);
    disconnect(selectionModel(), nullptr, this, nullptr);
  }

  // The selected line of a single-selection list (what LB_GETCURSEL gives),
  // else the current line when it is selected; -1 for none.
  static int CurSel(const QListWidget* l) {
    if (l->selectionMode() == QAbstractItemView::SingleSelection) {
      int row = -1;
      for (const QModelIndex& i : l->selectionModel()->selectedIndexes())
        if (row < 0 || i.row() < row) row = i.row();
      return row;
    }
    return l->currentRow() >= 0 && l->currentItem()->isSelected() ? l->currentRow() : -1;
  }

  void SetCheckNotices(bool on) { checkNotices_ = on; }

  // Notices wait until the outermost Release, whose kind decides what it
  // tells.
  void Hold() {
    if (hold_++ == 0) before_ = Now();
  }
  void Release(Kind kind) {
    if (hold_ == 0 || --hold_ > 0) return;
    std::vector<int> codes;
    codes.swap(pending_);
    if (kind == Kind::kContent) return;
    const State now = Now();
    const bool changed = !(now == (kind == Kind::kInput ? before_ : told_));
    told_ = now;
    if (changed) codes.insert(codes.begin(), LBN_SELCHANGE);
    Deliver(codes);
  }

 protected:
  bool viewportEvent(QEvent* e) override {
    Hold();
    const bool r = QListWidget::viewportEvent(e);
    Release(Kind::kInput);
    return r;
  }
  void keyPressEvent(QKeyEvent* e) override {
    Hold();
    QListWidget::keyPressEvent(e);
    Release(Kind::kInput);
  }
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override {
    Hold();
    QListWidget::rowsAboutToBeRemoved(parent, start, end);
  }

 private:
  struct State {
    std::vector<int> rows;  // selected lines
    int current = -1;       // multiple selection only: the caret line
    bool operator==(const State&) const = default;
  };
  State Now() const {
    State s;
    if (selectionMode() == QAbstractItemView::SingleSelection) {
      if (const int row = CurSel(this); row >= 0) s.rows.push_back(row);
      return s;
    }
    for (const QModelIndex& i : selectionModel()->selectedIndexes()) s.rows.push_back(i.row());
    std::sort(s.rows.begin(), s.rows.end());
    s.current = currentRow();
    return s;
  }
  // A change outside any event or call (the view's own, or Qt's API).
  void Changed() {
    if (hold_ || delivering_) return;
    const State now = Now();
    if (now == told_) return;
    told_ = now;
    Deliver({LBN_SELCHANGE});
  }
  void Notice(int code) {
    if (delivering_) return;
    if (hold_) {
      pending_.push_back(code);
      return;
    }
    Deliver({code});
  }
  void Deliver(const std::vector<int>& codes) {
    if (delivering_) return;
    QPointer<ListBoxWidget> self(this);
    for (int code : codes) {
      CWnd* w = CWnd::FromWidget(this);
      if (!w) break;
      ++delivering_;
      w->NotifyParent(code);
      if (!self) return;
      --delivering_;
      // What the handler did to the list is its own doing: no notice.
      told_ = Now();
      pending_.clear();
    }
  }

  int hold_ = 0;
  int delivering_ = 0;
  bool checkNotices_ = false;
  State before_, told_;
  std::vector<int> pending_;
};

}  // namespace kelui

namespace {

constexpr const char* kIdProp = "kelui_id";
// A combo box whose AddString keeps the entries in alphabetical order.
constexpr const char* kSortedProp = "kelui_sorted";

// An edit field keeps its selection while another control has the focus,
// as the system's edit controls do (they only stop showing it): a button
// that replaces the field's selection (a click gives the button the focus)
// replaces what the user had selected. Kept as the field's properties: the
// selection and the text it was made in.
constexpr const char* kKeptStartProp = "kelui_keptSelStart";
constexpr const char* kKeptLengthProp = "kelui_keptSelLength";
constexpr const char* kKeptTextProp = "kelui_keptSelText";

void ForgetKeptSelection(QLineEdit* e) {
  for (const char* prop : {kKeptStartProp, kKeptLengthProp, kKeptTextProp}) e->setProperty(prop, QVariant());
}

class KeptSelection : public QObject {
 public:
  explicit KeptSelection(QLineEdit* e) : QObject(e) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* edit = qobject_cast<QLineEdit*>(o);
    if (!edit) return false;
    if (e->type() == QEvent::FocusOut) {
      // Before the field handles the loss, which clears the selection.
      ForgetKeptSelection(edit);
      if (edit->hasSelectedText()) {
        edit->setProperty(kKeptStartProp, edit->selectionStart());
        edit->setProperty(kKeptLengthProp, edit->selectionLength());
        edit->setProperty(kKeptTextProp, edit->text());
      }
    } else if (e->type() == QEvent::FocusIn) {
      ForgetKeptSelection(edit);
    }
    return false;
  }
};

int MulDiv(int a, int b, int c) {
  long long p = static_cast<long long>(a) * b;
  long long r = (p >= 0 ? p + c / 2 : p - c / 2) / c;
  return static_cast<int>(r);
}

// Esc and the close box answer IDCANCEL, Enter the default button; both go
// through WM_COMMAND like any button. Enter in a dialog without an OK
// button (a window whose only way out is Close) answers IDCANCEL, so that
// it ends the dialog the way its Close button does.
class DialogWindow : public QDialog {
 public:
  using QDialog::QDialog;
  void reject() override { Command(IDCANCEL); }
  void accept() override { Command(IDOK); }
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->modifiers()) {
      for (auto* b : findChildren<QPushButton*>())
        if (b->isDefault() && b->isEnabled() && b->isVisible()) {
          b->click();
          return;
        }
      CWnd* self = CWnd::FromWidget(this);
      Command(self && !self->GetDlgItem(IDOK) ? IDCANCEL : IDOK);
      return;
    }
    QDialog::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    Command(IDCANCEL);
  }
  // A dialog opens centred over its owner's window (the main window for
  // one without a parent), or over the screen when there is none.
  void showEvent(QShowEvent* e) override {
    if (!placed_) {
      placed_ = true;
      QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
      if (!over)
        if (CWnd* main = AfxGetMainWnd(); main && main->GetWidget() && main->GetWidget() != this)
          over = main->GetWidget()->window();
      QRect area;
      if (over && over->isVisible())
        area = over->frameGeometry();
      else if (QScreen* s = screen())
        area = s->availableGeometry();
      if (area.isValid()) {
        QRect mine = frameGeometry();
        mine.moveCenter(area.center());
        if (QScreen* s = screen()) {
          const QRect avail = s->availableGeometry();
          if (mine.right() > avail.right()) mine.moveRight(avail.right());
          if (mine.bottom() > avail.bottom()) mine.moveBottom(avail.bottom());
          if (mine.left() < avail.left()) mine.moveLeft(avail.left());
          if (mine.top() < avail.top()) mine.moveTop(avail.top());
        }
        move(mine.topLeft());
      }
    }
    QDialog::showEvent(e);
  }

 private:
  void Command(int id) {
    if (CWnd* w = CWnd::FromWidget(this)) w->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  }
  bool placed_ = false;
};

template <class W>
W* Typed(QWidget* w) {
  return qobject_cast<W*>(w);
}

}  // namespace

CDialog::CDialog(UINT idTemplate, CWnd* parent) : idTemplate_(idTemplate), parent_(parent) {}
CDialog::CDialog(const kelres::DialogTemplate* t, CWnd* parent) : template_(t), parent_(parent) {}

CDialog::~CDialog() {
  // Control wrappers go before the widgets they wrap.
  controls_.clear();
}

const kelres::DialogTemplate* CDialog::FindTemplate() const {
  if (template_) return template_;
  const CResourceSource* r = AfxGetResourceSource();
  return r ? r->Dialog(idTemplate_) : nullptr;
}

QFont CDialog::TemplateFont(const kelres::DialogTemplate& t) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The Windows dialog faces have no Linux counterpart; the system's sans
  // face at the template's size is the closest.
  if (!t.fontName.empty() && t.fontName != "MS Sans Serif" && t.fontName != "MS Shell Dlg" &&
      t.fontName != "MS Shell Dlg 2" && t.fontName != "Tahoma")
    f.setFamily(QString::fromUtf8(t.fontName.c_str()));
  f.setPointSize(t.fontSize > 0 ? t.fontSize : 8);
  f.setWeight(t.fontWeight >= 700 ? QFont::Bold : QFont::Normal);
  f.setItalic(t.fontItalic);
  return f;
}

Qt::WindowFlags CDialog::FrameFlags(uint32_t style) {
  // Without the customize hint Qt and the window manager add boxes of their
  // own choosing.
  Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint;
  const bool overlapped = !(style & (WS_POPUP | WS_CHILD));
  if ((style & WS_CAPTION) == WS_CAPTION || overlapped) f |= Qt::WindowTitleHint;
  if (style & WS_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & WS_MINIMIZEBOX) f |= Qt::WindowMinimizeButtonHint;
  if (style & WS_MAXIMIZEBOX) f |= Qt::WindowMaximizeButtonHint;
  return f;
}

SIZE CDialog::BaseUnitsOf(const QFont& font) {
  // Measured once per font and screen resolution: every dialog of a kind
  // is built on the same font, a progress window once per copy.
  static std::mutex lock;
  static std::map<std::pair<QString, int>, SIZE> known;  // guarded by lock
  const QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
  const std::pair<QString, int> key{font.key(), screen ? int(screen->logicalDotsPerInch() * 100) : 0};
  {
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  QFontMetrics fm(font);
  int w = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const SIZE units{(w / 26 + 1) / 2, fm.height()};
  std::lock_guard<std::mutex> hold(lock);
  known[key] = units;
  return units;
}

void CDialog::MapDialogRect(LPRECT r) const {
  r->left = MulDiv(r->left, base_.cx, 4);
  r->right = MulDiv(r->right, base_.cx, 4);
  r->top = MulDiv(r->top, base_.cy, 8);
  r->bottom = MulDiv(r->bottom, base_.cy, 8);
}

QDialog* CDialog::GetDialog() const { return qobject_cast<QDialog*>(widget_); }

BOOL CDialog::BuildInto(QWidget* parent, const kelres::DialogTemplate& t) {
  QFont font = TemplateFont(t);
  parent->setFont(font);
  base_ = BaseUnitsOf(font);
  QWidget* prevFocus = nullptr;
  // A text label with a mnemonic ('&') moves the focus to the control after
  // it, as on Windows: it becomes that control's buddy.
  QLabel* pendingBuddy = nullptr;
  QButtonGroup* radioGroup = nullptr;
  for (const auto& c : t.controls) {
    const uint32_t s = c.style;
    const std::string cls = QString::fromUtf8(c.className.c_str()).toUpper().toStdString();
    const QString text = QString::fromUtf8(c.text.c_str());
    QWidget* w = nullptr;
    std::unique_ptr<CWnd> obj;
    if (cls == "BUTTON") {
      switch (s & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: {
          auto* cb = new QCheckBox(text, parent);
          cb->setTristate((s & BS_TYPEMASK) == BS_3STATE || (s & BS_TYPEMASK) == BS_AUTO3STATE);
          QObject::connect(cb, &QCheckBox::clicked, [cb] { CWnd::FromWidget(cb)->NotifyParent(BN_CLICKED); });
          w = cb;
          break;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: {
          auto* rb = new QRadioButton(text, parent);
          if ((s & WS_GROUP) || !radioGroup) radioGroup = new QButtonGroup(parent);
          radioGroup->addButton(rb);
          QObject::connect(rb, &QRadioButton::clicked, [rb] { CWnd::FromWidget(rb)->NotifyParent(BN_CLICKED); });
          w = rb;
          break;
        }
        case BS_GROUPBOX: w = new QGroupBox(text, parent); break;
        default: {
          auto* pb = new QPushButton(text, parent);
          pb->setAutoDefault(false);
          pb->setDefault((s & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
          QObject::connect(pb, &QPushButton::clicked, [pb] { CWnd::FromWidget(pb)->NotifyParent(BN_CLICKED); });
          w = pb;
          break;
        }
      }
      obj = std::make_unique<CButton>();
    } else if (cls == "EDIT") {
      if (s & ES_MULTILINE) {
        auto* e = new QPlainTextEdit(parent);
        e->setReadOnly(s & ES_READONLY);
        QObject::connect(e, &QPlainTextEdit::textChanged, [e] { CWnd::FromWidget(e)->NotifyParent(EN_CHANGE); });
        w = e;
      } else {
        auto* e = new QLineEdit(parent);
        e->setReadOnly(s & ES_READONLY);
        if (s & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
        if (s & ES_RIGHT) e->setAlignment(Qt::AlignRight);
        if (s & ES_CENTER) e->setAlignment(Qt::AlignHCenter);
        if (s & ES_NUMBER) e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        QObject::connect(e, &QLineEdit::textChanged, [e] { CWnd::FromWidget(e)->NotifyParent(EN_CHANGE); });
        e->installEventFilter(new KeptSelection(e));
        w = e;
      }
      obj = std::make_unique<CEdit>();
    } else if (cls == "STATIC") {
      const uint32_t type = s & SS_TYPEMASK;
      if (type == SS_ETCHEDHORZ) {
        auto* f = new QFrame(parent);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        w = f;
      } else {
        const bool image = type == SS_ICON || type == SS_BITMAP;
        const bool wraps = type == 0 || type == SS_CENTER || type == SS_RIGHT;
        // A text with an ellipsis style stays on one line and shows where
        // it is cut; a plain text (a path, a name) that wraps breaks a word
        // too long for its width rather than cut it off.
        QLabel* l;
        if (!image && (s & SS_ELLIPSISMASK))
          l = new kelui::ElideLabel((s & SS_ELLIPSISMASK) == SS_PATHELLIPSIS ? Qt::ElideLeft : Qt::ElideRight, parent);
        else if (!image && wraps && (s & SS_NOPREFIX))
          l = new kelui::WrapLabel(parent);
        else
          l = new QLabel(parent);
        if (image) {
          const CResourceSource* r = AfxGetResourceSource();
          kelres::ResId id = c.text.size() > 1 && c.text[0] == '#' ? kelres::ResId(static_cast<uint32_t>(std::stoul(c.text.substr(1))))
                                                                  : kelres::ResId(c.text);
          const kelres::Image* img = r ? (type == SS_ICON ? r->Icon(id) : r->Bitmap(id)) : nullptr;
          if (img) l->setPixmap(QPixmap::fromImage(kelui::ToQImage(*img)));
        } else {
          l->setText(text);
          if (!(s & SS_NOPREFIX) && text.contains('&')) pendingBuddy = l;
          else if (s & SS_NOPREFIX) l->setTextFormat(Qt::PlainText);
          if (!dynamic_cast<kelui::ElideLabel*>(l) && !dynamic_cast<kelui::WrapLabel*>(l)) l->setWordWrap(wraps);
          l->setAlignment((type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignTop);
        }
        w = l;
      }
      obj = std::make_unique<CWnd>();
    } else if (cls == "LISTBOX") {
      auto* lb = new kelui::ListBoxWidget(parent);
      lb->setSelectionMode((s & LBS_EXTENDEDSEL) ? QAbstractItemView::ExtendedSelection
                           : (s & LBS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                                                   : QAbstractItemView::SingleSelection);
      lb->setSortingEnabled(s & LBS_SORT);
      w = lb;
      obj = std::make_unique<CListBox>();
    } else if (cls == "COMBOBOX") {
      auto* cb = new QComboBox(parent);
      cb->setEditable((s & 0x3) != CBS_DROPDOWNLIST);
      cb->setProperty(kSortedProp, (s & CBS_SORT) != 0);
      QObject::connect(cb, &QComboBox::activated, [cb] { CWnd::FromWidget(cb)->NotifyParent(CBN_SELCHANGE); });
      if (cb->isEditable())
        QObject::connect(cb, &QComboBox::editTextChanged, [cb] { CWnd::FromWidget(cb)->NotifyParent(CBN_EDITCHANGE); });
      w = cb;
      obj = std::make_unique<CComboBox>();
    } else if (cls == "SCROLLBAR") {
      w = new QScrollBar((s & 1) ? Qt::Vertical : Qt::Horizontal, parent);
      obj = std::make_unique<CWnd>();
    } else if (cls == "MSCTLS_PROGRESS32") {
      auto* p = new QProgressBar(parent);
      if (QStyle* classic = ProgressBarStyle()) p->setStyle(classic);
      p->setTextVisible(false);
      p->setRange(0, 100);
      p->setValue(0);
      w = p;
      obj = std::make_unique<CWnd>();
    } else if (cls == "MSCTLS_TRACKBAR32") {
      w = new QSlider(Qt::Horizontal, parent);
      obj = std::make_unique<CWnd>();
    } else if (cls == "MSCTLS_UPDOWN32") {
      w = kelui::CreateUpDown(parent, s, controls_.empty() ? nullptr : controls_.back()->GetWidget());
      obj = std::make_unique<CSpinButtonCtrl>();
    } else if (cls == "SYSLISTVIEW32") {
      auto lc = std::make_unique<CListCtrl>();
      lc->CreateIn(parent, s);
      w = lc->GetWidget();
      obj = std::move(lc);
    } else {
      // A class we do not know: a placeholder that keeps id and place.
      w = new QWidget(parent);
      w->setObjectName(QString::fromUtf8(c.className.c_str()));
      obj = std::make_unique<CWnd>();
    }
    RECT r{c.x, c.y, c.x + c.cx, c.y + c.cy};
    MapDialogRect(&r);
    int height = r.bottom - r.top;
    // A combo box's template height is the height of its drop-down list.
    if (auto* cb = qobject_cast<QComboBox*>(w)) height = std::min(height, cb->sizeHint().height());
    w->setGeometry(r.left, r.top, r.right - r.left, height);
    w->setProperty(kIdProp, static_cast<int>(static_cast<int16_t>(c.id & 0xFFFF)));
    if (s & WS_DISABLED) w->setEnabled(false);
    if (!qobject_cast<QLabel*>(w) && !qobject_cast<QGroupBox*>(w) && !qobject_cast<QFrame*>(w))
      w->setFocusPolicy((s & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    if (qobject_cast<QFrame*>(w) && !qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractScrollArea*>(w))
      w->setFocusPolicy(Qt::NoFocus);
    w->setVisible((s & WS_VISIBLE) != 0);
    kelui::BindUpDownBuddy(w);
    if (!obj->GetWidget()) obj->Attach(w, false);
    if (w->focusPolicy() != Qt::NoFocus) {
      if (prevFocus) QWidget::setTabOrder(prevFocus, w);
      prevFocus = w;
      if (pendingBuddy && pendingBuddy != w) {
        pendingBuddy->setBuddy(w);
        pendingBuddy = nullptr;
      }
    }
    controls_.push_back(std::move(obj));
  }
  if (pendingBuddy) {
    // No control follows: show the text without its mnemonic marks.
    QString t = pendingBuddy->text();
    t.replace("&&", QString(QChar(0xE000)));
    t.remove('&');
    t.replace(QChar(0xE000), '&');
    pendingBuddy->setText(t);
  }
  return TRUE;
}

void CDialog::FitTextHeight(int id) {
  CWnd* item = GetDlgItem(id);
  QWidget* text = item ? item->GetWidget() : nullptr;
  QWidget* dialog = widget_;
  if (!text || !dialog || !text->hasHeightForWidth()) return;
  const int grow = text->heightForWidth(text->width()) - text->height();
  if (grow <= 0) return;
  const int below = text->geometry().bottom();
  for (QObject* o : dialog->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c == text || c->isWindow()) continue;
    if (c->y() > below)
      c->move(c->x(), c->y() + grow);
    else if (c->geometry().contains(text->geometry()))  // a group box around the text
      c->resize(c->width(), c->height() + grow);
  }
  text->resize(text->width(), text->height() + grow);
  if (dialog->minimumSize() == dialog->maximumSize())
    dialog->setFixedSize(dialog->width(), dialog->height() + grow);
  else
    dialog->resize(dialog->width(), dialog->height() + grow);
}

BOOL CDialog::Build(bool child, QWidget* parentWidget) {
  const kelres::DialogTemplate* t = FindTemplate();
  if (!t) return FALSE;
  QWidget* w;
  if (child) {
    w = new QWidget(parentWidget);
  } else {
    auto* d = new DialogWindow(parentWidget, FrameFlags(t->style));
    d->setWindowTitle(QString::fromUtf8(t->caption.c_str()));
    d->setSizeGripEnabled(false);
    w = d;
  }
  Attach(w, true);
  BuildInto(w, *t);
  RECT r{0, 0, t->cx, t->cy};
  MapDialogRect(&r);
  w->setFixedSize(r.right, r.bottom);
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  CWnd* owner = parent_ ? parent_ : AfxGetMainWnd();
  if (!Build(false, owner ? owner->GetWidget() : nullptr)) return -1;
  modal_ = true;
  result_ = -1;
  QWidget* w = widget_;
  w->setWindowModality(Qt::ApplicationModal);
  inModal_ = true;
  if (OnInitDialog()) {
    for (QWidget* c : w->findChildren<QWidget*>())
      if (c->focusPolicy() & Qt::TabFocus && c->isEnabled() && !c->isHidden()) {
        c->setFocus(Qt::TabFocusReason);
        break;
      }
  }
  if (inModal_) {
    w->show();
    RunModalLoop(owner, MSGF_DIALOGBOX);  // result_ stays -1 when a WM_QUIT ended it
  }
  DestroyAfterModal();
  return result_;
}

void CDialog::DestroyAfterModal() {
  modal_ = false;
  controls_.clear();
  if (widget_) {
    QWidget* gone = Detach();
    delete gone;
  }
}

BOOL CDialog::Create(UINT idTemplate, CWnd* parent) {
  idTemplate_ = idTemplate;
  template_ = nullptr;
  return CreateIndirect(FindTemplate(), parent);
}

BOOL CDialog::CreateIndirect(const kelres::DialogTemplate* t, CWnd* parent) {
  if (!t) return FALSE;
  template_ = t;
  if (parent) parent_ = parent;
  const bool child = (t->style & WS_CHILD) != 0;
  if (!Build(child, parent_ ? parent_->GetWidget() : nullptr)) return FALSE;
  OnInitDialog();
  if (t->style & WS_VISIBLE) widget_->show();
  return TRUE;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  if (modal_) {
    EndModalLoop(result);
    if (widget_) widget_->hide();
  } else if (widget_) {
    // A modeless dialog that ends goes away, so that nobody waits on a
    // window that is hidden but alive. It is destroyed once the event that
    // ended it has been handled (the widget may be inside its own handler).
    QWidget* w = widget_;
    w->hide();
    QTimer::singleShot(0, w, [this, w] {
      if (widget_ == w) DestroyWindow();
    });
  }
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (code == BN_CLICKED) {
    if (id == IDOK) {
      CWnd* c = GetDlgItem(IDOK);
      if (!c || c->IsWindowEnabled()) OnOK();
      return TRUE;
    }
    if (id == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
  }
  return FALSE;
}

// ---- typed controls --------------------------------------------------------

int CButton::GetCheck() const {
  auto* b = Typed<QAbstractButton>(widget_);
  if (!b) return 0;
  if (auto* cb = Typed<QCheckBox>(widget_); cb && cb->checkState() == Qt::PartiallyChecked) return BST_INDETERMINATE;
  return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
  if (auto* p = GetParent()) p->CheckDlgButton(GetDlgCtrlID(), static_cast<UINT>(check));
}

void CEdit::SetSel(int start, int end, BOOL) {
  if (auto* e = Typed<QLineEdit>(widget_)) {
    ForgetKeptSelection(e);
    if (start == 0 && end == -1) end = static_cast<int>(e->text().size());
    if (start == -1) {
      e->deselect();
      return;
    }
    end = std::min<int>(end, static_cast<int>(e->text().size()));
    e->setSelection(start, end - start);
  }
}

void CEdit::LimitText(int chars) {
  if (auto* e = Typed<QLineEdit>(widget_)) e->setMaxLength(chars > 0 ? chars : 32767);
}

namespace {
class ByteLimit : public QValidator {
 public:
  ByteLimit(int bytes, QObject* parent) : QValidator(parent), bytes_(bytes) {}
  State validate(QString& text, int&) const override {
    return text.toUtf8().size() <= bytes_ ? Acceptable : Invalid;
  }

 private:
  int bytes_;
};
}  // namespace

void CEdit::LimitTextBytes(int bytes) {
  if (auto* e = Typed<QLineEdit>(widget_)) e->setValidator(new ByteLimit(bytes, e));
}

void CEdit::ReplaceSel(LPCSTR text) {
  if (auto* e = Typed<QLineEdit>(widget_)) {
    // Without the focus the field shows no selection, but has the one it
    // kept, as long as its text is still the one it was made in.
    const QVariant kept = e->property(kKeptTextProp);
    if (!e->hasFocus() && !e->hasSelectedText() && kept.isValid() && kept.toString() == e->text())
      e->setSelection(e->property(kKeptStartProp).toInt(), e->property(kKeptLengthProp).toInt());
    ForgetKeptSelection(e);
    e->insert(QString::fromUtf8(text ? text : ""));
  }
  if (auto* p = Typed<QPlainTextEdit>(widget_)) p->insertPlainText(QString::fromUtf8(text ? text : ""));
}

void CEdit::SetReadOnly(BOOL ro) {
  if (auto* e = Typed<QLineEdit>(widget_)) e->setReadOnly(ro);
  if (auto* p = Typed<QPlainTextEdit>(widget_)) p->setReadOnly(ro);
}

namespace {
QListWidget* LW(QWidget* w) { return qobject_cast<QListWidget*>(w); }
QComboBox* CB(QWidget* w) { return qobject_cast<QComboBox*>(w); }
constexpr int kDataRole = Qt::UserRole + 1;

// Holds a list box's notices for the length of a call; a call that selects
// (notify) then tells of a changed selection, one that changes the lines
// tells nothing.
class HeldNotices {
 public:
  HeldNotices(QWidget* w, bool notify) : list_(dynamic_cast<kelui::ListBoxWidget*>(w)), notify_(notify) {
    if (list_) list_->Hold();
  }
  ~HeldNotices() {
    if (list_) list_->Release(notify_ ? kelui::ListBoxWidget::Kind::kCall : kelui::ListBoxWidget::Kind::kContent);
  }
  HeldNotices(const HeldNotices&) = delete;
  HeldNotices& operator=(const HeldNotices&) = delete;

 private:
  QPointer<kelui::ListBoxWidget> list_;
  bool notify_;
};
}  // namespace

int CListBox::AddString(LPCSTR text) {
  auto* l = LW(widget_);
  if (!l) return LB_ERR;
  HeldNotices held(l, false);
  auto* item = new QListWidgetItem(QString::fromUtf8(text ? text : ""));
  l->addItem(item);
  return l->row(item);
}

int CListBox::InsertString(int index, LPCSTR text) {
  auto* l = LW(widget_);
  if (!l) return LB_ERR;
  HeldNotices held(l, false);
  if (index < 0 || index > l->count()) index = l->count();
  l->insertItem(index, QString::fromUtf8(text ? text : ""));
  return index;
}

int CListBox::DeleteString(int index) {
  auto* l = LW(widget_);
  if (!l || index < 0 || index >= l->count()) return LB_ERR;
  HeldNotices held(l, false);
  const bool selected = l->item(index)->isSelected();
  delete l->takeItem(index);
  // The selection goes with its line (the view would select the next one).
  if (selected && l->selectionMode() == QAbstractItemView::SingleSelection) l->clearSelection();
  return l->count();
}

void CListBox::ResetContent() {
  auto* l = LW(widget_);
  if (!l) return;
  HeldNotices held(l, false);
  l->clear();
}
int CListBox::GetCount() const { return LW(widget_) ? LW(widget_)->count() : LB_ERR; }
int CListBox::GetCurSel() const {
  auto* l = LW(widget_);
  if (!l) return LB_ERR;
  const int row = kelui::ListBoxWidget::CurSel(l);
  return row >= 0 ? row : LB_ERR;
}
int CListBox::SetCurSel(int index) {
  auto* l = LW(widget_);
  if (!l) return LB_ERR;
  HeldNotices held(l, true);
  if (index < 0 || index >= l->count()) {
    l->setCurrentRow(-1);
    l->clearSelection();
    return index == -1 ? 0 : LB_ERR;
  }
  l->setCurrentRow(index);
  return index;
}
int CListBox::GetSel(int index) const {
  auto* l = LW(widget_);
  return l && index >= 0 && index < l->count() ? (l->item(index)->isSelected() ? 1 : 0) : LB_ERR;
}
int CListBox::SetSel(int index, BOOL select) {
  auto* l = LW(widget_);
  if (!l) return LB_ERR;
  HeldNotices held(l, true);
  if (index == -1) {
    for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(select);
    return 0;
  }
  if (index >= l->count()) return LB_ERR;
  l->item(index)->setSelected(select);
  return 0;
}
int CListBox::GetSelCount() const { return LW(widget_) ? static_cast<int>(LW(widget_)->selectedItems().size()) : LB_ERR; }
std::string CListBox::GetText(int index) const {
  auto* l = LW(widget_);
  return l && index >= 0 && index < l->count() ? l->item(index)->text().toStdString() : std::string();
}
int CListBox::SetItemData(int index, uintptr_t data) {
  auto* l = LW(widget_);
  if (!l || index < 0 || index >= l->count()) return LB_ERR;
  l->item(index)->setData(kDataRole, QVariant::fromValue<qulonglong>(data));
  return 0;
}
uintptr_t CListBox::GetItemData(int index) const {
  auto* l = LW(widget_);
  return l && index >= 0 && index < l->count() ? static_cast<uintptr_t>(l->item(index)->data(kDataRole).toULongLong()) : 0;
}
int CListBox::FindStringExact(int start, LPCSTR text) const {
  auto* l = LW(widget_);
  if (!l) return LB_ERR;
  const QString t = QString::fromUtf8(text ? text : "");
  for (int k = 1; k <= l->count(); ++k) {
    int i = (start + k) % l->count();
    if (l->item(i)->text().compare(t, Qt::CaseInsensitive) == 0) return i;
  }
  return LB_ERR;
}

int CComboBox::AddString(LPCSTR text) {
  auto* c = CB(widget_);
  if (!c) return CB_ERR;
  const QString t = QString::fromUtf8(text ? text : "");
  int at = c->count();
  // A sorted box: after the entries that do not come later, without regard
  // to case.
  if (c->property(kSortedProp).toBool())
    for (int i = 0; i < c->count(); ++i)
      if (c->itemText(i).compare(t, Qt::CaseInsensitive) > 0) {
        at = i;
        break;
      }
  c->insertItem(at, t);
  return at;
}
int CComboBox::InsertString(int index, LPCSTR text) {
  auto* c = CB(widget_);
  if (!c) return CB_ERR;
  if (index < 0 || index > c->count()) index = c->count();
  c->insertItem(index, QString::fromUtf8(text ? text : ""));
  return index;
}
int CComboBox::DeleteString(int index) {
  auto* c = CB(widget_);
  if (!c || index < 0 || index >= c->count()) return CB_ERR;
  c->removeItem(index);
  return c->count();
}
void CComboBox::ResetContent() {
  if (auto* c = CB(widget_)) c->clear();
}
int CComboBox::GetCount() const { return CB(widget_) ? CB(widget_)->count() : CB_ERR; }
int CComboBox::GetCurSel() const { return CB(widget_) ? CB(widget_)->currentIndex() : CB_ERR; }
int CComboBox::SetCurSel(int index) {
  auto* c = CB(widget_);
  if (!c) return CB_ERR;
  if (index < 0 || index >= c->count()) {
    c->setCurrentIndex(-1);
    return CB_ERR;
  }
  c->setCurrentIndex(index);
  return index;
}
std::string CComboBox::GetLBText(int index) const {
  auto* c = CB(widget_);
  return c && index >= 0 && index < c->count() ? c->itemText(index).toStdString() : std::string();
}
int CComboBox::SetItemData(int index, uintptr_t data) {
  auto* c = CB(widget_);
  if (!c || index < 0 || index >= c->count()) return CB_ERR;
  c->setItemData(index, QVariant::fromValue<qulonglong>(data), kDataRole);
  return 0;
}
uintptr_t CComboBox::GetItemData(int index) const {
  auto* c = CB(widget_);
  return c && index >= 0 && index < c->count() ? static_cast<uintptr_t>(c->itemData(index, kDataRole).toULongLong()) : 0;
}
int CComboBox::FindStringExact(int start, LPCSTR text) const {
  auto* c = CB(widget_);
  if (!c || !c->count()) return CB_ERR;
  const QString t = QString::fromUtf8(text ? text : "");
  for (int k = 1; k <= c->count(); ++k) {
    int i = (start + k) % c->count();
    if (c->itemText(i).compare(t, Qt::CaseInsensitive) == 0) return i;
  }
  return CB_ERR;
}
void CComboBox::LimitText(int chars) {
  if (auto* c = CB(widget_); c && c->lineEdit()) c->lineEdit()->setMaxLength(chars > 0 ? chars : 32767);
}

void CComboBox::LimitTextBytes(int bytes) {
  if (auto* c = CB(widget_); c && c->lineEdit()) c->lineEdit()->setValidator(new ByteLimit(bytes, c->lineEdit()));
}

// ---- CCheckListBox ---------------------------------------------------------

BOOL CCheckListBox::Attach(QWidget* w, bool owned) {
  auto* l = LW(w);
  if (!l || !CWnd::Attach(w, owned)) return FALSE;
  HeldNotices held(l, false);
  for (int i = 0; i < l->count(); ++i) {
    l->item(i)->setFlags(l->item(i)->flags() | Qt::ItemIsUserCheckable);
    l->item(i)->setCheckState(Qt::Unchecked);
  }
  // A template's list box tells of the user's check changes itself.
  if (auto* lb = dynamic_cast<kelui::ListBoxWidget*>(l))
    lb->SetCheckNotices(true);
  else
    QObject::connect(l, &QListWidget::itemChanged, [this](QListWidgetItem*) { NotifyParent(CLBN_CHKCHANGE); });
  return TRUE;
}

int CCheckListBox::AddString(LPCSTR text) {
  HeldNotices held(widget_, false);
  int i = CListBox::AddString(text);
  if (i >= 0) {
    auto* item = LW(widget_)->item(i);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  return i;
}

void CCheckListBox::SetCheck(int index, int check) {
  auto* l = LW(widget_);
  if (!l || index < 0 || index >= l->count()) return;
  HeldNotices held(l, false);
  l->item(index)->setCheckState(check == 1 ? Qt::Checked : check == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

int CCheckListBox::GetCheck(int index) const {
  auto* l = LW(widget_);
  if (!l || index < 0 || index >= l->count()) return 0;
  switch (l->item(index)->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
  }
}

void CCheckListBox::Enable(int index, BOOL enabled) {
  auto* l = LW(widget_);
  if (!l || index < 0 || index >= l->count()) return;
  HeldNotices held(l, false);
  auto* item = l->item(index);
  item->setFlags(enabled ? (item->flags() | Qt::ItemIsEnabled) : (item->flags() & ~Qt::ItemIsEnabled));
}

BOOL CCheckListBox::IsEnabled(int index) const {
  auto* l = LW(widget_);
  return l && index >= 0 && index < l->count() && (l->item(index)->flags() & Qt::ItemIsEnabled);
}
