#include "zelvora/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zelvora/format.h"
#include "zelvora/httpinternal.h"
#include "zelvora/text.h"

namespace zelvora {

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// A method or a header name: one or more token bytes.
bool isToken(std::string_view m) {
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool validHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Header white space: space, tab, CR and LF.
std::string_view trimHeaderSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// libcurl's process-wide set-up, done once before the first handle.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Hosts never reached through a proxy: the environment's list plus every
// loopback name, so a local emulator or test server is always dialled
// directly even when a proxy is configured.
std::string noProxyList() {
  const char* v = std::getenv("no_proxy");
  if (v == nullptr || *v == '\0') v = std::getenv("NO_PROXY");
  std::string list = v != nullptr ? v : "";
  if (trimHeaderSpace(list) == "*") return "*";
  if (!list.empty()) list += ",";
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The most a reply's Content-Length makes the transport set aside up front.
constexpr curl_off_t maxReserve = curl_off_t(1) << 31;

// State of one exchange, reached from libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HTTPRequest* req = nullptr;
  HTTPResponse resp;
  std::unique_ptr<BodyReader> reader;
  std::optional<Error> callbackErr;
  bool headReady = false;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new response (a redirect's target, or after an interim 1xx).
      t->resp.header = Header();
      return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    auto name = trimHeaderSpace(line.substr(0, colon));
    auto value = trimHeaderSpace(line.substr(colon + 1));
    if (!name.empty()) t->resp.header.add(name, std::string(value));
    return size * n;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    if (t->req->bodySink) {
      if (!t->headReady) {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        t->resp.status = static_cast<int>(code);
        t->headReady = true;
      }
      auto st = t->req->bodySink(t->resp, std::string_view(data, len));
      if (!st) {
        t->callbackErr = st.error();
        return CURL_WRITEFUNC_ERROR;
      }
      return len;
    }
    if (t->resp.body.empty()) {
      // Room for the whole announced body at once: a large reply is then
      // never copied while it grows.
      curl_off_t announced = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0 && announced <= maxReserve)
        t->resp.body.reserve(static_cast<std::size_t>(announced));
    }
    t->resp.body.append(data, len);
    return len;
  }

  static std::size_t onRead(char* buf, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->reader) {
      auto r = t->open();
      if (!r) return CURL_READFUNC_ABORT;
    }
    auto got = t->reader->read(buf, size * n);
    if (!got) {
      t->callbackErr = got.error();
      return CURL_READFUNC_ABORT;
    }
    return *got;
  }

  // libcurl asks to rewind the body when a redirect resends it.
  static int onSeek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    t->reader.reset();
    if (!t->open()) return CURL_SEEKFUNC_FAIL;
    return CURL_SEEKFUNC_OK;
  }

  Status open() {
    auto r = req->openBody();
    if (!r) {
      callbackErr = r.error();
      return std::unexpected(r.error());
    }
    reader = std::move(*r);
    return {};
  }
};

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    if (!isTokenChar(static_cast<unsigned char>(c))) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string Header::get(std::string_view name) const {
  auto it = m_.find(canonicalHeaderKey(name));
  if (it == m_.end() || it->second.empty()) return "";
  return it->second.front();
}

const std::vector<std::string>& Header::values(std::string_view name) const {
  static const std::vector<std::string> none;
  auto it = m_.find(canonicalHeaderKey(name));
  return it == m_.end() ? none : it->second;
}

bool Header::has(std::string_view name) const { return m_.contains(canonicalHeaderKey(name)); }

void Header::set(std::string_view name, std::string value) {
  m_[canonicalHeaderKey(name)] = std::vector<std::string>{std::move(value)};
}

void Header::add(std::string_view name, std::string value) {
  m_[canonicalHeaderKey(name)].push_back(std::move(value));
}

void Header::del(std::string_view name) { m_.erase(canonicalHeaderKey(name)); }

std::string methodURLPrefix(std::string_view method, std::string_view url) {
  return std::string(method) + " " + RedactSignedLinks(url);
}

Status checkMethod(std::string_view method) {
  if (!isToken(method)) return fail("zelvora: invalid HTTP method " + quote(method));
  return {};
}

struct HTTPClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // Set up on the first exchange: libcurl and its TLS library take a few
  // milliseconds to start, which a run that never goes online (a dry run,
  // a re-run with nothing left to do) need not pay.
  CURLSH* ready() {
    std::call_once(setUp, [this] {
      globalInit();
      share = curl_share_init();
      if (share == nullptr) return;
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    });
    return share;
  }
  std::once_flag setUp;
  ~Impl() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

