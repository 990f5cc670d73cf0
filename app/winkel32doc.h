// The document of one visible CD drive: its drive object and disc
// information, the last known disc presence and play status, the drive poll
// from idle time and the CD-player commands.
#pragma once
#include <string>
#include <vector>

#include "engine/cdrecords.h"
#include "settings/settings.h"
#include "platform/ui/docview.h"

class CCDInfo;
struct TPlugInTagInfo;
struct TSettings;

// What the copy-selection dialog of Copy range gives back after OK.
struct TRangeChoice {
  std::string Path;
  int32_t Start = 0;   // first sector
  int32_t Length = 0;  // sectors
  int UseScript = 0;
};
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
  // Counts the disc insertions and removals the poll has seen.
  unsigned m_nDiscChanges = 0;

  // Refused unless the application is opening the window of a drive.
  BOOL OnNewDocument() override;
  void UpdateTitle();
  // The views store their layout while their lists still exist.
  void OnCloseDocument() override;
  // The drive poll: disc inserted or removed, play status, held buttons.
  void OnIdle() override;
  // Milliseconds from now until OnIdle would poll the drive again: 0 while
  // the disc plays (every call polls), what is left of the poll period
  // otherwise; kNoPollDue while it would poll nothing (no drive, the drive
  // busy, the commands held), which only a message or a change of the busy
  // flag ends.
  static constexpr DWORD kNoPollDue = 0xFFFFFFFFu;
  DWORD NextPollIn(DWORD now) const;

  // index: a row of the track list, the position of the track in the
  // drive's list (a disc's first track need not be track 1).
  void PlayTrack(BYTE index);
  // The number of the track at that list position; 0 when there is none.
  int TrackNumberAt(int index) const;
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
  // Classic mode: a save dialog names one folder and a prefix; the tracks
  // are written there as prefix + two-digit number.
  void CopyTracksClassic(const int* tracks, int count, CWnd* view);
  // Every audio track of the disc, as an automatic copy.
  void CopyAllTracks(CWnd* view);

  // Copy range: a range that the copy-selection dialog proposes as the
  // whole audio track (index from 0) into one chosen file, on this thread.
  void CopyRange(int track, CWnd* view);
  // The disc's first run of consecutive audio tracks into one chosen file.
  void CopyAllToOneFile(CWnd* view);
  // The first run of consecutive audio tracks; FALSE without audio track.
  BOOL FindAudioRun(int32_t* start, int32_t* length) const;
  // Both commands after their dialog: the free-space check, the writer, the
  // locked door, the engine with its progress window, the final status and
  // the wait for Close; the drive, the view and every command stay held
  // until it returns.
  void RunRangeCopy(const char* path, int32_t start, int32_t length, const TSettings& snapshot,
                    const TPlugInTagInfo& tag, CWnd* view);
  // The copy-selection dialog: TRUE after OK with the choice filled in.
  BOOL ChooseRange(const char* defaultExtension, const char* fileName, const char* filter, CWnd* view,
                   TRangeChoice* choice);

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
  // The drive poll now, whenever the last one was.
  void PollNow();
  // After a dialog: the drive is free and, by DiscUnchangedSince, holds the
  // disc it held when the change count was `changes`; a preview that still
  // plays is stopped.
  BOOL DriveStillOurs(unsigned changes);
  // The duplicate name check of the track names (only when neither pattern
  // holds a track number); FALSE after message 329.
  BOOL NamesUnique(const int* tracks, int count) const;
  // After a copy dialog: polls once; FALSE when the disc is gone or was
  // changed since the poll counted changes.
  BOOL DiscUnchangedSince(unsigned changes);
  // The output paths of the tracks (no two may meet in one file), their
  // folders, the overwrite questions and the free space; FALSE stops the
  // command (its message was shown).
  BOOL PrepareOutput(const CCDInfo& info, const int* tracks, int count, const TSettings& snapshot, CWnd* view);
  // PrepareOutput with the drive held busy, then the check that the disc is
  // still the one asked about.
  BOOL PrepareOutputHeld(const CCDInfo& info, const int* tracks, int count, const TSettings& snapshot, CWnd* view);
  // The snapshot's output folder and playlist made absolute (from the folder
  // the program started in); FALSE after message 332 when they do not fit.
  BOOL AnchorSnapshot(TSettings& snapshot) const;
  // Hands a job with its own names (info, owned by the job) to a copy
  // thread; FALSE (info deleted) when the drive is busy or commands are held.
  BOOL StartJob(const int* tracks, int count, CWnd* view, const TSettings& snapshot, CCDInfo* info,
                BOOL automatic);
};
