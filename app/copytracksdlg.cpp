/*
 * Shows the settings a track copy will use before it starts: the encoder and its options, the
 * output folder and each track's file name, all taken from TSettings and the disc info. The two
 * Change buttons open sheets on the same settings, and the affected lines are rebuilt after each
 * sheet closes. ScriptListNotEmpty is shared with the classic dialog, which greys its script box
 * the same way.
 */
#include "app/copytracksdlg.h"

#include <cstdio>
#include <string>

#include "app/winkel32app.h"
#include "copy/acmcodeclist.h"
#include "copy/outputname.h"
#include "pages/waveformattab.h"
#include "pages/wavefiletab.h"
#include "copy/plugin.h"
#include "discinfo/cdinfo.h"
#include "platform/ui/resources.h"
#include "resources/copydialogs_ids.h"
#include "resources/formatpages_ids.h"

// FALSE when there is no application object as well as when the list is empty.
BOOL ScriptListNotEmpty() {
  CWinKel32App* app = GetKelApp();
  return app && app->m_scriptList.GetCount() > 0 ? TRUE : FALSE;
}

CCopyTracksDlg::CCopyTracksDlg(CCDInfo* info, TSettings* settings, const int32_t* tracks, int32_t count,
                               CWnd* parent)
    : CDialog(IDD_COPY_TRACKS, parent), m_pCDInfo(info), m_pSettings(settings), m_pTracks(tracks),
      m_nTracks(count) {
  ON_BN_CLICKED(IDC_COPY_CHANGE_FORMAT, &CCopyTracksDlg::OnChangeFormat);
  ON_BN_CLICKED(IDC_COPY_CHANGE_NAMES, &CCopyTracksDlg::OnChangeFileNames);
}

BOOL CCopyTracksDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Without a script the box is greyed and shows unticked, whatever the
  // setting holds; the setting itself is kept for when a script is there.
  const bool scripts = ScriptListNotEmpty();
  if (CWnd* box = GetDlgItem(IDC_USE_SCRIPT)) box->EnableWindow(scripts);
  CheckDlgButton(IDC_USE_SCRIPT, scripts && m_bUseScript ? BST_CHECKED : BST_UNCHECKED);
  ShowFormat();
  ShowOutputPath();
  ShowFileNames();
  return TRUE;
}

void CCopyTracksDlg::OnOK() {
  CWnd* box = GetDlgItem(IDC_USE_SCRIPT);
  // While the box is greyed m_bUseScript keeps its earlier value, so a choice made when scripts
  // existed survives.
  if (box && box->IsWindowEnabled()) m_bUseScript = IsDlgButtonChecked(IDC_USE_SCRIPT) == BST_CHECKED ? TRUE : FALSE;
  EndDialog(IDOK);
}

