// The SCSI-2/MMC drive: every operation of CBaseCD through the transport,
// with the command variants of the drive's command class.
#pragma once
#include <atomic>

#include "engine/aspi.h"
#include "engine/basecd.h"
#include "engine/driveinfo.h"
#include "engine/mapinfo.h"

class KEL_API CSCSICD : public CBaseCD {
 public:
  explicit CSCSICD(TDriveInfo& info);
  ~CSCSICD() override;

  // Audio reads (scsicd_read.cpp).
  void PrepareCDDA() override;
  void ReadCDDA(CCDAdress start, long sectors, void* buffer, int withC2) override;
  int WaitCDDA(int pollOnly) override;
  void FinishCDDA() override;
  void SortWaveData(DWORD* frames, int count) override;  // 32-bit frames
  CCDAdress GetErrorAdress() override;
  // Asks the transport to end the read in flight, if one is; WaitCDDA then
  // reports it ended with an error once the transport has let go of it. A
  // drive that ignores the abort ends the read at its time-out. 1 when the
  // transport took the abort.
  int AbortCDDA();
  // SEEK(10) to `at`: the head waits there for the next read. 0 when the
  // drive refused it.
  int SeekTo(CCDAdress at);

  // Player, tray and status (scsicd_player.cpp).
  void Play_Audio(CCDAdress start, long length) override;
  void Stop_Audio() override;
  void Pause_Audio() override;
  void Resume_Audio() override;
  TDriveStatus Get_DriveStatus() override;
  TDriveCapabilities Get_DriveCapabilities() override;
  int MediaChanged() override;
  TAudioStatus Get_AudioStatus_Info() override;
  void EjectDisk() override;
  void LockDoor(int lock) override;
  void CloseTray() override;
  int ReZeroUnit() override;
  int StartUnit() override;
  int StopUnit() override;

  // Table of contents, CD-Text and disc codes (scsicd_toc.cpp).
  void Get_MediaCatalogNumber(char* const out) override;
  void Get_ISRC_Number(int track, char* const out) override;
  void ReRead() override;
  CCDAdress GetLastReadableAddress(CCDAdress from) override;

  // Geometry of the drive's record (scsicd.cpp).
  int GetMaxSektors() override;
  int GetSynchSektors() override;
  int GetMode() override;
  int GetSpeed() override;
  // Asks the transport each time: the adapter's host adapter inquiry, or
  // the drive letter's device.
  DWORD GetMaxTransferBytes() override;

  // Read speed (scsicd_speed.cpp).
  int GetSpeed(unsigned char index) override;
  void InitSpeedTable() override;
  unsigned char GetSupportedSpeeds() override;
  int GetCurrentSpeed() override;
  void SetCurrentSpeed(int bytesPerSecond) override;

  TDriveInfo& GetInfo() { return *m_pInfo; }
  TSenseInfo GetSense();          // REQUEST SENSE now
  TSenseInfo GetLastSenseInfo();  // the sense of the last failed audio read, then zero

 protected:
  void ReadCDText() override;
  void ReadStandardTOC();
  int ReadExtendedTOC(int mmcForm);

  // The command class of the drive's type; -1 when the stored type lies
  // outside the table (every class-dependent command then fails).
  int CommandClass() const;
  // One command to this drive through the transport.
  int Exec(BYTE flags, const BYTE* cdb, BYTE cdbLength, void* data, DWORD dataLength);
  int Adapter() const { return m_pInfo->HostadapterNumber; }
  int Target() const { return m_pInfo->ID; }
  int Lun() const { return m_pInfo->LUN; }
  BYTE LunBits() const { return static_cast<BYTE>((m_pInfo->LUN & 7) << 5); }
  bool IsLetterDrive() const { return IsPassThroughAdapter(m_pInfo->HostadapterNumber); }
  HANDLE OpenLetterDevice() const;
  // Reads a mode page into the save area for FinishCDDA; false (and 259)
  // when the drive refuses.
  bool SaveModeData(int page, int length);

  TDriveInfo* m_pInfo;
  std::atomic<int> m_bReady{1};
  std::atomic<int> m_bMediaChanged{0};
  SRB_ExecSCSICmd m_SRB;
  BYTE m_ModeData[64];
  BYTE m_NECBit = 0;
  CMapInfo m_MapInfo;
  DWORD m_StartTick = 0;
  int m_SpeedTable[256];
  unsigned char m_nSpeeds = 0;
  std::atomic<int> m_bSpeedTableValid{0};
  HANDLE m_hCommand = INVALID_HANDLE_VALUE;
  TSenseInfo m_LastSense;
};
