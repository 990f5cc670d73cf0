// The output format pages that edit one field each: sample rate,
// resolution, channels, quality, WAV or raw file, zero samples, and the
// normalization page. Each points at the field it edits, shows it when it
// opens, marks itself modified when a control differs from the field and
// stores the controls on Apply.
#pragma once
#include <cstdint>
#include <vector>

#include "pages/settingspage.h"

// A page of radio buttons, one per value of its field. A value that matches
// no radio checks none; Apply with none checked leaves the field.
class CRadioFieldPage : public CSettingsPage {
 public:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;

  BOOL m_bInitialized = FALSE;

 protected:
  struct Choice {
    int id;
    int value;
  };
  CRadioFieldPage(UINT idTemplate, std::vector<Choice> choices);
  virtual int Field() const = 0;
  virtual void Store(int value) = 0;
  // The radio that shows this value (0: none).
  virtual int RadioFor(int value) const;
  // The checked radio's choice, or null.
  const Choice* Checked() const;

 private:
  std::vector<Choice> choices_;
};

class CSamplingrateTab : public CRadioFieldPage {
 public:
  CSamplingrateTab();
  uint8_t* m_pSettings = nullptr;  // Frequency: 4, 2, 1

 protected:
  int Field() const override { return *m_pSettings; }
  void Store(int v) override { *m_pSettings = static_cast<uint8_t>(v); }
};

class CResolutionTab : public CRadioFieldPage {
 public:
  CResolutionTab();
  uint8_t* m_pSettings = nullptr;  // Bits: 16, 8

 protected:
  int Field() const override { return *m_pSettings; }
  void Store(int v) override { *m_pSettings = static_cast<uint8_t>(v); }
};

class CChannelTab : public CRadioFieldPage {
 public:
  CChannelTab();
  uint8_t* m_pSettings = nullptr;  // Channels: 2, 1, 3, 4

 protected:
  int Field() const override { return *m_pSettings; }
  void Store(int v) override { *m_pSettings = static_cast<uint8_t>(v); }
};

class CQualityTab : public CRadioFieldPage {
 public:
  CQualityTab();
  TPackedInt32* m_pSettings = nullptr;  // Quality: 1 high, 0 low

 protected:
  int Field() const override { return *m_pSettings; }
  void Store(int v) override { *m_pSettings = v; }
  int RadioFor(int value) const override;
};

class CWaveHeaderTab : public CRadioFieldPage {
 public:
  CWaveHeaderTab();
  TPackedInt32* m_pSettings = nullptr;  // WriteRAWFormat: 0 WAV, 1 raw
  BOOL m_bMP3 = FALSE;             // the raw radio says MP3
  BOOL OnInitDialog() override;

 protected:
  int Field() const override { return *m_pSettings; }
  void Store(int v) override { *m_pSettings = v; }
  int RadioFor(int value) const override;
};

class CKillZeroTab : public CSettingsPage {
 public:
  CKillZeroTab();
  TPackedInt32* m_pSettings = nullptr;  // KillZero
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;
};

class CNormalizeTab : public CSettingsPage {
 public:
  CNormalizeTab();
  TSettings* m_pSettings = nullptr;  // Normalize, MaxLevel
  BOOL m_bInitialized = FALSE;
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnApply() override;

  // MaxLevel as the percentage shown, 1..100 (rounded half up; a level of
  // 0 or above full scale shows inside the range).
  static int PercentOf(uint16_t maxLevel);
  // The level stored for a percentage (rounded half up).
  static uint16_t LevelOf(int percent);
};
