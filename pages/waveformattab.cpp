/*
 * Lets the user pick how copies are written: the integrated wave writer, an ACM codec driver or a
 * plug-in, all in one combo box, next to the silence and normalize pages. Combo index 0 is the
 * integrated writer, 1 up to the driver count are the drivers, and higher indices are the plug-ins
 * in enumeration order, whose unique ids m_plugInIds keeps. CWaveFormatTab holds a working mode in
 * m_nMode until Apply. It opens CSubSheet dialogs over copies of its fields for the details;
 * CWaveModesTab lists the modes of a driver or a plug-in.
 */
#include "pages/waveformattab.h"

#include <cstring>
#include <functional>

#include "pages/fieldpages.h"
#include "copy/plugin.h"
#include "platform/acm/msacm.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"
#include "resources/formatpages_ids.h"

namespace {

// A text field of a record, up to its terminator or its end.
template <size_t N>
std::string Bounded(const char (&field)[N]) {
  // strnlen stops at the array end, so a field filled without a terminator is not read past its
  // bounds.
  return std::string(field, strnlen(field, N));
}

// Yields null when the control is missing or is not a combo box.
CComboBox* Combo(CWnd& page, int id) { return dynamic_cast<CComboBox*>(page.GetDlgItem(id)); }

// A sheet opened from a page: what its pages chose reaches the caller only
// when all of them accepted OK or Apply.
class CSubSheet : public CPropertySheet {
 public:
  CSubSheet(UINT caption, CWnd* parent, std::function<void()> applied)
      : CPropertySheet(AfxLoadString(caption).c_str(), parent), applied_(std::move(applied)) {}

 protected:
  void OnApplied() override { applied_(); }

 private:
  std::function<void()> applied_;
};

}  // namespace

// ---- CWaveModesTab ---------------------------------------------------------

CWaveModesTab::CWaveModesTab() : CSettingsPage(IDD_WAVE_MODES) {
  ON_CONTROL(CBN_SELCHANGE, IDC_MODE_LIST, &CWaveModesTab::OnSettingChanged);
  ON_BN_CLICKED(IDC_ADVANCED_SETTINGS, &CWaveModesTab::OnAdvancedSettings);
}

BOOL CWaveModesTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  CComboBox* list = Combo(*this, IDC_MODE_LIST);
  CWnd* advanced = GetDlgItem(IDC_ADVANCED_SETTINGS);
  list->ResetContent();
  // With a plug-in the modes come from the plug-in; otherwise they come from the codec list's
  // enumerated formats.
  if (m_pPlugIn) {
    TPlugInInfo info{};
    const bool ok = m_pPlugIn->GetPlugInInfo(&info);
    // If GetPlugInInfo fails, no modes are listed at all.
    for (int mode = 0; ok && mode < info.ModeCount; ++mode) {
      TPlugInFormatInfo format{};
      // A mode whose format info fails still gets an empty entry, so list indices keep matching
      // mode numbers.
      if (!m_pPlugIn->GetFormatInfo(mode, &format)) format = TPlugInFormatInfo{};
      list->AddString(Bounded(format.Description).c_str());
    }
    // A stored mode outside the list leaves nothing selected, and OnApply then refuses.
    list->SetCurSel(*m_pSettings >= 0 && *m_pSettings < list->GetCount() ? *m_pSettings : -1);
    advanced->EnableWindow(ok && info.HasAdvancedConfig ? TRUE : FALSE);
  } else {
    // The format list is read under its lock; the mutex is recursive, so a thread that already
    // holds it may lock it again.
    std::lock_guard<std::recursive_mutex> lock(m_pCodecs->m_Lock);
    if (m_pCodecs->m_nFormats > 0) {
      for (int i = 0; i < m_pCodecs->m_nFormats; ++i) list->AddString(Bounded(m_pCodecs->m_formats[i].Name).c_str());
      list->SetCurSel(*m_pSettings >= 0 && *m_pSettings < list->GetCount() ? *m_pSettings : -1);
    } else {
      list->EnableWindow(FALSE);
    }
    advanced->EnableWindow(FALSE);
    // Advanced configuration is offered only for plug-ins.
    advanced->ShowWindow(SW_HIDE);
  }
  return TRUE;
}

