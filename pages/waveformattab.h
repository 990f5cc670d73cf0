// The page "Wave Format": the integrated wave writer, an installed codec
// driver or an encoder plug-in, with the configuration sheet of the chosen
// entry; the page "Modes" of a codec's formats or a plug-in's modes; and the
// sheet "Select Wave Format" that the application and the copy dialog show.
#pragma once
#include <cstdint>
#include <memory>

#include "copy/acmcodeclist.h"
#include "pages/settingspage.h"

class CPlugIn;
class CPlugInEnum;

class CWaveModesTab : public CSettingsPage {
 public:
  CWaveModesTab();
  TPackedInt32* m_pSettings = nullptr;     // the mode index
  CPlugIn* m_pPlugIn = nullptr;       // whose modes are listed; null: the codec formats
  CAcmCodecList* m_pCodecs = nullptr;  // the formats of a codec driver
  BOOL OnInitDialog() override;
  BOOL OnApply() override;
  void OnAdvancedSettings();
};

class CWaveFormatTab : public CSettingsPage {
 public:
  static constexpr int kMaxPlugIns = 256;

  CWaveFormatTab();
  ~CWaveFormatTab() override;

  uint8_t* m_pFrequency = nullptr;
  uint8_t* m_pBits = nullptr;
  uint8_t* m_pChannels = nullptr;
  TPackedInt32* m_pDriver = nullptr;
  TPackedInt32* m_pMode = nullptr;
  TPackedInt32* m_pQuality = nullptr;
  TPackedInt32* m_pWriteRAWFormat = nullptr;
  TPackedInt32* m_pPlugInUniqueID = nullptr;
  int32_t m_nMode = 0;
  CPlugInEnum* m_pPlugInEnum;
  uint32_t m_plugInIds[kMaxPlugIns] = {};
  int m_nPlugInCount = 0;

  BOOL OnInitDialog() override;
  BOOL OnApply() override;
  void OnSelendokFormat();
  void OnConfigure();
  void OnAbout();
  void UpdateDescription();

  // The page's own codec list: choosing a driver here never changes the
  // list that the application or a copy reads.
  CAcmCodecList& Codecs();

 private:
  int Drivers();
  // The plug-in of list entry s (above the drivers), or null.
  CPlugIn* PlugInAt(int s);
  // A plug-in entry that can be used: it loads and has a mode count of 0 or more.
  bool PlugInUsable(int s, int* modeCount);
  std::unique_ptr<CAcmCodecList> codecs_;
};

// The sheet "Select Wave Format" (Wave Format, Zero samples, Normalize) over
// settings; the record changes only when the sheet's OK or Apply is
// accepted. Returns the sheet's result.
INT_PTR RunWaveFormatSheet(CWnd* parent, TSettings* settings);
