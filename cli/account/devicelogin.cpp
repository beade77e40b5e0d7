#include "account/devicelogin.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/browser.h"
#include "account/config.h"
#include "framework/command.h"
#include "output/ui.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t replyLimit = 1 << 20;

// Raised by the reply sink once the size limit is reached: the exchange
// stops there and what was read so far counts as the reply.
struct replyLimitReached : zelvora::ErrorPayload {};

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string platformName() {
#if defined(__APPLE__)
  std::string os = "darwin";
#elif defined(__linux__)
  std::string os = "linux";
#elif defined(__FreeBSD__)
  std::string os = "freebsd";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + " amd64";
#elif defined(__aarch64__)
  return os + " arm64";
#elif defined(__i386__)
  return os + " 386";
#elif defined(__arm__)
  return os + " arm";
#else
  return os + " unknown";
#endif
}

// The member named key (an exact match first, else one that differs only in
// letter case), or nullptr.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (zelvora::EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

// Reply fields that do not have the expected type stay empty.
std::string textField(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::int64_t intField(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* v = member(obj, key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  return v->is_number_integer() ? v->get<std::int64_t>() : 0;
}

// Text from the sign-in service shown on the terminal, without control
// characters that could move the cursor or change the terminal.
std::string shown(std::string_view s) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) continue;
    out += ch;
  }
  return out;
}

}  // namespace

std::string studioAPIURL() { return addressFromEnv("ZELVORA_STUDIO_API_URL", "https://studio.zelvora.com/api"); }

std::string studioURL() { return addressFromEnv("ZELVORA_STUDIO_URL", "https://studio.zelvora.com"); }

postReply postJSON(const zelvora::HTTPClient& http, const zelvora::Context& ctx, const std::string& address,
                   const nlohmann::json& request) {
  postReply r;
  auto [limited, cancel] = zelvora::Context::withTimeout(ctx, 15s);
  zelvora::HTTPRequest req;
  req.method = "POST";
  req.url = address;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string("zelvora-cli/") + cliVersion}};
  req.body = zelvora::encodeJSON(request);
  std::string text;
  int seenStatus = 0;
  req.bodySink = [&](const zelvora::HTTPResponse& head, std::string_view chunk) -> zelvora::Status {
    seenStatus = head.status;
    std::size_t room = replyLimit - text.size();
    text.append(chunk.substr(0, room));
    if (text.size() >= replyLimit) {
      return zelvora::fail(zelvora::Error("reply too long", std::make_shared<replyLimitReached>()));
    }
    return {};
  };
  debug("POST " + address);
  auto resp = http.perform(limited, req);
  cancel();
  if (resp) {
    r.status = resp->status;
  } else if (resp.error().is<replyLimitReached>()) {
    r.status = seenStatus;
  } else {
    r.status = seenStatus;
    r.err = resp.error();
    return r;
  }
  if (!text.empty()) {
    if (auto v = zelvora::decodeJSON(text); v) r.body = std::move(*v);
  }
  return r;
}

zelvora::Result<std::string> deviceCodeLogin(const zelvora::HTTPClient& http, const zelvora::Context& ctx,
                                             bool openBrowser) {
  const std::string base = studioAPIURL();

  nlohmann::json start = {{"clientInfo", {{"cli_version", cliVersion}, {"hostname", hostName()}, {"os", platformName()}}}};
  postReply sr = postJSON(http, ctx, base + "/deviceAuth/deviceCode", start);
  if (sr.err) return zelvora::fail(zelvora::Error::wrap("start login", *sr.err));
  if (sr.status != 200) return zelvora::fail("start login: " + base + " returned " + std::to_string(sr.status));
  const std::string deviceCode = textField(sr.body, "device_code");
  const std::string userCode = textField(sr.body, "user_code");
  const std::string approval = textField(sr.body, "verification_uri_complete");
  std::int64_t interval = intField(sr.body, "interval");
  std::int64_t expiresIn = intField(sr.body, "expires_in");
  if (deviceCode.empty() || approval.empty()) return zelvora::fail("start login: incomplete response from Zelvora Studio");
  if (interval < 1) interval = 5;
  if (expiresIn < 1) expiresIn = 600;
  // Lifetimes beyond any real sign-in are capped so time arithmetic cannot overflow.
  constexpr std::int64_t longest = std::int64_t{100} * 365 * 24 * 3600;
  if (interval > longest) interval = longest;
  if (expiresIn > longest) expiresIn = longest;

  const style& e = streams().colorErr;
  writeErr("\n  " + e.dim("Code ") + "  " + e.bold(e.cyan(shown(userCode))) + "\n  " + e.dim("Open ") + "  " +
           e.under(shown(approval)) + "\n  " +
           e.dim("The code expires in " + zelvora::formatDuration(std::chrono::seconds(expiresIn)) + ".") + "\n\n");

  if (openBrowser) {
    if (auto s = launchBrowser(approval); !s) debug("open browser: " + s.error().message());
  }

  auto spin = startSpinner("Waiting for approval in the browser");
  const auto deadline = zelvora::Clock::now() + std::chrono::seconds(expiresIn);
  auto wait = std::chrono::seconds(interval);
  const nlohmann::json poll = {{"device_code", deviceCode}};
  while (true) {
    if (zelvora::Clock::now() >= deadline) return zelvora::fail("timed out. Run 'zelvora login' again");
    if (auto s = ctx.sleep(wait); !s) return zelvora::fail(s.error());
    postReply pr = postJSON(http, ctx, base + "/deviceAuth/poll", poll);
    if (pr.err) {
      if (auto ce = ctx.err()) return zelvora::fail(*ce);
      debug("poll: " + pr.err->message());
      continue;
    }
    const std::string word = textField(pr.body, "error");
    if (pr.status == 400 && word == "slow_down") {
      wait += std::chrono::seconds(interval);
      continue;
    }
    if (pr.status != 200) return zelvora::fail("poll: " + base + " returned " + std::to_string(pr.status) + " " + word);
    const std::string state = textField(pr.body, "status");
    if (state == "approved") {
      std::string key = textField(pr.body, "api_key");
      if (key.empty()) return zelvora::fail("approved, but no API key was returned");
      return key;
    }
    if (state == "denied") return zelvora::fail("login denied in the browser");
    if (state == "expired") return zelvora::fail("the code expired. Run 'zelvora login' again");
  }
}
