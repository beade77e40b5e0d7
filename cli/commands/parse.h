// zelvora parse (parse.cpp): its options, its registration and the request
// body it composes from its flags before the endpoint runner sends it with
// the positional inputs.
#pragma once

#include <optional>
#include <string>

#include "commands/batchoptions.h"
#include "framework/command.h"
#include "inputs/body.h"
#include "zelvora/error.h"

// Switches held as std::optional<bool> write their value only when given;
// plain bool switches count by presence.
struct parseOptions : batchOptions {
  std::string model;
  std::string chunk;
  std::string chunkSize;
  std::string tables;
  std::optional<bool> pageMarkers;
  std::optional<bool> ocrData;
  std::string images;
  bool agentic = false;
  std::optional<bool> charts;
};
const commandDef<parseOptions>& parseDef();
zelvora::Result<body> buildParseBody(const globalOptions& g, const parseOptions& o);
