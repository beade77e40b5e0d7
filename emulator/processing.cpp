// The pieces every emulated service uses: request body members, page
// selection, boxes as JSON, and the "name: value" pairs of pages.
#include "processing_impl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "zelvora/text.h"

namespace zelvora::emulator {

using nlohmann::json;

Error serviceError(int status, ErrorCode code, std::string message) {
  return Error(std::move(message), std::make_shared<ServiceError>(status, code));
}

namespace {

// Lower-case letters and digits only: "Invoice Number" and invoice_number meet.
std::string norm(std::string_view s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

BBox lineBox(const Page& page, std::string_view line) {
  for (const auto& l : page.lines)
    if (TrimSpace(l.text) == TrimSpace(line)) return l.bbox;
  for (const auto& b : page.blocks)
    if (b.content.find(std::string(TrimSpace(line))) != std::string::npos) return b.bbox;
  return BBox{0, 0, 1, 1, page.number};
}

}  // namespace

const json* member(const json& obj, std::initializer_list<const char*> path) {
  const json* cur = &obj;
  for (const char* k : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end() || it->is_null()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string str(const json& obj, std::initializer_list<const char*> path, std::string def) {
  const json* v = member(obj, path);
  return v && v->is_string() ? v->get<std::string>() : def;
}

bool flag(const json& obj, std::initializer_list<const char*> path, bool def) {
  const json* v = member(obj, path);
  return v && v->is_boolean() ? v->get<bool>() : def;
}

double round2(double v) { return std::round(v * 100) / 100; }

static double round4(double v) { return std::round(v * 1e4) / 1e4; }

json bboxJSON(const BBox& b) {
  return {{"left", round4(b.left)}, {"top", round4(b.top)}, {"width", round4(b.width)}, {"height", round4(b.height)},
          {"page", b.page}};
}

std::vector<Pair> collectPairs(const Document& doc, const std::vector<int>& pages) {
  std::vector<Pair> pairs;
  for (int idx : pages) {
    const Page& page = doc.pages[static_cast<std::size_t>(idx)];
    bool tableRowsDone = false;
    for (const auto& b : page.blocks) {
      // A table with a header row gives one pair per cell of every data row.
      if (b.type == "Table" && b.cells.size() >= 2 && b.cells[0].size() > 2) {
        for (std::size_t r = 1; r < b.cells.size(); ++r)
          for (std::size_t c = 0; c < b.cells[r].size() && c < b.cells[0].size(); ++c)
            if (!b.cells[r][c].empty()) pairs.push_back({b.cells[0][c], b.cells[r][c], b.content, page.number, b.bbox});
        tableRowsDone = true;
      }
    }
    std::size_t start = 0;
    const std::string& text = page.text;
    while (start <= text.size()) {
      std::size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      std::string k, v;
      bool wideTableRow = tableRowsDone && !TrimSpace(line).empty() && TrimSpace(line)[0] == '|';
      if (!wideTableRow && keyValueLine(line, &k, &v)) pairs.push_back({k, v, std::string(TrimSpace(line)), page.number, lineBox(page, line)});
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  return pairs;
}

int keyMatch(const std::string& pairKey, const std::string& name) {
  std::string k = norm(pairKey), n = norm(name);
  if (k.empty() || n.empty()) return 0;
  if (k == n) return 3;
  if (n.size() >= 3 && k.find(n) != std::string::npos) return 2;
  if (k.size() >= 3 && n.find(k) != std::string::npos) return 1;
  return 0;
}

Result<std::vector<int>> pagesFor(const Document& doc, const json& body, std::initializer_list<const char*> path) {
  const json* range = member(body, path);
  return selectPages(range ? *range : json(), static_cast<int>(doc.pages.size()));
}

Result<std::vector<int>> selectPages(const json& range, int pageCount) {
  std::vector<int> out;
  std::set<int> seen;
  auto add = [&](long long p) {
    if (p >= 1 && p <= pageCount && seen.insert(static_cast<int>(p)).second) out.push_back(static_cast<int>(p - 1));
  };
  auto addRange = [&](const json& r) {
    long long start = r.contains("start") && r["start"].is_number() ? r["start"].get<long long>() : 1;
    long long end = r.contains("end") && r["end"].is_number() ? r["end"].get<long long>() : pageCount;
    for (long long p = std::max(1LL, start); p <= std::min<long long>(end, pageCount); ++p) add(p);
  };
  if (range.is_null()) {
    for (int p = 1; p <= pageCount; ++p) add(p);
  } else if (range.is_object()) {
    addRange(range);
  } else if (range.is_array()) {
    for (const auto& e : range) {
      if (e.is_number()) add(e.get<long long>());
      else if (e.is_object()) addRange(e);
    }
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) {
    return std::unexpected(serviceError(400, ErrorCode::InvalidRequest,
                                        "page_range selects none of the document's " + std::to_string(pageCount) + " pages"));
  }
  return out;
}

}  // namespace zelvora::emulator