BOOL CWaveModesTab::OnApply() {
  const int s = Combo(*this, IDC_MODE_LIST)->GetCurSel();
  // With no selection Apply is refused without a message.
  if (s < 0) return FALSE;
  *m_pSettings = s;
  SetModified(FALSE);
  return TRUE;
}

void CWaveModesTab::OnAdvancedSettings() {
  // Codecs have no advanced dialog. For a plug-in, a true return from its dialog marks the page
  // modified.
  if (!m_pPlugIn) return;
  // Plug-ins get no window of ours to own their dialog.
  if (m_pPlugIn->DisplayAdvancedConfigDlg(0, Combo(*this, IDC_MODE_LIST)->GetCurSel())) SetModified(TRUE);
}

// ---- CWaveFormatTab --------------------------------------------------------

CWaveFormatTab::CWaveFormatTab() : CSettingsPage(IDD_WAVE_FORMAT), m_pPlugInEnum(new CPlugInEnum) {
  ON_CONTROL(CBN_SELCHANGE, IDC_FORMAT_LIST, &CWaveFormatTab::OnSelendokFormat);
  ON_BN_CLICKED(IDC_CONFIGURE, &CWaveFormatTab::OnConfigure);
  ON_BN_CLICKED(IDC_ABOUT_PLUGIN, &CWaveFormatTab::OnAbout);
}

// The page owns the enumerator created in its constructor.
CWaveFormatTab::~CWaveFormatTab() { delete m_pPlugInEnum; }

// The codec list is created on first use; Drivers() and every codec access go through here.
CAcmCodecList& CWaveFormatTab::Codecs() {
  if (!codecs_) codecs_ = std::make_unique<CAcmCodecList>();
  return *codecs_;
}

int CWaveFormatTab::Drivers() { return Codecs().m_nDrivers; }

// Maps a combo index to a plug-in. For example, with 3 drivers index 5 gives i = 1, the second
// enumerated plug-in. Index 0, driver indices and indices past the listed plug-ins give null. The
// caller deletes the returned object.
CPlugIn* CWaveFormatTab::PlugInAt(int s) {
  const int i = s - Drivers() - 1;
  if (i < 0 || i >= m_nPlugInCount) return nullptr;
  return m_pPlugInEnum->FindById(m_plugInIds[i]);
}

// Usable means found, loaded, and reporting info with a non-negative mode count. The plug-in
// object is freed before returning, and modeCount is 0 when the plug-in is unusable.
bool CWaveFormatTab::PlugInUsable(int s, int* modeCount) {
  CPlugIn* plugIn = PlugInAt(s);
  TPlugInInfo info{};
  const bool ok = plugIn && plugIn->IsLoaded() && plugIn->GetPlugInInfo(&info) && info.ModeCount >= 0;
  delete plugIn;
  *modeCount = ok ? info.ModeCount : 0;
  return ok;
}

