// The abstract drive: the disc's track list and disc strings with their lock,
// the drive-busy lock, the last error code, and the drive operations that
// every caller uses through the virtual table (slots 0..33 in this order).
#pragma once
#include <atomic>

#include "engine/cdrecords.h"
#include "engine/kel32api.h"
#include "platform/os/win32.h"

class KEL_API CBaseCD {
 public:
  CBaseCD();

  virtual void PrepareCDDA() = 0;                                             // 0
  virtual void ReadCDDA(CCDAdress start, long sectors, void* buffer, int withC2) = 0;  // 1
  virtual int WaitCDDA(int pollOnly) = 0;                                     // 2
  virtual void FinishCDDA() = 0;                                              // 3
  virtual void SortWaveData(DWORD* frames, int count) = 0;                    // 4
  virtual CCDAdress GetErrorAdress() = 0;                                     // 5
  virtual void Play_Audio(CCDAdress start, long length) = 0;                  // 6
  virtual void Stop_Audio() = 0;                                              // 7
  virtual void Pause_Audio() = 0;                                             // 8
  virtual void Resume_Audio() = 0;                                            // 9
  virtual TDriveStatus Get_DriveStatus() = 0;                                 // 10
  virtual TDriveCapabilities Get_DriveCapabilities() = 0;                     // 11
  virtual int MediaChanged() = 0;                                             // 12
  virtual TAudioStatus Get_AudioStatus_Info() = 0;                            // 13
  virtual void Get_MediaCatalogNumber(char* const out) = 0;                   // 14
  virtual void Get_ISRC_Number(int track, char* const out) = 0;               // 15
  virtual void EjectDisk() = 0;                                               // 16
  virtual void LockDoor(int lock) = 0;                                        // 17
  virtual void CloseTray() = 0;                                               // 18
  virtual void ReRead() = 0;                                                  // 19
  virtual CCDAdress GetLastReadableAddress(CCDAdress from) = 0;               // 20
  virtual int GetMaxSektors() = 0;                                            // 21
  virtual int GetSynchSektors() = 0;                                          // 22
  virtual int GetMode() = 0;                                                  // 23
  virtual int GetSpeed(unsigned char index) = 0;                              // 24
  virtual int GetSpeed() = 0;                                                 // 25
  virtual void InitSpeedTable() = 0;                                          // 26
  virtual unsigned char GetSupportedSpeeds() = 0;                             // 27
  virtual int GetCurrentSpeed() = 0;                                          // 28
  virtual void SetCurrentSpeed(int bytesPerSecond) = 0;                       // 29
  virtual int ReZeroUnit() = 0;                                               // 30
  virtual int StartUnit() = 0;                                                // 31
  virtual int StopUnit() = 0;                                                 // 32

 protected:
  virtual void ReadCDText() = 0;                                              // 33

 public:
  // Virtual, after the 34 operations: an object deleted through this base is
  // destroyed whole.
  virtual ~CBaseCD();
  // The most bytes one command to the drive moves, as its adapter (or the
  // drive letter's device) reports it; 0 when it names none. Reads are
  // sized by it (SektorsPerElement).
  virtual DWORD GetMaxTransferBytes() { return 0; }
  CBaseCD(const CBaseCD&) = delete;
  CBaseCD& operator=(const CBaseCD&) = delete;

  int Lasterror();  // the code of the last failure, then 0

  int ReadFirstTrackInfo(TTrackList& out);
  int ReadNextTrackInfo(TTrackList& out);
  int ReadPrevTrackInfo(TTrackList& out);
  int ReadTrackInfo(TTrackList& inOut);
  // The list's own record for writing, without the lock; a shared all-zero
  // record for a track that is not there.
  TTrackList& GetTrackInfo(int track);
  int ReadMaxTracks();
  // Under the lock, without moving the cursor: the number of records in the
  // list, and the TrackNumber of the record at list position index (0 = the
  // disc's first track), 0 when there is none. A disc's first track need
  // not be track 1.
  int ReadTrackCount();
  int ReadTrackNumberAt(int index);

  char* GetCDName() { return m_CDName; }
  char* GetCDArtist() { return m_CDArtist; }
  char* GetCategory() { return m_Category; }

  void EnterDriveBusy();
  void LeaveDriveBusy();

 protected:
  struct TTrackNode {
    TTrackList Track;
    TTrackNode* Prev;
    TTrackNode* Next;
  };

  // Appends a record at the end of the list (callers hold the list lock)
  // and leaves the cursor on it.
  void AppendTrack(const TTrackList& track);
  void DeleteTrackList();
  void EnterTrackList() { EnterCriticalSection(&m_TrackListLock); }
  void LeaveTrackList() { LeaveCriticalSection(&m_TrackListLock); }
  // Walks the cursor to the track (see ReadTrackInfo); null when missing.
  TTrackNode* FindTrack(int track);
  void SetError(int code) { m_LastError.store(code); }

  std::atomic<int> m_LastError{0};
  char m_CDName[256];
  char m_CDArtist[256];
  char m_Category[256];
  TTrackNode* m_pHead = nullptr;
  TTrackNode* m_pCursor = nullptr;
  CRITICAL_SECTION m_TrackListLock;
  CRITICAL_SECTION m_DriveBusyLock;
  TTrackList m_EmptyTrack;
};
