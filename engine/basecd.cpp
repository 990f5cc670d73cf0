/*
 * Keeps the disc's tracks as a doubly linked list with a cursor, guarded by the track-list lock,
 * together with the disc strings that DeleteTrackList clears. The Read* methods take the lock and
 * copy records out. FindTrack and AppendTrack move the cursor and expect the caller to hold the
 * lock, while GetTrackInfo returns the list's own record without locking. FindTrack, ReadMaxTracks
 * and AppendTrack start from the cursor, so their walks depend on where the last call left it.
 */
#include "engine/basecd.h"

#include <cstring>

CBaseCD::CBaseCD() {
  InitializeCriticalSection(&m_TrackListLock);
  InitializeCriticalSection(&m_DriveBusyLock);
  m_CDName[0] = m_CDArtist[0] = m_Category[0] = 0;
  std::memset(&m_EmptyTrack, 0, sizeof m_EmptyTrack);
}

CBaseCD::~CBaseCD() {
  DeleteTrackList();
  DeleteCriticalSection(&m_DriveBusyLock);
  DeleteCriticalSection(&m_TrackListLock);
}

// Reads and clears the code in one step, so a second call returns 0 until SetError stores a new
// code.
int CBaseCD::Lasterror() { return m_LastError.exchange(0); }

namespace {
// Only the track fields are copied, so a node's Prev/Next links are left as they were.
void CopyTrack(TTrackList& to, const TTrackList& from) {
  to.TrackNumber = from.TrackNumber;
  to.Start = from.Start;
  to.Length = from.Length;
  to.Channels = from.Channels;
  to.PreEmphasis = from.PreEmphasis;
  to.DataTrack = from.DataTrack;
  to.CopyProtected = from.CopyProtected;
  std::memcpy(to.Title, from.Title, sizeof to.Title);
  std::memcpy(to.Artist, from.Artist, sizeof to.Artist);
}
}  // namespace

int CBaseCD::ReadFirstTrackInfo(TTrackList& out) {
  EnterTrackList();
  int found = 0;
  if (m_pHead) {
    m_pCursor = m_pHead;
    CopyTrack(out, m_pCursor->Track);
    found = 1;
  }
  LeaveTrackList();
  return found;
}

int CBaseCD::ReadNextTrackInfo(TTrackList& out) {
  EnterTrackList();
  int found = 0;
  // At the tail, or with no cursor, the cursor stays put and 0 is returned.
  if (m_pCursor && m_pCursor->Next) {
    m_pCursor = m_pCursor->Next;
    CopyTrack(out, m_pCursor->Track);
    found = 1;
  }
  LeaveTrackList();
  return found;
}

int CBaseCD::ReadPrevTrackInfo(TTrackList& out) {
  EnterTrackList();
  int found = 0;
  if (m_pCursor && m_pCursor->Prev) {
    m_pCursor = m_pCursor->Prev;
    CopyTrack(out, m_pCursor->Track);
    found = 1;
  }
  LeaveTrackList();
  return found;
}

CBaseCD::TTrackNode* CBaseCD::FindTrack(int track) {
  // Walks back while the wanted number is smaller, then forward while it is larger; with the
  // cursor on 5 and track 3 it stops on 3. On a miss the cursor stays where the walk ended.
  if (!m_pCursor || track <= 0) return nullptr;
  while (m_pCursor->Prev && track < m_pCursor->Track.TrackNumber) m_pCursor = m_pCursor->Prev;
  while (m_pCursor->Next && m_pCursor->Track.TrackNumber < track) m_pCursor = m_pCursor->Next;
  return m_pCursor->Track.TrackNumber == track ? m_pCursor : nullptr;
}

int CBaseCD::ReadTrackInfo(TTrackList& inOut) {
  EnterTrackList();
  TTrackNode* node = FindTrack(inOut.TrackNumber);
  if (node) CopyTrack(inOut, node->Track);
  LeaveTrackList();
  return node ? 1 : 0;
}

TTrackList& CBaseCD::GetTrackInfo(int track) {
  TTrackNode* node = FindTrack(track);
  if (node) return node->Track;
  // The shared record stays all zero whatever a caller wrote into it.
  std::memset(&m_EmptyTrack, 0, sizeof m_EmptyTrack);
  return m_EmptyTrack;
}

int CBaseCD::ReadMaxTracks() {
  EnterTrackList();
  int last = 0;
  if (m_pCursor) {
    TTrackNode* node = m_pCursor;
    while (node->Next) node = node->Next;
    last = node->Track.TrackNumber;
  }
  LeaveTrackList();
  return last;
}

int CBaseCD::ReadTrackCount() {
  EnterTrackList();
  int count = 0;
  for (const TTrackNode* node = m_pHead; node; node = node->Next) ++count;
  LeaveTrackList();
  return count;
}

int CBaseCD::ReadTrackNumberAt(int index) {
  EnterTrackList();
  // A negative index, or one past the end, gives 0.
  const TTrackNode* node = index >= 0 ? m_pHead : nullptr;
  for (; node && index > 0; --index) node = node->Next;
  const int number = node ? node->Track.TrackNumber : 0;
  LeaveTrackList();
  return number;
}

void CBaseCD::AppendTrack(const TTrackList& track) {
  auto* node = new TTrackNode;
  CopyTrack(node->Track, track);
  node->Next = nullptr;
  node->Prev = nullptr;
  if (!m_pHead) {
    m_pHead = node;
  } else {
    // Starts from the cursor to shorten the walk to the tail.
    TTrackNode* last = m_pCursor ? m_pCursor : m_pHead;
    while (last->Next) last = last->Next;
    last->Next = node;
    node->Prev = last;
  }
  m_pCursor = node;
}

void CBaseCD::DeleteTrackList() {
  EnterTrackList();
  // Frees every node, then clears the cursor and the disc strings while still holding the lock.
  while (m_pHead) {
    TTrackNode* next = m_pHead->Next;
    delete m_pHead;
    m_pHead = next;
  }
  m_pCursor = nullptr;
  m_CDName[0] = m_CDArtist[0] = m_Category[0] = 0;
  LeaveTrackList();
}

void CBaseCD::EnterDriveBusy() { EnterCriticalSection(&m_DriveBusyLock); }
void CBaseCD::LeaveDriveBusy() { LeaveCriticalSection(&m_DriveBusyLock); }
