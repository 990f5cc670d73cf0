#include "app/mainfrm.h"
#include "app/singleinstance.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPoint>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <map>
#include <utility>

#include "settings/layoutstore.h"
#include "app/copydrivesdlg.h"
#include "app/winkel32app.h"
#include "copy/copyjob.h"
#include "discinfo/cdinfo.h"
#include "discinfo/freedbrequest.h"
#include "platform/path/win32_files.h"
#include "platform/profile/profile.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/resource.h"
#include "resources/shell_ids.h"

namespace {

QSize ScreenSize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize(1024, 768);
}

constexpr DWORD kBarStyle = WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC;

}  // namespace

CMainFrame::CMainFrame() {
  ON_MESSAGE(WM_IDENTIFY_MAINFRAME, &CMainFrame::OnIdentify);
  ON_MESSAGE(WM_LOOKUP_CDINFO, &CMainFrame::OnLookupCD);
  ON_COMMAND(ID_FOCUS_ARTIST, &CMainFrame::OnFocusArtist);
  ON_COMMAND(ID_FOCUS_TITLE, &CMainFrame::OnFocusTitle);
  ON_COMMAND(ID_FOCUS_CATEGORY, &CMainFrame::OnFocusCategory);
  ON_COMMAND(ID_UPDATE_CATEGORIES, &CMainFrame::OnUpdateCategories);
  ON_UPDATE_COMMAND_UI(ID_UPDATE_CATEGORIES, &CMainFrame::OnUpdateUpdateCategories);
  ON_COMMAND(ID_NEXT_WINDOW, &CMainFrame::OnNextWindow);
  ON_COMMAND(ID_AUTO_COPY, &CMainFrame::OnAutoCopy);
  ON_COMMAND(ID_COPY_DRIVES, &CMainFrame::OnCopyDrives);
  ON_UPDATE_COMMAND_UI(ID_AUTO_COPY, &CMainFrame::OnUpdateAutoCopy);
  // Without a drive window the panes show no disc (a drive window's view
  // answers for them while one is active).
  ON_UPDATE_COMMAND_UI(ID_INDICATOR_DISC, &CMainFrame::OnUpdateDiscPane);
  ON_UPDATE_COMMAND_UI(ID_INDICATOR_TIME, &CMainFrame::OnUpdateDisabledPane);
  ON_UPDATE_COMMAND_UI(ID_INDICATOR_TRACK, &CMainFrame::OnUpdateDisabledPane);
  for (UINT id : {ID_VIEW_PLAYERBAR, ID_VIEW_COPYBAR, ID_VIEW_INFOBAR, ID_VIEW_NAMESBAR, ID_VIEW_CONFIGBAR}) {
    ON_COMMAND_EX(id, &CFrameWnd::OnBarCheck);
    ON_UPDATE_COMMAND_UI(id, &CFrameWnd::OnUpdateControlBarMenu);
  }
}

BOOL CMainFrame::LoadFrame(UINT idResource, DWORD style, CWnd* parent, CCreateContext* context) {
  QSize screen = ScreenSize();
  kelsettings::TMainWindowLayout layout = kelsettings::LoadMainWindowLayout(screen.width(), screen.height());
  if (layout.IsZoomed) style |= WS_MAXIMIZE;
  if (layout.IsIconic) style |= WS_MINIMIZE;
  if (!CMDIFrameWnd::LoadFrame(idResource, style, parent, context)) return FALSE;
  // Left and top are the outer corner, width and height the window's own
  // size without the decoration that the desktop adds, so that a stored
  // placement comes back unchanged.
  GetWidget()->move(layout.X, layout.Y);
  GetWidget()->resize(layout.CX, layout.CY);
  return TRUE;
}

