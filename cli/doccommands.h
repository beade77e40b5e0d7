// The five document commands (parse, extract, split, classify, edit), each
// defined in its own cmd_*.cpp: their options, their registrations and the
// request body each composes from its sugar flags before the endpoint runner
// sends it with the positional inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batchoptions.h"
#include "body.h"
#include "command.h"
#include "zelvora/error.h"

// Switches held as std::optional<bool> write their value only when given;
// plain bool switches count by presence. The commands that take many
// inputs carry the batch flags too.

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

struct splitOptions : batchOptions {
  std::vector<std::string> category;  // every -C, in order
  std::string categories;
  std::string rules;
  std::optional<bool> deep;
};
const commandDef<splitOptions>& splitDef();
// Needs split_description.
zelvora::Result<body> buildSplitBody(const globalOptions& g, const splitOptions& o);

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

struct editOptions {
  std::string instructions;
  std::string formSchema;
  std::optional<bool> flatten;
  std::string ink;
};
const commandDef<editOptions>& editDef();
// Needs edit_instructions, then at most one positional input (args).
zelvora::Result<body> buildEditBody(const globalOptions& g, const editOptions& o,
                                    const std::vector<std::string>& args);
