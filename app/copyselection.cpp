/*
 * Runs the range copy's Save As panel. Two text forms of one range are kept: sector numbers and CD
 * times, converted through ParseCDTime and CDTimeText. The enabled pair of fields is set by the
 * mode buttons, and ReadRange reads only that pair. Play and OK both call ReadRange first and then
 * check the result with the range rule. WindowProc runs on every message while the window lives,
 * copying the document's audio status onto the play buttons and restarting a looped play once it
 * ends.
 */
#include "app/copyselection.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/winkel32doc.h"
#include "copy/rangerule.h"
#include "engine/basecd.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

namespace {

// Two seconds of 75 frames; the time "00:02.00" is sector 0.
constexpr int kDiscTimeLead = 150;  // frames of the disc time before sector 0

int Saturate(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// atoi's reading (leading blanks, a sign, digits up to the first other
// character, none gives 0) of text[from, to), saturating instead of
// overflowing.
int ReadNumber(const std::string& text, size_t from = 0, size_t to = std::string::npos) {
  // A "to" past the end, including the npos default, reads to the end of the text.
  if (to > text.size()) to = text.size();
  size_t i = from;
  while (i < to && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < to && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < to && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // Capping at INT_MAX + 1 keeps v from overflowing on long digit runs and lets "-2147483648"
    // read as INT_MIN exactly; Saturate then turns a positive cap into INT_MAX.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  return Saturate(negative ? -v : v);
}

// 4500 frames make a minute (60 × 75). For example, 9235 gives "02:03.10": 9235 / 4500 = 2, 235 /
// 75 = 3 and 235 % 75 = 10.
std::string TimeOfFrames(int x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.2d:%.2d.%.2d", x / 4500, (x % 4500) / 75, (x % 4500) % 75);
  return text;
}

}  // namespace

CCopySelection::CCopySelection(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                               LPCSTR lpszFilter, CWnd* pParentWnd)
    : CFileDialog(bOpenFileDialog, lpszDefExt, lpszFileName, dwFlags, lpszFilter, pParentWnd) {
  m_strTitle = AfxLoadString(IDS_COPY_SELECTION_TITLE);
  // The title pointer points into m_strTitle, so the string must stay unchanged while the dialog
  // can read it.
  m_ofn.lpstrTitle = m_strTitle.c_str();
  m_ofn.Flags |= OFN_ENABLETEMPLATE;
  // The template adds the range panel below the file dialog's own controls; the handlers below
  // bind its buttons.
  m_ofn.lpTemplateName = MAKEINTRESOURCE(IDD_COPY_SELECTION);
  ON_BN_CLICKED(IDC_SEL_PLAY, &CCopySelection::OnPlay);
  ON_BN_CLICKED(IDC_SEL_STOP, &CCopySelection::OnStop);
  ON_BN_CLICKED(IDC_SEL_SECTOR_MODE, &CCopySelection::OnSectorMode);
  ON_BN_CLICKED(IDC_SEL_TIME_MODE, &CCopySelection::OnTimeMode);
  ON_BN_CLICKED(IDC_SEL_BEGIN, &CCopySelection::OnSetBegin);
  ON_BN_CLICKED(IDC_SEL_END, &CCopySelection::OnSetEnd);
  ON_BN_CLICKED(IDC_SEL_USE_SCRIPT, &CCopySelection::OnUseScript);
}

int CCopySelection::ParseCDTime(std::string text) {
  const size_t colon = text.find(':');
  const size_t dot = text.find('.');
  const long long i = colon == std::string::npos ? -1 : static_cast<long long>(colon);
  const long long j = dot == std::string::npos ? -1 : static_cast<long long>(dot);
  // A '.' after the first character, and a ':' (when there is one) before it.
  if (!((i > 0 || j > 0) && i <= j)) return 0;
  // A ':' at position 0 leaves the minutes at 0.
  const long long minutes = i > 0 ? ReadNumber(text, 0, colon) : 0;
  long long seconds = ReadNumber(text, colon == std::string::npos ? 0 : colon + 1, dot);
  // The test above guarantees the '.' exists, so dot + 1 never wraps from npos.
  long long frames = ReadNumber(text, dot + 1);
  if (seconds >= 60) seconds = 59;
  if (frames >= 75) frames = 74;
  // The -2 seconds removes the 150-frame lead. For example, "02:03.10" gives (120 + 3 - 2) × 75 +
  // 10 = 9085. "00:01.74" gives -1, which becomes 0.
  const long long sector = (minutes * 60 + seconds - 2) * 75 + frames;
  return sector < 0 ? 0 : Saturate(sector);
}

std::string CCopySelection::CDTimeText(int sector) {
  // Saturate keeps a sector near INT_MAX from overflowing when the lead is added.
  return TimeOfFrames(Saturate(static_cast<long long>(sector) + kDiscTimeLead));
}

BOOL CCopySelection::IsValidRange(CBaseCD* drive, int start, int length) {
  return RangeIsCopyable(drive, start, length);
}

int CCopySelection::FieldNumber(int id) const { return ReadNumber(GetDlgItemText(id)); }

// Taking a long long lets callers pass start + length - 1 or position - 150 without overflow; the
// value is clamped here.
void CCopySelection::SetNumber(int id, long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%d", Saturate(value));
  SetDlgItemText(id, text);
}

void CCopySelection::EnablePlayButtons(BOOL enable) {
  for (int id : {IDC_SEL_STOP, IDC_SEL_BEGIN, IDC_SEL_END})
    if (CWnd* button = GetDlgItem(id)) button->EnableWindow(enable);
}

BOOL CCopySelection::OnInitDialog() {
  CFileDialog::OnInitDialog();
  m_btnPlay.AutoLoad(IDC_SEL_PLAY, this);
  m_btnStop.AutoLoad(IDC_SEL_STOP, this);
  m_btnBegin.AutoLoad(IDC_SEL_BEGIN, this);
  m_btnEnd.AutoLoad(IDC_SEL_END, this);
  EnablePlayButtons(FALSE);
  // This is computed in long long, so start 1000 with length 75 gives 1074, and length 0 gives
  // start - 1 without overflow.
  const long long last = static_cast<long long>(m_nStart) + m_nLength - 1;
  SetNumber(IDC_SEL_START_SECTOR, m_nStart);
  SetDlgItemText(IDC_SEL_START_TIME, CDTimeText(m_nStart).c_str());
  SetNumber(IDC_SEL_END_SECTOR, last);
  SetDlgItemText(IDC_SEL_END_TIME, CDTimeText(Saturate(last)).c_str());
  // The dialog opens in time mode.
  CheckDlgButton(IDC_SEL_SECTOR_MODE, BST_UNCHECKED);
  CheckDlgButton(IDC_SEL_TIME_MODE, BST_CHECKED);
  for (int id : {IDC_SEL_START_SECTOR, IDC_SEL_END_SECTOR})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(FALSE);
  for (int id : {IDC_SEL_START_TIME, IDC_SEL_END_TIME})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(TRUE);
  CheckDlgButton(IDC_SEL_USE_SCRIPT, m_bUseScript ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

void CCopySelection::ReadRange() {
  int start, end;
  if (IsDlgButtonChecked(IDC_SEL_SECTOR_MODE) == BST_CHECKED) {
    start = FieldNumber(IDC_SEL_START_SECTOR);
    end = FieldNumber(IDC_SEL_END_SECTOR);
  } else {
    start = ParseCDTime(GetDlgItemText(IDC_SEL_START_TIME));
    end = ParseCDTime(GetDlgItemText(IDC_SEL_END_TIME));
    // Rewriting the fields shows the clamped value. For example, "00:05.80" reads as sector 299
    // and comes back as "00:05.74".
    SetDlgItemText(IDC_SEL_START_TIME, CDTimeText(start).c_str());
    SetDlgItemText(IDC_SEL_END_TIME, CDTimeText(end).c_str());
  }
  m_nStart = start;
  // If end is below start the length is 0 or less, and IsValidRange refuses it.
  m_nLength = Saturate(static_cast<long long>(end) - start + 1);
}

void CCopySelection::OnPlay() {
  ReadRange();
  // An invalid range plays nothing and leaves the buttons as they were.
  if (!IsValidRange(m_pDrive, m_nStart, m_nLength)) return;
  CCDAdress start;
  start.SetHSG(m_nStart);
  m_pDrive->Play_Audio(start, m_nLength);
  // Stop, Begin and End become usable only once the drive reports no error.
  if (m_pDrive->Lasterror() == 0) EnablePlayButtons(TRUE);
}

void CCopySelection::OnStop() {
  if (!m_pDrive) return;
  m_pDrive->Stop_Audio();
  // A failed stop keeps the buttons enabled, since playback may still be running.
  if (m_pDrive->Lasterror() != 0) return;
  EnablePlayButtons(FALSE);
  if (CWnd* play = GetDlgItem(IDC_SEL_PLAY)) play->SetFocus();
  // The flag is cleared before the document's OnIdle call, so WindowProc sees no finished play and
  // does not restart a looped one after a deliberate stop.
  m_bWasPlaying = FALSE;
  if (m_pDoc) m_pDoc->OnIdle();
}

BOOL CCopySelection::OnFileNameOK() {
  ReadRange();
  // The return sense is inverted: FALSE accepts the name and closes the dialog.
  if (IsValidRange(m_pDrive, m_nStart, m_nLength)) return FALSE;
  CWinApp* app = AfxGetApp();
  // With no application object the message box gets a null title.
  MessageBox(AfxLoadString(IDS_INVALID_RANGE).c_str(), app ? app->m_pszAppName.c_str() : nullptr,
             MB_OK | MB_ICONEXCLAMATION);
  const bool sectors = IsDlgButtonChecked(IDC_SEL_SECTOR_MODE) == BST_CHECKED;
  if (CWnd* field = GetDlgItem(sectors ? IDC_SEL_END_SECTOR : IDC_SEL_END_TIME)) field->SetFocus();
  return TRUE;
}

void CCopySelection::OnSectorMode() {
  for (int id : {IDC_SEL_START_SECTOR, IDC_SEL_END_SECTOR})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(TRUE);
  for (int id : {IDC_SEL_START_TIME, IDC_SEL_END_TIME})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(FALSE);
  // Both time fields are parsed and rewritten as well, so the sector fields start from the
  // normalised times.
  const int s = ParseCDTime(GetDlgItemText(IDC_SEL_START_TIME));
  const int e = ParseCDTime(GetDlgItemText(IDC_SEL_END_TIME));
  SetDlgItemText(IDC_SEL_START_TIME, CDTimeText(s).c_str());
  SetNumber(IDC_SEL_START_SECTOR, s);
  SetDlgItemText(IDC_SEL_END_TIME, CDTimeText(e).c_str());
  SetNumber(IDC_SEL_END_SECTOR, e);
}

void CCopySelection::OnTimeMode() {
  for (int id : {IDC_SEL_START_SECTOR, IDC_SEL_END_SECTOR})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(FALSE);
  for (int id : {IDC_SEL_START_TIME, IDC_SEL_END_TIME})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(TRUE);
  // Only the time fields change; the sector fields keep their text and are simply disabled.
  const int s = FieldNumber(IDC_SEL_START_SECTOR);
  const int e = FieldNumber(IDC_SEL_END_SECTOR);
  SetDlgItemText(IDC_SEL_START_TIME, CDTimeText(s).c_str());
  SetDlgItemText(IDC_SEL_END_TIME, CDTimeText(e).c_str());
}

// The play position is a disc time in frames (sector + 150).
void CCopySelection::SetPlayPosition(int timeField, int sectorField) {
  if (!m_pDoc) return;
  const int p = static_cast<int>(m_pDoc->m_AudioStatus.Absolute.GetHSG());
  SetDlgItemText(timeField, TimeOfFrames(p).c_str());
  // The subtraction is done in long long before clamping, so a position below 150 gives a negative
  // sector number.
  SetNumber(sectorField, static_cast<long long>(p) - kDiscTimeLead);
}

void CCopySelection::OnSetBegin() { SetPlayPosition(IDC_SEL_START_TIME, IDC_SEL_START_SECTOR); }

void CCopySelection::OnSetEnd() {
  SetPlayPosition(IDC_SEL_END_TIME, IDC_SEL_END_SECTOR);
  // With Loop ticked, play restarts over the new end; otherwise setting the end stops playback.
  if (IsDlgButtonChecked(IDC_SEL_LOOP) == BST_CHECKED)
    OnPlay();
  else
    OnStop();
}

void CCopySelection::OnUseScript() {
  m_bUseScript = IsDlgButtonChecked(IDC_SEL_USE_SCRIPT) == BST_CHECKED ? TRUE : FALSE;
}

LRESULT CCopySelection::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // m_bAlive limits the control updates below to the span between creation and destruction of the
  // dialog's window.
  if (msg == WM_INITDIALOG) m_bAlive = TRUE;
  if (msg == WM_DESTROY) m_bAlive = FALSE;
  if (m_bAlive && m_pDoc) {
    if (m_pDoc->m_AudioStatus.Playing) {
      EnablePlayButtons(TRUE);
      m_bWasPlaying = TRUE;
    } else {
      EnablePlayButtons(FALSE);
      // A change from playing to not playing counts as the end of a play; with Loop ticked the
      // range plays again at once.
      if (m_bWasPlaying) {
        m_bWasPlaying = FALSE;
        if (IsDlgButtonChecked(IDC_SEL_LOOP) == BST_CHECKED) {
          OnPlay();
          m_pDoc->OnIdle();
        }
      }
    }
  }
  // Every message still reaches the file dialog's own handling.
  return CFileDialog::WindowProc(msg, wParam, lParam);
}
