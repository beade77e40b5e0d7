/*
 * Serves each endpoint's fields from the compiled row table, so no description is parsed.
 * specFields builds one endpoint's vector the first time it is asked for, by filtering the rows,
 * and keeps it for the life of the process. Every call for that endpoint returns a reference to
 * the same vector. allFields joins the endpoints in specEndpoints order.
 */
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fieldtable.h"
#include "spec.h"

namespace {

// Scans every row for each endpoint and keeps table order. zelvora_field_row_count excludes the
// generator's trailing empty row. A default that fails to parse leaves Default empty.
std::vector<field> fromTable(std::string_view endpoint) {
  std::vector<field> list;
  for (std::size_t i = 0; i < zelvora_field_row_count; ++i) {
    const fieldRow& r = zelvora_field_rows[i];
    if (endpoint != r.endpoint) continue;
    field f;
    f.Endpoint = r.endpoint;
    f.Path = r.path;
    f.Type = r.type;
    f.Enum.assign(r.enums, r.enums + r.enumCount);
    if (r.defaultJSON != nullptr) {
      auto v = nlohmann::json::parse(r.defaultJSON, nullptr, false);
      if (!v.is_discarded()) f.Default = std::move(v);
    }
    f.Desc = r.desc;
    f.Required = r.required;
    f.depth = r.depth;
    list.push_back(std::move(f));
  }
  return list;
}

struct lazyFields {
  std::once_flag built;
  std::vector<field> list;
};

}  // namespace

const std::vector<field>& specFields(std::string_view endpoint) {
  static const std::vector<field> none;
  // Every endpoint has a key before any lookup, and the map is never changed afterwards.
  // std::less<> lets find take the string_view without building a string.
  static std::map<std::string, lazyFields, std::less<>> lists = [] {
    std::map<std::string, lazyFields, std::less<>> m;
    for (const std::string& e : specEndpoints()) m[e];
    return m;
  }();
  auto it = lists.find(endpoint);
  if (it == lists.end()) return none;
  // Each entry has its own once_flag, so endpoints are built independently, and concurrent first
  // callers wait for one build.
  std::call_once(it->second.built, [&] { it->second.list = fromTable(it->first); });
  return it->second.list;
}

std::vector<field> allFields() {
  std::vector<field> out;
  for (const std::string& e : specEndpoints()) {
    const auto& list = specFields(e);
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}
