// What the emulated services share: reading members of a request body,
// page selection, boxes as JSON, and the "name: value" pairs found on a
// document's pages. Internal to the processing units (parse.cpp,
// extract.cpp, categorize.cpp, edit.cpp).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "document.h"
#include "processing.h"

namespace zelvora::emulator {

// The member at path (keys from the body down); nullptr when a step is
// missing or null.
const nlohmann::json* member(const nlohmann::json& obj, std::initializer_list<const char*> path);
// The text or boolean at path, or def when it is missing or of another kind.
std::string str(const nlohmann::json& obj, std::initializer_list<const char*> path, std::string def = "");
bool flag(const nlohmann::json& obj, std::initializer_list<const char*> path, bool def);

double round2(double v);
nlohmann::json bboxJSON(const BBox& b);

// The pages the page_range at path selects (all when it is missing).
Result<std::vector<int>> pagesFor(const Document& doc, const nlohmann::json& body,
                                  std::initializer_list<const char*> path);

// A "name: value" line of a page, or a cell of a table under its header.
struct Pair {
  std::string key, value, line;
  int page = 1;
  BBox bbox;
};

// Every pair of the given pages (0-based indices), in page order.
std::vector<Pair> collectPairs(const Document& doc, const std::vector<int>& pages);

// How well a pair's key names a property: 3 exact, 2 key contains the
// name, 1 name contains the key, 0 not at all. Case, blanks and
// punctuation do not count.
int keyMatch(const std::string& pairKey, const std::string& name);

}  // namespace zelvora::emulator
