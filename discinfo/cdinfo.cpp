/*
 * Holds the names of one disc: artist, title, extended text, category and a singly linked list of
 * per-track nodes, read and written by index through Node. Reload rebuilds them from CD-Text, the
 * CD Player ini or freedb, tried in the ranks the caller gives. SetField sets m_bModified only
 * when a value actually changes, and SaveIfModified writes the names back on that flag. The freedb
 * host is one process-wide pointer set through SetFreedbHost.
 */
#include "discinfo/cdinfo.h"

#include <cstdio>
#include <cstring>

#include "settings/settings.h"
#include "discinfo/freedbhost.h"
#include "engine/basecd.h"

namespace keldisc {
namespace {
IFreedbHost* g_host = nullptr;
}
void SetFreedbHost(IFreedbHost* host) { g_host = host; }
IFreedbHost* GetFreedbHost() { return g_host; }
}  // namespace keldisc

// Sums decimal digits, e.g. 347 gives 14; zero or a negative number gives 0.
int DigitSum(int n) {
  int sum = 0;
  for (; n > 0; n /= 10) sum += n % 10;
  return sum;
}

// A null array or a count of zero gives 0.
int ContainsIndex(const int* values, int count, int value) {
  for (int i = 0; values && i < count; ++i)
    if (values[i] == value) return 1;
  return 0;
}

CCDInfo::CCDInfo(CBaseCD* drive) : m_pCD(drive) {
  m_szArtist[0] = m_szTitle[0] = m_szExtended[0] = m_szCategory[0] = 0;
}

CCDInfo::~CCDInfo() { Clear(); }

// Frees every node and empties the disc texts but leaves m_nTracks and m_nAudioTracks as they are.
void CCDInfo::Clear() {
  while (m_pNames) {
    TTrackName* next = m_pNames->Next;
    delete m_pNames;
    m_pNames = next;
  }
  m_szArtist[0] = m_szTitle[0] = m_szExtended[0] = m_szCategory[0] = 0;
  m_bModified = FALSE;
}

// Walks i links from the head; a negative index or one past the list's end gives null.
TTrackName* CCDInfo::Node(int i) const {
  if (i < 0) return nullptr;
  TTrackName* node = m_pNames;
  while (node && i-- > 0) node = node->Next;
  return node;
}

// With no list this is 0; otherwise it is m_nTracks, not the number of nodes.
int CCDInfo::GetNamedTrackCount() const { return m_pNames ? m_nTracks : 0; }

// Falls back to i+1 when there is no drive or it reports a number that is not positive.
int CCDInfo::GetTrackNumber(int i) const {
  const int number = m_pCD && i >= 0 ? m_pCD->ReadTrackNumberAt(i) : 0;
  return number > 0 ? number : i + 1;
}

const char* CCDInfo::GetTrackName(int i) const {
  const TTrackName* node = Node(i);
  return node ? node->Name : nullptr;
}

const char* CCDInfo::GetTrackArtist(int i) const {
  const TTrackName* node = Node(i);
  return node ? node->Artist : nullptr;
}

// Null is stored as "". Writing text equal to what the field holds leaves m_bModified unchanged.
void CCDInfo::SetField(char* field, size_t size, const char* s) {
  char copy[2048];
  kelsettings::CopyTextField(copy, size, s ? s : "");
  if (std::strcmp(field, copy) == 0) return;
  std::memcpy(field, copy, std::strlen(copy) + 1);
  m_bModified = TRUE;
}

void CCDInfo::SetTrackName(int i, const char* s) {
  if (TTrackName* node = Node(i)) SetField(node->Name, sizeof node->Name, s);
}

void CCDInfo::SetTrackArtist(int i, const char* s) {
  if (TTrackName* node = Node(i)) SetField(node->Artist, sizeof node->Artist, s);
}

// The self-check matters because Clear would free the very list being copied. Each copied node's
// Next is reset, so the two lists share no nodes.
void CCDInfo::CopyNames(const CCDInfo& other) {
  if (&other == this) return;
  Clear();
  std::memcpy(m_szArtist, other.m_szArtist, sizeof m_szArtist);
  std::memcpy(m_szTitle, other.m_szTitle, sizeof m_szTitle);
  std::memcpy(m_szExtended, other.m_szExtended, sizeof m_szExtended);
  std::memcpy(m_szCategory, other.m_szCategory, sizeof m_szCategory);
  m_cReplace = other.m_cReplace;
  m_nTracks = other.m_nTracks;
  m_nAudioTracks = other.m_nAudioTracks;
  TTrackName** tail = &m_pNames;
  for (const TTrackName* node = other.m_pNames; node; node = node->Next) {
    *tail = new TTrackName(*node);
    (*tail)->Next = nullptr;
    tail = &(*tail)->Next;
  }
}