BOOL CWaveFormatTab::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  // The working mode starts as the stored one and changes only by selection change or an accepted
  // sub-sheet until Apply.
  m_nMode = *m_pMode;
  CComboBox* list = Combo(*this, IDC_FORMAT_LIST);
  list->ResetContent();
  list->AddString(AfxLoadString(IDS_INTEGRATED_WAVE).c_str());
  CAcmCodecList& codecs = Codecs();
  for (int i = 0; i < codecs.m_nDrivers; ++i) list->AddString(Bounded(codecs.m_drivers[i].Details.szLongName).c_str());
  m_nPlugInCount = 0;
  int position = 0;
  TPlugInInfo info{};
  // At most kMaxPlugIns plug-ins are listed. position is 1-based because it is taken after the
  // increment, so it is the offset of the matching plug-in past the last driver.
  for (BOOL found = m_pPlugInEnum->FindFirst(&info); found && m_nPlugInCount < kMaxPlugIns;
       found = m_pPlugInEnum->FindNext(&info)) {
    m_plugInIds[m_nPlugInCount++] = info.UniqueID;
    list->AddString(Bounded(info.Name).c_str());
    if (info.UniqueID == static_cast<uint32_t>(*m_pPlugInUniqueID)) position = m_nPlugInCount;
  }
  m_pPlugInEnum->Close();
  // A negative Driver is the integrated writer.
  const int driver = *m_pDriver < 0 ? 0 : *m_pDriver;
  // Driver holds a combo index. A value up to the driver count selects directly; above it, the
  // stored PlugInUniqueID picks the plug-in. For example, with 2 drivers and the matching plug-in
  // enumerated third, index 5 is selected.
  list->SetCurSel(driver <= codecs.m_nDrivers ? driver : codecs.m_nDrivers + position);
  // The selected driver's formats are enumerated so that the description and the modes page can
  // index them by m_nMode.
  if (driver >= 1 && driver <= codecs.m_nDrivers) {
    std::lock_guard<std::recursive_mutex> lock(codecs.m_Lock);
    codecs.EnumFormats(driver - 1);
  }
  UpdateDescription();
  return TRUE;
}

void CWaveFormatTab::UpdateDescription() {
  const int s = Combo(*this, IDC_FORMAT_LIST)->GetCurSel();
  if (s < 0) return;
  CWnd* configure = GetDlgItem(IDC_CONFIGURE);
  CWnd* about = GetDlgItem(IDC_ABOUT_PLUGIN);
  const int drivers = Drivers();
  std::string line;
  // For the integrated writer the rate is 11025 times Frequency, so 4 gives 44100. Channels 1 to 4
  // pick a channel text, and any other value shows none.
  if (s == 0) {
    about->EnableWindow(FALSE);
    configure->EnableWindow(TRUE);
    const UINT channels[] = {IDS_CHANNELS_MONO, IDS_CHANNELS_STEREO, IDS_CHANNELS_LEFT, IDS_CHANNELS_RIGHT};
    const std::string ch = *m_pChannels >= 1 && *m_pChannels <= 4 ? AfxLoadString(channels[*m_pChannels - 1]) : "";
    line = AfxFormatString(IDS_WAVE_DESCRIPTION, 11025 * *m_pFrequency, static_cast<int>(*m_pBits), ch.c_str());
  } else if (s <= drivers) {
    about->EnableWindow(FALSE);
    CAcmCodecList& codecs = Codecs();
    std::lock_guard<std::recursive_mutex> lock(codecs.m_Lock);
    // m_nMode must index the formats enumerated for the selected driver; otherwise Configure is
    // disabled and the no-options text shows.
    if (m_nMode < 0 || codecs.m_nFormats <= m_nMode) {
      configure->EnableWindow(FALSE);
      line = AfxLoadString(IDS_NO_CODEC_OPTIONS);
    } else {
      configure->EnableWindow(TRUE);
      const std::string quality = AfxLoadString(*m_pQuality ? IDS_QUALITY_HIGH : IDS_QUALITY_LOW);
      line = AfxFormatString(IDS_CODEC_DESCRIPTION, Bounded(codecs.m_formats[m_nMode].Name).c_str(), quality.c_str());
    }
  } else {
    CPlugIn* plugIn = PlugInAt(s);
    TPlugInInfo info{};
    TPlugInFormatInfo format{};
    const bool usable = plugIn && plugIn->IsLoaded() && plugIn->GetPlugInInfo(&info) && info.ModeCount >= 0;
    about->EnableWindow(usable ? TRUE : FALSE);
    if (usable && m_nMode >= 0 && m_nMode < info.ModeCount && plugIn->GetFormatInfo(m_nMode, &format)) {
      configure->EnableWindow(TRUE);
      line = Bounded(format.Description);
    } else {
      // Configure stays enabled when the plug-in reports more modes than m_nMode, even if its
      // format info failed.
      configure->EnableWindow(usable && info.ModeCount > m_nMode ? TRUE : FALSE);
      line = AfxLoadString(IDS_NO_CODEC_OPTIONS);
    }
    delete plugIn;
  }
  SetDlgItemText(IDC_FORMAT_DESCRIPTION, line.c_str());
}

