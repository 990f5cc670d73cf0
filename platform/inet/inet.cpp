// platform/inet over libcurl: one easy handle per request, the body kept in
// memory up to the session's limit. libcurl (and the TLS, Kerberos and LDAP
// libraries it brings) is loaded by its soname on the first session, so a
// run that never asks a server does not load it.
#include "platform/inet/inet.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/os/kelos.h"
#include "platform/res/strings.h"
#include "resources/errors_ids.h"

namespace {

// The libcurl functions called here. Members get names of their own:
// curl.h may define curl_easy_setopt and curl_easy_getinfo as macros.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
};

// libcurl's soname: 4 for every 7.x and 8.x release.
constexpr const char kCurlLibrary[] = "libcurl.so.4";

struct CurlLoad {
  CurlApi api;
  bool ok = false;
  std::string why;      // the loader's reason when it could not be loaded
  std::string missing;  // else the function it lacks
};

// Loads libcurl and initialises it, once per process (thread-safe). The
// library stays loaded; a failure is not retried.
const CurlLoad& Curl() {
  static CurlLoad load;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = dlerror();
      load.why = why ? why : "not found";
      return;
    }
    const char* missing = nullptr;
    auto find = [&](auto& slot, const char* name) {
      void* f = dlsym(h, name);
      if (!f && !missing) missing = name;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(f);
    };
    find(load.api.global_init, "curl_global_init");
    find(load.api.easy_init, "curl_easy_init");
    find(load.api.easy_cleanup, "curl_easy_cleanup");
    find(load.api.easy_perform, "curl_easy_perform");
    find(load.api.easy_strerror, "curl_easy_strerror");
    find(load.api.easy_setopt, "curl_easy_setopt");
    find(load.api.easy_getinfo, "curl_easy_getinfo");
    if (missing) {
      load.missing = missing;
      return;
    }
    load.api.global_init(CURL_GLOBAL_DEFAULT);
    load.ok = true;
  });
  return load;
}

const CurlApi& Api() { return Curl().api; }

// A failure text of the string table, in the user's language. Without a
// table (a program that installed none) the fallback, else the id.
std::string Text(uint32_t id, std::initializer_list<std::string> args = {}, const std::string& fallback = "") {
  std::string text = kelres::FormatText(id, args);
  if (text.empty()) text = fallback.empty() ? "(" + std::to_string(id) + ")" : fallback;
  return text;
}

// Why the internet session cannot be opened: libcurl is missing or lacks a
// function.
std::string NoSessionText() {
  const CurlLoad& load = Curl();
  if (!load.missing.empty()) return Text(IDS_INET_LIBRARY_INCOMPLETE, {kCurlLibrary, load.missing});
  return Text(IDS_INET_NO_LIBRARY, {kCurlLibrary, load.why});
}

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// The length of the longest prefix of text within max bytes that does not
// end inside a UTF-8 sequence.
size_t Utf8Prefix(const std::string& text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// A percent-encoded path and query: printable ASCII without blanks and
// without the characters that would end or split the URL.
bool ValidObjectPath(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '#' && c != '\\' && c != '"' && c != '<' && c != '>';
  });
}

struct Transfer {
  std::string* body;
  size_t maxReply;
  bool overflow = false;
  DWORD receiveTimeoutMs;
  DWORD totalTimeoutMs;
  const std::atomic<bool>* stop;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  curl_off_t lastBytes = -1;
  std::chrono::steady_clock::time_point lastChange = start;
  bool receiveTimedOut = false;
  bool totalTimedOut = false;
  bool stopped = false;
  // The header of the answer that is coming in (a redirect's answer is
  // followed by the next one's).
  size_t headerBytes = 0;
  bool headerDone = false;
  bool headerOverflow = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {  // the status line of a new answer
    t->headerBytes = 0;
    t->headerDone = false;
  }
  t->headerBytes += n;
  if (t->headerBytes > kInetMaxReplyHeader) {
    t->headerOverflow = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) t->headerDone = true;
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body->size() + n > t->maxReply) {
    t->overflow = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body->append(data, n);
  return n;
}

