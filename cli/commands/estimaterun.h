// --estimate: what a document command's run would process and cost, read
// locally and printed; nothing is sent.
#pragma once

#include "commands/batchrun.h"

zelvora::Status runEstimate(cmdCtx& c, const endpoint& ep, const body& b, const batchPlan& plan);

// The estimate as -o json prints it: {"inputs", "pages", "unknown_pages",
// "credits" (null without a rate), "items": [{"input", "pages" (null when
// unknown, with "reason"), "skipped", "credits"}]}.
nlohmann::ordered_json estimateJSON(const zelvora::BatchEstimate& e);
// One item as -o json and -o jsonl print it.
nlohmann::ordered_json estimateItemJSON(const zelvora::EstimateItem& item);
// "12 inputs · 1 skipped · 57 pages · 2 unknown · 57 credits at 1 per page"
std::string estimateTotalsLine(const zelvora::BatchEstimate& e);
