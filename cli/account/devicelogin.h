// Device-code sign-in against Zelvora Studio's sign-in service: ask for a
// code, show it with the approval address, open the browser, and poll until
// the user approves (or denies, or the code expires).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/http.h"

// ZELVORA_STUDIO_API_URL without trailing "/", or the built-in address.
std::string studioAPIURL();
// ZELVORA_STUDIO_URL without trailing "/", or the built-in address of the web app.
std::string studioURL();

// The outcome of one JSON POST: the reply status (0 when nothing came back),
// the decoded reply (null when the body was empty or not JSON) and the
// error of the exchange, if any. A read error can come with a status.
struct postReply {
  int status = 0;
  nlohmann::json body;
  std::optional<zelvora::Error> err;
};

// POSTs request as JSON to address within 15 seconds and reads at most
// 1 MiB of the reply.
postReply postJSON(const zelvora::HTTPClient& http, const zelvora::Context& ctx, const std::string& address,
                   const nlohmann::json& request);

// Runs the whole sign-in through http and returns the API key the service
// handed over.
zelvora::Result<std::string> deviceCodeLogin(const zelvora::HTTPClient& http, const zelvora::Context& ctx,
                                             bool openBrowser);
