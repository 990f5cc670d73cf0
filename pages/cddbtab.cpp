/*
 * Runs the CDDB settings page: server, path, port and email fields, query and batch radio groups,
 * and a clickable logo. An event filter relays mouse moves and presses from the page and logo to
 * OnMouseMove and OnLButtonDown. These swap the logo bitmap and cursor while hovering and open the
 * server's home page on a click. OnCommand runs after every command once m_bInitialized is set,
 * marking the page modified and enabling submission only with an email. OnGetServerList and
 * OnApply both validate the fields through TakeServerFields, into a copy or into the stored
 * settings.
 */
#include "pages/cddbtab.h"

#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <cstring>
#include <memory>

#include "discinfo/freedbreply.h"
#include "discinfo/freedbrequest.h"
#include "platform/os/shellexec.h"
#include "platform/path/win32_files.h"
#include "platform/ui/keys.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/discinfo_ids.h"
#include "resources/resource.h"
#include "resources/settingspages_ids.h"
#include "settings/settingsstore.h"

// The address is built from the default server constant, not from the server the user has entered.
std::string FreedbHomePage() { return std::string("http://") + kelsettings::kDefaultCDDBServer + "/"; }

void OpenFreedbHomePage(CWnd* owner) {
  const std::string address = FreedbHomePage();
  const auto result = reinterpret_cast<uintptr_t>(
      ShellExecuteA(owner ? owner->m_hWnd : nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteA reports success with a value above 32. SE_ERR_FNF picks the message about a
  // missing opener; any other failure picks the one about no web browser.
  if (result > 32) return;
  // Why: xdg-open is missing, or it found no browser for the address.
  const std::string why = AfxLoadString(result == SE_ERR_FNF ? IDS_NO_ADDRESS_OPENER : IDS_NO_WEB_BROWSER);
  AfxMessageBox((AfxFormatString1(IDS_CANNOT_OPEN_ADDRESS, address) + "\n\n" + why).c_str(),
                MB_OK | MB_ICONEXCLAMATION);
}

namespace {

// Returns a null pixmap when there is no resource source or no such bitmap; the label then simply
// shows nothing.
QPixmap LoadBitmap(UINT id) {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::Image* img = r ? r->Bitmap(kelres::ResId(id)) : nullptr;
  return img ? QPixmap::fromImage(kelui::ToQImage(*img)) : QPixmap();
}

// Falls back to Qt's pointing hand when the resource cursor cannot be loaded.
QCursor LinkCursor() {
  const CResourceSource* r = AfxGetResourceSource();
  const kelres::Image* img = r ? r->Cursor(kelres::ResId(IDC_LINK_CURSOR)) : nullptr;
  if (!img) return QCursor(Qt::PointingHandCursor);
  // The hand's finger tip is its hot spot.
  return QCursor(QPixmap::fromImage(kelui::ToQImage(*img)), 6, 1);
}

struct Radio {
  int id;
  int value;
};
// The values are what CDDBQueryMode and CDDBBatchMode store; for example, "first hit" is stored as
// 2.
constexpr Radio kQueryModes[] = {{IDC_QUERY_ON_REQUEST, 1}, {IDC_QUERY_AUTOMATIC, 2}, {IDC_QUERY_TO_BATCH, 3}};
constexpr Radio kBatchModes[] = {{IDC_BATCH_SELECT, 1}, {IDC_BATCH_FIRST_HIT, 2}, {IDC_BATCH_IGNORE, 3}};

// Returns the value of the first checked button, or 0 when none is checked; OnApply then keeps the
// stored mode.
template <size_t N>
int CheckedValue(const CWnd* page, const Radio (&radios)[N]) {
  for (const Radio& r : radios)
    if (page->IsDlgButtonChecked(r.id) == BST_CHECKED) return r.value;
  return 0;
}

// Mouse moves and presses over the page and its logo reach the page in page
// coordinates, as the page's own mouse messages.
class LogoMouse : public QObject {
 public:
  LogoMouse(CCDDBTab* page, QWidget* pageWidget) : QObject(pageWidget), page_(page), widget_(pageWidget) {}
  // Installed on both the page and the logo. The logo's events are mapped into page coordinates so
  // that OverLogo can compare them with the logo's geometry.
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return false;
    switch (e->type()) {
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        const QPoint p = w->mapTo(widget_, me->position().toPoint());
        if (e->type() == QEvent::MouseMove)
          page_->OnMouseMove(POINT{p.x(), p.y()});
        else if (me->button() == Qt::LeftButton)
          page_->OnLButtonDown(POINT{p.x(), p.y()});
        // The logo's own events end here: the page sees each one once.
        return w != widget_;
      }
      case QEvent::Leave:
        // (-1, -1) lies outside the logo, so leaving the logo ends the hover. Leaving the page
        // itself changes nothing.
        if (w != widget_) page_->OnMouseMove(POINT{-1, -1});
        break;
      default:
        break;
    }
    return false;
  }

 private:
  CCDDBTab* page_;
  QWidget* widget_;
};

}  // namespace

