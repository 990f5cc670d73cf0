/*
 * Builds a freedb CDDB request URL and fetches it over HTTP on a worker thread into a reply file,
 * converting text between UTF-8 and the server's single-byte encodings on the way. The caller
 * (RunHttpRequest) copies the settings into a shared THttpRequest record, starts HttpGetThreadProc
 * with a heap-held shared_ptr to it, and polls the thread every 10 ms while pumping messages and
 * asking the cancel check. The worker writes the reply file and its result under the record's
 * Lock, and skips the file once the caller has set Abandoned. The message pump and update trigger
 * are process-wide hooks guarded by g_hookLock.
 */
#include "discinfo/freedbrequest.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/inet/inet.h"
#include "platform/os/handle.h"
#include "platform/os/kelos.h"
#include "platform/path/textfile.h"
#include "platform/res/strings.h"
#include "resources/errors_ids.h"

namespace keldisc {

namespace {

std::mutex g_hookLock;
MessagePump g_pump;                   // guarded by g_hookLock
std::function<void()> g_updateCheck;  // guarded by g_hookLock
// Timeouts copied into every new request; 0 leaves the session's defaults.
std::atomic<DWORD> g_connectTimeoutMs{0};
std::atomic<DWORD> g_receiveTimeoutMs{0};
std::atomic<DWORD> g_totalTimeoutMs{0};
// Raised by the caller before CreateThread and lowered by the worker as its last step, so it also
// counts workers whose caller stopped waiting.
std::atomic<int> g_runningWorkers{0};

// Stops at the first NUL or after size bytes, so a fixed field that fills its array without a
// terminator still yields all N bytes.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }
template <size_t N>
std::string Field(const char (&field)[N]) {
  return Field(field, N);
}

void Wipe(std::string& s) {
  // Writes go through a volatile pointer so the zeroing counts as observable behaviour and is not
  // dropped before the clear.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Copies text into a buffer of kErrorTextSize bytes, cut at a character
// boundary.
void CopyError(char* out, const std::string& text) {
  if (!out) return;
  kelsettings::CopyTextField(out, kErrorTextSize, text);
}

std::string BlanksToUnderscores(std::string s) {
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

}  // namespace

void SetMessagePump(MessagePump pump) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_pump = std::move(pump);
}

void SetUpdateCheckTrigger(std::function<void()> trigger) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_updateCheck = std::move(trigger);
}

int RunningHttpWorkers() { return g_runningWorkers.load(); }

void SetRequestTimeoutsForTests(DWORD connectMs, DWORD receiveMs, DWORD totalMs) {
  g_connectTimeoutMs = connectMs;
  g_receiveTimeoutMs = receiveMs;
  g_totalTimeoutMs = totalMs;
}

// ---- text ------------------------------------------------------------------

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char ch : latin1) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Bytes at 80h and above become two bytes: 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

void AppendUtf8(std::string* out, uint32_t cp) {
  // Every code point passed here is below 0x10000 (a byte, or a uint16_t table entry), so three
  // bytes are enough.
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code points of the bytes 80h..9Fh in Windows-1252.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

std::string Windows1252ToUtf8(const std::string& bytes) {
  std::string out;
  // Only a capacity hint: bytes from 80h take two or three output bytes, so the result may still
  // grow past it.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    AppendUtf8(&out, c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
  }
  return out;
}

std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += utf8[i++];
      continue;
    }
    // The lead byte gives the length; a stray continuation byte or an invalid lead gives 0 and so
    // one '_' for that byte alone.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = len != 0 && i + len <= utf8.size();
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      // For C3 A9: cp starts at 0x03, then (0x03 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // A sequence that is cut short or has a bad continuation byte costs only its lead byte; the
    // bytes after it are examined again on their own.
    if (!valid) {
      out += '_';
      ++i;
      continue;
    }
    // Only two-byte sequences for 80h..FFh survive; valid three- and four-byte characters, and an
    // overlong two-byte form of an ASCII byte, become one '_'.
    out += (len == 2 && cp >= 0x80 && cp <= 0xFF) ? static_cast<char>(cp) : '_';
    i += len;
  }
  return out;
}