void CWaveFormatTab::OnSelendokFormat() {
  const int s = Combo(*this, IDC_FORMAT_LIST)->GetCurSel();
  if (s < 0) return;
  // Switching to a driver enumerates its formats under the lock. The mode resets to 0 because the
  // old number belonged to the previous list.
  if (s >= 1 && s <= Drivers()) {
    std::lock_guard<std::recursive_mutex> lock(Codecs().m_Lock);
    Codecs().EnumFormats(s - 1);
  }
  m_nMode = 0;
  SetModified(TRUE);
  UpdateDescription();
}

void CWaveFormatTab::OnConfigure() {
  const int s = Combo(*this, IDC_FORMAT_LIST)->GetCurSel();
  if (s < 0) return;
  const int drivers = Drivers();
  if (s == 0) {
    // The sub-pages edit copies; the page's fields (the outer sheet's
    // working copy) take them when the sub-sheet is accepted.
    uint8_t frequency = *m_pFrequency, bits = *m_pBits, channels = *m_pChannels;
    int32_t raw = *m_pWriteRAWFormat;
    CSamplingrateTab rate;
    CResolutionTab resolution;
    CChannelTab channel;
    CWaveHeaderTab header;
    rate.m_pSettings = &frequency;
    resolution.m_pSettings = &bits;
    channel.m_pSettings = &channels;
    header.m_pSettings = &raw;
    // Runs only when every sub-page accepted. It marks the page modified only if a value differs,
    // then copies all four values back.
    CSubSheet sheet(IDS_CONFIGURE_WAVE, this, [&] {
      if (*m_pFrequency != frequency || *m_pBits != bits || *m_pChannels != channels || *m_pWriteRAWFormat != raw)
        SetModified(TRUE);
      *m_pFrequency = frequency;
      *m_pBits = bits;
      *m_pChannels = channels;
      *m_pWriteRAWFormat = raw;
    });
    sheet.AddPage(&rate);
    sheet.AddPage(&resolution);
    sheet.AddPage(&channel);
    sheet.AddPage(&header);
    sheet.DoModal();
  } else if (s <= drivers) {
    // The sub-pages edit these copies; the lambda below copies them back only on acceptance.
    int32_t mode = m_nMode, quality = *m_pQuality, raw = *m_pWriteRAWFormat;
    CWaveModesTab modes;
    CQualityTab qualityPage;
    CWaveHeaderTab header;
    modes.m_pSettings = &mode;
    modes.m_pCodecs = &Codecs();
    qualityPage.m_pSettings = &quality;
    header.m_pSettings = &raw;
    // The header page learns whether the current mode's format tag is MPEG Layer 3.
    header.m_bMP3 = Codecs().FormatTag(m_nMode) == WAVE_FORMAT_MPEGLAYER3 ? TRUE : FALSE;
    CSubSheet sheet(IDS_COMPRESSION_SHEET, this, [&] {
      if (*m_pQuality != quality || *m_pWriteRAWFormat != raw) SetModified(TRUE);
      // The mode is not compared here; after the sheet closes, m_nMode is compared with the stored
      // mode instead.
      m_nMode = mode;
      *m_pQuality = quality;
      *m_pWriteRAWFormat = raw;
    });
    sheet.AddPage(&modes);
    sheet.AddPage(&qualityPage);
    sheet.AddPage(&header);
    sheet.DoModal();
    // Also catches a mode that differs from the stored one since an earlier selection change.
    if (m_nMode != *m_pMode) SetModified(TRUE);
  } else {
    CPlugIn* plugIn = PlugInAt(s);
    // An index without a listed plug-in opens nothing.
    if (!plugIn) return;
    int32_t mode = m_nMode;
    CWaveModesTab modes;
    modes.m_pSettings = &mode;
    modes.m_pPlugIn = plugIn;
    // For plug-ins only the mode is edited.
    CSubSheet sheet(IDS_COMPRESSION_SHEET, this, [&] { m_nMode = mode; });
    sheet.AddPage(&modes);
    sheet.DoModal();
    if (m_nMode != *m_pMode) SetModified(TRUE);
    delete plugIn;
  }
  UpdateDescription();
}

