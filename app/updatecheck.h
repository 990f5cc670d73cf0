// The check for a newer program release: an HTTP GET of
// "/updates/CurrentVersion" from the maker's update server, whose reply is
// an INI text with one section "Update":
//   VersionInfoMS, VersionInfoLS  the newest release's product version,
//                                 decimal 32-bit numbers (MS at least 1);
//   NewVersion                    its display name;
//   URL                           the download page.
// Nothing is downloaded or run: at most the download page is opened in the
// browser, when the user asks for it.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "resources/about_ids.h"  // the update check's and the about box's message ids
#include "resources/resource.h"   // IDS_UNKNOWN

// The maker's update server and home page (placeholders that resolve
// nowhere until the maker has servers).
extern const char kUpdateServer[];
extern const char kHomePage[];
constexpr const char kUpdateObjectPath[] = "/updates/CurrentVersion";

// The longest NewVersion text kept (bytes, cut at a character boundary).
constexpr size_t kMaxNewVersion = 259;

struct TUpdateReply {
  uint32_t VersionInfoMS = 0;
  uint32_t VersionInfoLS = 0;
  std::string NewVersion;  // control characters removed
  std::string URL;
};

// Reads a reply file. False (the check ends silently) unless VersionInfoMS
// is a decimal number of 1..4294967295 and VersionInfoLS, when present, one
// of 0..4294967295. unknownName and defaultUrl are the defaults of
// NewVersion and URL.
bool ReadUpdateReply(const char* file, const std::string& unknownName, const std::string& defaultUrl,
                     TUpdateReply* reply);
// A decimal 32-bit number: digits only (blanks around them allowed).
bool ParseVersionNumber(const std::string& text, uint32_t* value);
// "a.b.c.d" of a product version.
std::string VersionName(uint32_t ms, uint32_t ls);
// Message 412's text: its first "%s" replaced by yours, its second by
// theirs; nothing else of the text is looked at.
std::string UpdateMessage(const std::string& format, const std::string& yours, const std::string& theirs);
// Whether the server's version ms.ls is above the program's own.
bool IsNewerVersion(uint32_t ms, uint32_t ls, uint32_t ownMS, uint32_t ownLS);
// Whether the automatic check is due: now - lastUpdate as an unsigned
// 32-bit number above interval days (a negative interval counts as 0).
bool UpdateCheckDue(time_t now, int32_t lastUpdate, int32_t intervalDays);

// ---- hooks for tests -------------------------------------------------------
// The server that the check asks (empty: kUpdateServer).
void SetUpdateServerForTests(const std::string& server);
// The clock of the check (null: time()).
void SetUpdateClockForTests(std::function<time_t()> now);
