#include "batch/pagecost.h"

#include <initializer_list>
#include <algorithm>
#include <utility>
#include <vector>

#include "pages/pagecount.h"
#include "zelvora/batch.h"

namespace zelvora {

namespace {

const nlohmann::json* memberAt(const nlohmann::json& body, std::initializer_list<const char*> path) {
  const nlohmann::json* at = &body;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at->is_null() ? nullptr : at;
}

}  // namespace

const nlohmann::json* pageRangeIn(Operation op, const nlohmann::json& body) {
  switch (op) {
    case Operation::Parse:
    case Operation::Extract: return memberAt(body, {"settings", "page_range"});
    case Operation::Split: return memberAt(body, {"parsing", "settings", "page_range"});
    case Operation::Classify: return memberAt(body, {"page_range"});
    case Operation::Edit: return memberAt(body, {"edit_options", "page_range"});
  }
  return nullptr;
}

inputPages countInputPages(Operation op, const Document& doc, const nlohmann::json& body) {
  inputPages out;
  Result<pages::PageCount> count = pages::PageCount{};
  if (doc.Bytes) {
    pages::MemorySource src(*doc.Bytes);
    count = pages::countPages(src, doc.UploadName.empty() ? doc.Label : doc.UploadName);
  } else if (doc.Handle.empty() && !IsRemote(doc.Label)) {
    count = pages::countFilePages(doc.Label);
  } else {
    out.reason = "not a local file";
    return out;
  }
  if (!count) {
    out.reason = count.error().message();
    return out;
  }
  out.type = count->type;
  if (!count->known()) {
    out.reason = count->reason;
    return out;
  }
  // The input's own page range, when it has one, goes over the call's.
  const nlohmann::json* range = doc.Body ? pageRangeIn(op, *doc.Body) : nullptr;
  if (range == nullptr) range = pageRangeIn(op, body);
  out.pages = range ? PagesInRange(*range, *count->pages) : *count->pages;
  return out;
}

std::int64_t PagesInRange(const nlohmann::json& range, std::int64_t pages) {
  if (range.is_null()) return pages;
  // Ranges as [start, end] pairs clipped to the document; singles apart.
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  auto addRange = [&](const nlohmann::json& r) {
    std::int64_t start = r.contains("start") && r["start"].is_number() ? r["start"].get<std::int64_t>() : 1;
    std::int64_t end = r.contains("end") && r["end"].is_number() ? r["end"].get<std::int64_t>() : pages;
    start = std::max<std::int64_t>(start, 1);
    end = std::min(end, pages);
    if (start <= end) spans.emplace_back(start, end);
  };
  auto addOne = [&](const nlohmann::json& e) {
    if (e.is_number()) {
      auto p = e.get<std::int64_t>();
      if (p >= 1 && p <= pages) spans.emplace_back(p, p);
    } else if (e.is_object()) {
      addRange(e);
    }
  };
  if (range.is_array()) {
    for (const auto& e : range) addOne(e);
  } else if (range.is_object()) {
    addRange(range);
  }
  // The union of the spans, so that a page selected twice counts once.
  std::sort(spans.begin(), spans.end());
  std::int64_t total = 0, coveredTo = 0;
  for (auto [start, end] : spans) {
    start = std::max(start, coveredTo + 1);
    if (start <= end) total += end - start + 1;
    coveredTo = std::max(coveredTo, end);
  }
  return total;
}

}  // namespace zelvora
