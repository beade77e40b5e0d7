// zelvora login and zelvora logout: signing in through the browser or
// with a given key, showing which key is in use, and removing the saved key.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "account/config.h"
#include "account/devicelogin.h"
#include "framework/commands.h"
#include "inputs/body.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/ui.h"
#include "zelvora/text.h"

namespace {

struct loginOptions {
  bool force = false;
  bool noBrowser = false;
  bool status = false;
};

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
      return zelvora::fail("read stdin: " + zelvora::ErrnoText(errno));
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

// The --status form: the masked key in use and where it comes from.
zelvora::Status printLoginStatus(const cmdCtx& c) {
  if (c.global.format == "json" || c.global.format == "payload") {
    nlohmann::ordered_json v;
    v["key"] = mask(c.apiKey);
    v["logged_in"] = !c.apiKey.empty();
    v["source"] = c.apiKeySource;
    writeOut(compactJSON(v) + "\n");
    return {};
  }
  if (!c.apiKey.empty()) {
    writeOut(mask(c.apiKey) + "  " + streams().colorOut.dim("from " + c.apiKeySource) + "\n");
  } else {
    writeOut("not logged in. Run 'zelvora login'.\n");
  }
  return {};
}

// Asks before a saved key is replaced (unless forced); fails in a pipe.
// Waiting for the answer ends when ctx is cancelled.
zelvora::Status confirmReplace(bool force, const zelvora::Context& ctx) {
  if (force || readSavedAPIKey().empty()) return {};
  if (!isTerminal(0) || !streams().errTTY) return zelvora::fail("a key is already saved. Pass --force to replace it");
  writeErr(streams().colorErr.yellow("?") + " A key is already saved. Replace it? [y/N] ");
  auto line = readAnswer(ctx);
  if (!line) return zelvora::fail(line.error());
  std::string_view s = zelvora::TrimSpace(*line);
  std::string word = zelvora::AsciiLower(s.substr(0, s.find_first_of(" \t\n\v\f\r")));
  if (word == "y" || word == "yes" || word == "true" || word == "1") return {};
  return zelvora::fail("cancelled");
}

// Trims and saves the key, reports the path, warns when ZELVORA_API_KEY
// would still win over it.
zelvora::Status saveKey(std::string_view key) {
  std::string k(zelvora::TrimSpace(key));
  if (k.empty()) return zelvora::fail("empty API key");
  auto path = writeAPIKey(k);
  if (!path) return zelvora::fail(path.error());
  success("saved API key to " + *path);
  if (std::string env = realEnv("ZELVORA_API_KEY"); !env.empty() && env != k) {
    warn("ZELVORA_API_KEY is set in this shell and takes precedence");
  }
  return {};
}

zelvora::Status runLogin(cmdCtx& c, const loginOptions& o) {
  if (o.status) return printLoginStatus(c);
  if (c.args.size() > 1 || (c.args.size() == 1 && c.args[0] != "-")) {
    return zelvora::fail("login takes no arguments, or - to read a key from stdin");
  }
  if (auto s = confirmReplace(o.force, c.ctx); !s) return s;
  if (c.args.size() == 1) {
    auto in = readStdin();
    if (!in) return zelvora::fail(in.error());
    return saveKey(*in);
  }
  if (!c.global.apiKey.empty()) return saveKey(c.global.apiKey);
  auto key = deviceCodeLogin(*c.http, c.ctx, !o.noBrowser);
  if (!key) return zelvora::fail(key.error());
  return saveKey(*key);
}

zelvora::Status runLogout(cmdCtx&, const noOptions&) {
  auto r = removeAPIKey();
  if (!r) return zelvora::fail(r.error());
  if (r->removed) {
    success("removed the saved key from " + r->path);
    if (!realEnv("ZELVORA_API_KEY").empty()) warn("ZELVORA_API_KEY is still set in this shell");
  } else {
    status("no saved key in " + r->path);
  }
  return {};
}

}  // namespace

command loginCommand() {
  using o = loginOptions;
  return makeCommand(commandDef<o>{
      .name = "login",
      .summary = "Sign in through the browser and save an API key",
      .usage = "zelvora login [--api-key <key> | -] [flags]",
      .flags =
          {
              flag("force", "f").help("Replace a saved key without asking.").into(&o::force),
              flag("no-browser").help("Print the URL only. Do not open a browser.").into(&o::noBrowser),
              flag("status").help("Show which key is in use and where it comes from.").into(&o::status),
          },
      .long_ = "Starts a device code flow with Zelvora Studio, opens the approval page, then saves the key to "
               "~/.zelvora/config.yaml (0600). Pass --api-key <key>, or - to read a key from stdin, to save a key "
               "with no browser. ZELVORA_API_KEY and --api-key always take precedence over the saved key.",
      .examples =
          {
              "zelvora login",
              "zelvora login --api-key $KEY",
              "echo $KEY | zelvora login -",
              "zelvora login --status",
          },
      .group = commandGroup::account,
      .run = runLogin,
  });
}

command logoutCommand() {
  return makeCommand(commandDef<noOptions>{
      .name = "logout",
      .summary = "Remove the saved API key",
      .usage = "zelvora logout",
      .group = commandGroup::account,
      .run = runLogout,
  });
}
