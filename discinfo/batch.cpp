/*
 * Keeps the batch list file of discs queued for a later freedb lookup. Each place 1..n in the
 * batch section names a section by CD Player id, and that section holds the query command and
 * track counts. Every reader and writer finds the number of places through PlaceCount, so places
 * beyond a damaged NumCDs are still seen. AddQueryToBatch appends a place. RunBatchQuery walks the
 * places, queries each pending disc through the freedb host, and on success empties its place and
 * zeroes its TotalNum.
 */
#include "discinfo/batch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discinfo/cdinfo.h"
#include "discinfo/freedbhost.h"
#include "discinfo/inimanager.h"
#include "platform/path/path.h"

namespace keldisc {
namespace {

// Caps TotalNum in RunBatchQuery, so a damaged count cannot build more track nodes than a disc can
// have.
constexpr int kMaxTracks = 99;

std::string Num(long v) { return std::to_string(v); }

// The 16-byte buffer limits the value to 15 characters; a missing key reads as an empty string.
std::string PlaceValue(const std::string& file, int place) {
  char value[16];
  IniReadString(kBatchSection, Num(place).c_str(), "", value, sizeof value, file.c_str());
  return value;
}

// Reads with "\x01" as the default, so only that default marks the key missing; an emptied place
// reads "" and still exists.
bool PlaceExists(const std::string& file, int place) {
  char value[2];
  return IniReadString(kBatchSection, Num(place).c_str(), "\x01", value, sizeof value,
                       file.c_str()) != 1 ||
         value[0] != '\x01';
}

// Never returns less than NumCDs and grows while the next place exists, up to 100000. Example:
// NumCDs=2 with places 3 and 4 present gives 4.
int PlaceCount(const std::string& file) {
  int n = IniReadInt(kBatchSection, "NumCDs", 0, file.c_str());
  while (n < 100000 && PlaceExists(file, n + 1)) ++n;
  return n;
}

// A place whose disc still waits for its query.
bool IsPending(const std::string& file, int place) {
  // An emptied place, or a section whose TotalNum is 0, is done or deleted, not pending.
  const std::string section = PlaceValue(file, place);
  return !section.empty() && IniReadInt(section.c_str(), "TotalNum", 0, file.c_str()) != 0;
}

}  // namespace

std::string BatchFilePath() { return kelpath::Join(kelpath::UserDataFolder(), "CDDBBATCH.INI"); }

int BatchPlaceCount() { return PlaceCount(BatchFilePath()); }

// Emptied places are listed too: strtol of "" gives id 0, and their TotalNum is taken as 0. The
// signed decimal id converts back to the same 32 bits, so id 123456 shows as "0001E240" followed
// by ten spaces and the track count.
std::vector<TBatchListLine> ReadBatchList() {
  const std::string file = BatchFilePath();
  std::vector<TBatchListLine> lines;
  const int n = PlaceCount(file);
  for (int i = 1; i <= n; ++i) {
    const std::string section = PlaceValue(file, i);
    TBatchListLine line;
    line.cdPlayerId = uint32_t(std::strtol(section.c_str(), nullptr, 10));
    line.totalTracks = section.empty() ? 0 : IniReadInt(section.c_str(), "TotalNum", 0, file.c_str());
    char text[64];
    std::snprintf(text, sizeof text, "%08X          %02d", line.cdPlayerId, line.totalTracks);
    line.text = text;
    lines.push_back(line);
  }
  return lines;
}

// Example: count=3, s=0 copies place 2 into place 1 and place 3 into place 2, then removes place 3
// and writes NumCDs=2.
bool DeleteBatchEntry(int s) {
  const std::string file = BatchFilePath();
  const int count = PlaceCount(file);
  if (s < 0 || s >= count) return false;
  const int k = s + 1;
  const std::string section = PlaceValue(file, k);
  // Zeroing TotalNum keeps the section from counting as pending and lets the disc be queued again.
  if (!section.empty()) IniWriteString(section.c_str(), "TotalNum", "0", file.c_str());
  for (int i = k; i < count; ++i)
    IniWriteString(kBatchSection, Num(i).c_str(), PlaceValue(file, i + 1).c_str(), file.c_str());
  // The old last place goes, so that the count read back stays the new one.
  IniWriteString(kBatchSection, Num(count).c_str(), nullptr, file.c_str());
  IniWriteString(kBatchSection, "NumCDs", Num(count - 1).c_str(), file.c_str());
  // An emptied place still counts, so a list of only finished places keeps the file.
  if (count - 1 == 0) unlink(file.c_str());
  return true;
}

}  // namespace keldisc

