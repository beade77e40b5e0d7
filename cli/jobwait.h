// Waiting for jobs, and fetching what the service hands back as links:
// URL results and edited documents. Links are fetched through the run's
// connection pool with plain requests: no API key, no identification
// headers, redirects followed, 5 minutes per download.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command.h"
#include "zelvora/context.h"
#include "zelvora/error.h"

// Polls GET /job/{id} until the job completes or fails, with a spinner.
zelvora::Result<nlohmann::json> waitJob(const cmdCtx& c, std::string_view id, std::string_view label);
// GET /job/{id} once: the job record.
zelvora::Result<nlohmann::json> getJob(const cmdCtx& c, std::string_view id, bool includeMetadata = false);

// Replaces "result" and then "citations" given as {"type":"url","url":...}
// by the JSON stored at the address.
zelvora::Status inlineURLResults(const cmdCtx& c, nlohmann::json& answer);
zelvora::Result<nlohmann::json> fetchJSON(const cmdCtx& c, const std::string& url);
// Saves the document at the address to path, whole or not at all.
zelvora::Status download(const cmdCtx& c, const std::string& url, const std::string& path);

// The next polling interval: +0.5 s while below 5 s.
std::chrono::milliseconds nextPollInterval(std::chrono::milliseconds d);
// A failed job's "error" object in words: "name: message", or the one of
// the two it has (texts as they are, numbers as written, anything else as
// JSON); empty when it has neither.
std::string jobErrorText(const nlohmann::json& error);
