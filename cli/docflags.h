// The sugar flags of the five document commands: each command's mapper
// onto body paths, the -C and -f converters, and the finished body with the
// check of the field the service cannot do without. The run functions hand
// the body to the endpoint runner.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "args.h"
#include "body.h"
#include "command.h"
#include "zelvora/error.h"

// One -C value: "name=description" (description may be empty and hold "=").
struct category {
  std::string name;
  std::string description;
};
zelvora::Result<category> parseCategory(std::string_view value);

// -f "vendor,total:number,items:string[]" as a JSON Schema object.
nlohmann::json quickSchema(std::string_view text);

// Where --pages lands for each command (edit has none).
inline constexpr const char* parsePagesPath = "settings.page_range";
inline constexpr const char* extractPagesPath = "settings.page_range";
inline constexpr const char* splitPagesPath = "parsing.settings.page_range";
inline constexpr const char* classifyPagesPath = "page_range";

// The mappers: each writes its command's sugar flags into b, page selection
// last.
zelvora::Status mapParseFlags(const parsed& p, body& b);
zelvora::Status mapExtractFlags(const parsed& p, body& b);
zelvora::Status mapSplitFlags(const parsed& p, body& b);
zelvora::Status mapClassifyFlags(const parsed& p, body& b);
zelvora::Status mapEditFlags(const parsed& p, body& b);

// The finished body of each command (buildBody with its mapper) after the
// command's checks; what the run function passes to the endpoint runner
// together with p.pos.
zelvora::Result<body> buildParseBody(const parsed& p);
zelvora::Result<body> buildExtractBody(const parsed& p);  // needs instructions.schema
zelvora::Result<body> buildSplitBody(const parsed& p);    // needs split_description
// With c.async on, warns that classify runs synchronously and turns it off
// first (even when the body then fails). Needs classification_schema.
zelvora::Result<body> buildClassifyBody(cmdCtx& c, const parsed& p);
// Needs edit_instructions, then at most one positional input.
zelvora::Result<body> buildEditBody(const parsed& p);
