// Section "Info": the freedb category names and the freedb server list, as
// the list objects of the disc-information side load and save them.
#pragma once
#include <string>
#include <vector>

#include "settings/profilereader.h"

namespace kelsettings {

inline constexpr char kInfoSection[] = "Info";

// Counts above this are taken as damage (the lists are a few dozen entries).
constexpr int kMaxInfoListEntries = 4096;

// "CategoryCount" and "Category%d": no count or a count of 0 gives the
// eleven default categories (an empty list is stored with count 0), a
// negative count an empty list (reported); a damaged count (not a number,
// above kMaxInfoListEntries) is reported and gives the defaults.
// Names are cut to 259 bytes at a character boundary.
std::vector<std::string> LoadCategoryNames(Messages* messages = nullptr);
void SaveCategoryNames(const std::vector<std::string>& names);

struct TServerEntry {
  std::string Name;  // host
  std::string Path;  // HTTP path of the CDDB script
  int Port = 80;
};
// "CDDBServerCount", "ServerName%d", "HTTPPath%d", "CDDBPort%d": the count as
// for the categories (none, 0 or damaged: the default server; negative: no
// server); a port outside 1..65535 gives 80.
std::vector<TServerEntry> LoadServerList(Messages* messages = nullptr);
void SaveServerList(const std::vector<TServerEntry>& servers);

}  // namespace kelsettings
