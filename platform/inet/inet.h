// platform/inet: the internet session, connection and file calls that the
// program makes (MFC's CInternetSession, CHttpConnection, CHttpFile and
// CInternetException over WinInet), implemented over libcurl.
//
// One request is one HTTP GET of an object path from a server and port.
// CHttpFile::SendRequest performs the whole transfer: redirects are followed
// (http and https only, at most 10), the body is kept in memory up to the
// session's reply limit, and the HTTP status is kept for QueryInfoStatusCode.
// A reply with any HTTP status (a 404 page, a 500 page) is a reply, not a
// failure. Failures to resolve, to connect, at the proxy, time-outs, broken
// transfers, a header or a body above its limit, and a stop flag that was
// set throw CInternetException with
// a text for the user, in the user's language: the texts are strings of the
// table that the user-interface layer installs (platform/res/strings.h).
// The text never holds the proxy password.
//
// Proxy modes (the access type of the session):
//   INTERNET_OPEN_TYPE_PRECONFIG (0): the system's settings, i.e. the proxy
//     environment variables (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY);
//   INTERNET_OPEN_TYPE_DIRECT (1): no proxy, the environment is ignored;
//   INTERNET_OPEN_TYPE_PROXY (3): the session's proxy "name:port", no bypass
//     list. The user name and password given to GetHttpConnection are sent to
//     that proxy (they are the proxy's credentials, never the server's);
//     without a user name none are sent.
//
// Objects are used by one thread at a time; different threads may run
// sessions of their own at the same time.
#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include "platform/os/win32.h"

typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_FLAG_EXISTING_CONNECT 0x20000000u
#define INTERNET_FLAG_RELOAD 0x80000000u
#define HTTP_VERB_POST 0
#define HTTP_VERB_GET 1

// Session options (milliseconds), as InternetSetOption names them.
#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
// Our own: the longest whole request (ms), counted from its start to the
// last byte of the reply however steadily bytes come, and the largest reply
// body (bytes) that SendRequest accepts.
#define KEL_INTERNET_OPTION_TOTAL_TIMEOUT 0x7F000001
#define KEL_INTERNET_OPTION_MAX_REPLY 0x7F000002

// InternetGetConnectedState flags.
#define INTERNET_CONNECTION_LAN 0x02

// WinInet error codes of the exceptions.
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_EXTENDED_ERROR 12003L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_PASSWORD 12014L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_HTTP_REDIRECT_FAILED 12156L

// Defaults of a new session: the connect, the time without a new byte, the
// whole request, the reply body. A reply header (the status line and the
// header lines of one answer) above kInetMaxReplyHeader bytes fails.
constexpr DWORD kInetDefaultConnectTimeoutMs = 30000;
constexpr DWORD kInetDefaultReceiveTimeoutMs = 30000;
constexpr DWORD kInetDefaultTotalTimeoutMs = 60000;
constexpr DWORD kInetDefaultMaxReply = 1u << 20;  // 1 MiB
constexpr size_t kInetMaxReplyHeader = 64u << 10;

class CInternetException : public std::exception {
 public:
  CInternetException(DWORD error, std::string text) : m_dwError(error), text_(std::move(text)) {}
  // MFC form: copies the message (cut to maxChars - 1 bytes at a character
  // boundary, terminated). TRUE when there is a message.
  BOOL GetErrorMessage(char* buffer, UINT maxChars, UINT* helpContext = nullptr) const;
  const std::string& Text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  DWORD m_dwError;

 private:
  std::string text_;
};

class CHttpConnection;
class CHttpFile;

class CInternetSession {
 public:
  CInternetSession(const char* agent = nullptr, DWORD context = 1,
                   DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG, const char* proxyName = nullptr,
                   const char* proxyBypass = nullptr, DWORD flags = 0);
  ~CInternetSession();
  CInternetSession(const CInternetSession&) = delete;
  CInternetSession& operator=(const CInternetSession&) = delete;