std::string PercentEncode(const std::string& bytes, bool keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || (keepSlash && c == '/')) {
      out += ch;
    } else {
      // A blank becomes %20, and '/' becomes %2F unless keepSlash is set.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---- the request -------------------------------------------------------------

TGreeting BuildGreeting(const TSettings& s) {
  const std::string email = Field(s.CDDBEmail);
  const size_t at = email.find('@');
  // Both sides must be non-empty: "a@b" splits at 1, while "@b" and "a@" fall back to the logon
  // and computer names; this path keeps blanks as they are.
  if (at != std::string::npos && at > 0 && at + 1 < email.size())
    return {email.substr(0, at), email.substr(at + 1)};
  TGreeting g;
  char name[256] = {};
  DWORD size = sizeof name;
  if (GetUserNameA(name, &size)) g.User = name;
  if (g.User.empty()) g.User = "defaultuser";
  char host[256] = {};
  size = sizeof host;
  if (GetComputerNameA(host, &size)) g.Host = host;
  if (g.Host.empty()) g.Host = "localhost";
  // Only the fallback names get underscores, since a blank would break the '+'-separated hello
  // field.
  g.User = BlanksToUnderscores(g.User);
  g.Host = BlanksToUnderscores(g.Host);
  return g;
}

void GreetingVersion(const TSettings& s, int* major, int* minor) {
  *major = int(s.VersionInfoMS >> 16);
  *minor = int(s.VersionInfoMS & 0xFFFF) * 10 + int((s.VersionInfoLS >> 16) % 10);
}

std::string BuildFreedbObjectPath(const TSettings& s, const std::string& command) {
  std::string cmd;
  size_t from = 0;
  for (;;) {
    // Words are encoded one by one so the '+' between them stays literal instead of becoming %2B;
    // when no '+' is left, npos makes substr take the rest.
    const size_t plus = command.find('+', from);
    cmd += PercentEncode(Utf8ToLatin1(command.substr(from, plus - from)));
    if (plus == std::string::npos) break;
    cmd += '+';
    from = plus + 1;
  }
  const TGreeting g = BuildGreeting(s);
  int major = 0, minor = 0;
  GreetingVersion(s, &major, &minor);
  return PercentEncode(Utf8ToLatin1(Field(s.CDDBPath)), /*keepSlash=*/true) + "?cmd=" + cmd +
         "&hello=" + PercentEncode(Utf8ToLatin1(g.User)) + "+" + PercentEncode(Utf8ToLatin1(g.Host)) +
         "+Winkel32+" + std::to_string(major) + "." + std::to_string(minor) + "&proto=4";
}

THttpRequest::~THttpRequest() { Wipe(ProxyPassword); }

DWORD HttpGetThreadProc(LPVOID param) {
  std::unique_ptr<std::shared_ptr<THttpRequest>> holder(static_cast<std::shared_ptr<THttpRequest>*>(param));
  THttpRequest& r = **holder;
  BOOL result = TRUE;
  std::string error;
  try {
    // The proxy string "name:port" is passed only for a named proxy; other access types get null.
    const bool named = r.UseHTTPProxy == INTERNET_OPEN_TYPE_PROXY;
    const std::string proxy = r.ProxyName + ":" + std::to_string(r.ProxyPort);
    CInternetSession session(nullptr, 1, DWORD(r.UseHTTPProxy), named ? proxy.c_str() : nullptr, nullptr, 0);
    if (r.ConnectTimeoutMs) session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, r.ConnectTimeoutMs);
    if (r.ReceiveTimeoutMs) session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, r.ReceiveTimeoutMs);
    if (r.TotalTimeoutMs) session.SetOption(KEL_INTERNET_OPTION_TOTAL_TIMEOUT, r.TotalTimeoutMs);
    // The session watches the record's Stop flag, which the caller sets when it abandons the wait.
    session.SetStopFlag(&r.Stop);
    const bool auth = named && r.ProxyAuthentification;
    std::unique_ptr<CHttpConnection> connection(
        session.GetHttpConnection(r.Server.c_str(), r.Port, auth ? r.ProxyUserName.c_str() : nullptr,
                                  auth ? r.ProxyPassword.c_str() : nullptr));
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(HTTP_VERB_GET, r.ObjectPath.c_str(), nullptr, 1,
                                                            nullptr, nullptr, INTERNET_FLAG_EXISTING_CONNECT));
    file->SendRequest();
    std::string body;
    char piece[4096];
    while (UINT n = file->Read(piece, sizeof piece)) body.append(piece, n);
    // The reply file is a text file: CR LF line ends whether the server sent
    // CR LF or LF. It is written only while the caller still waits for it; a
    // caller that gave up may already have deleted it.
    std::lock_guard<std::mutex> lock(r.Lock);
    if (!r.Abandoned) {
      kelpath::TextFile out;
      if (!out.Open(r.ReplyFile, kelpath::TextFile::ForWrite) || !out.Write(kelpath::FromTextMode(body)) || !out.Close()) {
        result = FALSE;
        // errno is read right after the failing open, write or close, before any other call can
        // change it.
        error = kelres::FormatText(IDS_INET_REPLY_FILE, {r.ReplyFile, std::strerror(errno)});
      }
    }
    file->Close();
    connection->Close();
    session.Close();
  } catch (const CInternetException& e) {
    result = FALSE;
    error = e.Text();
  } catch (const std::exception& e) {
    result = FALSE;
    error = e.what();
  }
  if (!result) {
    while (error.size() > 1 && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    error = kelinet::HideSecret(error, r.ProxyPassword);
  }
  {
    std::lock_guard<std::mutex> lock(r.Lock);
    r.Result = result;
    r.ErrorText = std::move(error);
  }
  // The worker's reference is dropped before the counter falls, so a count of zero means no worker
  // still holds a record.
  holder.reset();
  g_runningWorkers.fetch_sub(1);
  return 0;
}

