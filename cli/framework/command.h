// Commands and their registration: the per-run context every command
// receives, the global options, the command record the dispatcher, the help
// screens and search read, and the pieces a command file registers itself
// with (its flags bound to the members of its own options struct, its help
// texts and its run function).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/args.h"
#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/version.h"

namespace zelvora {
class Client;
class HTTPClient;
}  // namespace zelvora

inline constexpr const char* cliVersion = zelvora::PackageVersion;
inline constexpr const char* errNoAPIKey = "no API key. Run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key";

// The output formats, in the order the --output help lists them.
inline const std::vector<std::string> outputFormats = {"auto", "pretty", "md", "json", "payload", "id"};
// The formats of the document commands: those, then jsonl (one line per
// input) and csv (extract's table of fields; settle refuses it for the
// other document commands). They are the --output error's list.
inline const std::vector<std::string> documentFormats = {"auto", "pretty", "md", "json", "payload", "id", "jsonl",
                                                        "csv"};

// The global flags of a run as the parser filled them, and the run settings
// the dispatcher settles from them before the command runs.
struct globalOptions {
  std::string config;            // -c: request body (file, inline JSON or "-")
  std::vector<std::string> set;  // every -S, in order
  std::string output;            // -o as given; see format
  std::string save;
  std::string outDir;
  bool async = false;
  std::string pages;    // -p
  std::string jobs;     // -j as given; see par
  std::string timeout;  // as given; see wait
  bool dryRun = false;
  bool force = false;  // skip the body check against the API description
  bool quiet = false;
  bool verbose = false;
  std::string color;
  std::string apiKey;  // --api-key as given; cmdCtx::apiKey is the key in use
  std::string baseURL;
  bool help = false;
  bool version = false;

  // Settled by the dispatcher.
  std::string format = "auto";       // one of outputFormats, or of documentFormats for a document command
  std::int64_t par = 4;              // parallel requests for many inputs
  std::chrono::nanoseconds wait{0};  // job wait limit; zero or negative: none
};

// One run of one command. Switches are read by presence: --async=false
// still means async.
struct cmdCtx {
  zelvora::Context ctx;  // cancelled by an interrupt or a termination request
  zelvora::Client* client = nullptr;  // the run's one API client; never null inside a run function
  // The run's one connection pool, shared by the API client, result
  // downloads, the docs fetcher and the sign-in calls; never null inside a
  // run function.
  std::shared_ptr<zelvora::HTTPClient> http;
  std::vector<std::string> args;  // positional arguments, in order
  globalOptions global;
  std::string apiKey;        // the key in use; empty when none was found
  std::string apiKeySource;  // "--api-key", "ZELVORA_API_KEY" or the config file's path
};

// Where the main help lists a command.
enum class commandGroup { document, jobsAndFiles, discover, account };

// A section of a command's help after the ones every command has: a
// heading and a paragraph, word-wrapped as the long text is. The manual
// page shows it too.
struct helpSection {
  std::string heading;
  std::string text;
};

// The command record: help texts, its own flags in display order, and a run
// function that fills the command's options from the parsed line and runs.
struct command {
  std::string name;
  std::string summary;
  std::string usage;
  std::vector<flagSpec> flags;
  std::string long_;
  std::vector<std::string> examples;
  std::vector<helpSection> sections;
  commandGroup group = commandGroup::account;
  std::function<zelvora::Status(cmdCtx&, const parsed&)> run;
};

// A flag bound to a member of the options struct O: fill receives every
// text recorded for the flag, in order (none when it was not given).
template <class O>
struct boundFlag {
  flagSpec spec;
  std::function<void(O&, const std::vector<std::string>&)> fill;
};

// Builds one flag definition and binds it to a member of an options struct;
// how the recorded texts are read follows the member's type:
//   flag("chunk-size").value("<chars>").help("...").into(&parseOptions::chunkSize)
class flag {
 public:
  explicit flag(std::string name, std::string shortName = "") {
    spec_.name = std::move(name);
    spec_.shortName = std::move(shortName);
  }
  // Makes the flag take a value shown as placeholder.
  flag& value(std::string placeholder) {
    spec_.value = std::move(placeholder);
    return *this;
  }
  flag& help(std::string text) {
    spec_.help = std::move(text);
    return *this;
  }
  flag& choices(std::vector<std::string> values) {
    spec_.choices = std::move(values);
    return *this;
  }
  // Text for the manual page only.
  flag& detail(std::string text) {
    spec_.detail = std::move(text);
    return *this;
  }

  // The last text; empty when not given.
  template <class O>
  boundFlag<O> into(std::string O::*m) const {
    return {spec_, [m](O& o, const std::vector<std::string>& v) { o.*m = v.empty() ? std::string() : v.back(); }};
  }
  // Every text, in order (repeatable flags).
  template <class O>
  boundFlag<O> into(std::vector<std::string> O::*m) const {
    return {spec_, [m](O& o, const std::vector<std::string>& v) { o.*m = v; }};
  }
  // Given at all, whatever the text (--name=false counts too).
  template <class O>
  boundFlag<O> into(bool O::*m) const {
    return {spec_, [m](O& o, const std::vector<std::string>& v) { o.*m = !v.empty(); }};
  }
  // When given: the last text as a switch value, true for "true", "1" or
  // "yes" and false for anything else; nothing when not given.
  template <class O>
  boundFlag<O> into(std::optional<bool> O::*m) const {
    return {spec_, [m](O& o, const std::vector<std::string>& v) {
              if (v.empty()) return;
              o.*m = v.back() == "true" || v.back() == "1" || v.back() == "yes";
            }};
  }
  // The last text, when not empty, through read; the member keeps its
  // default when read gives nothing.
  template <class O, class T>
  boundFlag<O> into(T O::*m, std::optional<T> (*read)(std::string_view)) const {
    return {spec_, [m, read](O& o, const std::vector<std::string>& v) {
              if (v.empty() || v.back().empty()) return;
              if (auto t = read(v.back())) o.*m = *t;
            }};
  }

 private:
  flagSpec spec_;
};

// What a command file registers: the record's texts, its flags bound to
// its options struct O, and its run function.
template <class O>
struct commandDef {
  std::string name;
  std::string summary;
  std::string usage;
  std::vector<boundFlag<O>> flags = {};
  std::string long_ = {};
  std::vector<std::string> examples = {};
  std::vector<helpSection> sections = {};
  commandGroup group = commandGroup::account;
  zelvora::Status (*run)(cmdCtx&, const O&) = nullptr;
};

// The options a parsed line gives: every bound flag filled from its texts.
template <class O>
O fillOptions(const std::vector<boundFlag<O>>& flags, const parsed& p) {
  O o{};
  for (const auto& f : flags) f.fill(o, p.values(f.spec.name));
  return o;
}

template <class O>
command makeCommand(const commandDef<O>& d) {
  command c{d.name, d.summary, d.usage, {}, d.long_, d.examples, d.sections, d.group, nullptr};
  for (const auto& f : d.flags) c.flags.push_back(f.spec);
  c.run = [flags = d.flags, run = d.run](cmdCtx& ctx, const parsed& p) { return run(ctx, fillOptions(flags, p)); };
  return c;
}

// For commands without flags of their own.
struct noOptions {};