int CMainFrame::OnCreate() {
  if (CMDIFrameWnd::OnCreate() == -1) return -1;
  struct {
    CNewToolBar* bar;
    UINT id;
  } buttonBars[3] = {{&m_wndPlayerBar, IDR_PLAYERBAR}, {&m_wndCopyBar, IDR_COPYBAR}, {&m_wndInfoBar, IDR_INFOBAR}};
  for (auto& b : buttonBars)
    if (!b.bar->CreateEx(this, TBSTYLE_FLAT, kBarStyle, b.id) || !b.bar->LoadToolBar(b.id)) return -1;
  if (!m_wndNamesBar.Create(this)) return -1;
  if (!m_wndConfigBar.CreateEx(this, TBSTYLE_FLAT, kBarStyle, IDR_CONFIGBAR) || !m_wndConfigBar.LoadToolBar(IDR_CONFIGBAR))
    return -1;

  std::string title = GetWindowText();
  m_wndPlayerBar.SetWindowText(AfxFormatString1(IDS_BAR_PLAYER, title).c_str());
  m_wndCopyBar.SetWindowText(AfxFormatString1(IDS_BAR_COPY, title).c_str());
  m_wndInfoBar.SetWindowText(AfxFormatString1(IDS_BAR_INFO, title).c_str());
  m_wndNamesBar.SetWindowText(AfxFormatString1(IDS_BAR_NAMES, title).c_str());
  m_wndConfigBar.SetWindowText(AfxFormatString1(IDS_BAR_CONFIG, title).c_str());

  static const UINT indicators[] = {ID_INDICATOR_DISC, ID_INDICATOR_TIME, ID_INDICATOR_TRACK};
  if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR) ||
      !m_wndStatusBar.SetIndicators(indicators, 3))
    return -1;

  m_wndPlayerBar.EnableDocking(CBRS_ALIGN_ANY);
  m_wndCopyBar.EnableDocking(CBRS_ALIGN_ANY);
  m_wndInfoBar.EnableDocking(CBRS_ALIGN_ANY);
  m_wndConfigBar.EnableDocking(CBRS_ALIGN_ANY);
  m_wndNamesBar.EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
  EnableDocking(CBRS_ALIGN_ANY);

  DockControlBar(&m_wndPlayerBar);
  DockBarBeside(&m_wndCopyBar, &m_wndPlayerBar);
  DockBarBeside(&m_wndConfigBar, &m_wndCopyBar);
  DockBarBeside(&m_wndInfoBar, &m_wndConfigBar);
  // The Names bar on a row of its own below the button bars.
  if (QMainWindow* mw = GetMainWindow()) {
    QToolBar* names = m_wndNamesBar.GetToolBar();
    mw->removeToolBar(names);
    mw->addToolBarBreak(Qt::TopToolBarArea);
    mw->addToolBar(Qt::TopToolBarArea, names);
    names->setObjectName("namesbar");
    names->show();
  }
  // A kept state of the bars overrides the docking above.
  LoadBarState(kelsettings::kLayoutSection);

  LoadMenuImages(IDR_MAINFRAME);

  // Other starts find this window through the socket, which listens before
  // the window is published, so that a start that reads the record can
  // always reach it; without the socket the program still runs, it only
  // cannot be found.
  m_pInstanceSocket = std::make_unique<CInstanceSocket>(this);
  std::string why;
  if (!m_pInstanceSocket->Listen(&why)) {
    std::fprintf(stderr, "winkel32: other starts cannot reach this one: %s\n", why.c_str());
    m_pInstanceSocket.reset();
  }
  PublishInstanceWindow(m_hWnd);

  m_nUpdateTimer = SetTimer(kUpdateTimerId, kUpdateTimerPeriod);
  return 0;
}

void CMainFrame::DockBarBeside(CControlBar* bar, CControlBar* leftOf) {
  RecalcLayout(TRUE);
  QMainWindow* mw = GetMainWindow();
  auto* tb = qobject_cast<QToolBar*>(bar->GetWidget());
  if (mw && tb) mw->removeToolBar(tb);
  DockControlBarBeside(bar, leftOf);
  if (tb) tb->show();
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
  // A right press on a control bar (its empty part, a button, a label or a
  // status pane, not a control inside it): the Toolbars popup there.
  if (msg->message == WM_RBUTTONDOWN) {
    auto* bar = dynamic_cast<CControlBar*>(CWnd::FromHandle(msg->hwnd));
    if (QWidget* w = bar ? bar->GetWidget() : nullptr) {
      const QPoint at =
          w->mapToGlobal(QPoint(static_cast<short>(LOWORD(msg->lParam)), static_cast<short>(HIWORD(msg->lParam))));
      ShowBarMenu(at.x(), at.y());
    }
  }
  return CMDIFrameWnd::PreTranslateMessage(msg);
}

void CMainFrame::ShowBarMenu(int x, int y) {
  CMenu menu;
  if (!menu.LoadMenu(IDR_BARMENU)) return;
  if (CMenu* popup = menu.GetSubMenu(0)) popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, this);
}

