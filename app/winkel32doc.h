// The document of one visible CD drive: its drive object and disc
// information, the last known disc presence and play status, the drive poll
// from idle time and the CD-player commands.
#pragma once
#include <vector>

#include "engine/cdrecords.h"
#include "platform/ui/docview.h"

class CCDInfo;
class CSCSICD;
class CWinKel32View;

class CWinKel32Doc : public CDocument {
 public:
  CWinKel32Doc();
  ~CWinKel32Doc() override;

  DWORD m_dwLastPoll = 0;
  int m_nDrive = -1;
  CSCSICD* m_pCD = nullptr;
  BOOL m_bCDPresent = FALSE;
  TAudioStatus m_AudioStatus{};
  CCDInfo* m_pCDInfo = nullptr;

  // Refused unless the application is opening the window of a drive.
  BOOL OnNewDocument() override;
  void UpdateTitle();
  // The views store their layout while their lists still exist.
  void OnCloseDocument() override;
  // The drive poll: disc inserted or removed, play status, held buttons.
  void OnIdle() override;

  void PlayTrack(BYTE index);
  void OnPause();
  void OnStop();
  void OnEject();
  void OnSkipBack();
  void OnSkip();
  void Rewind();
  void Forward();

  // Copies the tracks (indexes counted from 0) into one file each on a
  // copy job's thread, after the checks of names, folders, existing files
  // and free space. view: the issuing window; automatic: no questions
  // beyond the checks, and the window closes by itself after a clean copy.
  void CopyTracks(const int* tracks, int count, CWnd* view, BOOL automatic);
  // Every audio track of the disc, as an automatic copy.
  void CopyAllTracks(CWnd* view);

  // Whether the slot of this drive is marked busy (copy, query or one of
  // the window's own waits).
  BOOL IsBusy() const;

 private:
  // Plays the audio track with that number from its start; paused again
  // when the drive was paused. Nothing for a data track or a missing record.
  void PlayTrackNumber(int number, BOOL keepPaused);
  BOOL ReadTrack(int number, TTrackList& track) const;
  std::vector<int> AudioTrackIndexes() const;
  BOOL ButtonPressed(UINT id) const;
};