void CCopyTracksDlg::ShowFormat() {
  if (!m_pSettings) return;
  const TSettings& s = *m_pSettings;
  CAcmCodecList* codecs = ProgramCodecList();
  const int drivers = codecs ? codecs->m_nDrivers : 0;
  // Driver 0 is the built-in wave writer. Values 1 to the driver count index the codec list from
  // 1. Any other value is looked up as a plug-in by its unique id.
  if (s.Driver == 0) {
    SetDlgItemText(IDC_COPY_ENCODER, AfxLoadString(IDS_INTEGRATED_WAVE).c_str());
    std::string channels;
    switch (s.Channels) {
      case 1: channels = AfxLoadString(IDS_CHANNELS_MONO); break;
      case 2: channels = AfxLoadString(IDS_CHANNELS_STEREO); break;
      case 3: channels = AfxLoadString(IDS_CHANNELS_LEFT); break;
      case 4: channels = AfxLoadString(IDS_CHANNELS_RIGHT); break;
      default: break;
    }
    SetDlgItemText(IDC_COPY_ENCODER_OPTIONS,
                   AfxFormatString(IDS_WAVE_DESCRIPTION, s.Frequency * 11025, int(s.Bits), channels.c_str()).c_str());
  } else if (s.Driver >= 1 && s.Driver <= drivers) {
    SetDlgItemText(IDC_COPY_ENCODER, codecs->m_drivers[s.Driver - 1].Details.szLongName);
    std::string options;
    {
      // The format table is read under the codec list's lock. A Mode outside the table leaves the
      // options line blank.
      std::lock_guard<std::recursive_mutex> lock(codecs->m_Lock);
      if (s.Mode >= 0 && s.Mode < codecs->m_nFormats)
        options = AfxFormatString(IDS_CODEC_DESCRIPTION, codecs->m_formats[s.Mode].Name,
                                  AfxLoadString(s.Quality ? IDS_QUALITY_HIGH : IDS_QUALITY_LOW).c_str());
    }
    SetDlgItemText(IDC_COPY_ENCODER_OPTIONS, options.c_str());
  } else {
    CPlugInEnum finder;
    CPlugIn* plugIn = finder.FindById(static_cast<uint32_t>(s.PlugInUniqueID));
    if (!plugIn) {
      // A plug-in that no library provides any more: nothing to name, and
      // no settings of the writer that was chosen before stay on show.
      SetDlgItemText(IDC_COPY_ENCODER, "");
      SetDlgItemText(IDC_COPY_ENCODER_OPTIONS, "");
      return;
    }
    SetDlgItemText(IDC_COPY_ENCODER, plugIn->m_Info.Name);
    TPlugInFormatInfo format{};
    if (s.Mode >= 0 && s.Mode < plugIn->m_Info.ModeCount && plugIn->GetFormatInfo(s.Mode, &format))
      SetDlgItemText(IDC_COPY_ENCODER_OPTIONS, format.Description);
    // The plug-in that FindById returned is deleted here, on the path where one was found.
    delete plugIn;
  }
}

void CCopyTracksDlg::ShowOutputPath() {
  if (!m_pCDInfo || !m_pSettings) return;
  char folder[kNameFieldSize];
  m_pCDInfo->BuildPathName(m_pSettings->LastPath, -1, 0, m_pSettings->PathOpt, m_pSettings->ReplaceSpace, folder);
  SetDlgItemText(IDC_COPY_OUTPUT_PATH, folder);
}

void CCopyTracksDlg::ShowFileNames() {
  auto* list = dynamic_cast<CListBox*>(GetDlgItem(IDC_COPY_FILE_NAMES));
  if (!list) return;
  // The list is emptied before the null test, so missing info or settings leave it empty rather
  // than showing old names.
  list->ResetContent();
  if (!m_pCDInfo || !m_pSettings) return;
  // Each name as the copy writes it: cut to what the track's folder leaves.
  const TSettings& s = *m_pSettings;
  for (int i = 0; i < m_nTracks; ++i) {
    char folder[kNameFieldSize], name[kNameFieldSize];
    // m_pTracks must hold at least m_nTracks indexes.
    m_pCDInfo->BuildPathName(s.LastPath, m_pTracks[i], 0, s.PathOpt, s.ReplaceSpace, folder);
    m_pCDInfo->BuildFileName(m_pTracks[i], 0, s.FileOpt, s.ReplaceSpace, name);
    list->AddString(OutputFileTitle(folder, name, s).c_str());
  }
}

void CCopyTracksDlg::OnChangeFormat() {
  if (!m_pSettings) return;
  RunWaveFormatSheet(this, m_pSettings);
  // Whatever the sheet returned: the codec list and the ratio follow the
  // stored choice, and the lines show it.
  if (CWinKel32App* app = GetKelApp()) app->OnWaveFormatChosen();
  ShowFormat();
}

void CCopyTracksDlg::OnChangeFileNames() {
  if (!m_pSettings) return;
  CSettingsSheet sheet(AfxLoadString(IDS_CONFIGURE_NAMES).c_str(), m_pSettings, this);
  CWavefileTab names;
  // The page edits the sheet's working settings, not m_pSettings directly.
  names.m_pSettings = sheet.Work();
  sheet.AddPage(&names);
  sheet.DoModal();
  // Both lines are rebuilt whatever the sheet returned.
  ShowOutputPath();
  ShowFileNames();
}
