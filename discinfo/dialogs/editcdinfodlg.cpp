/*
 * Edits a working CCDInfo that OnInitDialog builds for the same drive, fills from m_pInfo and owns
 * until the dialog is reopened or destroyed. The track list and the two track edits show one track
 * at a time. A change of selection first stores the previous track's edits into the working copy.
 * OK stores the current track, reads the disc fields back with the unknown text counting as empty,
 * and copies the working object into m_pInfo.
 */
#include "discinfo/dialogs/editcdinfodlg.h"

#include <QListWidget>
#include <QString>
#include <cstdio>
#include <cstring>
#include <string>

#include "discinfo/dialogs/dlgtext.h"
#include "resources/resource.h"

namespace {

constexpr int kArtistBytes = 260;
constexpr int kTitleBytes = 512;
constexpr int kExtendedBytes = 2048;

// The two-digit track number, a space and the name: track 3 named "Intro" gives "03 Intro".
std::string TrackLine(const CCDInfo& info, int i, const char* name) {
  char line[600];
  std::snprintf(line, sizeof line, "%02d %s", info.GetTrackNumber(i), name ? name : "");
  return line;
}

// A multi-line edit gives its lines back with CR LF: a stored text that
// differs only by bare LF line ends counts as the same.
bool SameText(const char* stored, const std::string& shown) {
  if (shown == stored) return true;
  std::string crlf;
  for (const char* p = stored; *p; ++p) {
    // A CR is inserted before each LF that does not already follow one: "a\nb" becomes "a\r\nb".
    if (*p == '\n' && (p == stored || p[-1] != '\r')) crlf += '\r';
    crlf += *p;
  }
  return shown == crlf;
}

// Cuts text to the field size through a buffer as wide as the widest field, so size must not
// exceed kExtendedBytes. The field is written, and the object marked modified, only when the cut
// text differs.
void SetDiscField(CCDInfo& info, char* field, size_t size, const std::string& text) {
  char copy[kExtendedBytes];
  kelsettings::CopyTextField(copy, size, text);
  if (std::strcmp(field, copy) == 0) return;
  std::memcpy(field, copy, std::strlen(copy) + 1);
  info.m_bModified = TRUE;
}

}  // namespace

CEditCDInfoDlg::CEditCDInfoDlg(CBaseCD* drive, CWnd* parent)
    : CDialog(IDD_EDIT_CDINFO, parent), m_Categories(TRUE), m_pCD(drive) {
  ON_LBN_SELCHANGE(IDC_EDIT_TRACKS, &CEditCDInfoDlg::OnSelchangeTracks);
}

CEditCDInfoDlg::~CEditCDInfoDlg() {
  if (m_pWork) {
    m_pWork->Clear();
    delete m_pWork;
  }
}

void CEditCDInfoDlg::CopyInfo(const CCDInfo& from, CCDInfo& to) {
  SetDiscField(to, to.m_szArtist, sizeof to.m_szArtist, from.m_szArtist);
  SetDiscField(to, to.m_szTitle, sizeof to.m_szTitle, from.m_szTitle);
  SetDiscField(to, to.m_szExtended, sizeof to.m_szExtended, from.m_szExtended);
  SetDiscField(to, to.m_szCategory, sizeof to.m_szCategory, from.m_szCategory);
  const int n = from.GetNamedTrackCount();
  for (int i = 0; i < n; ++i) {
    to.SetTrackName(i, from.GetTrackName(i));
    to.SetTrackArtist(i, from.GetTrackArtist(i));
  }
}

CListBox* CEditCDInfoDlg::Tracks() const { return dynamic_cast<CListBox*>(GetDlgItem(IDC_EDIT_TRACKS)); }

