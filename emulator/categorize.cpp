// The emulated split and classification: pages and documents matched to
// the caller's categories by the words they share.
#include <cctype>
#include <map>
#include <set>

#include "processing_impl.h"
#include "zelvora/text.h"

namespace zelvora::emulator {

using nlohmann::json;

namespace {

const std::set<std::string>& stopWords() {
  static const std::set<std::string> words = {
      "a", "an", "and", "are", "as", "at", "be", "by", "for", "from", "has", "have", "in", "is", "it",
      "its", "of", "on", "or", "that", "the", "this", "to", "with", "any", "all", "each", "which", "who"};
  return words;
}

std::string stem(std::string w) {
  if (w.size() > 4 && w.ends_with("ies")) return w.substr(0, w.size() - 3) + "y";
  if (w.size() > 3 && w.ends_with('s') && !w.ends_with("ss")) w.pop_back();
  return w;
}

// Significant words of a text, lower-cased and crudely stemmed.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (cur.size() >= 2 && !stopWords().count(cur)) out.push_back(stem(cur));
    cur.clear();
  };
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else flush();
  }
  flush();
  return out;
}

std::set<std::string> wordSet(std::string_view text) {
  auto w = words(text);
  return {w.begin(), w.end()};
}

struct Category {
  std::string name, description, partitionKey;
  std::vector<std::string> identifiers;
  bool allowMultiple = true;
};

int scorePage(const Page& page, const std::set<std::string>& pageWords, const Category& c, std::vector<std::string>* hits) {
  int score = 0;
  std::string text = AsciiLower(page.text);
  for (const auto& id : c.identifiers) {
    if (!id.empty() && text.find(AsciiLower(id)) != std::string::npos) {
      score += 3;
      if (hits) hits->push_back(id);
    }
  }
  std::set<std::string> counted;
  for (const auto& w : words(c.name))
    if (pageWords.count(w) && counted.insert(w).second) {
      score += 2;
      if (hits) hits->push_back(w);
    }
  for (const auto& w : words(c.description))
    if (pageWords.count(w) && counted.insert(w).second) {
      score += 1;
      if (hits) hits->push_back(w);
    }
  return score;
}

std::string pageValue(const Document& doc, int idx, const std::string& key) {
  if (key.empty()) return "";
  auto pairs = collectPairs(doc, {idx});
  for (const auto& p : pairs)
    if (keyMatch(p.key, key) >= 2) return p.value;
  return "";
}

std::string joinWords(const std::vector<std::string>& ws) {
  std::string out;
  for (const auto& w : ws) out += (out.empty() ? "" : ", ") + w;
  return out;
}

}  // namespace

namespace {

std::vector<Category> splitCategories(const json& body) {
  std::vector<Category> cats;
  if (const json* d = member(body, {"split_description"}); d && d->is_array()) {
    for (const auto& e : *d) {
      if (!e.is_object()) continue;
      Category c;
      c.name = e.value("name", std::string());
      if (e.contains("description") && e["description"].is_string()) c.description = e["description"];
      if (e.contains("partition_key") && e["partition_key"].is_string()) c.partitionKey = e["partition_key"];
      if (e.contains("allow_multiple") && e["allow_multiple"].is_boolean()) c.allowMultiple = e["allow_multiple"];
      if (e.contains("identifiers") && e["identifiers"].is_array())
        for (const auto& id : e["identifiers"])
          if (id.is_string()) c.identifiers.push_back(id);
      cats.push_back(std::move(c));
    }
  }
  return cats;
}

// The category a page scored best for, with its score and the words that matched.
struct Assigned {
  int cat = -1;  // -1: unmatched ("other")
  int score = 0;
  std::vector<std::string> hits;
};

std::vector<Assigned> assignPages(const Document& doc, const std::vector<int>& pages, const std::vector<Category>& cats) {
  std::vector<Assigned> assigned;
  for (int idx : pages) {
    const Page& page = doc.pages[static_cast<std::size_t>(idx)];
    auto pw = wordSet(page.text);
    Assigned a;
    for (std::size_t c = 0; c < cats.size(); ++c) {
      std::vector<std::string> hits;
      int s = scorePage(page, pw, cats[c], &hits);
      if (s > a.score) {
        a.cat = static_cast<int>(c);
        a.score = s;
        a.hits = hits;
      }
    }
    assigned.push_back(std::move(a));
  }
  return assigned;
}

// A run of consecutive pages in one category.
struct Run {
  int cat;
  std::vector<std::size_t> items;  // indices into pages / assigned
};

std::vector<Run> pageRuns(const std::vector<Assigned>& assigned, const std::vector<Category>& cats, bool dropUnmatched) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < assigned.size(); ++i) {
    int cat = assigned[i].cat;
    if (cat < 0 && dropUnmatched) continue;
    Run* into = nullptr;
    if (!runs.empty() && runs.back().cat == cat && runs.back().items.back() == i - 1) into = &runs.back();
    // A category that may appear only once gathers all its pages in its first run.
    if (!into && cat >= 0 && !cats[static_cast<std::size_t>(cat)].allowMultiple) {
      for (auto& r : runs)
        if (r.cat == cat) {
          into = &r;
          break;
        }
    }
    if (into) into->items.push_back(i);
    else runs.push_back({cat, {i}});
  }
  return runs;
}

