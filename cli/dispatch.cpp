#include "dispatch.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#include "command.h"
#include "config.h"
#include "help.h"
#include "runctx.h"
#include "runs.h"
#include "telemetry.h"
#include "ui.h"
#include "zelvora/client.h"
#include "zelvora/format.h"

namespace {

// A decimal integer with an optional sign that fits 64 bits.
bool readInt(const std::string& s, std::int64_t* out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  std::uint64_t v = 0;
  const std::uint64_t limit = neg ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                  : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    unsigned d = static_cast<unsigned>(s[i] - '0');
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

// Index of the command word: the first argument that is empty or does not
// begin with "-", passing over the value of a global value flag written
// as exactly --name or -x.
std::optional<std::size_t> commandWord(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') return i;
    for (const auto& f : globalFlags()) {
      if (!f.takesValue()) continue;
      if (a == "--" + f.name || (!f.shortName.empty() && a == "-" + f.shortName)) {
        i++;
        break;
      }
    }
  }
  return std::nullopt;
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

zelvora::Status runCommand(const command& cmd, std::vector<std::string> rest) {
  std::vector<flagSpec> flags = globalFlags();
  flags.insert(flags.end(), cmd.flags.begin(), cmd.flags.end());
  auto parsedLine = parseArgs(rest, flags);
  if (!parsedLine) return zelvora::fail(zelvora::Error::wrap(cmd.name, parsedLine.error()));
  const parsed& p = *parsedLine;

  std::string color = p.str("color");
  initColor(color.empty() ? "auto" : color);
  quietMode = p.has("quiet");
  verboseMode = p.has("verbose");

  if (p.has("help")) {
    printCommandHelp(cmd);
    return {};
  }

  cmdCtx c;
  c.p = &p;
  c.format = p.str("output");
  if (c.format.empty()) c.format = "auto";
  c.async = p.has("async");
  c.dryRun = p.has("dry-run");
  c.save = p.str("save");
  c.outDir = p.str("out-dir");
  c.par = 4;

  static const char* formats[] = {"id", "md", "auto", "json", "pretty", "payload"};
  bool known = false;
  for (const char* f : formats) known = known || c.format == f;
  if (!known) {
    return zelvora::fail(
        "--output: " + zelvora::quote(c.format) + " is not one of auto | pretty | md | json | payload | id");
  }
  if (std::string jobs = p.str("jobs"); !jobs.empty()) {
    std::int64_t n = 0;
    if (!readInt(jobs, &n) || n < 1) {
      return zelvora::fail("--jobs: " + zelvora::quote(jobs) + " is not a positive integer");
    }
    c.par = n;
  }
  if (std::string timeout = p.str("timeout"); !timeout.empty()) {
    auto d = zelvora::parseDuration(timeout);
    if (!d) return zelvora::fail(zelvora::Error::wrap("--timeout", d.error()));
    c.wait = *d;
  }

  // Live until the command returns; releasing it hands the signals back.
  auto rc = runContext::start();
  if (!rc) return zelvora::fail(rc.error());
  c.ctx = (*rc)->ctx();

  std::vector<zelvora::Option> opts = clientInfoOptions(cmd.name);
  std::string base = p.str("base-url");
  if (base.empty()) base = envOr("ZELVORA_BASE_URL");
  if (!base.empty()) opts.push_back(zelvora::WithBaseURL(base));

  resolvedKey key = resolveAPIKey(p);
  if (!key.key.empty()) debug("api key from " + key.source);
  c.apiKey = key.key;

  zelvora::Client client = zelvora::New(c.apiKey, std::move(opts));
  c.client = &client;

  zelvora::Status st = cmd.run(c, p);
  rc->reset();
  return st;
}

}  // namespace

zelvora::Status run(const std::vector<std::string>& args) {
  initColor("auto");

  if (auto at = commandWord(args)) {
    const command* cmd = findCommand(args[*at]);
    if (cmd == nullptr) {
      return zelvora::fail("unknown command " + zelvora::quote(args[*at]) + "\n  run 'zelvora --help'");
    }
    std::vector<std::string> rest;
    rest.reserve(args.size() - 1);
    for (std::size_t i = 0; i < args.size(); i++) {
      if (i != *at) rest.push_back(args[i]);
    }
    return runCommand(*cmd, std::move(rest));
  }

  auto p = parseArgs(args, globalFlags());
  if (!p) return zelvora::fail(p.error());
  std::string color = p->str("color");
  initColor(color.empty() ? "auto" : color);
  if (p->has("version")) {
    writeOut(std::string("zelvora ") + cliVersion + "\n");
  } else {
    printMainHelp();
  }
  return {};
}

zelvora::Status runVersion(cmdCtx& c, const parsed&) {
  writeOut(std::string("zelvora-cli ") + cliVersion + "  zelvora-sdk " + zelvora::PackageVersion + "\n");
  auto v = c.client->Version(c.ctx);
  if (!v) return zelvora::fail(zelvora::Error::wrap("api", v.error()));
  writeOut("api " + *v + "\n");
  return {};
}
