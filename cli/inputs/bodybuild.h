// Composing a document command's request body: its layers (-c body, the
// command's sugar flags, every --set; later wins), the --pages shorthand,
// and the converters the sugar flags of the document commands share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/command.h"
#include "inputs/body.h"
#include "zelvora/error.h"

// Writes a command's sugar flags into the body under construction.
using flagMapper = std::function<zelvora::Status(body&)>;

// The -c body of g, then mapper (may be empty), then every -S of g in order.
zelvora::Result<body> buildBody(const globalOptions& g, const flagMapper& mapper = nullptr);
// buildBody, then the check that the field the service cannot do without
// is present (not absent, not null): message when it is not.
zelvora::Result<body> buildChecked(const globalOptions& g, const flagMapper& mapper, std::string_view need,
                                   const char* message);

// value, when non-empty, as a text at path. A failing set (an earlier
// layer put a non-object in the way) is ignored.
void setText(body& b, std::string_view path, const std::string& value);
// A switch's value, when it was given, at path. A failing set is ignored.
void setSwitch(body& b, std::string_view path, std::optional<bool> value);

// The --pages text, when non-empty, as pageSelection at path.
zelvora::Status applyPages(const std::string& pages, body& b, std::string_view path);
// "1-5" -> {"start":1,"end":5}; "1,3" -> [1,3]; "8,1-5" -> [{1-5},{8-8}].
zelvora::Result<nlohmann::json> pageSelection(std::string_view text);

// The pieces of s split at sep, each trimmed; empty pieces kept or dropped.
std::vector<std::string> splitTrim(std::string_view s, char sep, bool keepEmpty);

// loadJSONArg of a JSON flag's value, when non-empty; errors read
// "--NAME: ...".
zelvora::Result<std::optional<nlohmann::json>> jsonFlag(std::string_view name, const std::string& value);

// One -C value: "name=description" (description may be empty and hold "=").
struct category {
  std::string name;
  std::string description;
};
zelvora::Result<category> parseCategory(std::string_view value);

// The category list of split and classify: the entries of the --categories
// JSON array first, then one entry per -C value made by entry. Written to
// path only when not empty.
zelvora::Status categoryList(body& b, std::string_view path, const std::string& file,
                             const std::vector<std::string>& categories,
                             const std::function<nlohmann::json(const category&)>& entry);

// -f "vendor,total:number,items:string[]" as a JSON Schema object; a type
// other than string, number, integer or boolean (or a list of one) is refused.
zelvora::Result<nlohmann::json> quickSchema(std::string_view text);