void CMainFrame::OnClose() {
  // The bars' state is kept also when the close is then refused.
  SaveBarState(kelsettings::kLayoutSection);
  CWinKel32App* app = GetKelApp();
  if ((app && app->AnyDriveBusy()) || kelui::CommandsHeld()) {
    // Refused, with a word why: the window stays until the work (a copy, a
    // lookup, a request that the commands wait for) has ended.
    AfxMessageBox(IDS_CLOSE_WHILE_BUSY, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (RunningCopyJobs() > 0) {
    // A copy that has let go of its drive still takes its progress window
    // down through this thread: the program ends once it has, a few
    // milliseconds later, and not under its feet.
    QTimer::singleShot(2, GetWidget(), [this] { PostMessage(WM_CLOSE); });
    return;
  }
  if (IsZoomed() || IsIconic()) {
    kelprofile::WriteProfileInt(kelsettings::kLayoutSection, "IsZoomed", IsZoomed() ? 1 : 0);
    kelprofile::WriteProfileInt(kelsettings::kLayoutSection, "IsIconic", IsIconic() ? 1 : 0);
  } else {
    QWidget* w = GetWidget();
    QPoint corner = w->frameGeometry().topLeft();
    kelsettings::SaveMainWindowLayout({corner.x(), corner.y(), w->width(), w->height(), 0, 0});
  }
  ReleaseInstanceLock();
  CMDIFrameWnd::OnClose();
}

BOOL CMainFrame::CanCloseNow() {
  CWinKel32App* app = GetKelApp();
  return (app && app->AnyDriveBusy()) || kelui::CommandsHeld() ? FALSE : TRUE;
}

void CMainFrame::OnTimer(UINT_PTR id) {
  // During a copy on this thread the check waits for the timer's next turn.
  if (id == m_nUpdateTimer && m_nUpdateTimer && !kelui::CommandsHeld()) {
    TriggerAutoUpdateCheck();
    KillTimer(m_nUpdateTimer);
    m_nUpdateTimer = 0;
  }
  CMDIFrameWnd::OnTimer(id);
}

BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam) {
  // A check posted before commands were held arrives while they are: it
  // runs after the hold instead of being refused.
  if (LOWORD(wParam) == ID_CHECK_UPDATES && !lParam && kelui::CommandsHeld()) {
    if (CWinKel32App* app = GetKelApp()) app->DeferUpdateCheck();
    return TRUE;
  }
  return CMDIFrameWnd::OnCommand(wParam, lParam);
}

void CMainFrame::OnEnterIdle(UINT why, CWnd* who) {
  CMDIFrameWnd::OnEnterIdle(why, who);
  // The application's wake-up timer makes the modal loop go idle again when
  // its idle work is next due; the work asks for that turn itself. After
  // the work the idle window gets a WM_ENTERIDLE of its own, at once, so
  // that it follows what the work found (a dialog's play buttons); what it
  // starts then may want an earlier turn.
  CWinKel32App* app = GetKelApp();
  if (!app || !app->OnIdle(0) || !who) return;
  who->SendMessage(WM_ENTERIDLE, 0, 0);
  app->AskForNextIdleWork();
}

// While a menu is open, pane 0 takes the id 0 and the whole width, so that
// it shows the prompts; every opening of a menu does so, the first one
// included (the popup's notification comes before the first hover).
void CMainFrame::OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu) {
  CMDIFrameWnd::OnInitMenuPopup(popup, index, sysMenu);
  if (sysMenu || m_nSavedPaneWidth != -1 || m_wndStatusBar.GetCount() <= 0) return;
  m_wndStatusBar.GetPaneInfo(0, m_nSavedPaneId, m_nSavedPaneStyle, m_nSavedPaneWidth);
  m_strSavedPaneText = m_wndStatusBar.GetPaneText(0);
  m_wndStatusBar.SetPaneInfo(0, 0, SBPS_STRETCH | SBPS_NOBORDERS, 16384);
}

void CMainFrame::OnMenuSelect(UINT itemId, UINT flags, HMENU menu) {
  CMDIFrameWnd::OnMenuSelect(itemId, flags, menu);
  // The menu closed: pane 0 gets its id, style, width and text back.
  if (flags == 0xFFFF && !menu && m_nSavedPaneWidth != -1) {
    m_wndStatusBar.SetPaneInfo(0, m_nSavedPaneId, m_nSavedPaneStyle, m_nSavedPaneWidth);
    m_wndStatusBar.SetPaneText(0, m_strSavedPaneText.c_str());
    m_nSavedPaneWidth = -1;
  }
}

LRESULT CMainFrame::OnIdentify(WPARAM wParam, LPARAM lParam) {
  if (wParam == kIdentifyWParam && lParam == static_cast<LPARAM>(kIdentifyLParam))
    return reinterpret_cast<LRESULT>(m_hWnd);
  return 1;
}

LRESULT CMainFrame::OnLookupCD(WPARAM, LPARAM lParam) {
  auto* request = reinterpret_cast<TLookupRequest*>(lParam);
  if (!request) return 1;
  const TSettings& s = request->Settings;
  if (CCDInfo* info = request->CDInfo) {
    info->m_bUnattended = TRUE;
    info->Reload(s.Wavefile, s.UpdateCDPlayer, s.UseCDPlayer, s.UseCDDB, s.UseCDText, s.CDDBQueryMode);
    info->m_bUnattended = FALSE;
    if (s.UpdateCDPlayer) info->SaveIfModified(s.UseCDPlayer);
  }
  if (request->Event) SetEvent(request->Event);
  return 1;
}

