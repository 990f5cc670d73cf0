/*
 * Builds the Names toolbar's three labels, two line edits and editable category combo box, puts
 * them into the bar's first six button slots, and links the fields into a Tab ring. One KeyFilter,
 * installed on every field widget (including the combo's line edit), commits on Enter and on focus
 * leaving a field; choosing a list item also commits. CommitEdits copies the field texts into the
 * disc information of the view set by SetEditedView. The disc's modified flag is raised only when
 * a text differs from what is stored. ForgetView clears that view before emptying the fields, so
 * any commit the emptying triggers finds no disc and returns.
 */
#include "app/namesbar.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <cstring>
#include <strings.h>

#include "settings/settings.h"
#include "app/winkel32doc.h"
#include "app/winkel32view.h"
#include "discinfo/cdinfo.h"
#include "platform/ui/resources.h"
#include "resources/resource.h"

// Keys, loss of focus and the list choice of the three fields.
class CNamesToolBar::KeyFilter : public QObject {
 public:
  explicit KeyFilter(CNamesToolBar* bar) : bar_(bar) {}

  // Enter and the Tab keys are consumed so the widget never sees them. Every other event, focus
  // loss included, returns false and still reaches the widget.
  bool eventFilter(QObject* watched, QEvent* event) override {
    CWnd* field = FieldOf(watched);
    if (!field) return false;
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        bar_->CommitEdits();
        return true;
      }
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        // Both Tab and Backtab go to the field's m_pNext in the ring set up in Create.
        CWnd* next = field == &bar_->m_wndArtist ? bar_->m_wndArtist.m_pNext
                     : field == &bar_->m_wndTitle ? bar_->m_wndTitle.m_pNext
                                                  : bar_->m_wndCategory.m_pNext;
        if (next) bar_->FocusField(next);
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      QWidget* to = QApplication::focusWidget();
      QWidget* own = field->GetWidget();
      // Focus moving into a descendant of the same widget, such as the combo's own line edit, is
      // not treated as leaving the field, so no commit happens then.
      if (!(to && own && to != own && own->isAncestorOf(to))) bar_->CommitEdits();
    }
    return false;
  }

 private:
  // The filter is installed on the combo and on its line edit, so both map to the category field;
  // objects of any other widget yield null and are ignored.
  CWnd* FieldOf(QObject* o) const {
    if (o == bar_->m_wndArtist.GetWidget()) return &bar_->m_wndArtist;
    if (o == bar_->m_wndTitle.GetWidget()) return &bar_->m_wndTitle;
    auto* combo = qobject_cast<QComboBox*>(bar_->m_wndCategory.GetWidget());
    if (o == combo || (combo && o == combo->lineEdit())) return &bar_->m_wndCategory;
    return nullptr;
  }
  CNamesToolBar* bar_;
};

