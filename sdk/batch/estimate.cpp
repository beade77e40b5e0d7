// EstimateBatch: what a batch would process, read locally and never sent.
#include <cmath>
#include <filesystem>

#include "batch/donerule.h"
#include "batch/pagecost.h"
#include "batch/recordkey.h"
#include "batch/engine.h"
#include "batch/outputnames.h"
#include "zelvora/batch.h"

namespace zelvora {

namespace {

// The rate of the request in the done-record: credits over pages of the
// finished entries made with it.
struct recordedRate {
  std::int64_t pages = 0;
  double credits = 0;

  // The output form does not change what a request costs.
  void note(const DoneEntry& e, std::string_view request) {
    if (!e.finished() || e.body != request || e.pages <= 0) return;
    pages += e.pages;
    credits += e.credits;
  }
  std::optional<double> rate() const {
    return pages > 0 ? std::optional<double>(credits / static_cast<double>(pages)) : std::nullopt;
  }
};

}  // namespace

Result<BatchEstimate> estimateBatch(BatchDisk& disk, BatchClock& clock, InputStream& inputs, const BatchOptions& opts) {
  const Endpoint& ep = EndpointOf(opts.Op);
  const bool toDir = !opts.OutDir.empty();
  if (opts.SkipDone && !toDir) return fail("skip-done needs an output folder");
  const std::string form = FileForm(ep, opts.Form.empty() ? "auto" : opts.Form, opts.Async);
  const std::string suffix = NameSuffix(ep, form);
  std::unique_ptr<DoneStore> record;
  if (toDir && disk.hasRecord(opts.OutDir)) {
    auto r = disk.openRecord(opts.OutDir, false);
    if (!r) return std::unexpected(r.error());
    record = std::move(*r);
  }
  const std::string baseRequest = record ? requestDigest(ep, opts.Async, opts.Body, Document{}) : "";
  recordedRate recorded;
  RecordKeys keys(disk, record ? opts.OutDir : std::string());
  BatchEstimate est;
  for (std::size_t index = 0;; ++index) {
    auto next = inputs.Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const Document& doc = (*next)->Doc;
    EstimateItem item;
    item.Index = index;
    item.Input = doc.Label;
    if ((*next)->Broken) {
      item.Reason = (*next)->Broken->message();
    } else {
      if (record) {
        const std::string stem = documentStem(doc);
        const std::string key = keys.keyOf(doc, keys.realPathOf(doc));
        auto claim = record->claimName(key, stem, suffix, false, RecordKeys::aliasOf(doc, key));
        if (!claim) return std::unexpected(claim.error());
        if (claim->entry) {
          const DoneEntry& known = *claim->entry;
          const std::string request = doc.Body ? requestDigest(ep, opts.Async, opts.Body, doc) : baseRequest;
          recorded.note(known, request);
          if (opts.SkipDone && !doc.Bytes && recordMatches(known, request, form)) {
            auto stamp = stampOf(disk, clock, doc, &known.content);
            auto out = disk.fileSize((std::filesystem::path(opts.OutDir) / claim->name).string());
            item.Skipped = stamp && isDone(known, *stamp, request, form, out);
          }
        }
      }
      if (!item.Skipped) {
        auto counted = countInputPages(opts.Op, doc, opts.Body);
        item.Pages = counted.pages;
        item.Type = counted.type;
        item.Reason = counted.reason;
      }
    }
    est.Inputs++;
    if (item.Skipped) {
      est.Skipped++;
      item.Credits = 0;
    } else if (item.Pages) {
      est.Pages += *item.Pages;
    } else {
      est.UnknownPages++;
    }
    est.Items.push_back(std::move(item));
  }
  if (opts.CreditsPerPage) {
    est.Rate = opts.CreditsPerPage;
    est.RateFrom = "option";
  } else if (auto r = recorded.rate()) {
    est.Rate = r;
    est.RateFrom = "record";
  }
  if (est.Rate) est.Credits = static_cast<double>(est.Pages) * *est.Rate;
  for (auto& item : est.Items) {
    if (est.Rate && !item.Skipped && item.Pages) item.Credits = static_cast<double>(*item.Pages) * *est.Rate;
  }
  return est;
}

Result<BatchEstimate> EstimateBatch(InputStream& inputs, const BatchOptions& opts) {
  return estimateBatch(localDisk(), systemClock(), inputs, opts);
}

}  // namespace zelvora
