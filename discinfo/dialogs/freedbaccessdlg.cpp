/*
 * Loads both logo images and creates the window, hidden, in the constructor. OnInitDialog starts a
 * 1000 ms timer whose ticks swap the logo shown, and records the start tick. OK and Cancel only
 * set m_bClosed, so the window goes away only when its owner destroys it; OnDestroy stops the
 * timer. AddLine appends log lines and then handles waiting messages. This lets the window paint
 * and accept a Close while the caller's lookup holds the thread.
 */
#include "discinfo/dialogs/freedbaccessdlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>

#include "platform/ui/keys.h"
#include "platform/ui/resources.h"
#include "resources/resource.h"

namespace {

QPixmap LoadLogo(UINT id) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::Image* img = r ? r->Bitmap(kelres::ResId(id)) : nullptr;
  // A missing resource source or bitmap gives an empty pixmap.
  return img ? QPixmap::fromImage(kelui::ToQImage(*img)) : QPixmap();
}

}  // namespace

CFreedbAccessDlg::CFreedbAccessDlg(CWnd* parent) : CDialog(IDD_FREEDB_ACCESS, parent) {
  m_Logo1 = LoadLogo(IDB_FREEDB_LOGO1);
  m_Logo2 = LoadLogo(IDB_FREEDB_LOGO2);
  Create(IDD_FREEDB_ACCESS, parent);
}

CFreedbAccessDlg::~CFreedbAccessDlg() {
  if (GetWidget()) DestroyWindow();
}

BOOL CFreedbAccessDlg::OnInitDialog() {
  m_bFirstImage = TRUE;
  m_nTimer = SetTimer(kBlinkTimer, 1000);
  m_dwStart = GetTickCount();
  return TRUE;
}

void CFreedbAccessDlg::OnTimer(UINT_PTR id) {
  if (id != kBlinkTimer) {
    CDialog::OnTimer(id);
    return;
  }
  if (CWnd* logo = GetDlgItem(IDC_FREEDB_LOGO))
    if (auto* label = qobject_cast<QLabel*>(logo->GetWidget())) label->setPixmap(m_bFirstImage ? m_Logo1 : m_Logo2);
  // Flipping after each tick alternates the images, starting with logo 1.
  m_bFirstImage = !m_bFirstImage;
}

void CFreedbAccessDlg::OnOK() { m_bClosed = TRUE; }
void CFreedbAccessDlg::OnCancel() { m_bClosed = TRUE; }

void CFreedbAccessDlg::OnDestroy() {
  if (m_nTimer) KillTimer(m_nTimer);
  m_nTimer = 0;
}

void CFreedbAccessDlg::AddLine(const char* text) {
  auto* list = dynamic_cast<CListBox*>(GetDlgItem(IDC_FREEDB_LOG));
  if (list) {
    const int at = list->AddString(text ? text : "");
    list->SetCurSel(at);
    if (auto* w = qobject_cast<QListWidget*>(list->GetWidget())) {
      const int width = QFontMetrics(w->font()).horizontalAdvance(QString::fromUtf8(text ? text : ""));
      if (width > m_nMaxWidth) {
        m_nMaxWidth = width;
        // The list's scroll range follows its widest line.
        w->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        w->doItemsLayout();
      }
    }
  }
  MSG msg;
  // A WM_QUIT is posted again and ends the loop, so that the outer message loop still receives it.
  while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    ::SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  }
}