// Bitmaps load before the dialog exists: LOGO1 is the hover image and LOGO2 the normal one. The
// server list is owned here and deleted in the destructor.
CCDDBTab::CCDDBTab() : CSettingsPage(IDD_CDDB) {
  m_bmpHover = LoadBitmap(IDB_FREEDB_LOGO1);
  m_bmpNormal = LoadBitmap(IDB_FREEDB_LOGO2);
  m_pServerList = new CServerList(TRUE);
  ON_CBN_SELCHANGE(IDC_CDDB_SERVER, &CCDDBTab::OnServerSelected);
  ON_CONTROL(CBN_EDITCHANGE, IDC_CDDB_SERVER, &CCDDBTab::OnSettingChanged);
  ON_EN_CHANGE(IDC_CDDB_PATH, &CCDDBTab::OnSettingChanged);
  ON_EN_CHANGE(IDC_CDDB_EMAIL, &CCDDBTab::OnSettingChanged);
  ON_EN_CHANGE(IDC_CDDB_PORT, &CCDDBTab::OnSettingChanged);
  ON_BN_CLICKED(IDC_GET_SERVERS, &CCDDBTab::OnGetServerList);
}

CCDDBTab::~CCDDBTab() { delete m_pServerList; }

// The order matters. Fields are filled first, then SetModified(FALSE) clears any change flag, and
// m_bInitialized must be set before the SendMessage so OnCommand runs its checks.
BOOL CCDDBTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  QWidget* page = GetWidget();
  // The page sets the cursor itself: none of its own.
  page->unsetCursor();
  page->setMouseTracking(true);
  // The filter's QObject parent is the page widget, so Qt deletes it with the page.
  mouseFilter_ = new LogoMouse(this, page);
  page->installEventFilter(mouseFilter_);
  CWnd* logo = GetDlgItem(IDC_CDDB_LOGO);
  if (logo) {
    logo->GetWidget()->setMouseTracking(true);
    logo->GetWidget()->installEventFilter(mouseFilter_);
    if (auto* label = qobject_cast<QLabel*>(logo->GetWidget())) label->setPixmap(m_bmpNormal);
  }
  m_toolTip.Create(this, TTS_ALWAYSTIP);
  m_toolTip.Activate(TRUE);
  if (logo) m_toolTip.AddTool(logo, IDS_FREEDB_HOME_TIP);

  FillServerCombo();
  if (auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(IDC_CDDB_SERVER)))
    combo->LimitText(static_cast<int>(kSettingsTextField - 1));
  for (int id : {IDC_CDDB_PATH, IDC_CDDB_EMAIL})
    if (auto* edit = dynamic_cast<CEdit*>(GetDlgItem(id))) edit->LimitTextBytes(static_cast<int>(kSettingsTextField - 1));
  // Runs after FillServerCombo, so the stored server replaces whatever text the combo kept.
  SetDlgItemText(IDC_CDDB_SERVER, std::string(kelsettings::FieldText(m_pSettings->DefaultCDDBServer)).c_str());
  SetDlgItemText(IDC_CDDB_PATH, std::string(kelsettings::FieldText(m_pSettings->CDDBPath)).c_str());
  SetDlgItemText(IDC_CDDB_EMAIL, std::string(kelsettings::FieldText(m_pSettings->CDDBEmail)).c_str());
  SetDlgItemInt(IDC_CDDB_PORT, m_pSettings->DefaultCDDBPort, FALSE);
  const int query = m_pSettings->CDDBQueryMode;
  // Stored values other than 1 or 3 show as automatic, and batch values other than 2 or 3 show as
  // select.
  CheckRadioButton(IDC_QUERY_ON_REQUEST, IDC_QUERY_TO_BATCH,
                   query == 1 ? IDC_QUERY_ON_REQUEST : query == 3 ? IDC_QUERY_TO_BATCH : IDC_QUERY_AUTOMATIC);
  const int batch = m_pSettings->CDDBBatchMode;
  CheckRadioButton(IDC_BATCH_SELECT, IDC_BATCH_IGNORE,
                   batch == 2 ? IDC_BATCH_FIRST_HIT : batch == 3 ? IDC_BATCH_IGNORE : IDC_BATCH_SELECT);
  CheckDlgButton(IDC_ALLOW_SUBMISSION, m_pSettings->CDDBAllowSubmission ? BST_CHECKED : BST_UNCHECKED);
  // Submissions are not offered.
  if (CWnd* submit = GetDlgItem(IDC_ALLOW_SUBMISSION)) submit->ShowWindow(SW_HIDE);
  SetModified(FALSE);
  m_bInitialized = TRUE;
  // A zero command goes through OnCommand once, which disables and unchecks submission when the
  // stored email is empty.
  SendMessage(WM_COMMAND, 0, 0);  // the enabling of the submission option
  return TRUE;
}

