// Offline check of a request body against an endpoint's fields: unknown
// keys (with suggestions), values outside an enumeration and values of the
// wrong JSON kind, all reported at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "spec.h"
#include "zelvora/error.h"

// One problem found in a body.
struct bodyProblem {
  std::string path;     // dotted path as in field::Path, e.g. "settings.model" or "a[].b"
  std::string kind;     // "unknown_field", "enum" or "type"
  std::string message;  // the line validateBody prints for it
  // For a value outside an enumeration: the entry it most likely meant,
  // when one is clearly closest; validateBody adds a line naming it.
  std::string closest;
};

// Every problem of the body for the endpoint, in walk order (keys in byte
// order). Empty when the body passes or the endpoint has no fields.
std::vector<bodyProblem> checkBody(std::string_view endpoint, const nlohmann::json& body);

// The problems joined by line feeds followed by the hint line at the schema
// command and --force; nothing when the body passes.
zelvora::Status validateBody(std::string_view endpoint, const nlohmann::json& body);

// Pieces of the check, exposed for tests.
std::string jsonKind(const nlohmann::json& v);
std::string checkValue(const nlohmann::json& v, const field& f);
