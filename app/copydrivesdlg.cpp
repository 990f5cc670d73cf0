#include "app/copydrivesdlg.h"

#include <cstdio>

#include "app/winkel32app.h"
#include "app/winkel32doc.h"
#include "engine/mapdrive.h"
#include "platform/ui/docview.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {
// Bounds a round of the wait, so that a window that keeps posting to
// itself cannot hold it.
constexpr int kMessagesPerRound = 1000;
}  // namespace

CCopyDrivesDlg::CCopyDrivesDlg(CWnd* parent) : CDialog(IDD_COPY_DRIVES, parent) {}

std::string CCopyDrivesDlg::DriveEntry(int drive) {
  CWinKel32App* app = GetKelApp();
  CMapDrive* map = app ? app->m_pDriveMap : nullptr;
  if (!map || drive < 0 || drive >= map->GetMaxDrives()) return {};
  const TDriveInfo& info = map->GetInfo(drive);
  if (info.HostadapterNumber >= map->GetMaxHostAdapters() && g_bWinNT) {
    const char letter[2] = {static_cast<char>('A' + info.ID), 0};
    return AfxFormatString(IDS_LETTER_DRIVE_ITEM, letter, info.VendorID, info.ProductID);
  }
  char text[96];
  std::snprintf(text, sizeof text, "H:%d  ID:%d  LUN:%d   %s %s", int(info.HostadapterNumber), int(info.ID),
                int(info.LUN), info.VendorID, info.ProductID);
  return text;
}

BOOL CCopyDrivesDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(AfxLoadString(IDS_COPY_DRIVES_CAPTION).c_str());
  SubclassDlgItem(IDC_COPY_DRIVES_LIST, &m_checkList);
  CWinKel32App* app = GetKelApp();
  CMapDrive* map = app ? app->m_pDriveMap : nullptr;
  const int count = map ? map->GetMaxDrives() : 0;
  for (int i = 0; i < count && i < kDriveSlotCount; ++i) {
    if (!app->m_driveSlots[i].Visible) continue;
    const int item = m_checkList.AddString(DriveEntry(i).c_str());
    m_checkList.SetItemData(item, static_cast<uintptr_t>(i));
    m_checkList.SetCheck(item, 1);
  }
  return TRUE;
}

BOOL CCopyDrivesDlg::DeliverOne() {
  MSG m;
  if (m_bQuit) {
    // The quit waits in the queue for the loop that ends the program; the
    // look still lets sends between threads and Qt's own events run.
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
    return FALSE;
  }
  if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) return FALSE;
  if (m.message == WM_QUIT) {
    m_bQuit = TRUE;
    m_nQuitCode = static_cast<int>(m.wParam);
    PostQuitMessage(m_nQuitCode);
    return FALSE;
  }
  TranslateMessage(&m);
  if (m.hwnd)
    ::SendMessage(m.hwnd, m.message, m.wParam, m.lParam);
  else
    DispatchMessage(&m);  // a thread message (a timer's callback) has no window to send to
  return TRUE;
}

void CCopyDrivesDlg::OnOK() {
  CWinKel32App* app = GetKelApp();
  if (!app || m_bRunning) return;
  m_bRunning = TRUE;
  for (int id : {IDOK, IDCANCEL, IDC_COPY_DRIVES_LIST})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(FALSE);
  app->m_bBatchCopy.store(1);
  app->m_bCopyJobDone.store(0);
  app->m_bStopBatch.store(0);

  const int items = m_checkList.GetCount();
  int item = 0;
  for (; item < items && !app->m_bStopBatch.load(); ++item) {
    if (!m_checkList.GetCheck(item)) continue;
    const int drive = static_cast<int>(m_checkList.GetItemData(item));
    std::vector<CWinKel32Doc*> docs;
    for (CDocTemplate* t : app->GetDocTemplates())
      for (CDocument* d : t->GetDocuments())
        if (auto* doc = dynamic_cast<CWinKel32Doc*>(d); doc && doc->m_nDrive == drive) docs.push_back(doc);
    for (CWinKel32Doc* doc : docs) {
      app->m_bStopBatch.store(1);
      app->m_bCopyJobDone.store(0);
      // A drive without an audio track (an open tray, an empty drive, a
      // data disc) starts no copy and so ends the batch: the user is told
      // which drive and why.
      int32_t start = 0, length = 0;
      if (!doc->FindAudioRun(&start, &length))
        AfxMessageBox(AfxFormatString1(IDS_BATCH_NO_DISC, m_checkList.GetText(item)).c_str(),
                      MB_OK | MB_ICONEXCLAMATION);
      doc->CopyAllTracks(this);
      while (!app->m_bCopyJobDone.load()) {
        // Every waiting message before each sleep, not one: the job's
        // progress arrives as posted messages, many a second, and one a
        // round would leave its window minutes behind (and its Close
        // unseen by timers, which come only once nothing is posted).
        for (int n = 0; n < kMessagesPerRound && DeliverOne(); ++n) {
        }
        Sleep(50);
      }
      if (CWnd* main = app->m_pMainWnd) {
        if (QWidget* w = main->GetWidget()) w->activateWindow();
        main->SetFocus();
      }
      while (DeliverOne()) {
      }
    }
  }
  // An early end: the checked drives after the one that stopped the batch.
  std::string missed;
  for (; item < items; ++item)
    if (m_checkList.GetCheck(item)) missed += "\n" + m_checkList.GetText(item);

  app->m_bBatchCopy.store(0);
  app->m_bCopyJobDone.store(0);
  app->m_bStopBatch.store(0);
  m_bRunning = FALSE;
  if (!missed.empty()) AfxMessageBox(AfxFormatString1(IDS_BATCH_NOT_COPIED, missed).c_str(), MB_OK | MB_ICONEXCLAMATION);
  EndDialog(IDOK);
}

void CCopyDrivesDlg::OnCancel() {
  if (!m_bRunning) CDialog::OnCancel();
}
