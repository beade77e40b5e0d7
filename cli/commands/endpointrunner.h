// The endpoint runner: a document command's endpoint (the library's, with
// the program's renderer), how its inputs are found, how one input is sent
// through the library with the program's spinner and lines, and where its
// result is written. Several inputs go to the batch (batchrun.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/batchoptions.h"
#include "framework/command.h"
#include "inputs/body.h"
#include "inputs/input.h"
#include "output/render.h"
#include "zelvora/documents.h"

struct endpoint {
  zelvora::Operation op;
  std::string name;
  std::string path;
  std::string asyncPath;  // empty when the service has none
  std::string inputKey;
  std::string ext;
  renderFunc render;

  zelvora::Status execute(cmdCtx& c, body b, std::vector<std::string> args, const batchOptions& batch = {}) const;
  // A document command's finished body with the run's positional inputs; a
  // body that failed to build ends the command with its error.
  zelvora::Status execute(cmdCtx& c, zelvora::Result<body> b, const batchOptions& batch = {}) const;
  // No result and no error: a dry run printed the body.
  zelvora::Result<std::optional<result>> one(cmdCtx& c, const body& b, inputRef in) const;
  zelvora::Status emit(cmdCtx& c, const result& r, const std::string& path, std::string_view note = {}) const;
};

const endpoint& parseEndpoint();
const endpoint& extractEndpoint();
const endpoint& splitEndpoint();
const endpoint& classifyEndpoint();
const endpoint& editEndpoint();
// By response_type: "parse", "extract"/"v3_extract", "split", "classify", "edit".
const endpoint* endpointForResponseType(std::string_view type);
