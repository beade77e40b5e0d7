#include "account/telemetry.h"

#include <sys/random.h>

#include <algorithm>

#include "account/config.h"
#include "framework/command.h"
#include "output/ui.h"
#include "zelvora/text.h"

static std::string trimLower(std::string_view s) { return zelvora::AsciiLower(zelvora::TrimSpace(s)); }

bool isTruthy(std::string_view text) {
  auto t = trimLower(text);
  return !(t.empty() || t == "0" || t == "no" || t == "off" || t == "false");
}

bool clientInfoEnabled(const envLookup& env) {
  if (isTruthy(env("DO_NOT_TRACK"))) return false;
  auto t = trimLower(env("ZELVORA_TELEMETRY"));
  return !(t == "0" || t == "no" || t == "off" || t == "false");
}

std::string envKind(const envLookup& env, bool stdoutIsTerminal) {
  if (isTruthy(env("CI"))) return "ci";
  return stdoutIsTerminal ? "tty" : "pipe";
}

std::string newSessionID() {
  unsigned char buf[8];
  if (getrandom(buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf)) return "";
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::vector<zelvora::Option> clientInfoOptions(std::string_view command) {
  std::vector<zelvora::Option> opts;
  opts.push_back(zelvora::WithAppInfo("zelvora-cli", cliVersion));
  if (clientInfoEnabled(realEnv)) {
    opts.push_back(zelvora::WithHeader("X-Zelvora-Command", std::string(command)));
    opts.push_back(zelvora::WithHeader("X-Zelvora-Session-ID", newSessionID()));
    opts.push_back(zelvora::WithHeader("X-Zelvora-Env", envKind(realEnv, isTerminal(1))));
  } else {
    opts.push_back(zelvora::WithClientInfo(false));
  }
  return opts;
}
