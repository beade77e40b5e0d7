// zelvora extract (extract.cpp): its options, its registration and the
// request body it composes from its flags before the endpoint runner sends
// it with the positional inputs.
#pragma once

#include <optional>
#include <string>

#include "commands/batchoptions.h"
#include "framework/command.h"
#include "inputs/body.h"
#include "zelvora/error.h"

// Switches held as std::optional<bool> write their value only when given.
struct extractOptions : batchOptions {
  std::string schema;
  std::string prompt;
  std::optional<bool> deep;
  std::optional<bool> citations;
  std::string fields;
};
const commandDef<extractOptions>& extractDef();
// Needs instructions.schema.
zelvora::Result<body> buildExtractBody(const globalOptions& g, const extractOptions& o);
