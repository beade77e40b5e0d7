// zelvora split (split.cpp): its options, its registration and the request
// body it composes from its flags before the endpoint runner sends it with
// the positional inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/batchoptions.h"
#include "framework/command.h"
#include "inputs/body.h"
#include "zelvora/error.h"

// Switches held as std::optional<bool> write their value only when given.
struct splitOptions : batchOptions {
  std::vector<std::string> category;  // every -C, in order
  std::string categories;
  std::string rules;
  std::optional<bool> deep;
};
const commandDef<splitOptions>& splitDef();
// Needs split_description.
zelvora::Result<body> buildSplitBody(const globalOptions& g, const splitOptions& o);
