#include "discinfo/dialogs/freedbui.h"

#include "discinfo/dialogs/dlgtext.h"
#include "discinfo/dialogs/freedbaccessdlg.h"
#include "discinfo/dialogs/selectcddlg.h"
#include "platform/ui/winapp.h"
#include "resources/resource.h"

namespace keldlg {

namespace {

constexpr DWORD kMinShownMs = 2000;
constexpr DWORD kPollMs = 20;

// Takes at most one waiting message, translates it and hands it to its
// window. False when it was WM_QUIT (posted again for the outer loop).
bool HandleOneMessage() {
  MSG msg;
  if (!::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
  if (msg.message == WM_QUIT) {
    PostQuitMessage(int(msg.wParam));
    return false;
  }
  TranslateMessage(&msg);
  ::SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  return true;
}

// A termination signal ends the waits for the user: the program is closing.
bool ClosingForSignal() {
  CWinApp* app = AfxGetApp();
  return app && app->ClosingForSignal();
}

}  // namespace

void CloseAccessWindow(CCDInfo& info, bool waitForUser, bool keepShown) {
  CFreedbAccessDlg* dlg = info.m_pAccessDlg;
  if (!dlg) return;
  if (waitForUser) {
    dlg->KillTimer(dlg->m_nTimer);
    dlg->m_nTimer = 0;
    if (CWnd* close = dlg->GetDlgItem(IDCANCEL)) close->EnableWindow(TRUE);
    // A close during the lookup cancelled it (or came with its end): the
    // outcome now shown waits for a close of its own.
    dlg->m_bClosed = FALSE;
    while (!dlg->m_bClosed && dlg->GetWidget() && !ClosingForSignal()) {
      if (!HandleOneMessage()) break;
      Sleep(kPollMs);
    }
  }
  // The window stays alive meanwhile, and the user may close it sooner.
  if (keepShown)
    while (!dlg->m_bClosed && dlg->GetWidget() && GetTickCount() - dlg->m_dwStart < kMinShownMs &&
           !ClosingForSignal()) {
      if (!HandleOneMessage()) break;
      Sleep(kPollMs);
    }
  dlg->ShowWindow(SW_HIDE);
  dlg->DestroyWindow();
  delete dlg;
  info.m_pAccessDlg = nullptr;
}

keldisc::TFreedbUi MakeFreedbUi(const TSettings* settings) {
  keldisc::TFreedbUi ui;
  ui.Settings = settings;
  ui.LoadString = [](UINT id) { return LoadText(id); };
  ui.MessageBox = [](const std::string& text) { AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION); };
  ui.OpenAccessWindow = [](CCDInfo& info) {
    // Owned by the main window, so that it stays above it; Close cancels
    // the lookup while it runs.
    auto* dlg = new CFreedbAccessDlg(AfxGetMainWnd());
    if (CWnd* close = dlg->GetDlgItem(IDCANCEL)) close->EnableWindow(TRUE);
    dlg->ShowWindow(SW_SHOW);
    info.m_pAccessDlg = dlg;
  };
  ui.Cancelled = [](CCDInfo& info) { return info.m_pAccessDlg && info.m_pAccessDlg->m_bClosed; };
  ui.LogLine = [](CCDInfo& info, const std::string& line) {
    if (info.m_pAccessDlg) info.m_pAccessDlg->AddLine(line.c_str());
  };
  ui.CloseAccessWindow = [](CCDInfo& info, bool waitForUser, bool keepShown) {
    CloseAccessWindow(info, waitForUser, keepShown);
  };
  ui.SelectMatch = [](CCDInfo& info, CFreedbQueryResult& result, UINT promptId) {
    CSelectCDDlg dlg(info.m_pAccessDlg);
    dlg.m_pResult = &result;
    dlg.m_nPromptId = promptId;
    return dlg.DoModal() == IDOK ? dlg.m_nSelected : -1;
  };
  ui.AskAbortBatch = [](CCDInfo& info) {
    const std::string text = LoadText(IDS_ABORT_BATCH);
    CWnd* owner = info.m_pAccessDlg;
    const UINT type = MB_YESNO | MB_ICONQUESTION;
    const int answer = owner ? owner->MessageBox(text.c_str(), nullptr, type) : AfxMessageBox(text.c_str(), type);
    return answer == IDYES;
  };
  return ui;
}

}  // namespace keldlg