// The stop flag; the whole request's time; the receive time-out: no new
// bytes for receiveTimeoutMs, counted from the start (which the connect
// time-out bounds separately) or the last bytes.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (t->stop && t->stop->load()) {
    t->stopped = true;
    return 1;
  }
  if (now - t->start > std::chrono::milliseconds(t->totalTimeoutMs)) {
    t->totalTimedOut = true;
    return 1;
  }
  const curl_off_t seen = dlnow + ulnow;
  if (seen != t->lastBytes) {
    t->lastBytes = seen;
    t->lastChange = now;
    return 0;
  }
  if (now - t->lastChange > std::chrono::milliseconds(t->receiveTimeoutMs)) {
    t->receiveTimedOut = true;
    return 1;
  }
  return 0;
}

[[noreturn]] void ThrowFor(CURLcode rc, const Transfer& t, const char* detail, bool namedProxy,
                           const std::string& password, size_t maxReply) {
  DWORD code = ERROR_INTERNET_EXTENDED_ERROR;
  uint32_t id = 0;
  std::string text;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      code = ERROR_INTERNET_NAME_NOT_RESOLVED;
      id = IDS_INET_NAME_NOT_RESOLVED;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      code = ERROR_INTERNET_NAME_NOT_RESOLVED;
      id = IDS_INET_PROXY_NOT_RESOLVED;
      break;
    case CURLE_COULDNT_CONNECT:
      code = ERROR_INTERNET_CANNOT_CONNECT;
      id = namedProxy ? IDS_INET_PROXY_NO_CONNECTION : IDS_INET_NO_CONNECTION;
      break;
    case CURLE_PROXY:
      code = ERROR_INTERNET_CANNOT_CONNECT;
      id = IDS_INET_PROXY_REFUSED;
      break;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
      code = ERROR_INTERNET_TIMEOUT;
      if (t.stopped) {
        code = ERROR_INTERNET_OPERATION_CANCELLED;
        id = IDS_INET_CANCELLED;
      } else if (t.totalTimedOut) {
        text = Text(IDS_INET_REPLY_TOO_SLOW, {std::to_string((t.totalTimeoutMs + 999) / 1000)});
      } else {
        id = IDS_INET_TIMEOUT;
      }
      break;
    case CURLE_WRITE_ERROR:
      if (t.headerOverflow) {
        code = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        id = IDS_INET_HEADER_TOO_LARGE;
      } else if (t.overflow) {
        text = Text(IDS_INET_REPLY_TOO_LARGE, {std::to_string(maxReply)});
      } else {
        id = IDS_INET_REPLY_NOT_STORED;
      }
      break;
    case CURLE_OUT_OF_MEMORY:
      // libcurl refuses a single header line above its own limit (100 KB)
      // before it reaches OnHeader, with this code.
      if (!t.headerDone) {
        code = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        id = IDS_INET_HEADER_TOO_LARGE;
      } else {
        text = Text(IDS_INET_TRANSFER_FAILED, {Api().easy_strerror(rc)}, Api().easy_strerror(rc));
      }
      break;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      code = ERROR_HTTP_REDIRECT_FAILED;
      id = IDS_INET_REDIRECT_FAILED;
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
      code = ERROR_INTERNET_CONNECTION_ABORTED;
      id = IDS_INET_CONNECTION_ABORTED;
      break;
    case CURLE_SEND_ERROR:
      code = ERROR_INTERNET_CONNECTION_RESET;
      id = IDS_INET_CONNECTION_RESET;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      code = ERROR_HTTP_INVALID_SERVER_RESPONSE;
      id = IDS_INET_INVALID_RESPONSE;
      break;
    case CURLE_URL_MALFORMAT:
      code = ERROR_INTERNET_INVALID_URL;
      id = IDS_INET_INVALID_URL;
      break;
    default: {
      // A failure without a text of its own: libcurl's words (it has no
      // others) inside the user's language.
      std::string why = Api().easy_strerror(rc);
      if (detail && *detail) {
        std::string d = detail;
        while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
        why += " (" + d + ")";
      }
      text = Text(IDS_INET_TRANSFER_FAILED, {why}, why);
      break;
    }
  }
  // libcurl's detail is English: the reasons with a text of their own say
  // it in the user's language without it.
  if (id) text = Text(id, {}, Api().easy_strerror(rc));
  throw CInternetException(code, kelinet::HideSecret(text, password));
}

