// The command table and the global flags: one registration per command, in
// the order the dispatcher searches them and the help screens list them.
#pragma once

#include <string>
#include <vector>

#include "framework/command.h"

// The sixteen commands in table order, and the eighteen global flags.
const std::vector<command>& commands();
const std::vector<flagSpec>& globalFlags();
// The global flags bound to globalOptions.
const std::vector<boundFlag<globalOptions>>& globalFlagBindings();
const command* findCommand(const std::string& name);

// The flags a command's line is parsed with: the global flags, then its own
// (which replace a global flag of the same name or letter).
std::vector<flagSpec> flagsFor(const command& c);

// The same list as the parser resolves it, for manuals and completions: the
// command's own flags, then each global flag with the forms (--name, -x)
// that still mean it; a global flag with neither left is dropped.
struct resolvedFlag {
  flagSpec spec;
  bool longForm = true;   // --name means this flag
  bool shortForm = true;  // -x means this flag (false when it has no letter)
};
std::vector<resolvedFlag> resolvedFlags(const command& c);

// A command line read as the dispatcher reads it, for tests and tools: the
// global options, the options of the command def registers, and the
// positional arguments.
template <class O>
struct commandLine {
  globalOptions global;
  O options;
  std::vector<std::string> args;
};
template <class O>
zelvora::Result<commandLine<O>> readCommandLine(const commandDef<O>& def, const std::vector<std::string>& args) {
  std::vector<flagSpec> flags = globalFlags();
  for (const auto& f : def.flags) flags.push_back(f.spec);
  auto p = parseArgs(args, flags);
  if (!p) return std::unexpected(p.error());
  return commandLine<O>{fillOptions(globalFlagBindings(), *p), fillOptions(def.flags, *p), p->pos};
}

// Each command's registration, defined in the file that owns the command.
command parseCommand();
command extractCommand();
command splitCommand();
command classifyCommand();
command editCommand();
command uploadCommand();
command jobCommand();
command jobsCommand();
command cancelCommand();
command studioCommand();
command searchCommand();
command schemaCommand();
command docsCommand();
command loginCommand();
command logoutCommand();
command versionCommand();
