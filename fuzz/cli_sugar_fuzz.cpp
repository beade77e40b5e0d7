// The sugar flags' little languages: a --pages selection, a -f field list
// and a -C category read from any text. A page selection either fails with
// a message or is a range object or a list of whole page numbers and
// ranges, which --pages stores as it is; a -f list either fails with a
// message or is a JSON Schema object whose every property has a type; a -C
// value splits at its first "=".
#include <string>

#include "check.h"
#include "inputs/bodybuild.h"

using zelvora::fuzz::require;

namespace {

// For messages: invalid UTF-8 (a -f name may hold any bytes) replaced.
std::string text(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// {"start": n, "end": m}, either end left out when the text left it out.
bool isRange(const nlohmann::json& r) {
  if (!r.is_object()) return false;
  for (const auto& [key, n] : r.items()) {
    if ((key != "start" && key != "end") || !n.is_number_integer()) return false;
  }
  return true;
}

void pages(std::string_view in) {
  auto sel = pageSelection(in);
  if (!sel) {
    require(!sel.error().message().empty(), "page selection refused without a message");
    return;
  }
  if (sel->is_object()) {
    require(isRange(*sel), "range with other keys than start and end", text(*sel));
    return;
  }
  require(sel->is_array(), "selection is neither a range nor a list", text(*sel));
  for (const auto& item : *sel) {
    require(item.is_number_integer() || isRange(item), "list item is neither a page nor a range", text(*sel));
  }
  if (in.empty()) return;  // no --pages
  body b;
  require(applyPages(std::string(in), b, "settings.page_range").has_value(), "--pages fails where the selection reads");
  const nlohmann::json* stored = b.get("settings.page_range");
  require(stored != nullptr && *stored == *sel, "--pages stores another selection");
}

void fields(std::string_view in) {
  auto quick = quickSchema(in);
  if (!quick) {
    require(!quick.error().message().empty(), "field list refused without a message");
    return;
  }
  const nlohmann::json& schema = *quick;
  require(schema.is_object() && schema.value("type", "") == "object", "field list is not an object schema", text(schema));
  if (!schema.contains("properties")) return;
  for (const auto& [name, prop] : schema["properties"].items()) {
    require(prop.is_object() && prop.contains("type"), "property without a type", name);
  }
}

void categories(std::string_view in) {
  auto c = parseCategory(in);
  if (!c) {
    require(!c.error().message().empty(), "category refused without a message");
    return;
  }
  require(in.find('=') != std::string_view::npos || c->description.empty(), "description from a value without \"=\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = zelvora::fuzz::text(data, size);
  pages(in);
  fields(in);
  categories(in);
  return 0;
}
