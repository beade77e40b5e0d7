// The command table and the global flags.
#include "framework/commands.h"

#include <string_view>

#include "commands/report.h"
#include "zelvora/client.h"

namespace {

// The host of the client library's default address, shown in the
// --base-url help.
std::string defaultAPIHost() {
  std::string_view u = zelvora::DefaultBaseURL;
  if (auto at = u.find("://"); at != std::string_view::npos) u.remove_prefix(at + 3);
  return std::string(u.substr(0, u.find('/')));
}

std::vector<boundFlag<globalOptions>> buildGlobalFlags() {
  using g = globalOptions;
  std::vector<boundFlag<g>> f = {
      flag("config", "c").value("<file|json|->").help("Request body. Flags and --set are layered on top.").into(&g::config),
      flag("set", "S").value("<path=value>").help("Set any API field. Dotted path, JSON value. Repeatable.").into(&g::set),
      flag("output", "o").value("<fmt>").help("auto | pretty | md | json | payload | id").choices(outputFormats).into(&g::output),
      flag("save").value("<path>").help("Write the output to a file (edit: download the PDF).").into(&g::save),
      flag("out-dir").value("<dir>").help("With many inputs, write one file per input here.").into(&g::outDir),
      flag("async").help("Submit and print the job id. Do not wait.").into(&g::async),
      flag("pages", "p").value("<1-5,8>").help("Page selection. Shorthand for settings.page_range.").into(&g::pages),
      flag("jobs", "j").value("<n>").help("Parallel requests for many inputs. Default 4.").into(&g::jobs),
      flag("timeout").value("<dur>").help("Give up waiting after this long, e.g. 10m.").into(&g::timeout),
      flag("dry-run").help("Print the request body and exit. No network call.").into(&g::dryRun),
      flag("force").help("Send fields the CLI's copy of the API spec does not know.").into(&g::force),
      flag("quiet", "q").help("No status lines on stderr.").into(&g::quiet),
      flag("verbose", "v").help("Show requests, handles and timings on stderr.").into(&g::verbose),
      flag("color")
          .value("<auto|always|never>")
          .choices({"auto", "always", "never"})
          .detail("Colour on the terminal. auto colours a stream that is a terminal, unless NO_COLOR is set or TERM "
                  "is dumb; always and never decide for both streams.")
          .into(&g::color),
      flag("api-key").value("<key>").help("Default $ZELVORA_API_KEY, then ~/.zelvora/config.yaml.").into(&g::apiKey),
      flag("base-url").value("<url>").help("Default $ZELVORA_BASE_URL or " + defaultAPIHost()).into(&g::baseURL),
      flag("help", "h").detail("Show the main help, or the help of the command given with it.").into(&g::help),
      flag("version", "V").detail("Print the version and exit. Only without a command word.").into(&g::version),
  };
  for (auto& b : f) b.spec.global = true;
  return f;
}

}  // namespace

const std::vector<boundFlag<globalOptions>>& globalFlagBindings() {
  static const std::vector<boundFlag<globalOptions>> g = buildGlobalFlags();
  return g;
}

const std::vector<flagSpec>& globalFlags() {
  static const std::vector<flagSpec> g = [] {
    std::vector<flagSpec> specs;
    for (const auto& b : globalFlagBindings()) specs.push_back(b.spec);
    return specs;
  }();
  return g;
}

const std::vector<command>& commands() {
  static const std::vector<command> c = {
      parseCommand(),  extractCommand(), splitCommand(),  classifyCommand(), editCommand(),   uploadCommand(),
      jobCommand(),    jobsCommand(),    cancelCommand(), studioCommand(),   searchCommand(), schemaCommand(),
      docsCommand(),   loginCommand(),   logoutCommand(), versionCommand(),   reportCommand(),
  };
  return c;
}

const command* findCommand(const std::string& name) {
  for (const auto& c : commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<flagSpec> flagsFor(const command& c) {
  std::vector<flagSpec> flags = globalFlags();
  flags.insert(flags.end(), c.flags.begin(), c.flags.end());
  return flags;
}

std::vector<resolvedFlag> resolvedFlags(const command& c) {
  std::vector<resolvedFlag> out;
  for (const flagSpec& f : c.flags) out.push_back({f, true, !f.shortName.empty()});
  for (const flagSpec& g : globalFlags()) {
    resolvedFlag r{g, true, !g.shortName.empty()};
    for (const flagSpec& f : c.flags) {
      if (f.name == g.name) r.longForm = false;
      if (!g.shortName.empty() && f.shortName == g.shortName) r.shortForm = false;
    }
    if (r.longForm || r.shortForm) out.push_back(r);
  }
  return out;
}
