/*
 * Loads and saves the freedb category names and the freedb server list in the profile section
 * "Info". Each list is stored as a count entry followed by numbered entries such as "Category0"
 * and "Category1". Both loaders pass the count through ReadCount, which chooses between the
 * built-in default list and the stored entries; problems go to the ProfileReader's Report. The
 * savers write the count first and then one numbered entry per item, so the count alone decides
 * how many numbered entries are read back.
 */
#include "settings/infostore.h"

#include <optional>

#include "settings/settings.h"
#include "settings/settingsstore.h"
#include "platform/profile/profile.h"

namespace kelsettings {

namespace {


// Appends the decimal index to the name, so Key("ServerName", 2) gives "ServerName2".
std::string Key(const char* name, size_t i) { return name + std::to_string(i); }

// The stored number of entries, or none for the default list: no count, a
// count of 0 (a list stored empty, so that the next start has the defaults
// again), and a count that is not a number or more than a list may hold
// (reported). A negative count gives an empty list (reported).
std::optional<int> ReadCount(ProfileReader& r, const char* entry) {
  int n = 0;
  if (!r.Number(entry, &n) || n == 0) return std::nullopt;
  if (n < 0) {
    r.Report("\"" + std::string(entry) + "\" of section \"Info\" claims " + std::to_string(n) +
             " entries, fewer than none; the list is left empty.");
    return 0;
  }
  if (n > kMaxInfoListEntries) {
    r.Report("\"" + std::string(entry) + "\" of section \"Info\" claims " + std::to_string(n) +
             " entries, more than " + std::to_string(kMaxInfoListEntries) + "; the default list is used.");
    return std::nullopt;
  }
  return n;
}

std::string ReadName(ProfileReader& r, const std::string& entry) {
  // A missing numbered entry comes back as an empty name rather than ending the list early.
  char field[kSettingsTextField];
  r.Text(entry.c_str(), "", field);
  return field;
}

}  // namespace

std::vector<std::string> LoadCategoryNames(Messages* messages) {
  ProfileReader r(kInfoSection, messages);
  const std::optional<int> n = ReadCount(r, "CategoryCount");
  if (!n)
    return {"blues", "classical", "country", "data", "folk", "jazz", "misc", "newage", "reggae", "rock", "soundtrack"};
  std::vector<std::string> names;
  for (int i = 0; i < *n; ++i) names.push_back(ReadName(r, Key("Category", size_t(i))));
  return names;
}

void SaveCategoryNames(const std::vector<std::string>& names) {
  // An empty vector stores 0, which LoadCategoryNames turns back into the eleven defaults rather
  // than an empty list.
  kelprofile::WriteProfileInt(kInfoSection, "CategoryCount", int(names.size()));
  for (size_t i = 0; i < names.size(); ++i)
    kelprofile::WriteProfileString(kInfoSection, Key("Category", i).c_str(), names[i].c_str());
}

std::vector<TServerEntry> LoadServerList(Messages* messages) {
  ProfileReader r(kInfoSection, messages);
  const std::optional<int> n = ReadCount(r, "CDDBServerCount");
  if (!n) return {TServerEntry{kDefaultCDDBServer, kDefaultCDDBPath, kDefaultCDDBPort}};
  std::vector<TServerEntry> servers;
  for (int i = 0; i < *n; ++i) {
    TServerEntry e;
    e.Name = ReadName(r, Key("ServerName", size_t(i)));
    e.Path = ReadName(r, Key("HTTPPath", size_t(i)));
    const std::string portKey = Key("CDDBPort", size_t(i));
    // A missing CDDBPort entry also gives 80. A stored 0 or 70000 is reported and replaced by 80.
    e.Port = r.Int(portKey.c_str(), 80);
    if (e.Port < 1 || e.Port > 65535) {
      r.Report("The port " + std::to_string(e.Port) + " of \"" + portKey + "\" is outside 1 to 65535; 80 is used.");
      e.Port = 80;
    }
    servers.push_back(std::move(e));
  }
  return servers;
}

void SaveServerList(const std::vector<TServerEntry>& servers) {
  kelprofile::WriteProfileInt(kInfoSection, "CDDBServerCount", int(servers.size()));
  for (size_t i = 0; i < servers.size(); ++i) {
    kelprofile::WriteProfileString(kInfoSection, Key("ServerName", i).c_str(), servers[i].Name.c_str());
    kelprofile::WriteProfileString(kInfoSection, Key("HTTPPath", i).c_str(), servers[i].Path.c_str());
    kelprofile::WriteProfileInt(kInfoSection, Key("CDDBPort", i).c_str(), servers[i].Port);
  }
}

}  // namespace kelsettings