using Partitions = std::vector<std::pair<std::string, std::vector<std::size_t>>>;

// A run's pages grouped by the value of the partition key, carried forward.
Partitions partitionsOf(const Document& doc, const std::vector<int>& pages, const Run& run, const std::string& key) {
  Partitions parts;
  std::string current;
  for (auto i : run.items) {
    std::string v = pageValue(doc, pages[i], key);
    if (!v.empty()) current = v;
    if (current.empty()) continue;
    if (parts.empty() || parts.back().first != current) parts.push_back({current, {}});
    parts.back().second.push_back(i);
  }
  return parts;
}

// What one split entry is built from: the document's selected pages, their
// assignments and whether confidences are asked for.
struct SplitSource {
  const Document& doc;
  const std::vector<int>& pages;
  const std::vector<Assigned>& assigned;
  bool withConf;
  int pageNo(std::size_t i) const { return doc.pages[static_cast<std::size_t>(pages[i])].number; }
};

// A deep split's entry: every page with the evidence that placed it.
json deepSplitEntry(const SplitSource& src, const std::string& name, const Run& run, const Partitions& parts) {
  auto evidence = [&](std::size_t i) {
    const auto& a = src.assigned[i];
    std::string level = a.score >= 4 ? "high" : a.score >= 2 ? "medium" : "low";
    json ev = {{"page_number", src.pageNo(i)},
               {"evidence", a.hits.empty() ? "no words of any category on this page" : "matched " + joinWords(a.hits)}};
    if (src.withConf) ev["confidence"] = level;
    return ev;
  };
  json pagesJ = json::array();
  for (auto i : run.items) pagesJ.push_back(evidence(i));
  json s = {{"name", name}, {"pages", pagesJ}};
  if (!parts.empty()) {
    json ps = json::array();
    for (const auto& [pname, items] : parts) {
      json pp = json::array();
      for (auto i : items) pp.push_back(evidence(i));
      ps.push_back({{"name", pname}, {"pages", pp}});
    }
    s["partitions"] = ps;
  }
  return s;
}

// A split's entry: page numbers and one confidence for the run.
json splitEntry(const SplitSource& src, const std::string& name, const Run& run, const Partitions& parts) {
  int total = 0;
  for (auto i : run.items) total += src.assigned[i].score;
  std::string conf = total >= 2 * static_cast<int>(run.items.size()) ? "high" : "low";
  json pagesJ = json::array();
  for (auto i : run.items) pagesJ.push_back(src.pageNo(i));
  json s = {{"name", name}, {"pages", pagesJ}};
  if (src.withConf) s["conf"] = conf;
  if (!parts.empty()) {
    json ps = json::array();
    for (const auto& [pname, items] : parts) {
      json pp = json::array();
      for (auto i : items) pp.push_back(src.pageNo(i));
      json part = {{"name", pname}, {"pages", pp}};
      if (src.withConf) part["conf"] = conf;
      ps.push_back(part);
    }
    s["partitions"] = ps;
  }
  return s;
}

}  // namespace

Result<Outcome> runSplit(const Document& doc, const json& body, const ProcessContext& ctx) {
  std::vector<Category> cats = splitCategories(body);
  if (cats.empty()) return std::unexpected(serviceError(400, ErrorCode::InvalidRequest, "split_description needs at least one category"));
  auto pages = pagesFor(doc, body, {"parsing", "settings", "page_range"});
  if (!pages) return std::unexpected(pages.error());
  bool deep = flag(body, {"settings", "deep_split"}, false);
  bool withConf = flag(body, {"settings", "confidence"}, true);
  bool dropUnmatched = str(body, {"settings", "unmatched"}, "other") == "drop";

  std::vector<Assigned> assigned = assignPages(doc, *pages, cats);
  SplitSource src{doc, *pages, assigned, withConf};
  json splits = json::array();
  json mapping = json::object();
  for (const Run& r : pageRuns(assigned, cats, dropUnmatched)) {
    std::string name = r.cat < 0 ? std::string("other") : cats[static_cast<std::size_t>(r.cat)].name;
    std::string key = r.cat >= 0 ? cats[static_cast<std::size_t>(r.cat)].partitionKey : "";
    Partitions parts = partitionsOf(doc, *pages, r, key);
    for (auto i : r.items) mapping[name].push_back(src.pageNo(i));
    splits.push_back(deep ? deepSplitEntry(src, name, r, parts) : splitEntry(src, name, r, parts));
  }
  int n = static_cast<int>(pages->size());
  double credits = n * (deep ? 1.0 : 0.5);
  json usage = {{"num_pages", n},
                {"credits", credits},
                {"usage_breakdown", {{"split_model", deep ? "Deep Split" : "Split"}, {"split_pages", n}}}};
  json result = deep ? json{{"splits", splits}} : json{{"section_mapping", mapping}, {"splits", splits}};
  Outcome out;
  out.numPages = n;
  out.totalPages = static_cast<int>(doc.pages.size());
  out.response = {{"response_type", "split"}, {"job_id", ctx.jobID}, {"usage", usage}, {"result", result}};
  return out;
}

