// zelvora classify (classify.cpp): its options, its registration and the
// request body it composes from its flags before the endpoint runner sends
// it with the positional inputs.
#pragma once

#include <string>
#include <vector>

#include "commands/batchoptions.h"
#include "framework/command.h"
#include "inputs/body.h"
#include "zelvora/error.h"

// Plain bool switches count by presence.
struct classifyOptions : batchOptions {
  std::vector<std::string> category;  // every -C, in order
  std::string categories;
  bool accurate = false;
  std::string metadata;
};
const commandDef<classifyOptions>& classifyDef();
// With async on in c, warns that classify runs synchronously and turns it
// off first (even when the body then fails). Needs classification_schema.
zelvora::Result<body> buildClassifyBody(cmdCtx& c, const classifyOptions& o);