// Unlike Clear, this keeps artist, title and category, which the CD-Text path sets just before
// calling it. Example: prefix "Track " and track number 3 gives "Track 03".
void CCDInfo::CreateDefaultNames(const char* prefix) {
  while (m_pNames) {
    TTrackName* next = m_pNames->Next;
    delete m_pNames;
    m_pNames = next;
  }
  TTrackName** tail = &m_pNames;
  for (int i = 0; i < m_nTracks; ++i) {
    auto* node = new TTrackName{};
    char name[600];
    std::snprintf(name, sizeof name, "%s%.2d", prefix ? prefix : "", GetTrackNumber(i));
    kelsettings::CopyTextField(node->Name, name);
    *tail = node;
    tail = &node->Next;
  }
}

void CCDInfo::SaveIfModified(int posCDPlayer) {
  if (m_bModified && posCDPlayer >= 0) WriteCDPlayerIni(GetCDPlayerId());
}

// Rank r runs from 0 to 3, and each source whose position equals r is tried. The loop ends after
// the first rank where one delivered. A negative position never matches, so that source is off.
// Queueing for batch (queryMode 3) never counts as delivered.
void CCDInfo::Reload(const char* prefix, BOOL saveFirst, int posCDPlayer, int posFreedb,
                     int posCDText, int queryMode) {
  if (saveFirst) SaveIfModified(posCDPlayer);
  Clear();
  // The tracks the disc has, which need not begin with track 1.
  m_nTracks = m_pCD ? m_pCD->ReadTrackCount() : 0;
  m_nAudioTracks = m_nTracks;
  // A data track last on the disc is not counted as audio.
  if (m_nTracks > 0) {
    TTrackList last{};
    last.TrackNumber = uint8_t(m_pCD->ReadTrackNumberAt(m_nTracks - 1));
    if (m_pCD->ReadTrackInfo(last) && last.DataTrack) --m_nAudioTracks;
  }
  if (m_nTracks == 0) {
    CreateDefaultNames(prefix);
    return;
  }
  bool delivered = false;
  for (int r = 0; r <= 3 && !delivered; ++r) {
    // CD-Text is used only when the disc gives an artist or a title.
    if (posCDText == r && (m_pCD->GetCDArtist()[0] || m_pCD->GetCDName()[0])) {
      SetField(m_szArtist, sizeof m_szArtist, m_pCD->GetCDArtist());
      SetField(m_szTitle, sizeof m_szTitle, m_pCD->GetCDName());
      SetField(m_szCategory, sizeof m_szCategory, m_pCD->GetCategory());
      CreateDefaultNames(prefix);
      for (int i = 0; i < m_nTracks; ++i) {
        TTrackList t{};
        t.TrackNumber = uint8_t(GetTrackNumber(i));
        m_pCD->ReadTrackInfo(t);
        SetTrackName(i, t.Title);
        SetTrackArtist(i, t.Artist);
      }
      delivered = true;
    }
    if (posCDPlayer == r && ReadCDPlayerIni(GetCDPlayerId(), prefix)) delivered = true;
    if (posFreedb == r) {
      char command[1040];
      BuildQueryCommand(GetFreedbId(), command);
      IFreedbHost* host = keldisc::GetFreedbHost();
      if (queryMode == 2 && host) {
        host->OpenAccessWindow(*this);
        if (host->QueryFreedb(*this, command)) delivered = true;
        // A failure, a cancel or no entry stays until the user closes the
        // window; a success shows for at least its minimum time, as every
        // lookup's window does, so that it can still be read.
        host->CloseAccessWindow(*this, OutcomeWaitsForUser(), TRUE);
      } else if (queryMode == 3) {
        AddQueryToBatch(command);
      }
    }
  }
  // When no source delivered, every track gets its default name.
  if (!delivered) CreateDefaultNames(prefix);
}