Result<Outcome> runClassify(const Document& doc, const json& body, const ProcessContext& ctx) {
  struct Cat {
    std::string name, description;
    std::vector<std::string> criteria;
  };
  std::vector<Cat> cats;
  if (const json* d = member(body, {"classification_schema"}); d && d->is_array()) {
    for (const auto& e : *d) {
      if (!e.is_object()) continue;
      Cat c;
      c.name = e.value("category", std::string());
      if (e.contains("description") && e["description"].is_string()) c.description = e["description"];
      if (e.contains("criteria") && e["criteria"].is_array())
        for (const auto& cr : e["criteria"])
          if (cr.is_string()) c.criteria.push_back(cr);
      cats.push_back(std::move(c));
    }
  }
  if (cats.empty()) {
    return std::unexpected(serviceError(400, ErrorCode::InvalidRequest, "classification_schema needs at least one category"));
  }
  auto pages = pagesFor(doc, body, {"page_range"});
  if (!pages) return std::unexpected(pages.error());
  std::string text;
  for (int idx : *pages) text += doc.pages[static_cast<std::size_t>(idx)].text + "\n";
  auto docWords = wordSet(text);
  auto fraction = [&](std::string_view phrase) {
    auto ws = words(phrase);
    if (ws.empty()) return 0.0;
    int hit = 0;
    for (const auto& w : ws) hit += docWords.count(w) ? 1 : 0;
    return static_cast<double>(hit) / static_cast<double>(ws.size());
  };
  json categories = json::array();
  int best = -1;
  double bestScore = 0, second = 0;
  for (std::size_t c = 0; c < cats.size(); ++c) {
    json crit = json::array();
    double sum = 0;
    for (const auto& cr : cats[c].criteria) {
      double f = fraction(cr);
      sum += f;
      crit.push_back({{"criterion", cr}, {"confidence", f >= 0.75 ? "high" : "low"}});
    }
    double score = cats[c].criteria.empty() ? fraction(cats[c].name + " " + cats[c].description)
                                            : sum / static_cast<double>(cats[c].criteria.size());
    score = round2(score);
    categories.push_back({{"category", cats[c].name}, {"confidence", score}, {"criteria_confidence", crit}});
    if (score > bestScore) {
      second = bestScore;
      bestScore = score;
      best = static_cast<int>(c);
    } else if (score > second) {
      second = score;
    }
  }
  std::string chosen = best >= 0 ? cats[static_cast<std::size_t>(best)].name : str(body, {"fallback_category"}, "other");
  std::string level = bestScore >= 0.75 && bestScore - second >= 0.25 ? "high" : bestScore >= 0.4 ? "medium" : "low";
  int n = static_cast<int>(pages->size());
  bool accurate = str(body, {"model"}, "fast") == "accurate";
  double credits = n * (accurate ? 0.5 : 0.25);
  Outcome out;
  out.numPages = n;
  out.totalPages = static_cast<int>(doc.pages.size());
  out.response = {{"response_type", "classify"},
                  {"job_id", ctx.jobID},
                  {"result", {{"category", chosen}}},
                  {"usage",
                   {{"num_pages", n},
                    {"num_categories", cats.size()},
                    {"credits", credits},
                    {"usage_breakdown", {{"classify_model", accurate ? "Deep Classify" : "Classify"}, {"classify_pages", n}}}}}};
  if (flag(body, {"confidence"}, true)) out.response["response_confidence"] = {{"categories", categories}, {"confidence", level}};
  std::string meta = str(body, {"document_metadata"});
  if (!meta.empty()) out.response["extra_metadata"] = {{"document_metadata", meta}, {"grouping", chosen}};
  return out;
}

}  // namespace zelvora::emulator