void CCDDBTab::FillServerCombo() {
  auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(IDC_CDDB_SERVER));
  if (!combo) return;
  // The text in the edit part stays what it was.
  const std::string text = combo->GetWindowText();
  combo->ResetContent();
  // Names are added in list order, which OnServerSelected relies on when it uses the combo index
  // as a server list index.
  for (int i = 0; i < m_pServerList->GetCount(); ++i) combo->AddString(m_pServerList->GetName(i));
  combo->SetWindowText(text.c_str());
}

int CCDDBTab::CheckedQueryMode() const { return CheckedValue(this, kQueryModes); }
int CCDDBTab::CheckedBatchMode() const { return CheckedValue(this, kBatchModes); }

// Runs for every command, including edit changes. It only ever sets the modified flag, never
// clears it. An empty email always unchecks and disables the submission box.
BOOL CCDDBTab::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL handled = CSettingsPage::OnCommand(wParam, lParam);
  if (!m_bInitialized || !GetWidget()) return handled;
  const bool submit = IsDlgButtonChecked(IDC_ALLOW_SUBMISSION) == BST_CHECKED;
  if (CheckedQueryMode() != m_pSettings->CDDBQueryMode || CheckedBatchMode() != m_pSettings->CDDBBatchMode ||
      submit != (m_pSettings->CDDBAllowSubmission != 0))
    SetModified(TRUE);
  const bool noEmail = GetDlgItemText(IDC_CDDB_EMAIL).empty();
  if (noEmail) CheckDlgButton(IDC_ALLOW_SUBMISSION, BST_UNCHECKED);
  if (CWnd* c = GetDlgItem(IDC_ALLOW_SUBMISSION)) c->EnableWindow(noEmail ? FALSE : TRUE);
  return handled;
}

void CCDDBTab::OnServerSelected() {
  auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(IDC_CDDB_SERVER));
  const int sel = combo ? combo->GetCurSel() : CB_ERR;
  if (sel == CB_ERR) return;
  const char* name = m_pServerList->GetName(sel);
  // Choosing the server that is already stored leaves the path and port fields as typed.
  if (!name || std::strcmp(name, m_pSettings->DefaultCDDBServer) == 0) return;
  SetDlgItemText(IDC_CDDB_PATH, m_pServerList->GetPath(sel));
  SetDlgItemInt(IDC_CDDB_PORT, static_cast<UINT>(m_pServerList->GetPort(sel)), FALSE);
  SetModified(TRUE);
}

