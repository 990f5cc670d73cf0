// The disc-information object of one drive: disc artist and title, extended
// text, category, one name record per track, and the two disc ids computed
// from the drive's table of contents. Text is UTF-8; every copy into a field
// is cut to the field's width less one at a character boundary.
#pragma once
#include <cstdint>

#include "platform/os/win32.h"

class CBaseCD;
class CFreedbAccessDlg;
class CFreedbQueryResult;

// Fixed text fields of built names: at most 259 bytes and a terminator.
constexpr int kNameFieldSize = 260;

struct TTrackName {
  char Name[512];     // track title
  char Artist[2048];  // track artist (CD-Text) or extended text (CDPLAYER.INI, freedb)
  TTrackName* Next;
};

class CCDInfo {
 public:
  explicit CCDInfo(CBaseCD* drive);
  ~CCDInfo();
  CCDInfo(const CCDInfo&) = delete;
  CCDInfo& operator=(const CCDInfo&) = delete;

  void Clear();
  // Re-reads the track counts, then takes the names from the first source
  // in query order that delivers (positions 0..3; -1 = not used); default
  // names otherwise. queryMode is the CDDBQueryMode setting (1 on request,
  // 2 automatic, 3 batch list).
  void Reload(const char* prefix, BOOL saveFirst, int posCDPlayer, int posFreedb, int posCDText,
              int queryMode = 1);
  void SaveIfModified(int posCDPlayer);

  int GetNamedTrackCount() const;
  // The track number of name index i: the i-th track of the drive's list
  // (a disc's first track need not be track 1); i + 1 without a drive or
  // without such a track.
  int GetTrackNumber(int i) const;
  const char* GetTrackName(int i) const;
  const char* GetTrackArtist(int i) const;
  void SetTrackName(int i, const char* s);
  void SetTrackArtist(int i, const char* s);
  void CreateDefaultNames(const char* prefix);
  // Takes over the disc's texts, counts and every track's name from other
  // (the drive stays this object's own).
  void CopyNames(const CCDInfo& other);

  // Disc ids from the drive's track records at the time of the call, with
  // the counts of the last Reload; 0 without tracks or drive (discid.cpp).
  uint32_t GetCDPlayerId() const;
  uint32_t GetFreedbId() const;
  // "cddb+query+%08X+N+offset...+seconds" from the drive's track records;
  // out holds at least 1040 bytes (discid.cpp).
  void BuildQueryCommand(uint32_t id, char* out) const;

  // The CD Player database "CDPLAYER.INI" (cdplayerdb.cpp).
  BOOL ReadCDPlayerIni(uint32_t id, const char* prefix);
  BOOL WriteCDPlayerIni(uint32_t id);

  // Name templates and output names (nametemplate.cpp). out: kNameFieldSize
  // bytes. See nametemplate.h for the rules.
  void ReplaceInvalidChars(char* s) const;
  // FALSE when the folder does not fit keldisc::kMaxFolderBytes even with
  // every level below the base cut to one character (out then holds the
  // folder as far as it fits the field).
  BOOL BuildPathName(const char* baseFolder, int track, int sValue, const char* pattern,
                     BOOL replaceSpaces, char* out) const;
  void BuildFileName(int track, int sValue, const char* pattern, BOOL replaceSpaces,
                     char* out) const;
  const char* FindDuplicateName(const int* indexes, int count) const;

  // The batch list "CDDBBATCH.INI" (batch.cpp).
  void AddQueryToBatch(const char* command);
  void AddCurrentToBatch();
  // Runs every queued query through the freedb host; 0 when the list is
  // empty (or there is no host), else 1.
  BOOL RunBatchQuery();

  // Defined by the freedb client.
  BOOL QueryFreedb(const char* command);
  BOOL ReadFreedbEntry(const char* category, uint32_t id);
  BOOL ParseXmcd(const char* replyFile, char* errorText);
  int SelectMatch(CFreedbQueryResult& result, int promptId);
  BOOL QueryFreedbInteractive();

  TTrackName* m_pNames = nullptr;
  CBaseCD* m_pCD = nullptr;
  char m_szArtist[260];
  char m_szTitle[512];
  char m_szExtended[2048];
  char m_szCategory[260];
  BOOL m_bModified = FALSE;
  char m_cReplace = '_';
  int m_nTracks = 0;       // the tracks the disc has (its list's records)
  int m_nAudioTracks = 0;
  BOOL m_bUnattended = FALSE;
  BOOL m_bQueryFailed = FALSE;
  // Set by QueryFreedb: the user cancelled the lookup in its access window
  // (nothing was changed); the server knew no entry for the disc.
  BOOL m_bQueryCancelled = FALSE;
  BOOL m_bNoEntryFound = FALSE;
  CFreedbAccessDlg* m_pAccessDlg = nullptr;

  // The lookup's outcome stays in its access window until the user closes
  // it: a failure, a cancel, no entry.
  BOOL OutcomeWaitsForUser() const { return m_bQueryFailed || m_bQueryCancelled || m_bNoEntryFound; }

 private:
  TTrackName* Node(int i) const;
  void SetField(char* field, size_t size, const char* s);
};

// Sum of the decimal digits of n; 0 for n below 1.
int DigitSum(int n);
// 1 when one of the first count values equals value.
int ContainsIndex(const int* values, int count, int value);