BOOL CEditCDInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Opening the dialog again drops the previous working copy first.
  if (m_pWork) {
    m_pWork->Clear();
    delete m_pWork;
  }
  m_pWork = new CCDInfo(m_pCD);
  // With every source position at -1, the working copy gets default names with the prefix "Test"
  // and the drive's counts. CopyInfo then overwrites them with what m_pInfo holds.
  m_pWork->Reload("Test", FALSE, -1, -1, -1);
  if (m_pInfo) CopyInfo(*m_pInfo, *m_pWork);
  // Because of -1, the first OnSelchangeTracks sees a change but has no previous track to store.
  m_nCurrent = -1;

  const std::string unknown = keldlg::UnknownText();
  auto orUnknown = [&](const char* s) { return *s ? std::string(s) : unknown; };
  // The records hold bytes of UTF-8: a field takes no more than they store,
  // so that nothing typed is cut later without a word.
  if (auto* e = dynamic_cast<CEdit*>(GetDlgItem(IDC_EDIT_ARTIST))) e->LimitTextBytes(kArtistBytes - 1);
  if (auto* e = dynamic_cast<CEdit*>(GetDlgItem(IDC_EDIT_TITLE))) e->LimitTextBytes(kTitleBytes - 1);
  if (auto* e = dynamic_cast<CEdit*>(GetDlgItem(IDC_EDIT_TRACK_NAME))) e->LimitTextBytes(kTitleBytes - 1);
  if (auto* e = dynamic_cast<CEdit*>(GetDlgItem(IDC_EDIT_TRACK_INFO))) e->LimitTextBytes(kExtendedBytes - 1);
  if (auto* c = dynamic_cast<CComboBox*>(GetDlgItem(IDC_EDIT_CATEGORY))) {
    c->LimitTextBytes(kArtistBytes - 1);
    for (int i = 0; i < m_Categories.GetCount(); ++i) c->AddString(m_Categories.GetAt(i));
  }
  SetDlgItemText(IDC_EDIT_ARTIST, orUnknown(m_pWork->m_szArtist).c_str());
  SetDlgItemText(IDC_EDIT_TITLE, orUnknown(m_pWork->m_szTitle).c_str());
  SetDlgItemText(IDC_EDIT_CATEGORY, orUnknown(m_pWork->m_szCategory).c_str());
  SetDlgItemText(IDC_EDIT_EXTENDED, m_pWork->m_szExtended);

  if (CListBox* list = Tracks()) {
    list->ResetContent();
    // Lines are added only for m_pInfo's named tracks; without m_pInfo the list stays empty.
    const int n = m_pInfo ? m_pInfo->GetNamedTrackCount() : 0;
    for (int i = 0; i < n; ++i) list->AddString(TrackLine(*m_pWork, i, m_pWork->GetTrackName(i)).c_str());
    list->SetCurSel(0);
  }
  OnSelchangeTracks();
  return TRUE;
}

void CEditCDInfoDlg::StoreCurrentTrack() {
  if (m_nCurrent < 0 || !m_pWork) return;
  char name[kTitleBytes];
  char info[kExtendedBytes];
  GetDlgItemText(IDC_EDIT_TRACK_NAME, name, sizeof name);
  GetDlgItemText(IDC_EDIT_TRACK_INFO, info, sizeof info);
  m_pWork->SetTrackName(m_nCurrent, name);
  m_pWork->SetTrackArtist(m_nCurrent, info);
  // The line keeps its place and the selection; only its text changes.
  if (CListBox* list = Tracks())
    if (auto* w = qobject_cast<QListWidget*>(list->GetWidget()))
      if (QListWidgetItem* item = w->item(m_nCurrent))
        item->setText(QString::fromUtf8(TrackLine(*m_pWork, m_nCurrent, m_pWork->GetTrackName(m_nCurrent)).c_str()));
}

void CEditCDInfoDlg::OnSelchangeTracks() {
  CListBox* list = Tracks();
  if (!list || !m_pWork) return;
  const int sel = list->GetCurSel();
  if (sel == m_nCurrent) return;
  StoreCurrentTrack();
  m_nCurrent = sel;
  // sel is LB_ERR (-1) when nothing is selected; the track fields are then cleared.
  const char* name = sel >= 0 ? m_pWork->GetTrackName(sel) : nullptr;
  const char* info = sel >= 0 ? m_pWork->GetTrackArtist(sel) : nullptr;
  SetDlgItemText(IDC_EDIT_TRACK_NAME, name ? name : "");
  SetDlgItemText(IDC_EDIT_TRACK_INFO, info ? info : "");
}

void CEditCDInfoDlg::OnOK() {
  if (!m_pWork) {
    EndDialog(IDOK);
    return;
  }
  // The shown track is otherwise stored only on a selection change, so it is saved here before the
  // copy.
  StoreCurrentTrack();
  const QString unknown = QString::fromUtf8(keldlg::UnknownText().c_str());
  // Keeps the n bytes actually read. A text equal to the unknown text, ignoring case, becomes
  // empty, so a field left showing it stores nothing.
  auto readBack = [&](int id, int chars) {
    std::string buffer(size_t(chars), '\0');
    const int n = GetDlgItemText(id, buffer.data(), chars);
    buffer.resize(size_t(n));
    if (QString::fromUtf8(buffer.c_str()).compare(unknown, Qt::CaseInsensitive) == 0) buffer.clear();
    return buffer;
  };
  CCDInfo& w = *m_pWork;
  SetDiscField(w, w.m_szArtist, sizeof w.m_szArtist, readBack(IDC_EDIT_ARTIST, kArtistBytes));
  SetDiscField(w, w.m_szTitle, sizeof w.m_szTitle, readBack(IDC_EDIT_TITLE, kTitleBytes));
  SetDiscField(w, w.m_szCategory, sizeof w.m_szCategory, readBack(IDC_EDIT_CATEGORY, kArtistBytes));
  const std::string extended = readBack(IDC_EDIT_EXTENDED, kExtendedBytes);
  // A text differing only by the CR LF line ends that the edit returns does not mark the object
  // modified.
  if (!SameText(w.m_szExtended, extended)) SetDiscField(w, w.m_szExtended, sizeof w.m_szExtended, extended);
  // Only OK reaches m_pInfo; CopyInfo marks it modified where a disc field differs.
  if (m_pInfo) CopyInfo(w, *m_pInfo);
  EndDialog(IDOK);
}
