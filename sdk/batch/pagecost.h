// The pages one input of a batch would have processed, read locally before
// anything is sent: its document's pages (the page counter) with the
// request's page range applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zelvora/documents.h"

namespace zelvora {

// The page range member of an operation's body, null when the body has
// none: settings.page_range (parse, extract), parsing.settings.page_range
// (split), page_range (classify), edit_options.page_range (edit).
const nlohmann::json* pageRangeIn(Operation op, const nlohmann::json& body);

struct inputPages {
  std::optional<std::int64_t> pages;  // after the page range
  std::string type;                   // as the counter read it; empty when unknown
  std::string reason;                 // unknown: why
};

// A local file or bytes are counted; an address or a handle is not read
// ("not a local file"). The input's own body members go over body.
inputPages countInputPages(Operation op, const Document& doc, const nlohmann::json& body);

}  // namespace zelvora