void CMainFrame::OnFocusArtist() { m_wndNamesBar.FocusField(&m_wndNamesBar.m_wndArtist); }
void CMainFrame::OnFocusTitle() { m_wndNamesBar.FocusField(&m_wndNamesBar.m_wndTitle); }
void CMainFrame::OnFocusCategory() { m_wndNamesBar.FocusField(&m_wndNamesBar.m_wndCategory); }

void CMainFrame::OnUpdateCategories() {
  CWinKel32App* app = GetKelApp();
  if (!app) return;
  char folder[MAX_PATH] = {}, file[MAX_PATH] = {};
  GetTempPathA(sizeof folder, folder);
  if (!GetTempFileNameA(folder, "kel", 0, file)) return;
  char error[keldisc::kErrorTextSize] = {};
  // The request waits in a message loop with this frame on the stack: every
  // command is held (Exit and Reset drives greyed) and the close box is
  // refused until it is done.
  kelui::HoldCommands(true);
  const bool fetched = keldisc::FreedbRequest(app->m_settings, "cddb+lscat", file, error);
  kelui::HoldCommands(false);
  if (!fetched) {
    std::string text = AfxFormatString1(IDS_CONNECT_ERROR, kelsettings::FieldText(app->m_settings.DefaultCDDBServer).data());
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
  } else {
    CBarComboBox& combo = m_wndNamesBar.m_wndCategory;
    if (combo.m_categories.ParseLscat(file, error)) {
      std::string current = combo.GetWindowText();
      if (current.size() > 259) current.resize(259);
      combo.FillFromList();
      combo.SetWindowText(current.c_str());
    } else {
      AfxMessageBox(AfxFormatString1(IDS_FREEDB_ERROR, error).c_str(), MB_OK | MB_ICONEXCLAMATION);
    }
  }
  DeleteFileA(file);
}

void CMainFrame::OnUpdateUpdateCategories(CCmdUI* ui) {
  CWinKel32App* app = GetKelApp();
  ui->Enable(app && app->m_settings.UseCDDB >= 0);
}

void CMainFrame::OnNextWindow() {
  if (GetMdiArea()) SendMessage(WM_MDINEXT, 0, 0);
}

void CMainFrame::OnAutoCopy() {
  if (CWinKel32App* app = GetKelApp()) app->m_settings.AutoCopy = app->m_settings.AutoCopy == 0 ? 1 : 0;
}

void CMainFrame::OnUpdateAutoCopy(CCmdUI* ui) {
  CWinKel32App* app = GetKelApp();
  ui->Enable(TRUE);
  ui->SetCheck(app && app->m_settings.AutoCopy ? 1 : 0);
}

namespace {

// The idle update asks for the widths of the same pane texts again and
// again: a text measured before in the same font is not measured again.
class PaneMetrics {
 public:
  explicit PaneMetrics(const QFont& font) : font_(font) {}
  int horizontalAdvance(const QString& text) const {
    static std::map<std::pair<QString, QString>, int> known;  // the user-interface thread only
    const auto key = std::make_pair(font_.key(), text);
    if (auto it = known.find(key); it != known.end()) return it->second;
    if (known.size() >= 256) known.clear();  // a playing disc's times
    return known[key] = QFontMetrics(font_).horizontalAdvance(text);
  }

 private:
  QFont font_;
};

}  // namespace

void CMainFrame::SetPane(CCmdUI* ui, const std::string& text) {
  const std::string shown = text + " ";
  const int index = m_wndStatusBar.CommandToIndex(ui->m_nID);
  if (index >= 0) {
    QLabel* label = m_wndStatusBar.GetPaneLabel(index);
    PaneMetrics metrics(label ? label->font() : QApplication::font());
    const int width = metrics.horizontalAdvance(QString::fromUtf8(shown.c_str()));
    // A pane that its handler disabled shows nothing.
    m_wndStatusBar.SetPaneInfo(index, ui->m_nID, ui->m_bEnabled ? SBPS_NORMAL : SBPS_DISABLED, width);
  }
  ui->SetText(shown.c_str());
}

void CMainFrame::OnUpdateDiscPane(CCmdUI* ui) {
  ui->Enable(TRUE);
  SetPane(ui, AfxLoadString(ID_INDICATOR_DISC));
}

void CMainFrame::OnUpdateDisabledPane(CCmdUI* ui) { ui->Enable(FALSE); }

void CMainFrame::OnCopyDrives() {
  CCopyDrivesDlg dlg(this);
  dlg.DoModal();
}
