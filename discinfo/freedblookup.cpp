/*
 * Runs a freedb lookup for a CCDInfo on the user-interface thread. QueryFreedb sends the query
 * command through FreedbRequest into a temporary reply file, classifies the reply with
 * CFreedbQueryResult and picks a match: directly, by batch mode, or through the SelectMatch
 * callback. ReadFreedbEntry then sends cddb+read, parses the xmcd entry and applies it with
 * ApplyFreedbDisc. All user-interface effects go through the TFreedbUi callbacks in g_ui, which
 * InstallFreedbClient stores before registering g_clientHost as the process's host. Failures set
 * m_bQueryFailed, m_bQueryCancelled or m_bNoEntryFound, which QueryFreedb clears on entry.
 */
#include "discinfo/freedblookup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "discinfo/freedbhost.h"
#include "discinfo/freedbrequest.h"
#include "discinfo/trace.h"
#include "platform/path/path.h"
#include "settings/langmodule.h"

namespace keldisc {

namespace {

// Read by every lookup step and by the host; a lookup step whose callback is empty does nothing,
// and a null Settings makes both requests return FALSE.
TFreedbUi g_ui;  // user-interface thread only

std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// A line of the access window; nothing without one.
void WindowLine(CCDInfo& info, const std::string& text) {
  // Needs both an open access window and a LogLine callback; otherwise the text is dropped and
  // never turns into a message box.
  if (info.m_pAccessDlg && g_ui.LogLine) g_ui.LogLine(info, text);
}

// A failure or notice: to the access window, else as a message box.
void Report(CCDInfo& info, const std::string& text) {
  // While an access window is open the text never goes to a message box, even when LogLine is
  // empty.
  if (info.m_pAccessDlg) {
    if (g_ui.LogLine) g_ui.LogLine(info, text);
  } else if (g_ui.MessageBox) {
    g_ui.MessageBox(text);
  }
}

// The request's cancel: the user closed the lookup's access window.
CancelCheck CancelOf(CCDInfo& info) {
  // Captures info by reference, so it must not outlive the CCDInfo. It rereads m_pAccessDlg on
  // each poll, so it reports false whenever no access window is open.
  return [&info] { return info.m_pAccessDlg && g_ui.Cancelled && g_ui.Cancelled(info); };
}

// A fresh temporary file ("kel" prefix) that goes away with the object,
// unless the trace switch keeps it.
class ReplyFile {
 public:
  // ok_ records whether the file was created; callers check ok() before passing path() on, and the
  // destructor removes only a file that was created.
  explicit ReplyFile(bool keepWhenTracing) : keep_(keepWhenTracing) { ok_ = kelpath::CreateTempFile("kel", &path_); }
  ~ReplyFile() {
    // TraceEnabled is asked at destruction, so switching tracing on during a request keeps that
    // request's reply file.
    if (ok_ && !(keep_ && TraceEnabled())) unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  const char* path() const { return path_.c_str(); }

 private:
  bool keep_;
  bool ok_ = false;
  std::string path_;
};

// Adapts IFreedbHost to the callbacks in g_ui; it holds no state of its own, so the single static
// instance serves every CCDInfo.
class FreedbClientHost : public IFreedbHost {
 public:
  BOOL QueryFreedb(CCDInfo& info, const char* command) override { return info.QueryFreedb(command); }
  void OpenAccessWindow(CCDInfo& info) override {
    if (g_ui.OpenAccessWindow) g_ui.OpenAccessWindow(info);
  }
  void LogLine(CCDInfo& info, const char* text) override { WindowLine(info, text ? text : ""); }
  void CloseAccessWindow(CCDInfo& info, BOOL waitForUser, BOOL keepShown) override {
    if (g_ui.CloseAccessWindow) g_ui.CloseAccessWindow(info, waitForUser != 0, keepShown != 0);
    // Cleared even without a CloseAccessWindow callback, so later WindowLine, Report and CancelOf
    // calls see no window.
    info.m_pAccessDlg = nullptr;
  }
  // Without the callback a failed batch query answers No, so the batch goes on.
  BOOL AskAbortBatch(CCDInfo& info) override { return g_ui.AskAbortBatch && g_ui.AskAbortBatch(info); }
};

FreedbClientHost g_clientHost;

}  // namespace

// g_ui is filled before the host is published, so a caller reaching it through GetFreedbHost finds
// the new callbacks; RemoveFreedbClient undoes the steps in reverse order.
void InstallFreedbClient(TFreedbUi ui) {
  g_ui = std::move(ui);
  SetFreedbHost(&g_clientHost);
}

void RemoveFreedbClient() {
  SetFreedbHost(nullptr);
  g_ui = TFreedbUi();
}

// A missing id gives an empty string from either source.
std::string FreedbString(UINT id) {
  if (g_ui.LoadString) return g_ui.LoadString(id);
  const kelres::ResourceTable* english = kellang::EnglishResources();
  const std::string* text = english ? english->String(id) : nullptr;
  return text ? *text : std::string();
}

// Example: "ID %08X from %s" with {"0000ABCD", "rock"} skips the "08" of the first directive,
// inserts "0000ABCD" for X, then "rock" for s, giving "ID 0000ABCD from rock". A '%' not followed
// by a known conversion, such as "%z" or a trailing '%', is copied, and the rest follows as plain
// text.
std::string FillText(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0123456789.lh", format[j])) ++j;
    if (j < format.size() && std::strchr("sdiuxXc", format[j])) {
      // Arguments beyond the last directive are ignored.
      if (next != args.end()) out += *next++;
      i = j;
    } else {
      out += '%';
    }
  }
  return out;
}

// Clear runs first, so nothing of an earlier entry survives. Default names are created before the
// entry's names, so a track whose name is missing or empty keeps its default, while track artists
// are set even when empty. Only the first m_nTracks entries are used.
void ApplyFreedbDisc(CCDInfo& info, const std::string& category, const TFreedbDisc& disc, const char* prefix) {
  info.Clear();
  kelsettings::CopyTextField(info.m_szCategory, category);
  kelsettings::CopyTextField(info.m_szArtist, disc.Artist);
  kelsettings::CopyTextField(info.m_szTitle, disc.Title);
  kelsettings::CopyTextField(info.m_szExtended, disc.Extended);
  info.CreateDefaultNames(prefix);
  for (int i = 0; i < info.m_nTracks; ++i) {
    if (size_t(i) < disc.TrackNames.size() && !disc.TrackNames[size_t(i)].empty())
      info.SetTrackName(i, disc.TrackNames[size_t(i)].c_str());
    if (size_t(i) < disc.TrackArtists.size()) info.SetTrackArtist(i, disc.TrackArtists[size_t(i)].c_str());
  }
  info.m_bModified = TRUE;
}

}  // namespace keldisc

