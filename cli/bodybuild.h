// Composing a document command's request body from its layers (-c body,
// the command's sugar flags, every --set; later wins) and the --pages
// shorthand.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "args.h"
#include "body.h"
#include "zelvora/error.h"

// Writes a command's sugar flags into the body under construction.
using flagMapper = std::function<zelvora::Status(body&)>;

// -c (config) body, then mapper (may be empty), then every --set in order.
zelvora::Result<body> buildBody(const parsed& p, const flagMapper& mapper = nullptr);

// The last value of flag, when non-empty, as a text at path. A failing set
// (an earlier layer put a non-object in the way) is ignored.
void flagStr(const parsed& p, body& b, const std::string& flag, std::string_view path);
// When flag occurred: true for "true", "1" or "yes", false otherwise. A
// failing set is ignored.
void flagBool(const parsed& p, body& b, const std::string& flag, std::string_view path);

// --pages, when given, as pageSelection at path.
zelvora::Status applyPages(const parsed& p, body& b, std::string_view path);
// "1-5" -> {"start":1,"end":5}; "1,3" -> [1,3]; "8,1-5" -> [{1-5},{8-8}].
zelvora::Result<nlohmann::json> pageSelection(std::string_view text);
