// The argument parser: any command line, split at NUL bytes, parsed with
// every command's flag table either fails with a message or records only
// flags the table knows, under their long names, with positional words that
// were on the line.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "commands/parse.h"
#include "commands/split.h"
#include "framework/commands.h"

using zelvora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = zelvora::fuzz::text(data, size);
  std::vector<std::string> args;
  for (std::size_t start = 0;;) {
    std::size_t end = in.find('\0', start);
    args.emplace_back(in.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto& table = commands();
  const command& cmd = table[(size ? data[0] : 0) % table.size()];
  std::vector<flagSpec> flags = flagsFor(cmd);
  auto p = parseArgs(args, flags);
  if (!p) {
    require(!p.error().message().empty(), "failure without a message");
    return 0;
  }
  std::set<std::string> names;
  for (const auto& f : flags) names.insert(f.name);
  for (const auto& [name, values] : p->vals) require(names.contains(name), "unknown flag recorded", name);
  for (const auto& word : p->pos) {
    require(std::find(args.begin(), args.end(), word) != args.end(), "positional word not on the line", word);
  }
  // The document commands' options fill from any line that parses.
  (void)readCommandLine(parseDef(), args);
  (void)readCommandLine(splitDef(), args);
  return 0;
}
