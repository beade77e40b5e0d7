// The endpoint runner: which service path a document command calls, how
// one input is sent and its answer turned into a result, how many inputs run
// in parallel, and where results are written.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batchoptions.h"
#include "framework/command.h"
#include "input.h"
#include "inputs/body.h"
#include "output/render.h"
#include "outputname.h"
#include "result.h"

class inputSequence;
class settleObserver;
class concurrencyLimit;

// Everything many() needs besides the run and the body: the inputs (read
// one at a time), how many there are, the batch flags, and the hooks a
// caller may add: observers of each settled input, and the limit on inputs
// in flight (by default --jobs, fixed).
struct batchPlan {
  inputSequence* inputs = nullptr;
  std::size_t total = 0;
  batchOptions flags;
  std::vector<settleObserver*> observers;
  const concurrencyLimit* limit = nullptr;
};

struct endpoint {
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
  zelvora::Status many(cmdCtx& c, const body& b, std::vector<inputRef> inputs) const;
  // Several inputs (or any number, for a batch): in parallel, results in
  // input order, one settled record per input for the observers.
  zelvora::Status many(cmdCtx& c, const body& b, batchPlan& plan) const;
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

// The pages and credits of an answer's "usage", zero when absent.
struct usageFigures {
  std::int64_t pages = 0;
  double credits = 0;
};
usageFigures usageOf(const result& r);
