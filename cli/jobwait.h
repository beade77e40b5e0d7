// Waiting for jobs, and fetching what the service hands back as links:
// URL results and edited documents. Links are fetched through the run's
// connection pool with plain requests: no API key, no identification
// headers, redirects followed, 5 minutes per download.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/command.h"
#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/jsonview.h"

// A job record as the service sent it: the text of a JSON object, checked
// once when it arrived, so that a large result inside it is never decoded
// into a tree.
struct jobRecord {
  std::string text;
  zelvora::JSONView view() const { return zelvora::JSONView::trusted(text); }
};

// Polls GET /job/{id} until the job completes or fails, with a spinner.
zelvora::Result<jobRecord> waitJob(const cmdCtx& c, std::string_view id, std::string_view label);
// GET /job/{id} once: the job record.
zelvora::Result<jobRecord> getJob(const cmdCtx& c, std::string_view id, bool includeMetadata = false);

// The answer (an object) with "result" and then "citations" given as
// {"type":"url","url":...} replaced by the JSON stored at the address,
// written by normalizeJSON: each link downloaded once and its text read
// straight into the answer's text.
zelvora::Result<std::string> inlineURLResults(const cmdCtx& c, const zelvora::JSONView& answer);
// The body at the address, cut after its first JSON value (anything after
// that is ignored), checked.
zelvora::Result<std::string> fetchJSON(const cmdCtx& c, const std::string& url);
// Saves the document at the address to path, whole or not at all.
zelvora::Status download(const cmdCtx& c, const std::string& url, const std::string& path);

// The next polling interval: +0.5 s while below 5 s.
std::chrono::milliseconds nextPollInterval(std::chrono::milliseconds d);
// A poll of a job that had started failed: the job exists on the service,
// so whatever the cause (a throttled poll included), the input must not be
// sent again.
struct failedJobPoll : zelvora::ErrorPayload {};

// A failed job's "error" object in words: "name: message", or the one of
// the two it has (texts as they are, numbers as written, anything else as
// JSON); empty when it has neither.
std::string jobErrorText(const zelvora::JSONView& error);
