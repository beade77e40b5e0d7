// Failure reporting: the one place that prints a run's error and the only
// place that ends the process with a failure status (1, or the one the
// error carries).
#pragma once

#include <string>
#include <vector>

#include "zelvora/error.h"
#include "zelvora/documents.h"
#include "zelvora/errors.h"

// The detail lines of a validation reply: "location: message", duplicates
// removed, and the generic "Field required" / "Extra inputs are not
// permitted" entries left out when a more specific message is present.
std::vector<std::string> validationLines(const std::vector<zelvora::ValidationError>& v);

// An interrupt while the program waited on a job (the library's
// zelvora::JobWaitInterrupted) is still a cancellation (it reads
// "interrupted"), and fail adds how to reach the job, which keeps running
// on the service: this line, without its indent.
std::string jobKeepsRunningHint(const std::string& jobID);

// An interrupt in a batch: fail writes "interrupted: " and the summary
// (how many inputs were done, how to finish the rest) on the one line.
struct interruptedBatch : zelvora::Canceled {
  std::string summary;
  explicit interruptedBatch(std::string s) : summary(std::move(s)) {}
};

// A batch stopped because no input could succeed (a refused key, a service
// that cannot be reached): fail shows the input and its error as it shows
// any error, then how many inputs were not attempted.
struct batchStopped : zelvora::ErrorPayload {
  std::string label;
  zelvora::Error cause;
  std::size_t notAttempted = 0;
  std::size_t total = 0;
};
zelvora::Error batchStoppedError(std::string label, zelvora::Error cause, std::size_t notAttempted, std::size_t total);

// The exit status a run's error ends the process with, when not 1 (see
// --detailed-exit-code): carried on the error, which reads as its cause.
struct exitStatus : zelvora::ErrorPayload {
  int code = 1;
  explicit exitStatus(int c) : code(c) {}
};
zelvora::Error withExitStatus(zelvora::Error e, int code);
// The status fail ends the process with for err: the one it carries, else 1.
int exitStatusOf(const zelvora::Error& err);

// text with "label: " in front, unless it already begins so.
std::string labelled(const std::string& label, const std::string& text);

// What fail writes to standard error: the "✖" mark, a space, the text and a
// line end. A service refusal is shown from the APIError alone, however it
// was wrapped; a cancellation anywhere in the chain reads "interrupted".
std::string failText(const zelvora::Error& err);

// Writes failText to standard error and ends the process with
// exitStatusOf(err).
// (Call it as ::fail; zelvora::fail builds an error value.)
[[noreturn]] void fail(const zelvora::Error& err);
