#include "framework/fail.h"

#include <cstdlib>
#include <set>
#include <utility>

#include "output/ui.h"
#include "zelvora/text.h"

namespace {

std::string locationOf(const std::vector<zelvora::StringOrInt>& loc) {
  std::string joined;
  bool first = true;
  for (const auto& el : loc) {
    std::string part;
    if (el.String) {
      const std::string& s = *el.String;
      if (s == "body" || s.starts_with("function-after") || s.find("Config") != std::string::npos) continue;
      part = s;
    } else if (el.Int) {
      part = "[" + std::to_string(*el.Int) + "]";
    } else {
      continue;
    }
    if (!first) joined += '.';
    joined += part;
    first = false;
  }
  // List positions attach to the field before them: a.[0] -> a[0].
  std::string out;
  for (std::size_t i = 0; i < joined.size(); i++) {
    if (joined[i] == '.' && i + 1 < joined.size() && joined[i + 1] == '[') continue;
    out += joined[i];
  }
  return out;
}

bool generic(const std::string& msg) { return msg == "Field required" || msg == "Extra inputs are not permitted"; }

std::string apiErrorText(const zelvora::APIError& e) {
  std::string s = e.Method + " " + e.Path + " → " + std::to_string(e.StatusCode);
  if (e.Detail && !e.Detail->Name.empty()) s += " " + streams().colorErr.bold(terminalSafe(e.Detail->Name));
  if (!e.Message.empty() && e.Validation.empty()) s += "\n  " + terminalSafe(e.Message);
  for (const auto& line : validationLines(e.Validation)) s += "\n  " + line;
  if (e.StatusCode == 401) s += "\n  run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key";
  if (e.StatusCode == 422 && !e.Validation.empty()) {
    s += "\n  check field names with 'zelvora schema <command> <word>'";
  }
  return s;
}

}  // namespace

std::vector<std::string> validationLines(const std::vector<zelvora::ValidationError>& v) {
  std::vector<std::pair<std::string, std::string>> items;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& ve : v) {
    std::pair<std::string, std::string> it{locationOf(ve.Loc), ve.Msg};
    if (!seen.insert(it).second) continue;
    items.push_back(std::move(it));
  }
  bool specific = false;
  for (const auto& [loc, msg] : items) specific = specific || !generic(msg);

  std::vector<std::string> lines;
  for (const auto& [loc, msg] : items) {
    if (specific && generic(msg)) continue;
    lines.push_back(loc.empty() ? terminalSafe(msg) : streams().colorErr.cyan(terminalSafe(loc)) + ": " + terminalSafe(msg));
  }
  return lines;
}

std::string jobKeepsRunningHint(const std::string& jobID) {
  return "job " + jobID + " keeps running on the service. Fetch it later with 'zelvora job " + jobID +
         " --wait' or stop it with 'zelvora cancel " + jobID + "'";
}

std::string labelled(const std::string& label, const std::string& text) {
  if (label.empty() || text.starts_with(label + ": ")) return text;
  return label + ": " + text;
}

zelvora::Error batchStoppedError(std::string label, zelvora::Error cause, std::size_t notAttempted, std::size_t total) {
  auto p = std::make_shared<batchStopped>();
  p->label = std::move(label);
  p->cause = std::move(cause);
  p->notAttempted = notAttempted;
  p->total = total;
  std::string msg = labelled(p->label, p->cause.message());
  return zelvora::Error(std::move(msg), std::move(p));
}

namespace {

std::string failBody(const zelvora::Error& err) {
  if (const auto* b = err.as<batchStopped>()) {
    return labelled(terminalSafe(b->label), failBody(b->cause)) + "\n  the batch stopped: " + std::to_string(b->notAttempted) +
           " of " + std::to_string(b->total) + " inputs not attempted";
  }
  if (const auto* api = err.as<zelvora::APIError>()) return apiErrorText(*api);
  if (err.is<zelvora::Canceled>()) {
    std::string text = "interrupted";
    if (const auto* b = err.as<interruptedBatch>()) text += ": " + terminalSafe(b->summary);
    if (const auto* w = err.as<zelvora::JobWaitInterrupted>()) text += "\n  " + jobKeepsRunningHint(w->JobID);
    return text;
  }
  return terminalSafe(err.message());
}

}  // namespace

std::string failText(const zelvora::Error& err) {
  return streams().colorErr.red("✖") + " " + zelvora::RedactSignedLinks(failBody(err)) + "\n";
}

void fail(const zelvora::Error& err) {
  writeErr(failText(err));
  std::exit(1);
}
