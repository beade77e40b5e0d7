// Waiting for jobs, and fetching what the service hands back as links:
// URL results and edited documents, through a download client of their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command.h"
#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/http.h"

// The run's download client: no API key, no identification headers, 5
// minutes per download, redirects followed, its own connection pool.
const std::shared_ptr<zelvora::HTTPClient>& downloadClient();

// Polls GET /job/{id} until the job completes or fails, with a spinner.
zelvora::Result<nlohmann::json> waitJob(const cmdCtx& c, std::string_view id, std::string_view label);
// GET /job/{id} once: the job record.
zelvora::Result<nlohmann::json> getJob(const cmdCtx& c, std::string_view id, bool includeMetadata = false);

// Replaces "result" and then "citations" given as {"type":"url","url":...}
// by the JSON stored at the address.
zelvora::Status inlineURLResults(const zelvora::Context& ctx, nlohmann::json& answer);
zelvora::Result<nlohmann::json> fetchJSON(const zelvora::Context& ctx, const std::string& url);
// Saves the document at the address to path, whole or not at all.
zelvora::Status download(const zelvora::Context& ctx, const std::string& url, const std::string& path);

// The next polling interval: +0.5 s while below 5 s.
std::chrono::milliseconds nextPollInterval(std::chrono::milliseconds d);
// Go's %v of a JSON member (missing or null prints "<nil>").
std::string valueText(const nlohmann::json* v);
