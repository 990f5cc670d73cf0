/*
 * Shows one disc's facts as they are when the dialog opens. The artist, title and category come
 * from the info object, with the unknown text in place of empty ones. The playing time comes from
 * the end of the drive's last track, followed by the track count, the catalog number and both ids.
 * Either pointer may be null: then counts, time and ids show zero and texts show the unknown text.
 */
#include "discinfo/dialogs/cdinfodlg.h"

#include <cstdio>

#include "discinfo/cdinfo.h"
#include "discinfo/dialogs/dlgtext.h"
#include "engine/basecd.h"
#include "resources/resource.h"

CCDInfoDlg::CCDInfoDlg(CCDInfo* info, CBaseCD* drive, CWnd* parent)
    : CDialog(IDD_CDINFO, parent), m_pInfo(info), m_pCD(drive) {}

BOOL CCDInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const std::string unknown = keldlg::UnknownText();
  auto orUnknown = [&](const char* s) { return s && *s ? std::string(s) : unknown; };
  SetDlgItemText(IDC_INFO_ARTIST, orUnknown(m_pInfo ? m_pInfo->m_szArtist : nullptr).c_str());
  SetDlgItemText(IDC_INFO_TITLE, orUnknown(m_pInfo ? m_pInfo->m_szTitle : nullptr).c_str());
  SetDlgItemText(IDC_INFO_CATEGORY, orUnknown(m_pInfo ? m_pInfo->m_szCategory : nullptr).c_str());

  char text[64];
  // The tracks the disc has, which need not begin with track 1.
  const int tracks = m_pCD ? m_pCD->ReadTrackCount() : 0;
  // Frames from the disc start to the end of the last track, as its start plus its length.
  long end = 0;
  if (tracks > 0) {
    TTrackList last{};
    last.TrackNumber = uint8_t(m_pCD->ReadTrackNumberAt(tracks - 1));
    if (m_pCD->ReadTrackInfo(last)) end = long(last.Start) + long(last.Length);
  }
  // At 75 frames per second, 4500 per minute and 270000 per hour, 279000 frames gives 01:02:00.00.
  std::snprintf(text, sizeof text, "%.2ld:%.2ld:%.2ld.%.2ld", end / 270000, (end % 270000) / 4500, (end % 4500) / 75,
                end % 75);
  SetDlgItemText(IDC_INFO_TIME, text);
  std::snprintf(text, sizeof text, "%d", tracks);
  SetDlgItemText(IDC_INFO_TRACKS, text);

  char mcn[64] = {};
  if (m_pCD) m_pCD->Get_MediaCatalogNumber(mcn);
  // The last byte is forced to a terminator, whatever the drive wrote.
  mcn[sizeof mcn - 1] = 0;
  SetDlgItemText(IDC_INFO_BARCODE, orUnknown(mcn).c_str());

  std::snprintf(text, sizeof text, "%X", m_pInfo ? unsigned(m_pInfo->GetCDPlayerId()) : 0u);
  SetDlgItemText(IDC_INFO_CDPLAYER_ID, text);
  std::snprintf(text, sizeof text, "%08X", m_pInfo ? unsigned(m_pInfo->GetFreedbId()) : 0u);
  SetDlgItemText(IDC_INFO_FREEDB_ID, text);
  return TRUE;
}
