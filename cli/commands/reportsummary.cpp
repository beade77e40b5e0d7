#include "commands/reportsummary.h"

#include <algorithm>
#include <functional>

#include "zelvora/json.h"

std::string_view failureKindName(failureKind k) {
  switch (k) {
    case failureKind::refused: return "refused";
    case failureKind::transient: return "transient";
    case failureKind::key: return "key";
    case failureKind::interrupted: return "interrupted";
    case failureKind::notAttempted: return "not_attempted";
    case failureKind::unknown: return "unknown";
  }
  return "unknown";
}

std::string_view failureKindLabel(failureKind k) {
  switch (k) {
    case failureKind::key: return "refused key";
    case failureKind::notAttempted: return "not attempted";
    default: return failureKindName(k);
  }
}

failureKind failureKindOf(std::string_view kind, std::string_view error) {
  if (!kind.empty()) {
    for (failureKind k : allFailureKinds)
      if (failureKindName(k) == kind) return k;
    return failureKind::unknown;
  }
  if (error == "interrupted") return failureKind::interrupted;
  if (error == "not attempted") return failureKind::notAttempted;
  return failureKind::unknown;
}

bool redoneByRerun(failureKind k) { return k != failureKind::refused; }

namespace {

// A member that must be a number when present; null counts as absent.
template <class T>
bool readNumber(const nlohmann::json& line, const char* key, T& into) {
  auto it = line.find(key);
  if (it == line.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  into = it->get<T>();
  return true;
}

bool readText(const nlohmann::json& line, const char* key, std::string& into) {
  auto it = line.find(key);
  if (it == line.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

}  // namespace

zelvora::Result<reportLine> readReportLine(std::string_view text) {
  auto doc = zelvora::decodeJSON(text);
  if (!doc) return zelvora::fail("not JSON: " + doc.error().message());
  if (!doc->is_object()) return zelvora::fail("not a JSON object");
  reportLine l;
  auto input = doc->find("input");
  if (input == doc->end() || !input->is_string()) return zelvora::fail("no \"input\" text");
  l.input = input->get<std::string>();
  auto status = doc->find("status");
  if (status == doc->end() || !status->is_string() ||
      (*status != "ok" && *status != "failed" && *status != "skipped"))
    return zelvora::fail("\"status\" is not \"ok\", \"failed\" or \"skipped\"");
  l.status = status->get<std::string>();
  if (!readNumber(*doc, "pages", l.pages)) return zelvora::fail("\"pages\" is not a number");
  if (!readNumber(*doc, "credits", l.credits)) return zelvora::fail("\"credits\" is not a number");
  if (!readNumber(*doc, "duration_ms", l.durationMs)) return zelvora::fail("\"duration_ms\" is not a number");
  std::string kind;
  if (!readText(*doc, "error", l.error)) return zelvora::fail("\"error\" is not text");
  if (!readText(*doc, "kind", kind)) return zelvora::fail("\"kind\" is not text");
  if (l.status == "failed") l.kind = failureKindOf(kind, l.error);
  return l;
}

namespace {

// A character a name goes on with: a name found in a message counts only
// where it neither starts nor ends inside a longer one.
bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '/' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the name at [at, at + size) of text stands alone: not part of a
// longer name on either side (a full stop after it ends a sentence).
bool standsAlone(std::string_view text, std::size_t at, std::size_t size) {
  std::size_t end = at + size;
  bool startsAlone = at == 0 || !nameChar(text[at - 1]);
  bool endsAlone = end == text.size() || !nameChar(text[end]) ||
                   (text[end] == '.' && (end + 1 == text.size() || text[end + 1] == ' '));
  return startsAlone && endsAlone;
}

// text without the request ids the service's errors end with
// (" (request id req_…)"), which differ from call to call.
std::string withoutRequestIDs(std::string text) {
  constexpr std::string_view opening = " (request id ";
  for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at)) {
    std::size_t close = text.find(')', at + opening.size());
    if (close == std::string::npos) break;
    text.erase(at, close + 1 - at);
  }
  return text;
}

}  // namespace

std::string failureMessage(std::string_view error, std::string_view input) {
  constexpr std::string_view placeholder = "<input>";
  std::string out = withoutRequestIDs(std::string(error));
  if (input.empty()) return out;
  for (std::size_t at = out.find(input); at != std::string::npos;) {
    if (standsAlone(out, at, input.size())) {
      out.replace(at, input.size(), placeholder);
      at = out.find(input, at + placeholder.size());
    } else {
      at = out.find(input, at + 1);
    }
  }
  return out;
}

std::size_t reportSummary::rerunPlan::againTotal() const {
  std::size_t n = 0;
  for (const auto& [k, count] : again) n += count;
  return n;
}

void reportSummary::add(const reportLine& l, std::string_view report) {
  ++lines_;
  ++statuses_[l.status];
  pages_ += l.pages;
  credits_ += l.credits;
  durationMs_ += l.durationMs;
  noteDuration(l, report);
  inputState& state = inputs_[std::hash<std::string_view>{}(l.input)];
  if (l.status != "failed") {
    state.done = true;
    return;
  }
  ++kinds_[l.kind];
  state.lastFailure = l.kind;
  // Inputs cut short have no message of their own; their kind says it.
  if (l.kind == failureKind::interrupted || l.kind == failureKind::notAttempted) return;
  std::string message = failureMessage(l.error, l.input);
  auto [it, fresh] = groupIndex_.try_emplace(message, groups_.size());
  if (fresh) groups_.push_back(failureGroup{message, l.kind, 0, l.input});
  ++groups_[it->second].count;
}

// The slowest few, kept sorted; a tie keeps the one read first.
void reportSummary::noteDuration(const reportLine& l, std::string_view report) {
  if (l.durationMs <= 0 || (slowest_.size() == topSlowest && l.durationMs <= slowest_.back().durationMs)) return;
  auto at = std::upper_bound(slowest_.begin(), slowest_.end(), l.durationMs,
                             [](std::int64_t d, const slowInput& s) { return d > s.durationMs; });
  slowest_.insert(at, slowInput{l.input, l.status, l.durationMs, std::string(report)});
  if (slowest_.size() > topSlowest) slowest_.pop_back();
}

void reportSummary::addBroken(std::string report, std::size_t line, std::string why) {
  ++brokenCount_;
  if (broken_.size() < brokenNamed) broken_.push_back(brokenLine{std::move(report), line, std::move(why)});
}

zelvora::Status reportSummary::read(std::istream& in, const std::string& report) {
  std::string text;
  std::size_t n = 0;
  while (std::getline(in, text)) {
    ++n;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto l = readReportLine(text);
    if (!l) addBroken(report, n, l.error().message());
    else add(*l, report);
  }
  if (in.bad()) return zelvora::fail("read " + report + ": the file could not be read to its end");
  reportRead(report);
  return {};
}

std::size_t reportSummary::status(std::string_view s) const {
  auto it = statuses_.find(s);
  return it == statuses_.end() ? 0 : it->second;
}

std::size_t reportSummary::failed(failureKind k) const {
  auto it = kinds_.find(k);
  return it == kinds_.end() ? 0 : it->second;
}

std::vector<reportSummary::failureGroup> reportSummary::failures() const {
  std::vector<failureGroup> all = groups_;
  std::stable_sort(all.begin(), all.end(), [](const failureGroup& a, const failureGroup& b) { return a.count > b.count; });
  if (all.size() > topFailures) all.resize(topFailures);
  return all;
}

reportSummary::rerunPlan reportSummary::rerun() const {
  rerunPlan p;
  for (const auto& [hash, state] : inputs_) {
    if (state.done) ++p.done;
    else if (redoneByRerun(state.lastFailure)) ++p.again[state.lastFailure];
    else ++p.refused;
  }
  return p;
}

nlohmann::ordered_json reportSummary::toJSON() const {
  using oj = nlohmann::ordered_json;
  oj j;
  j["reports"] = reports_;
  j["lines"] = lines_;
  j["inputs"] = inputs();
  j["status"] = oj{{"ok", status("ok")}, {"failed", status("failed")}, {"skipped", status("skipped")}};
  oj kinds = oj::object();
  for (failureKind k : allFailureKinds) kinds[std::string(failureKindName(k))] = failed(k);
  j["failed"] = kinds;
  j["pages"] = pages_;
  j["credits"] = credits_;
  j["duration_ms"] = durationMs_;
  oj groups = oj::array();
  for (const auto& g : failures())
    groups.push_back(oj{{"message", g.message}, {"kind", failureKindName(g.kind)}, {"count", g.count},
                        {"example", g.example}});
  j["failures"] = groups;
  j["failure_messages"] = groups_.size();
  oj slow = oj::array();
  for (const auto& s : slowest_)
    slow.push_back(oj{{"input", s.input}, {"status", s.status}, {"duration_ms", s.durationMs}, {"report", s.report}});
  j["slowest"] = slow;
  rerunPlan p = rerun();
  oj again = oj::object();
  for (failureKind k : allFailureKinds)
    if (redoneByRerun(k)) again[std::string(failureKindName(k))] = p.again.contains(k) ? p.again.at(k) : 0;
  j["rerun"] = oj{{"again", p.againTotal()}, {"again_by_kind", again}, {"refused", p.refused}, {"done", p.done}};
  oj broken = oj::array();
  for (const auto& b : broken_) broken.push_back(oj{{"report", b.report}, {"line", b.line}, {"error", b.why}});
  j["broken_lines"] = brokenCount_;
  j["broken"] = broken;
  return j;
}
