// The endpoint runner: which service path a document command calls, how
// one input is sent and its answer turned into a result, how many inputs run
// in parallel, and where results are written.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "body.h"
#include "command.h"
#include "input.h"
#include "render.h"
#include "result.h"

struct endpoint {
  std::string name;
  std::string path;
  std::string asyncPath;  // empty when the service has none
  std::string inputKey;
  std::string ext;
  renderFunc render;

  zelvora::Status execute(cmdCtx& c, body b, std::vector<std::string> args) const;
  // A document command's finished body with the run's positional inputs; a
  // body that failed to build ends the command with its error.
  zelvora::Status execute(cmdCtx& c, zelvora::Result<body> b) const;
  // No result and no error: a dry run printed the body.
  zelvora::Result<std::optional<result>> one(cmdCtx& c, const body& b, inputRef in) const;
  zelvora::Status emit(cmdCtx& c, const result& r, const std::string& path, std::string_view note = {}) const;
  zelvora::Status many(cmdCtx& c, const body& b, std::vector<inputRef> inputs) const;
};

const endpoint& parseEndpoint();
const endpoint& extractEndpoint();
const endpoint& splitEndpoint();
const endpoint& classifyEndpoint();
const endpoint& editEndpoint();
// By response_type: "parse", "extract"/"v3_extract", "split", "classify", "edit".
const endpoint* endpointForResponseType(std::string_view type);

// "12 pages · 3.5 credits · 4.2s · jobid://abc123"
std::string summarize(const result& r, std::chrono::nanoseconds elapsed);

// File names for --out-dir: label stem + "." + endpoint + ext, with "-2",
// "-3", ... added to the stem when an earlier input already took the name
// (names compared without regard to ASCII case).
std::string outputStem(std::string_view label);
std::vector<std::string> outputNames(const std::vector<inputRef>& inputs, const endpoint& ep);