// Works on a copy of the settings, so a failed or cancelled fetch never changes the stored ones.
// The temporary file is deleted on every path once it has been created.
void CCDDBTab::OnGetServerList() {
  // The server the page shows is asked, as typed, not the stored one; what
  // Apply would refuse is refused here the same way.
  auto asked = std::make_unique<TSettings>(*m_pSettings);
  std::string server, email;
  if (!TakeServerFields(asked.get(), &server, &email)) return;
  char folder[MAX_PATH] = {}, file[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  if (!GetTempFileNameA(folder, "kel", 0, file)) return;
  char error[keldisc::kErrorTextSize] = {};
  // The request pumps messages while it waits: meanwhile nothing of the
  // sheet may close it or this page.
  CPropertySheet* sheet = GetSheet();
  if (sheet) sheet->SetBusy(TRUE);
  EnableWindow(FALSE);
  const BOOL fetched = keldisc::FreedbRequest(*asked, "sites", file, error);
  EnableWindow(TRUE);
  if (sheet) sheet->SetBusy(FALSE);
  // The copy's proxy password is cleared once the request is done, whether or not it succeeded.
  std::memset(asked->ProxyPassword, 0, sizeof asked->ProxyPassword);
  if (!fetched) {
    AfxMessageBox(AfxFormatString1(IDS_CONNECT_ERROR, server).c_str(), MB_OK | MB_ICONEXCLAMATION);
  } else if (!m_pServerList->ParseSites(file, error)) {
    AfxMessageBox(AfxFormatString1(IDS_FREEDB_ERROR, error).c_str(), MB_OK | MB_ICONEXCLAMATION);
  } else {
    FillServerCombo();
    if (auto* combo = dynamic_cast<CComboBox*>(GetDlgItem(IDC_CDDB_SERVER))) combo->SetCurSel(0);
  }
  DeleteFileA(file);
}

// A missing or hidden logo never counts as hovered.
bool CCDDBTab::OverLogo(POINT point) const {
  CWnd* logo = GetDlgItem(IDC_CDDB_LOGO);
  if (!logo || !logo->GetWidget() || !logo->GetWidget()->isVisible()) return false;
  return logo->GetWidget()->geometry().contains(QPoint(point.x, point.y));
}

// Setting the cursor on the logo as well keeps it matching the page, since the page's own cursor
// was unset in OnInitDialog.
void CCDDBTab::SetHover(BOOL hover) {
  m_bHover = hover;
  if (GetWidget()) {
    if (hover)
      GetWidget()->setCursor(LinkCursor());
    else
      GetWidget()->setCursor(Qt::ArrowCursor);
    // Children show the page's cursor.
    if (CWnd* logo = GetDlgItem(IDC_CDDB_LOGO)) {
      logo->GetWidget()->setCursor(GetWidget()->cursor());
      if (auto* label = qobject_cast<QLabel*>(logo->GetWidget())) label->setPixmap(hover ? m_bmpHover : m_bmpNormal);
    }
  }
}

// Builds a message for the page with the point packed into lParam, so the tooltip sees
// page-relative positions.
void CCDDBTab::RelayToToolTip(UINT message, POINT point) {
  MSG m{};
  m.hwnd = m_hWnd;
  m.message = message;
  m.lParam = MAKELPARAM(point.x, point.y);
  m_toolTip.RelayEvent(&m);
}

void CCDDBTab::OnMouseMove(POINT point) {
  RelayToToolTip(WM_MOUSEMOVE, point);
  const BOOL over = OverLogo(point) ? TRUE : FALSE;
  if (over != m_bHover) SetHover(over);
}

void CCDDBTab::OnLButtonDown(POINT point) {
  RelayToToolTip(WM_LBUTTONDOWN, point);
  if (OverLogo(point)) OpenFreedbHomePage(this);
}

// Clears any hover left from before, so the logo does not stay highlighted after switching pages.
BOOL CCDDBTab::OnSetActive() {
  if (m_bHover) SetHover(FALSE);
  return CSettingsPage::OnSetActive();
}

BOOL CCDDBTab::OnKillActive() {
  if (m_bHover) SetHover(FALSE);
  return CSettingsPage::OnKillActive();
}

BOOL CCDDBTab::PreTranslateMessage(MSG* msg) {
  m_toolTip.RelayEvent(msg);
  return CSettingsPage::PreTranslateMessage(msg);
}

// Checks server, path, port and email in that order and writes nothing into *into unless all four
// pass. This means a refused field leaves the settings untouched.
bool CCDDBTab::TakeServerFields(TSettings* into, std::string* server, std::string* email) {
  std::string path;
  uint16_t port = 0;
  if (!kelpages::CheckServerField(this, IDC_CDDB_SERVER, server)) return false;
  if (!kelpages::CheckTextField(this, IDC_CDDB_PATH, &path)) return false;
  if (!kelpages::CheckPortField(this, IDC_CDDB_PORT, &port)) return false;
  if (!kelpages::CheckTextField(this, IDC_CDDB_EMAIL, email)) return false;
  kelsettings::CopyTextField(into->DefaultCDDBServer, *server);
  kelsettings::CopyTextField(into->CDDBPath, path);
  kelsettings::CopyTextField(into->CDDBEmail, *email);
  into->DefaultCDDBPort = port;
  return true;
}

BOOL CCDDBTab::OnApply() {
  std::string server, email;
  if (!TakeServerFields(m_pSettings, &server, &email)) return FALSE;
  if (const int q = CheckedQueryMode()) m_pSettings->CDDBQueryMode = q;
  if (const int b = CheckedBatchMode()) m_pSettings->CDDBBatchMode = b;
  // Submission is stored as allowed only when the box is checked and the validated email is not
  // empty.
  m_pSettings->CDDBAllowSubmission = IsDlgButtonChecked(IDC_ALLOW_SUBMISSION) == BST_CHECKED && !email.empty() ? 1 : 0;
  SetModified(FALSE);
  return TRUE;
}