using namespace keldisc;

BOOL CCDInfo::ParseXmcd(const char* replyFile, char* errorText) {
  TFreedbDisc disc;
  std::string error;
  if (!ParseXmcdReply(replyFile ? replyFile : "", m_nTracks, &disc, &error)) {
    if (errorText) kelsettings::CopyTextField(errorText, kErrorTextSize, error);
    return FALSE;
  }
  // Copied before ApplyFreedbDisc, whose Clear empties m_szCategory.
  const std::string category = m_szCategory;
  ApplyFreedbDisc(*this, category, disc, g_ui.Settings ? g_ui.Settings->Wavefile : "");
  if (errorText) errorText[0] = 0;
  return TRUE;
}

// Example: category "rock" and id 0x1A2B3C4D give the command "cddb+read+rock+1A2B3C4D".
BOOL CCDInfo::ReadFreedbEntry(const char* category, uint32_t id) {
  const TSettings* s = g_ui.Settings;
  if (!s) return FALSE;
  const std::string command = std::string("cddb+read+") + (category ? category : "") + "+" + Hex8(id);
  ReplyFile reply(/*keepWhenTracing=*/true);
  char error[kErrorTextSize] = {};
  BOOL cancelled = FALSE;
  // When the temporary file cannot be created no request is sent; cancelled stays FALSE, so this
  // reports a connect error with an empty error text.
  if (!reply.ok() || !FreedbRequest(*s, command.c_str(), reply.path(), error, TRUE, CancelOf(*this), &cancelled)) {
    if (cancelled) {
      Report(*this, FreedbString(IDS_FREEDB_CANCELLED));
      m_bQueryCancelled = TRUE;
      return FALSE;
    }
    Report(*this, FillText(FreedbString(IDS_FREEDB_CONNECT_ERROR), {error}));
    m_bQueryFailed = TRUE;
    return FALSE;
  }
  // The entry is parsed apart from the object and taken over only when it
  // is valid: a failed parse leaves the names and m_bModified as they were.
  TFreedbDisc disc;
  std::string why;
  if (!ParseXmcdReply(reply.path(), m_nTracks, &disc, &why)) {
    Report(*this, FillText(FreedbString(IDS_FREEDB_SERVER_ERROR), {why}));
    m_bQueryFailed = TRUE;
    return FALSE;
  }
  ApplyFreedbDisc(*this, category ? category : "", disc, s->Wavefile);
  return TRUE;
}