namespace {

// A label's text as a static control shows it: "&x" underlines x (the
// accelerators of the frame carry the keys), "&&" is one '&'.
std::string LabelText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '&' skips to the next character, so "&Artist" becomes "Artist" and "A&&B" becomes "A&B". A
    // '&' in last position has no next character and is kept.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

void CBarComboBox::FillFromList() {
  ResetContent();
  for (int i = 0; i < m_categories.GetCount(); ++i) AddString(m_categories.GetAt(i));
}

CNamesToolBar::CNamesToolBar() = default;

CNamesToolBar::~CNamesToolBar() { delete m_pFilter; }

BOOL CNamesToolBar::Create(CFrameWnd* parent) {
  if (!CreateEx(parent, TBSTYLE_FLAT,
                WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC, IDR_NAMESBAR) ||
      !LoadToolBar(IDR_NAMESBAR))
    return FALSE;
  QToolBar* tb = GetToolBar();

  auto makeLabel = [tb](UINT id, int width) {
    auto* label = new QLabel(QString::fromUtf8(LabelText(AfxLoadString(id)).c_str()), tb);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->resize(width, 20);
    return label;
  };
  auto makeEdit = [tb](CBarEdit& field, UINT id) {
    auto* edit = new QLineEdit(tb);
    edit->resize(120, 20);
    // 120 pixels at least; the fields share what the bar's row has over.
    edit->setMinimumWidth(120);
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field.Attach(edit, false);
    field.SetDlgCtrlID(static_cast<int>(id));
  };

  m_pArtistLabel = makeLabel(IDS_ARTIST_LABEL, 50);
  makeEdit(m_wndArtist, ID_NAMES_ARTIST);
  m_pTitleLabel = makeLabel(IDS_TITLE_LABEL, 50);
  makeEdit(m_wndTitle, ID_NAMES_TITLE);
  m_pCategoryLabel = makeLabel(IDS_CATEGORY_LABEL, 60);
  auto* combo = new QComboBox(tb);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setFixedWidth(100);
  combo->setMaxVisibleItems(6);
  if (!m_wndCategory.Attach(combo, false)) return FALSE;
  m_wndCategory.SetDlgCtrlID(ID_NAMES_CATEGORY);

  // Index -1 leaves the edit text empty instead of showing the first category.
  m_wndCategory.FillFromList();
  combo->setCurrentIndex(-1);

  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  for (QWidget* w : {static_cast<QWidget*>(m_pArtistLabel), m_wndArtist.GetWidget(),
                     static_cast<QWidget*>(m_pTitleLabel), m_wndTitle.GetWidget(),
                     static_cast<QWidget*>(m_pCategoryLabel), m_wndCategory.GetWidget()})
    w->setFont(font);

  // The ring runs Artist, Title, Category and back to Artist.
  m_wndArtist.m_pNext = &m_wndTitle;
  m_wndTitle.m_pNext = &m_wndCategory;
  m_wndCategory.m_pNext = &m_wndArtist;

  m_pFilter = new KeyFilter(this);
  m_wndArtist.GetWidget()->installEventFilter(m_pFilter);
  m_wndTitle.GetWidget()->installEventFilter(m_pFilter);
  combo->installEventFilter(m_pFilter);
  if (combo->lineEdit()) combo->lineEdit()->installEventFilter(m_pFilter);
  // The chosen item's text is written into the edit text first, because CommitEdits reads the edit
  // text, not the selection.
  QObject::connect(combo, qOverload<int>(&QComboBox::activated), combo, [this, combo](int index) {
    if (index >= 0) combo->setEditText(combo->itemText(index));
    CommitEdits();
  });

  const BOOL placed = LayoutHorizontal();
  MakeOwnButtonsFlat();
  return placed;
}

BOOL CNamesToolBar::LayoutHorizontal() {
  m_bVertical = FALSE;
  SetBarStyle(GetBarStyle() | CBRS_ALIGN_TOP);
  for (QLabel* label : {m_pArtistLabel, m_pTitleLabel, m_pCategoryLabel}) {
    QFontMetrics metrics(label->font());
    // The text's width and a few pixels, so that a label keeps apart from
    // the field before it.
    label->setFixedSize(metrics.horizontalAdvance(label->text()) + 8, label->height());
  }
  // The six placeholders become the slots of the labels and fields.
  if (!m_bPlaced) {
    QWidget* controls[6] = {m_pArtistLabel,   m_wndArtist.GetWidget(), m_pTitleLabel,
                            m_wndTitle.GetWidget(), m_pCategoryLabel, m_wndCategory.GetWidget()};
    // Slots 0 to 5 take label, field, label, field, label, field in order. m_bPlaced keeps this to
    // the first call, since LayoutHorizontal can run again.
    for (int i = 0; i < 6; ++i) SetButtonWidget(i, controls[i]);
    m_bPlaced = true;
  }
  for (QWidget* w : {static_cast<QWidget*>(m_pArtistLabel), m_wndArtist.GetWidget(),
                     static_cast<QWidget*>(m_pTitleLabel), m_wndTitle.GetWidget(),
                     static_cast<QWidget*>(m_pCategoryLabel), m_wndCategory.GetWidget()})
    w->show();
  return TRUE;
}

void CNamesToolBar::LayoutVertical() {
  m_bVertical = TRUE;
  m_wndArtist.ShowWindow(SW_HIDE);
}

void CNamesToolBar::ForgetView(CWinKel32View* view) {
  if (m_pView != view) return;
  // Forgotten first, so that a commit on the loss of focus finds no disc.
  m_pView = nullptr;
  for (CWnd* field : {static_cast<CWnd*>(&m_wndArtist), static_cast<CWnd*>(&m_wndTitle),
                      static_cast<CWnd*>(&m_wndCategory)}) {
    // A field with no widget (not created yet, or already destroyed) is skipped.
    if (!field->GetWidget()) continue;
    field->SetWindowText("");
    field->EnableWindow(FALSE);
  }
}

void CNamesToolBar::FocusField(CWnd* field) {
  if (!field) return;
  field->SetFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field->GetWidget())) {
    edit->selectAll();
  } else if (auto* combo = qobject_cast<QComboBox*>(field->GetWidget())) {
    if (combo->lineEdit()) combo->lineEdit()->selectAll();
  }
}

namespace {

// The field's text, with "(unknown)" counting as empty.
std::string FieldText(CWnd& field) {
  std::string text = field.GetWindowText();
  if (text == AfxLoadString(IDS_UNKNOWN)) text.clear();
  return text;
}

template <size_t N>
void Store(char (&target)[N], const std::string& text, BOOL& modified) {
  // The stored text is read up to N bytes, so an unterminated buffer is still compared correctly.
  // When the texts are equal (stored "Abba", field "Abba"), nothing is written and the modified
  // flag keeps its value.
  if (text == std::string(target, strnlen(target, N))) return;
  modified = TRUE;
  kelsettings::CopyTextField(target, text);
}

}  // namespace

void CNamesToolBar::CommitEdits() {
  // No edited view, or a document of another type, gives no disc information, and the early return
  // below then applies.
  CWinKel32Doc* doc = m_pView ? dynamic_cast<CWinKel32Doc*>(m_pView->GetDocument()) : nullptr;
  CCDInfo* info = doc ? doc->m_pCDInfo : nullptr;
  // Fields that are gone (the frame closing) hold nothing to commit.
  if (!info || !m_wndArtist.GetWidget() || !m_wndTitle.GetWidget() || !m_wndCategory.GetWidget()) return;
  Store(info->m_szArtist, FieldText(m_wndArtist), info->m_bModified);
  Store(info->m_szTitle, FieldText(m_wndTitle), info->m_bModified);
  std::string category = FieldText(m_wndCategory);
  // The first case-insensitive match selects that list entry: typing "ROCK" selects "rock". The
  // stored category is still the text as typed.
  for (int i = 0; i < m_wndCategory.GetCount(); ++i)
    if (strcasecmp(m_wndCategory.GetLBText(i).c_str(), category.c_str()) == 0) {
      m_wndCategory.SetCurSel(i);
      break;
    }
  Store(info->m_szCategory, category, info->m_bModified);
}
