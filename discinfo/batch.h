// The batch list "CDDBBATCH.INI" in the per-user data folder: discs queued
// for a later freedb lookup.
//
//   [CDDB Batch CDs]  NumCDs=n, 1..n = CD Player id ("%d"), empty once done
//   [<id "%d">]       Cmd=query command, TotalNum=tracks (0: done or
//                     deleted), AudioNum=audio tracks
//
// Queueing and the run are CCDInfo::AddQueryToBatch, AddCurrentToBatch and
// RunBatchQuery. An entry leaves the file only when its query succeeded or
// it is deleted here: failed, skipped and unprocessed queries stay.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keldisc {

constexpr const char* kBatchSection = "CDDB Batch CDs";

// The full path of "CDDBBATCH.INI".
std::string BatchFilePath();

// The number of list places: "NumCDs", or more when places beyond it are in
// the file (a damaged count never hides or overwrites an entry).
int BatchPlaceCount();

// One place of the Edit Batch List dialog.
struct TBatchListLine {
  uint32_t cdPlayerId;  // 0 for an emptied place
  int totalTracks;      // "TotalNum" of its section
  std::string text;     // "%08X          %02d"
};
std::vector<TBatchListLine> ReadBatchList();

// Delete Entry for the line at index s (0-based): its section gets
// TotalNum=0, the later places move down one, NumCDs decreases; the file is
// deleted when no place is left. False when s is not a line.
bool DeleteBatchEntry(int s);

}  // namespace keldisc
