// One answer of the service for one input, as the renderers receive it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

struct result {
  std::string input;  // the input's label
  std::string jobID;  // without "jobid://"; empty when the answer has none
  nlohmann::json raw = nlohmann::json::object();
  std::string rawJSON;
};

// An answer that only says a job was started: "job_id" present and not
// null, and no member other than "job_id" and "status".
bool isJobTicket(const nlohmann::json& raw);