  // One of the options above; FALSE for an unknown option.
  BOOL SetOption(DWORD option, DWORD value);
  // A flag that another thread may set to end the transfers of this
  // session: the running one ends within about a second with
  // ERROR_INTERNET_OPERATION_CANCELLED. The flag must outlive the session's
  // requests; null: none.
  void SetStopFlag(const std::atomic<bool>* stop) { config_.stop = stop; }
  // The connection (owned by the caller, delete after Close). user and
  // password: see the proxy modes above.
  CHttpConnection* GetHttpConnection(const char* server, INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT,
                                     const char* user = nullptr, const char* password = nullptr);
  void Close() {}

  struct Config {
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;  // "name:port" for INTERNET_OPEN_TYPE_PROXY
    DWORD connectTimeoutMs = kInetDefaultConnectTimeoutMs;
    DWORD receiveTimeoutMs = kInetDefaultReceiveTimeoutMs;
    DWORD totalTimeoutMs = kInetDefaultTotalTimeoutMs;
    size_t maxReply = kInetDefaultMaxReply;
    const std::atomic<bool>* stop = nullptr;
  };

 private:
  Config config_;
};

class CHttpConnection {
 public:
  ~CHttpConnection();
  CHttpConnection(const CHttpConnection&) = delete;
  CHttpConnection& operator=(const CHttpConnection&) = delete;

  // The request (owned by the caller, delete after Close). Only GET is
  // supported; an object path that holds blanks, control characters or bytes
  // above 127 (it must be percent-encoded) throws ERROR_INTERNET_INVALID_URL.
  CHttpFile* OpenRequest(int verb, const char* objectName, const char* referer = nullptr,
                         DWORD context = 1, const char** acceptTypes = nullptr,
                         const char* version = nullptr, DWORD flags = INTERNET_FLAG_EXISTING_CONNECT);
  void Close() {}

 private:
  friend class CInternetSession;
  friend class CHttpFile;
  CHttpConnection(const CInternetSession::Config& config, std::string server, INTERNET_PORT port,
                  std::string user, std::string password);
  CInternetSession::Config config_;
  std::string server_;
  INTERNET_PORT port_;
  std::string user_;
  std::string password_;  // wiped on destruction
};

class CHttpFile {
 public:
  ~CHttpFile();
  CHttpFile(const CHttpFile&) = delete;
  CHttpFile& operator=(const CHttpFile&) = delete;

  // Performs the transfer (headers and body are not supported and must be
  // empty). Throws CInternetException on failure; TRUE otherwise.
  BOOL SendRequest(const char* headers = nullptr, DWORD headersLength = 0, LPVOID optional = nullptr,
                   DWORD optionalLength = 0);
  // The HTTP status of the last reply (after redirects). FALSE before a
  // successful SendRequest.
  BOOL QueryInfoStatusCode(DWORD& status) const;
  // CStdioFile::ReadString: up to maxChars - 1 bytes, ending after a line
  // feed; the text is terminated. Null at the end of the body.
  char* ReadString(char* buffer, UINT maxChars);
  // Up to count bytes of the body; 0 at its end.
  UINT Read(void* buffer, UINT count);
  // The URL that the request went to (after redirects), for messages.
  std::string EffectiveUrl() const { return effectiveUrl_; }
  void Close() {}

 private:
  friend class CHttpConnection;
  CHttpFile(const CHttpConnection& connection, std::string url);
  CInternetSession::Config config_;
  std::string user_;
  std::string password_;
  std::string url_;
  std::string body_;
  size_t readPos_ = 0;
  DWORD status_ = 0;
  bool sent_ = false;
  std::string effectiveUrl_;
};

// WinInet's connection state: TRUE unless the system has no route (only the
// loopback interface in /proc/net/route and /proc/net/ipv6_route). Also
// reachable as WININET.DLL!InternetGetConnectedState of the pseudo module.
BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved);

namespace kelinet {

// The server names that a connection accepts: a host name or an address
// literal of letters, digits, '-', '.' and '_', 1 to 253 bytes.
bool IsValidServerName(const std::string& name);

// True when a routing table in the format of /proc/net/route (ipv6 false)
// or /proc/net/ipv6_route (ipv6 true) names a route over an interface other
// than the loopback.
bool HasRouteIn(const std::string& table, bool ipv6);

// Replaces every occurrence of secret (when it has 3 or more bytes) in text
// by "***".
std::string HideSecret(std::string text, const std::string& secret);

}  // namespace kelinet