HTTPClient::HTTPClient(HTTPClientOptions opts) : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {
  // As on other Unix tools, SSL_CERT_FILE names the trusted certificates
  // in place of the system store; verification itself stays on.
  if (opts_.caFile.empty())
    if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f != '\0') opts_.caFile = f;
}
HTTPClient::~HTTPClient() = default;

Result<HTTPResponse> HTTPClient::perform(const Context& ctx, const HTTPRequest& req) const {
  const std::string prefix = methodURLPrefix(req.method, req.url);
  if (auto st = checkMethod(req.method); !st) return std::unexpected(st.error());
  if (auto e = ctx.err()) return fail(Error::wrap(prefix, *e));
  CURLSH* share = impl_->ready();
  if (share == nullptr) return fail(prefix + ": cannot set up the HTTP transport");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(prefix + ": cannot set up the HTTP transport");
  CURL* e = easy.get();

  Transfer t;
  t.easy = e;
  t.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Headers, checked the way a careful client checks them: a name must be
  // a token and a value may not hold a line break.
  std::unique_ptr<curl_slist, SlistDeleter> hdrs;
  auto addHeader = [&](const std::string& line) -> bool {
    curl_slist* n = curl_slist_append(hdrs.get(), line.c_str());
    if (n == nullptr) return false;
    hdrs.release();
    hdrs.reset(n);
    return true;
  };
  bool hasAccept = false, hasContentType = false, hasExpect = false, hasAcceptEncoding = false;
  for (const auto& [name, value] : req.headers) {
    if (!isToken(name)) return fail("zelvora: invalid HTTP header name " + quote(name));
    if (!validHeaderValue(value)) return fail("zelvora: invalid value for HTTP header " + quote(name));
    if (EqualFold(name, "Accept")) hasAccept = true;
    if (EqualFold(name, "Content-Type")) hasContentType = true;
    if (EqualFold(name, "Expect")) hasExpect = true;
    if (EqualFold(name, "Accept-Encoding")) hasAcceptEncoding = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!addHeader(value.empty() ? name + ";" : name + ": " + value)) return fail(prefix + ": out of memory");
  }
  // Remove libcurl's own defaults that the caller did not ask for.
  if (!hasAccept) addHeader("Accept:");
  if (!hasContentType) addHeader("Content-Type:");
  if (!hasExpect) addHeader("Expect:");

  const bool hasBody = req.body.has_value() || static_cast<bool>(req.openBody);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The path goes out as given: an object key may hold "/./" or "/../",
  // which libcurl would otherwise fold away (and a signature with them).
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opts_.caFile.c_str());
  if (opts_.connectTimeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
  if (opts_.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts_.keepAlive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts_.keepAlive.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  // An abandoned name lookup must not hold up a cancelled call.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  const std::string noProxy = noProxyList();
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!hasAcceptEncoding) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (opts_.followRedirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, opts_.maxRedirects);
    // Never pass credentials on to another host, port or scheme.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  if (req.method == "GET" && !hasBody) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD" && !hasBody) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body->data());
    } else if (req.openBody) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::onRead);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.contentLength));
      if (req.contentLength < 0) addHeader("Transfer-Encoding: chunked");
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs.get());

  // The pool keeps at most this many idle connections.
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, opts_.maxIdlePerHost);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return fail(prefix + ": cannot start the transfer");
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi.get(), e};

  // Cancellation wakes the poll below at once; deadlines bound its wait.
  CURLM* mp = multi.get();
  Context::Registration reg = ctx.onCancel([mp] { curl_multi_wakeup(mp); });

  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(mp, &running);
    if (mc != CURLM_OK) return fail(prefix + ": " + curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(mp, &queued)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == e) result = m->data.result;
    }
    if (result) break;
    if (auto err = ctx.err()) return fail(Error::wrap(prefix, *err));
    int waitMs = 1000;
    if (auto dl = ctx.deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Clock::now()).count() + 1;
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, waitMs));
    }
    mc = curl_multi_poll(mp, nullptr, 0, waitMs, nullptr);
    if (mc != CURLM_OK) return fail(prefix + ": " + curl_multi_strerror(mc));
  }

  if (*result != CURLE_OK) {
    if (t.callbackErr) return fail(*t.callbackErr);
    if (auto err = ctx.err()) return fail(Error::wrap(prefix, *err));
    std::string msg = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(*result));
    auto p = std::make_shared<TransportError>();
    p->curlCode = static_cast<int>(*result);
    p->timeout = *result == CURLE_OPERATION_TIMEDOUT;
    return fail(Error(prefix + ": " + msg, std::move(p)));
  }

  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  t.resp.status = static_cast<int>(code);
  char* eff = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) t.resp.effectiveURL = eff;
  return std::move(t.resp);
}

}  // namespace zelvora
