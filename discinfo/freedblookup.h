// The freedb lookup of the disc-information object: the CCDInfo members
// QueryFreedb, ReadFreedbEntry, ParseXmcd, SelectMatch and
// QueryFreedbInteractive (declared in cdinfo.h, defined in freedblookup.cpp),
// and the freedb host that CCDInfo::Reload and the batch run call.
//
// Everything here runs on the user-interface thread. The request itself runs
// on a worker thread (freedbrequest.h) while the wait keeps the windows alive.
#pragma once
#include <functional>
#include <string>

#include "settings/settings.h"
#include "discinfo/cdinfo.h"
#include "discinfo/freedbreply.h"
#include "resources/resource.h"

namespace keldisc {

// String ids of the lookup's texts (resources/resource.h, discinfo_ids.h).
enum : UINT {
  IDS_FREEDB_CONNECT_ERROR = IDS_CONNECT_ERROR,  // "Error connecting to server: %s"
  IDS_FREEDB_SERVER_ERROR = IDS_FREEDB_ERROR,     // "freedb Server reports error: '%s'"
  IDS_FREEDB_NO_ENTRY = IDS_NO_FREEDB_ENTRY,     // "No entry found in freedb Database!"
  IDS_FREEDB_MULTIPLE = IDS_SELECT_MULTIPLE,     // prompt of the Select CD dialog
  IDS_FREEDB_FUZZY = IDS_SELECT_FUZZY,           // prompt of the Select CD dialog
  IDS_FREEDB_CONNECTING = IDS_CONNECTING_TO,     // "Connecting to '%s'"
  IDS_FREEDB_MULTIPLE_ID = IDS_MULTIPLE_FOR_ID,  // "Multiple exact matches found for ID %08X"
  IDS_FREEDB_FUZZY_ID = IDS_FUZZY_FOR_ID,        // "Fuzzy matches found for ID %08X"
  IDS_FREEDB_READING = IDS_READING_ENTRY,        // "Reading data for CD with ID %08X from category %s"
  IDS_FREEDB_CANCELLED = IDS_LOOKUP_CANCELLED,   // "The lookup was cancelled; ..."
};

// What the lookup needs from the application and the dialogs. Empty
// functions do nothing (SelectMatch: cancelled; LoadString: empty texts).
struct TFreedbUi {
  // The application's settings record, read at the time of each lookup.
  const TSettings* Settings = nullptr;
  // The text of a string id, from the resources of the chosen language.
  std::function<std::string(UINT id)> LoadString;
  // A message box with the exclamation icon (when no access window is open).
  std::function<void(const std::string& text)> MessageBox;
  // The freedb access window: create and show it and store it in
  // info.m_pAccessDlg; add one line to its log; close it (see
  // IFreedbHost::CloseAccessWindow).
  std::function<void(CCDInfo& info)> OpenAccessWindow;
  std::function<void(CCDInfo& info, const std::string& line)> LogLine;
  std::function<void(CCDInfo& info, bool waitForUser, bool keepShown)> CloseAccessWindow;
  // True once the user has closed info's access window (Close, Escape, the
  // close box) while its lookup runs: the request's wait ends at once.
  std::function<bool(CCDInfo& info)> Cancelled;
  // The Select CD dialog (parent: the access window) with the prompt's
  // string id: the chosen index, or -1 when cancelled.
  std::function<int(CCDInfo& info, CFreedbQueryResult& result, UINT promptId)> SelectMatch;
  // String 402 with Yes and No: true for Yes.
  std::function<bool(CCDInfo& info)> AskAbortBatch;
};

// Installs the lookup as the process's freedb host (keldisc::SetFreedbHost).
void InstallFreedbClient(TFreedbUi ui);
// Removes it again (no freedb).
void RemoveFreedbClient();

// Fills a text of the string table: each printf directive (%s, %d, %X,
// %08X, ...) takes the next of args as it is, "%%" gives '%'; a directive
// without an argument gives nothing. Safe for any text a language module
// holds.
std::string FillText(const std::string& format, std::initializer_list<std::string> args);

// The text of a string id for the reply parsers: from the installed client's
// LoadString, else from the program's English table.
std::string FreedbString(UINT id);

// Takes a parsed entry into info: Clear, the category, m_bModified, default
// names (prefix + "%.2d") for the tracks that the entry leaves unnamed.
void ApplyFreedbDisc(CCDInfo& info, const std::string& category, const TFreedbDisc& disc, const char* prefix);

}  // namespace keldisc