void CWaveFormatTab::OnAbout() {
  const int s = Combo(*this, IDC_FORMAT_LIST)->GetCurSel();
  // Index 0 and the drivers have no About dialog; a missing selection (-1) returns here too.
  if (s <= Drivers()) return;
  if (CPlugIn* plugIn = PlugInAt(s)) {
    plugIn->DisplayAboutDlg(0);
    delete plugIn;
  }
}

BOOL CWaveFormatTab::OnApply() {
  const int s = Combo(*this, IDC_FORMAT_LIST)->GetCurSel();
  if (s < 0) return FALSE;
  const int drivers = Drivers();
  if (s >= 1 && s <= drivers) {
    std::lock_guard<std::recursive_mutex> lock(Codecs().m_Lock);
    // The refusal keeps Driver and Mode from pointing at a format the selected driver does not
    // list.
    if (m_nMode < 0 || Codecs().m_nFormats <= m_nMode) {
      AfxMessageBox(IDS_NO_CODEC_OPTIONS, MB_ICONEXCLAMATION);
      return FALSE;
    }
  }
  int modeCount = 0;
  // For a plug-in selection, PlugInUsable is checked before any field is written.
  if (s > drivers && !PlugInUsable(s, &modeCount)) {
    // A plug-in that no longer loads or reports no usable mode count.
    AfxMessageBox(IDS_NO_CODEC_OPTIONS, MB_ICONEXCLAMATION);
    return FALSE;
  }
  *m_pDriver = s;
  *m_pMode = m_nMode;
  // A plug-in choice also stores its unique id, so OnInitDialog finds it again by id rather than
  // by position, and clears WriteRAWFormat.
  if (s > drivers) {
    *m_pPlugInUniqueID = static_cast<int32_t>(m_plugInIds[s - drivers - 1]);
    *m_pWriteRAWFormat = 0;
  }
  SetModified(FALSE);
  return TRUE;
}

// Wires the format page to the individual fields of the sheet's working copy and adds the silence
// and normalize pages. The record changes only if the sheet is accepted.
INT_PTR RunWaveFormatSheet(CWnd* parent, TSettings* settings) {
  CSettingsSheet sheet(AfxLoadString(IDS_SELECT_WAVE_FORMAT).c_str(), settings, parent);
  TSettings* w = sheet.Work();
  CWaveFormatTab format;
  format.m_pFrequency = &w->Frequency;
  format.m_pBits = &w->Bits;
  format.m_pChannels = &w->Channels;
  format.m_pDriver = &w->Driver;
  format.m_pMode = &w->Mode;
  format.m_pQuality = &w->Quality;
  format.m_pWriteRAWFormat = &w->WriteRAWFormat;
  format.m_pPlugInUniqueID = &w->PlugInUniqueID;
  CKillZeroTab killZero;
  killZero.m_pSettings = &w->KillZero;
  CNormalizeTab normalize;
  normalize.m_pSettings = w;
  sheet.AddPage(&format);
  sheet.AddPage(&killZero);
  sheet.AddPage(&normalize);
  return sheet.DoModal();
}
