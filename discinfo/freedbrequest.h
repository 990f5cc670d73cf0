// The freedb request: one HTTP GET of the CDDB protocol (level 4) whose body
// becomes a local reply file, fetched on a worker thread while the calling
// (user-interface) thread waits and keeps its windows alive.
//
// Text is UTF-8 inside the program; freedb speaks ISO 8859-1. Everything
// that goes into the request URL is turned into ISO 8859-1 and
// percent-encoded here; the reply file holds the server's bytes as they came
// (in text mode) and is turned into UTF-8 by the reply reader
// (freedbreply.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "settings/settings.h"
#include "platform/os/win32.h"

namespace keldisc {

constexpr size_t kErrorTextSize = 1024;

// ---- hooks of the application ----------------------------------------------
// One step of the wait loop's message pump: takes at most one waiting
// message of the thread and delivers it (PeekMessage with removal,
// TranslateMessage, SendMessage to its window). Returns false when the
// message was a quit message; the pump has then posted it again. Without a
// pump (an empty function) the wait only waits.
using MessagePump = std::function<bool()>;
void SetMessagePump(MessagePump pump);

// Asked by the wait loop after each look at the messages: true ends the
// wait at once as cancelled by the user (the worker is told to stop and
// finishes on its own).
using CancelCheck = std::function<bool()>;

// Called on the calling thread after every successful FreedbRequest (the
// automatic update check).
void SetUpdateCheckTrigger(std::function<void()> trigger);

// ---- text at the server's border -------------------------------------------
// ISO 8859-1 bytes to UTF-8.
std::string Latin1ToUtf8(const std::string& latin1);
// Windows-1252 bytes to UTF-8: ISO 8859-1, except that 80h..9Fh are the
// code page's punctuation and letters (80h the euro sign, 93h and 94h the
// curly quotes, ...); its five unassigned bytes map to U+0081, U+008D,
// U+008F, U+0090 and U+009D as Windows maps them. Many database entries were
// written on Windows and hold such bytes.
std::string Windows1252ToUtf8(const std::string& bytes);
// UTF-8 to ISO 8859-1; a character outside ISO 8859-1, and a byte that is not
// part of valid UTF-8, becomes '_'.
std::string Utf8ToLatin1(const std::string& utf8);
// Percent-encoding of bytes: letters, digits and "-._~" stay, every other
// byte becomes %XX; with keepSlash, '/' stays too.
std::string PercentEncode(const std::string& bytes, bool keepSlash = false);

// ---- the request -------------------------------------------------------------
// The greeting's user and host (UTF-8): the two sides of CDDBEmail's first
// '@' when both are non-empty; else the logon name ("defaultuser" when
// empty) and the computer name ("localhost" when empty), blanks as '_'.
struct TGreeting {
  std::string User;
  std::string Host;
};
TGreeting BuildGreeting(const TSettings& s);
// Major and minor number of the program's product version
// (VersionInfoMS/VersionInfoLS): 1.5.2.0 gives 1 and 52.
void GreetingVersion(const TSettings& s, int* major, int* minor);

// The object path of a freedb request:
// CDDBPath?cmd=<command>&hello=<user>+<host>+Winkel32+<major>.<minor>&proto=4
// The command's words (joined by '+') are encoded one by one; each part is
// turned into ISO 8859-1 and percent-encoded.
std::string BuildFreedbObjectPath(const TSettings& s, const std::string& command);

// The record that the caller and the worker share. It lives until both are
// done with it: the caller holds one reference, the worker another.
struct THttpRequest {
  std::string Server;
  std::string ObjectPath;
  std::string ReplyFile;
  BOOL Get = TRUE;
  // The settings that the worker reads, copied when the request starts, so
  // that the worker never reads the application's record.
  uint16_t Port = 80;
  int32_t UseHTTPProxy = 0;
  std::string ProxyName;
  uint16_t ProxyPort = 0;
  bool ProxyAuthentification = false;
  std::string ProxyUserName;
  std::string ProxyPassword;
  // Session options for tests (0: the platform's defaults).
  DWORD ConnectTimeoutMs = 0;
  DWORD ReceiveTimeoutMs = 0;
  DWORD TotalTimeoutMs = 0;

  // Written by the worker; Abandoned by the caller that stops waiting.
  // All three under Lock.
  mutable std::mutex Lock;
  BOOL Result = 0;
  std::string ErrorText;
  bool Abandoned = false;
  // Set by the caller that stops waiting: the worker's transfer ends.
  std::atomic<bool> Stop{false};

  THttpRequest() = default;
  ~THttpRequest();  // wipes the password
  THttpRequest(const THttpRequest&) = delete;
  THttpRequest& operator=(const THttpRequest&) = delete;
};

// The worker (param: a new std::shared_ptr<THttpRequest>, which it
// deletes): fetches the body into memory, then (unless the caller has
// given up waiting) writes it to ReplyFile in text mode. Result 0.
DWORD HttpGetThreadProc(LPVOID param);

// Fetches objectPath from server on DefaultCDDBPort with the proxy settings
// of s, into replyFile (which the caller has created). Returns the worker's
// result; 0 when the thread cannot be started (empty error text), when a
// quit message arrived during the wait, or when cancelled says so (in both
// cases the worker is told to stop, finishes on its own and no longer
// touches the reply file). errorText (kErrorTextSize bytes, may be null)
// receives the failure text without trailing line ends; *wasCancelled (may
// be null) tells a cancel from a failure.
BOOL RunHttpRequest(const TSettings& s, const char* server, const char* objectPath, const char* replyFile,
                    char* errorText, BOOL get = TRUE, const CancelCheck& cancelled = {},
                    BOOL* wasCancelled = nullptr);

// The freedb request of command to DefaultCDDBServer; after a success the
// update-check trigger is called.
BOOL FreedbRequest(const TSettings& s, const char* command, const char* replyFile, char* errorText,
                   BOOL get = TRUE, const CancelCheck& cancelled = {}, BOOL* wasCancelled = nullptr);

// The number of request workers still running (also those whose caller
// stopped waiting).
int RunningHttpWorkers();

// Test settings of the requests that follow (0: the defaults): the
// connect, the time without a new byte, the whole request.
void SetRequestTimeoutsForTests(DWORD connectMs, DWORD receiveMs, DWORD totalMs = 0);

}  // namespace keldisc