using keldisc::kBatchSection;

// The section name is the id as signed decimal, the form ReadBatchList and RunBatchQuery parse
// back.
void CCDInfo::AddQueryToBatch(const char* command) {
  const std::string file = keldisc::BatchFilePath();
  const std::string section = std::to_string(int32_t(GetCDPlayerId()));
  // A disc already waiting is not queued twice. A finished or deleted one (TotalNum=0) is appended
  // again and its section is reused.
  if (IniReadInt(section.c_str(), "TotalNum", 0, file.c_str()) != 0) return;
  // Appends after PlaceCount rather than NumCDs, so an entry beyond a damaged count is not
  // overwritten.
  const int n = keldisc::PlaceCount(file) + 1;
  IniWriteString(kBatchSection, "NumCDs", std::to_string(n).c_str(), file.c_str());
  IniWriteString(kBatchSection, std::to_string(n).c_str(), section.c_str(), file.c_str());
  IniWriteString(section.c_str(), "Cmd", command ? command : "", file.c_str());
  IniWriteString(section.c_str(), "TotalNum", std::to_string(m_nTracks).c_str(), file.c_str());
  IniWriteString(section.c_str(), "AudioNum", std::to_string(m_nAudioTracks).c_str(), file.c_str());
}

void CCDInfo::AddCurrentToBatch() {
  char command[1040];
  BuildQueryCommand(GetFreedbId(), command);
  AddQueryToBatch(command);
}

// Returns 0 only when nothing is queued or there is no host; after a run it returns 1 whatever the
// queries gave.
BOOL CCDInfo::RunBatchQuery() {
  IFreedbHost* host = keldisc::GetFreedbHost();
  const std::string file = keldisc::BatchFilePath();
  const int n = keldisc::PlaceCount(file);
  if (n == 0 || !host) return 0;
  m_bUnattended = TRUE;
  host->OpenAccessWindow(*this);
  for (int i = 1; i <= n; ++i) {
    const std::string section = keldisc::PlaceValue(file, i);
    if (section.empty()) continue;
    const uint32_t id = uint32_t(std::strtol(section.c_str(), nullptr, 10));
    char command[1040];
    IniReadString(section.c_str(), "Cmd", "", command, sizeof command, file.c_str());
    m_nTracks = IniReadInt(section.c_str(), "TotalNum", 0, file.c_str());
    m_nAudioTracks = IniReadInt(section.c_str(), "AudioNum", 0, file.c_str());
    // A zero TotalNum marks a finished or deleted entry, so it is skipped.
    if (m_nTracks == 0) continue;
    if (m_nTracks > keldisc::kMaxTracks) m_nTracks = keldisc::kMaxTracks;
    if (m_nAudioTracks > m_nTracks) m_nAudioTracks = m_nTracks;
    // The query fills a fresh list of m_nTracks empty nodes, built after Clear drops the previous
    // disc's names.
    Clear();
    TTrackName** tail = &m_pNames;
    for (int t = 0; t < m_nTracks; ++t) {
      *tail = new TTrackName{};
      tail = &(*tail)->Next;
    }
    char line[32];
    std::snprintf(line, sizeof line, "CD %d:", i);
    host->LogLine(*this, line);
    // Reset for each disc, so the previous disc's failure cannot trigger the abort question.
    m_bQueryFailed = FALSE;
    if (host->QueryFreedb(*this, command)) {
      WriteCDPlayerIni(id);
      // Emptying the place and zeroing TotalNum together take the disc out of the pending check
      // below.
      IniWriteString(kBatchSection, std::to_string(i).c_str(), "", file.c_str());
      IniWriteString(section.c_str(), "TotalNum", "0", file.c_str());
    } else if (m_bQueryCancelled) {
      break;  // the user's cancel ends the run; the discs left stay queued
    } else if (m_bQueryFailed && i < n && host->AskAbortBatch(*this)) {
      break;
    }
  }
  // The file goes only when no disc is left waiting.
  bool pending = false;
  // Scans all n places, since cancelled, failed and unreached discs stay in the file.
  for (int i = 1; i <= n && !pending; ++i) pending = keldisc::IsPending(file, i);
  if (!pending) unlink(file.c_str());
  host->CloseAccessWindow(*this, TRUE, TRUE);
  m_bUnattended = FALSE;
  return 1;
}
