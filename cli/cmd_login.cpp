// The login and logout commands and the key pieces they share: the status
// form, the replace prompt and saving a key.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "body.h"
#include "config.h"
#include "jsonprint.h"
#include "login.h"
#include "runs.h"
#include "ui.h"

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// One line from standard input (without its line feed), read a byte at a
// time so nothing after it is taken from the stream; ends early when ctx is
// cancelled.
zelvora::Result<std::string> readAnswer(const zelvora::Context& ctx) {
  std::string line;
  while (true) {
    if (auto e = ctx.err()) return zelvora::fail(*e);
    pollfd pfd{0, POLLIN, 0};
    int n = ::poll(&pfd, 1, 50);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zelvora::fail(std::string("read stdin: ") + std::strerror(errno));
    }
    if (n == 0) continue;
    char c;
    ssize_t got = ::read(0, &c, 1);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return line;  // a terminal that went away answers nothing
    }
    if (got == 0 || c == '\n') return line;
    line += c;
  }
}

}  // namespace

zelvora::Status printLoginStatus(cmdCtx& c) {
  resolvedKey r = resolveAPIKey(*c.p);
  if (c.format == "json" || c.format == "payload") {
    nlohmann::ordered_json v;
    v["key"] = mask(r.key);
    v["logged_in"] = !r.key.empty();
    v["source"] = r.source;
    writeOut(compactJSON(v) + "\n");
    return {};
  }
  if (!r.key.empty()) {
    writeOut(mask(r.key) + "  " + colorOut.dim("from " + r.source) + "\n");
  } else {
    writeOut("not logged in. Run 'zelvora login'.\n");
  }
  return {};
}

zelvora::Status confirmReplace(const parsed& p, const zelvora::Context& ctx) {
  if (p.has("force") || readSavedAPIKey().empty()) return {};
  if (!isTerminal(0) || !streams().errTTY) return zelvora::fail("a key is already saved. Pass --force to replace it");
  writeErr(colorErr.yellow("?") + " A key is already saved. Replace it? [y/N] ");
  auto line = readAnswer(ctx);
  if (!line) return zelvora::fail(line.error());
  std::string_view s = *line;
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  std::string word;
  for (char ch : s) {
    if (blank(ch)) break;
    word += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  if (word == "y" || word == "yes" || word == "true" || word == "1") return {};
  return zelvora::fail("cancelled");
}

zelvora::Status saveKey(cmdCtx&, std::string_view key) {
  std::string k = trimmed(key);
  if (k.empty()) return zelvora::fail("empty API key");
  auto path = writeAPIKey(k);
  if (!path) return zelvora::fail(path.error());
  success("saved API key to " + *path);
  if (std::string env = envValue("ZELVORA_API_KEY"); !env.empty() && env != k) {
    warn("ZELVORA_API_KEY is set in this shell and takes precedence");
  }
  return {};
}

zelvora::Status runLogin(cmdCtx& c, const parsed& p) {
  if (p.has("status")) return printLoginStatus(c);
  if (p.pos.size() > 1 || (p.pos.size() == 1 && p.pos[0] != "-")) {
    return zelvora::fail("login takes no arguments, or - to read a key from stdin");
  }
  if (auto s = confirmReplace(p, c.ctx); !s) return s;
  if (p.pos.size() == 1) {
    auto in = readStdin();
    if (!in) return zelvora::fail(in.error());
    return saveKey(c, trimmed(*in));
  }
  if (std::string k = p.str("api-key"); !k.empty()) return saveKey(c, k);
  auto key = deviceCodeLogin(c.ctx, !p.has("no-browser"));
  if (!key) return zelvora::fail(key.error());
  return saveKey(c, *key);
}

zelvora::Status runLogout(cmdCtx&, const parsed&) {
  auto r = removeAPIKey();
  if (!r) return zelvora::fail(r.error());
  if (r->removed) {
    success("removed the saved key from " + r->path);
    if (!envValue("ZELVORA_API_KEY").empty()) warn("ZELVORA_API_KEY is still set in this shell");
  } else {
    status("no saved key in " + r->path);
  }
  return {};
}
