// zelvora edit (edit.cpp): its options, its registration and the request
// body it composes from its flags before the endpoint runner sends it with
// its one input.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/batchoptions.h"
#include "framework/command.h"
#include "inputs/body.h"
#include "zelvora/error.h"

// Switches held as std::optional<bool> write their value only when given.
struct editOptions : costOptions {
  std::string instructions;
  std::string formSchema;
  std::optional<bool> flatten;
  std::string ink;
};
const commandDef<editOptions>& editDef();
// Needs edit_instructions, then at most one positional input (args).
zelvora::Result<body> buildEditBody(const globalOptions& g, const editOptions& o,
                                    const std::vector<std::string>& args);