// Without the callback the result is -1, which QueryFreedb treats like a cancelled dialog.
int CCDInfo::SelectMatch(CFreedbQueryResult& result, int promptId) {
  return g_ui.SelectMatch ? g_ui.SelectMatch(*this, result, UINT(promptId)) : -1;
}

BOOL CCDInfo::QueryFreedb(const char* command) {
  m_bQueryFailed = FALSE;
  m_bQueryCancelled = FALSE;
  m_bNoEntryFound = FALSE;
  const TSettings* s = g_ui.Settings;
  // Without settings the lookup ends with no flag set and no message.
  if (!s) return FALSE;
  ReplyFile reply(/*keepWhenTracing=*/true);
  WindowLine(*this, FillText(FreedbString(IDS_FREEDB_CONNECTING), {s->DefaultCDDBServer}));
  char error[kErrorTextSize] = {};
  BOOL cancelled = FALSE;
  if (!reply.ok() ||
      !FreedbRequest(*s, command ? command : "", reply.path(), error, TRUE, CancelOf(*this), &cancelled)) {
    if (cancelled) {
      Report(*this, FreedbString(IDS_FREEDB_CANCELLED));
      m_bQueryCancelled = TRUE;
      return FALSE;
    }
    Report(*this, FillText(FreedbString(IDS_FREEDB_CONNECT_ERROR), {error}));
    m_bQueryFailed = TRUE;
    return FALSE;
  }
  CFreedbQueryResult result(reply.path());
  int chosen = -1;
  switch (result.m_nStatus) {
    case CFreedbQueryResult::kError:
      Report(*this, FillText(FreedbString(IDS_FREEDB_SERVER_ERROR), {result.ErrorText()}));
      m_bQueryFailed = TRUE;
      return FALSE;
    case CFreedbQueryResult::kNoMatch:
      Report(*this, FreedbString(IDS_FREEDB_NO_ENTRY));
      m_bNoEntryFound = TRUE;
      return FALSE;
    case CFreedbQueryResult::kExact:
      chosen = 0;
      break;
    // Several exact or inexact matches; the window line shows the first match's disc id.
    default: {
      const bool exact = result.m_nStatus == CFreedbQueryResult::kSeveralExact;
      WindowLine(*this, FillText(FreedbString(exact ? IDS_FREEDB_MULTIPLE_ID : IDS_FREEDB_FUZZY_ID),
                                 {Hex8(result.GetDiscId(0))}));
      // An interactive lookup always asks (mode 1). Unattended, mode 2 takes the first match, mode
      // 3 skips the disc without setting any failure flag, and any other value asks.
      const int mode = m_bUnattended ? s->CDDBBatchMode : 1;
      if (mode == 2) {
        chosen = 0;
      } else if (mode == 3) {
        return FALSE;
      } else {
        chosen = SelectMatch(result, exact ? IDS_FREEDB_MULTIPLE : IDS_FREEDB_FUZZY);
        // An out-of-range choice ends the lookup like a cancel, with no flag set.
        if (chosen < 0 || chosen >= result.GetCount()) return FALSE;
      }
      break;
    }
  }
  // Copied into a string because GetEntry returns a pointer into the result's list, which FreeList
  // releases after the read.
  const std::string category = result.GetEntry(chosen);
  const uint32_t id = result.GetDiscId(chosen);
  WindowLine(*this, FillText(FreedbString(IDS_FREEDB_READING), {Hex8(id), category}));
  const BOOL ok = ReadFreedbEntry(category.c_str(), id);
  result.FreeList();
  return ok;
}

BOOL CCDInfo::QueryFreedbInteractive() {
  // The buffer size matches the 1040 bytes that BuildQueryCommand writes into it.
  char command[1040];
  BuildQueryCommand(GetFreedbId(), command);
  // The window is open around QueryFreedb so that progress lines appear and closing it cancels the
  // request.
  g_clientHost.OpenAccessWindow(*this);
  const BOOL ok = QueryFreedb(command);
  // OutcomeWaitsForUser runs after QueryFreedb has set its flags; keepShown keeps the window up
  // for at least 2000 ms.
  g_clientHost.CloseAccessWindow(*this, OutcomeWaitsForUser(), TRUE);
  return ok;
}