struct EasyHandle {
  CURL* h = Api().easy_init();
  ~EasyHandle() {
    if (h) Api().easy_cleanup(h);
  }
};

}  // namespace

// ---- CInternetException --------------------------------------------------

BOOL CInternetException::GetErrorMessage(char* buffer, UINT maxChars, UINT* helpContext) const {
  if (helpContext) *helpContext = 0;
  if (!buffer || maxChars == 0) return FALSE;
  const size_t n = Utf8Prefix(text_, maxChars - 1);
  std::memcpy(buffer, text_.data(), n);
  buffer[n] = 0;
  return text_.empty() ? FALSE : TRUE;
}

// ---- CInternetSession ----------------------------------------------------

CInternetSession::CInternetSession(const char* agent, DWORD, DWORD accessType, const char* proxyName,
                                   const char*, DWORD) {
  if (agent) config_.agent = agent;
  config_.accessType = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY && proxyName) config_.proxy = proxyName;
}

CInternetSession::~CInternetSession() = default;

BOOL CInternetSession::SetOption(DWORD option, DWORD value) {
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: config_.connectTimeoutMs = value; return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT: config_.receiveTimeoutMs = value; return TRUE;
    case KEL_INTERNET_OPTION_TOTAL_TIMEOUT: config_.totalTimeoutMs = value; return TRUE;
    case KEL_INTERNET_OPTION_MAX_REPLY: config_.maxReply = value; return TRUE;
    default: return FALSE;
  }
}

CHttpConnection* CInternetSession::GetHttpConnection(const char* server, INTERNET_PORT port,
                                                     const char* user, const char* password) {
  const std::string s = server ? server : "";
  if (!kelinet::IsValidServerName(s))
    throw CInternetException(ERROR_INTERNET_INVALID_URL, Text(IDS_INET_BAD_SERVER_NAME, {s}));
  return new CHttpConnection(config_, s, port, user ? user : "", password ? password : "");
}

// ---- CHttpConnection -----------------------------------------------------

CHttpConnection::CHttpConnection(const CInternetSession::Config& config, std::string server,
                                 INTERNET_PORT port, std::string user, std::string password)
    : config_(config), server_(std::move(server)), port_(port), user_(std::move(user)),
      password_(std::move(password)) {}

CHttpConnection::~CHttpConnection() { Wipe(password_); }

CHttpFile* CHttpConnection::OpenRequest(int verb, const char* objectName, const char*, DWORD,
                                        const char**, const char*, DWORD) {
  if (verb != HTTP_VERB_GET)
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, Text(IDS_INET_GET_ONLY));
  std::string path = objectName ? objectName : "";
  if (!ValidObjectPath(path))
    throw CInternetException(ERROR_INTERNET_INVALID_URL, Text(IDS_INET_BAD_PATH));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  const std::string url = "http://" + server_ + ":" + std::to_string(port_ ? port_ : 80) + path;
  return new CHttpFile(*this, url);
}

// ---- CHttpFile -----------------------------------------------------------

CHttpFile::CHttpFile(const CHttpConnection& c, std::string url)
    : config_(c.config_), user_(c.user_), password_(c.password_), url_(std::move(url)) {}

CHttpFile::~CHttpFile() { Wipe(password_); }