BOOL RunHttpRequest(const TSettings& s, const char* server, const char* objectPath, const char* replyFile,
                    char* errorText, BOOL get, const CancelCheck& cancelled, BOOL* wasCancelled) {
  // Cleared first, so every early return leaves an empty text unless one is set below.
  CopyError(errorText, "");
  if (wasCancelled) *wasCancelled = FALSE;
  auto request = std::make_shared<THttpRequest>();
  request->Server = server ? server : "";
  request->ObjectPath = objectPath ? objectPath : "";
  request->ReplyFile = replyFile ? replyFile : "";
  request->Get = get;
  request->Port = s.DefaultCDDBPort;
  request->UseHTTPProxy = s.UseHTTPProxy;
  request->ProxyName = Field(s.ProxyName);
  request->ProxyPort = s.ProxyPort;
  request->ProxyAuthentification = s.ProxyAuthentification != 0;
  request->ProxyUserName = Field(s.ProxyUserName);
  request->ProxyPassword = Field(s.ProxyPassword);
  request->ConnectTimeoutMs = g_connectTimeoutMs;
  request->ReceiveTimeoutMs = g_receiveTimeoutMs;
  request->TotalTimeoutMs = g_totalTimeoutMs;
  if (!get) {
    CopyError(errorText, "Only GET requests are supported");
    return FALSE;
  }

  // Ownership of this heap shared_ptr passes to the worker; if the thread cannot start, the
  // counter and the allocation are undone here and the error text stays empty.
  auto* param = new std::shared_ptr<THttpRequest>(request);
  g_runningWorkers.fetch_add(1);
  HANDLE thread = CreateThread(nullptr, 0, &HttpGetThreadProc, param, 0, nullptr);
  if (!kelos::IsValid(thread)) {
    g_runningWorkers.fetch_sub(1);
    delete param;
    return FALSE;
  }
  SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
  MessagePump pump;
  {
    std::lock_guard<std::mutex> lock(g_hookLock);
    // Copied under the lock and called outside it, so a pump may set hooks without blocking on
    // g_hookLock.
    pump = g_pump;
  }
  bool abandoned = false, userCancelled = false;
  for (;;) {
    // A 10 ms poll keeps the window responsive; the pump and cancel check run even on the pass
    // where the thread has just ended.
    const DWORD wait = WaitForSingleObject(thread, 10);
    // A false return means a quit message: the wait ends as abandoned but not as a user cancel, so
    // errorText stays empty.
    if (pump && !pump()) abandoned = true;
    // A cancel that comes with the worker's end still cancels: the user
    // asked for it before seeing an outcome.
    if (!abandoned && cancelled && cancelled()) abandoned = userCancelled = true;
    if (abandoned) {
      std::lock_guard<std::mutex> lock(request->Lock);
      request->Abandoned = true;
      request->Stop = true;
      break;
    }
    // Any result other than a timeout (the thread ended, or the wait failed) ends the loop.
    if (wait != WAIT_TIMEOUT) break;
  }
  CloseHandle(thread);  // a running worker is detached; it holds the record itself
  if (userCancelled) {
    if (wasCancelled) *wasCancelled = TRUE;
    CopyError(errorText, kelres::FormatText(IDS_INET_CANCELLED, {}));
  }
  if (abandoned) return FALSE;
  // Reached only when the worker ended, so Result and ErrorText are final; the lock pairs with the
  // worker's writes.
  std::lock_guard<std::mutex> lock(request->Lock);
  if (!request->Result) CopyError(errorText, request->ErrorText);
  return request->Result;
}

BOOL FreedbRequest(const TSettings& s, const char* command, const char* replyFile, char* errorText, BOOL get,
                   const CancelCheck& cancelled, BOOL* wasCancelled) {
  const std::string path = BuildFreedbObjectPath(s, command ? command : "");
  const BOOL ok = RunHttpRequest(s, Field(s.DefaultCDDBServer).c_str(), path.c_str(), replyFile, errorText, get,
                                 cancelled, wasCancelled);
  if (ok) {
    // Copied under the lock and called outside it, so the trigger can call SetUpdateCheckTrigger
    // without deadlocking on the non-recursive mutex.
    std::function<void()> trigger;
    {
      std::lock_guard<std::mutex> lock(g_hookLock);
      trigger = g_updateCheck;
    }
    if (trigger) trigger();
  }
  return ok;
}

}  // namespace keldisc
