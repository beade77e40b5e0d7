#include "commands/estimaterun.h"

#include <cmath>

#include <fmt/format.h>

#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/ui.h"
#include "zelvora/format.h"

namespace {

std::string number(double v) { return zelvora::formatJSONNumber(std::round(v * 100) / 100); }

nlohmann::ordered_json numberOrNull(const std::optional<double>& v) {
  return v ? nlohmann::ordered_json(std::round(*v * 100) / 100) : nlohmann::ordered_json();
}

}  // namespace

nlohmann::ordered_json estimateItemJSON(const zelvora::EstimateItem& item) {
  nlohmann::ordered_json j;
  j["input"] = item.Input;
  j["pages"] = item.Pages ? nlohmann::ordered_json(*item.Pages) : nlohmann::ordered_json();
  if (!item.Skipped && !item.Pages) j["reason"] = item.Reason;
  j["skipped"] = item.Skipped;
  j["credits"] = numberOrNull(item.Credits);
  return j;
}

nlohmann::ordered_json estimateJSON(const zelvora::BatchEstimate& e) {
  nlohmann::ordered_json j;
  j["inputs"] = e.Inputs;
  j["pages"] = e.Pages;
  j["unknown_pages"] = e.UnknownPages;
  j["credits"] = numberOrNull(e.Credits);
  j["items"] = nlohmann::ordered_json::array();
  for (const auto& item : e.Items) j["items"].push_back(estimateItemJSON(item));
  return j;
}

std::string estimateTotalsLine(const zelvora::BatchEstimate& e) {
  std::string line = fmt::format("{} input{}", e.Inputs, e.Inputs == 1 ? "" : "s");
  if (e.Skipped > 0) line += fmt::format(" · {} skipped", e.Skipped);
  line += " · " + zelvora::PagesText(e.Pages);
  if (e.UnknownPages > 0) line += fmt::format(" · {} unknown", e.UnknownPages);
  if (e.Credits) {
    line += " · " + number(*e.Credits) + " credits at " + number(*e.Rate) + " per page" +
            (e.RateFrom == "record" ? " (the done-record's rate)" : "");
  } else {
    line += " · credits unknown (--credits-per-page gives a rate)";
  }
  return line;
}

zelvora::Status runEstimate(cmdCtx& c, const endpoint& ep, const body& b, const batchPlan& plan) {
  auto opts = batchEngineOptions(c, ep, b, plan);
  if (!opts) return std::unexpected(opts.error());
  // -o says how the estimate is printed; the run it stands for writes the
  // plain form.
  opts->Form = "auto";
  auto est = zelvora::EstimateBatch(*plan.inputs, *opts);
  if (!est) return std::unexpected(est.error());
  const std::string& format = c.global.format;
  if (format == "json") {
    writeOut(colorJSON(streams().colorOut, prettyJSON(estimateJSON(*est))) + "\n");
    return {};
  }
  if (format == "jsonl") {
    for (const auto& item : est->Items) writeOut(compactJSON(estimateItemJSON(item)) + "\n");
    return {};
  }
  std::vector<std::vector<std::string>> rows{{"INPUT", "PAGES", "CREDITS", ""}};
  for (const auto& item : est->Items) {
    std::string pages = item.Skipped ? "-" : item.Pages ? std::to_string(*item.Pages) : "?";
    std::string credits = item.Skipped ? "-" : item.Credits ? number(*item.Credits) : "?";
    std::string note = item.Skipped ? "skipped: done by an earlier run" : item.Pages ? "" : "unknown: " + item.Reason;
    rows.push_back({terminalSafe(item.Input), pages, credits, terminalSafe(note)});
  }
  table(out(), streams().colorOut, rows);
  writeOut(estimateTotalsLine(*est) + "\n");
  return {};
}
