#include "app/aboutdlg.h"

#include <QColor>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>

#include "app/updatecheck.h"
#include "app/winkel32app.h"
#include "platform/ui/keys.h"
#include "platform/ui/resources.h"

namespace {

// Hands the dialog's mouse and activation events to its handlers, from the
// dialog itself and from every control (the pointer over a control reaches
// the control, not the dialog).
class AboutEvents : public QObject {
 public:
  explicit AboutEvents(CAboutDlg* dlg) : dlg_(dlg) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    QWidget* dialog = dlg_->GetWidget();
    auto* w = qobject_cast<QWidget*>(watched);
    if (!dialog || !w) return false;
    switch (e->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint at = w == dialog ? m->position().toPoint() : w->mapTo(dialog, m->position().toPoint());
        // An event that a control did not take goes on to the dialog: it was
        // handled when the control had it.
        if (w == dialog && dialog->childAt(at)) break;
        const POINT p{at.x(), at.y()};
        if (e->type() == QEvent::MouseMove)
          dlg_->OnMouseMove(0, p);
        else if (m->button() == Qt::LeftButton)
          dlg_->OnLButtonDown(0, p);
        break;
      }
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        if (w == dialog) dlg_->OnActivate(e->type() == QEvent::WindowActivate ? 1 : 0, nullptr, FALSE);
        break;
      default: break;
    }
    return false;
  }

 private:
  CAboutDlg* dlg_;
};

// The cursor image of the active resources, with its hot spot at the top
// of the pointing finger (the first drawn pixel of the first drawn row).
QCursor LoadHandCursor() {
  const CResourceSource* res = AfxGetResourceSource();
  const kelres::Image* img = res ? res->Cursor(kelres::ResId(IDC_HAND_CURSOR)) : nullptr;
  if (!img || img->width <= 0 || img->height <= 0) return QCursor(Qt::PointingHandCursor);
  const QImage image = kelui::ToQImage(*img);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return QCursor(QPixmap::fromImage(image), x, y);
  return QCursor(QPixmap::fromImage(image), 0, 0);
}

QColor ToQColor(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

}  // namespace

CAboutDlg::CAboutDlg(CWnd* parent) : CDialog(IDD_ABOUTBOX, parent) {}

CAboutDlg::~CAboutDlg() {
  if (events_ && GetWidget()) {
    GetWidget()->removeEventFilter(events_.get());
    for (QWidget* c : GetWidget()->findChildren<QWidget*>()) c->removeEventFilter(events_.get());
  }
}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_ABOUT_FREEDB, AfxLoadString(IDS_ABOUT_FREEDB).c_str());

  // The dialog sets the cursor itself: it follows the pointer over every
  // control, and the controls keep no cursor of their own.
  QWidget* dialog = GetWidget();
  hand_ = LoadHandCursor();
  events_ = std::make_unique<AboutEvents>(this);
  dialog->setMouseTracking(true);
  dialog->installEventFilter(events_.get());
  for (QWidget* c : dialog->findChildren<QWidget*>()) {
    c->setMouseTracking(true);
    c->installEventFilter(events_.get());
  }

  // The link is drawn underlined.
  if (CWnd* link = GetDlgItem(IDC_ABOUT_HOMEPAGE); link && link->GetWidget()) {
    QWidget* w = link->GetWidget();
    w->setUpdatesEnabled(false);
    m_font = w->font();
    m_font.setUnderline(true);
    w->setFont(m_font);
    InvalidateLink();
    w->setUpdatesEnabled(true);
  }
  return TRUE;
}

COLORREF CAboutDlg::OnCtlColor(CWnd* control) {
  if (control && control->GetDlgCtrlID() == int(IDC_ABOUT_HOMEPAGE)) return m_crLink;
  return kNoColour;
}

// Redraws the link in the colour that OnCtlColor gives it.
void CAboutDlg::InvalidateLink() {
  CWnd* link = GetDlgItem(IDC_ABOUT_HOMEPAGE);
  if (!link || !link->GetWidget()) return;
  QWidget* w = link->GetWidget();
  QPalette pal = w->palette();
  const COLORREF c = OnCtlColor(link);
  if (c != kNoColour) pal.setColor(QPalette::WindowText, ToQColor(c));
  w->setPalette(pal);
  w->update();
}

bool CAboutDlg::OverLink(POINT point) const {
  CWnd* link = GetDlgItem(IDC_ABOUT_HOMEPAGE);
  QWidget* dialog = GetWidget();
  if (!link || !link->GetWidget() || !dialog) return false;
  QWidget* w = link->GetWidget();
  const QRect r(w->mapTo(dialog, QPoint(0, 0)), w->size());
  return r.contains(point.x, point.y);
}

void CAboutDlg::SetCursorShape(bool hand) {
  if (QWidget* dialog = GetWidget()) {
    const QCursor c = hand ? hand_ : QCursor(Qt::ArrowCursor);
    dialog->setCursor(c);
    if (CWnd* link = GetDlgItem(IDC_ABOUT_HOMEPAGE); link && link->GetWidget()) link->GetWidget()->setCursor(c);
  }
}

void CAboutDlg::OnMouseMove(UINT, POINT point) {
  const bool over = OverLink(point);
  if (over && !m_bHover) {
    SetCursorShape(true);
    m_crLink = RGB(128, 0, 128);
    InvalidateLink();
    m_bHover = 1;
  } else if (!over && m_bHover) {
    SetCursorShape(false);
    m_crLink = RGB(0, 0, 255);
    InvalidateLink();
    m_bHover = 0;
  }
}

void CAboutDlg::OnLButtonDown(UINT, POINT point) {
  if (!OverLink(point)) return;
  const std::string address = GetDlgItemText(IDC_ABOUT_HOMEPAGE);
  if (CWinKel32App* app = GetKelApp()) app->OpenAddress(address);
}

void CAboutDlg::OnActivate(UINT, CWnd*, BOOL) {
  if (!m_bHover) return;
  SetCursorShape(false);
  m_crLink = RGB(0, 0, 255);
  InvalidateLink();
  m_bHover = 0;
}

void CWinKel32App::OnAppAbout() {
  CAboutDlg dlg;
  dlg.DoModal();
}
