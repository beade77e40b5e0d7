// What the emulated service does with a document: parse it into chunks,
// extract a JSON Schema's properties from its "name: value" lines, split
// its pages into categories, classify it, and edit it. Each function takes
// the loaded document and the request body and returns the endpoint's
// response object (without URL results; the server applies those).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zelvora/error.h>

#include "document.h"

namespace zelvora::emulator {

struct ProcessContext {
  std::string jobID;
  std::string studioLink;  // the job's page in the web app
};

struct Outcome {
  nlohmann::json response;  // the endpoint's answer, with response_type, job_id and usage
  int numPages = 0;         // pages processed
  int totalPages = 0;       // pages of the document
  // Set by editing: the edited copy of the document.
  std::string editedBytes, editedName, editedType;
};

// A refusal of the request by the service: HTTP status, error code and the
// message (carried as the Error's message).
struct ServiceError : ErrorPayload {
  int status = 400;
  ErrorCode code;
  ServiceError(int s, ErrorCode c) : status(s), code(c) {}
};
Error serviceError(int status, ErrorCode code, std::string message);

// The 0-based indices of the pages a page_range value selects (null: all).
// Pages beyond the document are ignored; selecting none is an error.
Result<std::vector<int>> selectPages(const nlohmann::json& range, int pageCount);

Result<Outcome> runParse(const Document& doc, const nlohmann::json& body, const ProcessContext& ctx);
Result<Outcome> runExtract(const Document& doc, const nlohmann::json& body, const ProcessContext& ctx);
Result<Outcome> runSplit(const Document& doc, const nlohmann::json& body, const ProcessContext& ctx);
Result<Outcome> runClassify(const Document& doc, const nlohmann::json& body, const ProcessContext& ctx);
Result<Outcome> runEdit(const Document& doc, const nlohmann::json& body, const ProcessContext& ctx);

// The value a JSON Schema describes, filled from "name: value" pairs of the
// text (exposed for tests): numbers, integers, booleans, enums, lists and
// nested objects are typed by the schema; missing values are null.
nlohmann::json fillSchema(const nlohmann::json& schema, const std::string& text);

}  // namespace zelvora::emulator