BOOL CHttpFile::SendRequest(const char* headers, DWORD headersLength, LPVOID, DWORD optionalLength) {
  if ((headers && headersLength) || optionalLength)
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, Text(IDS_INET_NO_HEADERS));
  if (!Curl().ok)
    throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, NoSessionText());
  EasyHandle easy;
  if (!easy.h) throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, Text(IDS_INET_NO_SESSION));
  CURL* h = easy.h;
  body_.clear();
  readPos_ = 0;
  sent_ = false;
  Transfer t{&body_, config_.maxReply, false, config_.receiveTimeoutMs, config_.totalTimeoutMs, config_.stop};
  char errbuf[CURL_ERROR_SIZE] = {};
  const bool namedProxy = config_.accessType == INTERNET_OPEN_TYPE_PROXY;

  Api().easy_setopt(h, CURLOPT_URL, url_.c_str());
  Api().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Api().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  Api().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  Api().easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  Api().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Api().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Api().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  Api().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(config_.connectTimeoutMs));
  // The whole request's limit is OnProgress's; libcurl's own, a little
  // later, is only a backstop.
  Api().easy_setopt(h, CURLOPT_TIMEOUT_MS, long(config_.totalTimeoutMs) + 2000L);
  Api().easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  Api().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  Api().easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  Api().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  Api().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  Api().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  Api().easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (!config_.agent.empty()) Api().easy_setopt(h, CURLOPT_USERAGENT, config_.agent.c_str());
  switch (config_.accessType) {
    case INTERNET_OPEN_TYPE_DIRECT:
      Api().easy_setopt(h, CURLOPT_PROXY, "");  // the environment's proxies are ignored
      break;
    case INTERNET_OPEN_TYPE_PROXY:
      Api().easy_setopt(h, CURLOPT_PROXY, config_.proxy.c_str());
      Api().easy_setopt(h, CURLOPT_NOPROXY, "");  // no bypass list, not even the environment's
      if (!user_.empty()) {
        Api().easy_setopt(h, CURLOPT_PROXYUSERNAME, user_.c_str());
        Api().easy_setopt(h, CURLOPT_PROXYPASSWORD, password_.c_str());
        Api().easy_setopt(h, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
      }
      break;
    default:
      break;  // libcurl reads the proxy environment variables itself
  }

  const CURLcode rc = Api().easy_perform(h);
  if (rc != CURLE_OK) {
    body_.clear();
    ThrowFor(rc, t, errbuf, namedProxy, password_, config_.maxReply);
  }
  long status = 0;
  Api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* eff = nullptr;
  if (Api().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) effectiveUrl_ = eff;
  if (status == 407) {
    body_.clear();
    throw CInternetException(ERROR_INTERNET_INCORRECT_PASSWORD,
                             Text(user_.empty() ? IDS_INET_PROXY_NEEDS_LOGIN : IDS_INET_PROXY_REFUSED_LOGIN));
  }
  status_ = DWORD(status);
  sent_ = true;
  return TRUE;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& status) const {
  if (!sent_) return FALSE;
  status = status_;
  return TRUE;
}

char* CHttpFile::ReadString(char* buffer, UINT maxChars) {
  if (!buffer || maxChars == 0) return nullptr;
  if (readPos_ >= body_.size()) {
    buffer[0] = 0;
    return nullptr;
  }
  size_t n = 0;
  while (n + 1 < maxChars && readPos_ < body_.size()) {
    const char c = body_[readPos_++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return buffer;
}

UINT CHttpFile::Read(void* buffer, UINT count) {
  const size_t n = std::min<size_t>(count, body_.size() - std::min(readPos_, body_.size()));
  if (n) std::memcpy(buffer, body_.data() + readPos_, n);
  readPos_ += n;
  return UINT(n);
}

// ---- connection state ----------------------------------------------------

namespace kelinet {

// A host name or address literal that can stand in a URL as it is.
bool IsValidServerName(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '.' || c == '_';
  });
}

bool HasRouteIn(const std::string& table, bool ipv6) {
  std::istringstream in(table);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!ipv6 && first) {  // the header line of /proc/net/route
      first = false;
      continue;
    }
    std::istringstream fields(line);
    std::string f, iface;
    if (ipv6) {
      while (fields >> f) iface = f;  // the interface is the last field
    } else {
      fields >> iface;
    }
    if (!iface.empty() && iface != "lo") return true;
  }
  return false;
}

std::string HideSecret(std::string text, const std::string& secret) {
  if (secret.size() < 3) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace kelinet

namespace {
std::string ReadAll(const char* path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
}  // namespace

BOOL InternetGetConnectedState(LPDWORD flags, DWORD) {
  const bool route = kelinet::HasRouteIn(ReadAll("/proc/net/route"), false) ||
                     kelinet::HasRouteIn(ReadAll("/proc/net/ipv6_route"), true);
  if (flags) *flags = route ? INTERNET_CONNECTION_LAN : 0;
  return route ? TRUE : FALSE;
}

namespace {
struct RegisterWinInet {
  RegisterWinInet() {
    kelos::RegisterPseudoModuleFunction("WININET.DLL", "InternetGetConnectedState", &InternetGetConnectedState);
  }
} g_registerWinInet;
}  // namespace
