// The command record, the per-run context every command receives, and the
// two tables the dispatcher, the help screens and search read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "args.h"
#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/version.h"

namespace zelvora {
class Client;
}

struct cmdCtx {
  zelvora::Context ctx;
  zelvora::Client* client = nullptr;  // the run's one API client; never null inside a run function
  const parsed* p = nullptr;
  std::string apiKey;
  std::string format = "auto";
  bool async = false;
  bool dryRun = false;
  std::string save;
  std::string outDir;
  std::int64_t par = 4;
  std::chrono::nanoseconds wait{0};  // zero or negative: no limit
};

using runFunc = std::function<zelvora::Status(cmdCtx&, const parsed&)>;

struct command {
  std::string name;
  std::string summary;
  std::string usage;
  std::vector<flagSpec> flags;
  std::string long_;
  std::vector<std::string> examples;
  runFunc run;
};

// The sixteen commands in table order, and the eighteen global flags.
const std::vector<command>& commands();
const std::vector<flagSpec>& globalFlags();
const command* findCommand(const std::string& name);

inline constexpr const char* cliVersion = zelvora::PackageVersion;
inline constexpr const char* errNoAPIKey = "no API key. Run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key";
