#include "framework/dispatch.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "account/config.h"
#include "account/telemetry.h"
#include "framework/commands.h"
#include "framework/flagpaths.h"
#include "framework/help.h"
#include "framework/signalcontext.h"
#include "inputs/body.h"
#include "output/ui.h"
#include "zelvora/client.h"
#include "zelvora/closest.h"
#include "zelvora/format.h"

namespace {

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

// The command a mistyped command word most likely meant.
std::optional<std::string> closestCommand(const std::string& word) {
  std::vector<std::string> names;
  for (const command& c : commands()) names.push_back(c.name);
  return zelvora::ClosestWord(word, names);
}

// The run settings the dispatcher checks: output format, parallel
// requests and the job wait limit. The document commands take more
// formats than the others (documentFormats); csv, a table of extracted
// fields, is extract's alone.
zelvora::Status settle(globalOptions& g, const command& cmd) {
  g.format = g.output.empty() ? "auto" : g.output;
  if (g.format == "csv" && cmd.group == commandGroup::document && cmd.name != "extract")
    return zelvora::fail("--output: csv is a table of extracted fields, for extract only");
  const auto& formats = cmd.group == commandGroup::document ? documentFormats : outputFormats;
  if (std::find(formats.begin(), formats.end(), g.format) == formats.end()) {
    std::string list;
    for (const auto& f : formats) list += (list.empty() ? "" : " | ") + f;
    return zelvora::fail("--output: " + zelvora::quote(g.format) + " is not one of " + list +
                         didYouMean(zelvora::ClosestWord(g.format, formats)));
  }
  g.par = 4;
  if (!g.jobs.empty()) {
    auto n = readInt(g.jobs);
    if (!n || *n < 1) return zelvora::fail("--jobs: " + zelvora::quote(g.jobs) + " is not a positive integer");
    g.par = *n;
  }
  if (!g.timeout.empty()) {
    auto d = zelvora::parseDuration(g.timeout);
    if (!d) return zelvora::fail(zelvora::Error::wrap("--timeout", d.error()));
    g.wait = *d;
  }
  return {};
}

zelvora::Status runCommand(const command& cmd, std::vector<std::string> rest) {
  auto p = parseArgs(rest, flagsFor(cmd));
  if (!p) return zelvora::fail(zelvora::Error::wrap(cmd.name, p.error()));

  cmdCtx c;
  c.global = fillOptions(globalFlagBindings(), *p);
  c.args = p->pos;
  initColor(c.global.color.empty() ? "auto" : c.global.color);
  initModes(c.global.quiet, c.global.verbose);

  if (c.global.help) {
    printCommandHelp(cmd);
    return {};
  }
  if (auto st = settle(c.global, cmd); !st) return st;

  // Live until the command returns; releasing it hands the signals back.
  auto sc = signalContext::start();
  if (!sc) return zelvora::fail(sc.error());
  c.ctx = (*sc)->ctx();

  // One connection pool for everything the run fetches.
  c.http = zelvora::defaultHTTPClient();
  std::vector<zelvora::Option> opts = clientInfoOptions(cmd.name);
  opts.push_back(zelvora::WithHTTPClient(c.http));
  std::string base = c.global.baseURL;
  if (base.empty()) base = realEnv("ZELVORA_BASE_URL");
  if (!base.empty()) opts.push_back(zelvora::WithBaseURL(base));

  resolvedKey key = resolveAPIKey(c.global.apiKey);
  if (!key.key.empty()) debug("api key from " + key.source);
  c.apiKey = key.key;
  c.apiKeySource = key.source;

  zelvora::Client client = zelvora::New(c.apiKey, std::move(opts));
  c.client = &client;

  zelvora::Status st = cmd.run(c, *p);
  sc->reset();
  if (!st) return std::unexpected(withFlagsNamed(st.error(), *p));
  return st;
}

}  // namespace

zelvora::Status run(const std::vector<std::string>& args) {
  initColor("auto");

  if (auto at = commandWord(args)) {
    const command* cmd = findCommand(args[*at]);
    if (cmd == nullptr) {
      return zelvora::fail("unknown command " + zelvora::quote(args[*at]) + "\n  run 'zelvora --help'" +
                           didYouMean(closestCommand(args[*at])));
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
  globalOptions g = fillOptions(globalFlagBindings(), *p);
  initColor(g.color.empty() ? "auto" : g.color);
  if (g.version) {
    writeOut(std::string("zelvora ") + cliVersion + "\n");
  } else {
    printMainHelp();
  }
  return {};
}
