// Waiting for a job: polling GET /job/{id} with a growing interval until it
// completes or fails, within an optional time limit.

#include "documents/resultforms.h"
#include "zelvora/documents.h"
#include "zelvora/format.h"
#include "zelvora/json.h"

namespace zelvora {

using namespace std::chrono_literals;

std::chrono::milliseconds NextPollInterval(std::chrono::milliseconds d) { return d < 5s ? d + 500ms : d; }

namespace {

std::string valueText(const JSONView& v) {
  if (v.isString()) return v.str();
  nlohmann::json t = v.tree();
  if (t.is_number()) return formatJSONNumber(t);
  return encodeJSON(t, false);
}

// Why a job failed: its "error" in words, else its "reason", else "job
// failed".
std::string failureText(const JSONView& rec) {
  std::string why;
  if (auto err = rec.member("error"); err.isObject()) why = JobErrorText(err);
  if (why.empty()) {
    if (auto r = rec.member("reason"); r.isString()) why = r.str();
  }
  return why.empty() ? "job failed" : why;
}

// Ends the wait's own deadline on every way out.
struct deadlineRelease {
  std::function<void()> release = [] {};
  ~deadlineRelease() { release(); }
};

}  // namespace

std::string JobErrorText(const JSONView& error) {
  std::string text;
  for (const char* key : {"name", "message"}) {
    auto v = error.member(key);
    if (v.empty() || v.isNull()) continue;
    std::string part = valueText(v);
    if (part.empty()) continue;
    text += (text.empty() ? "" : ": ") + part;
  }
  return text;
}

Result<JobRecord> GetJob(const Context& ctx, const Client& client, std::string_view jobID, bool includeMetadata) {
  Query q;
  if (includeMetadata) q["include_metadata"] = {"true"};
  // The id is one path segment: a typed id cannot change the path or query.
  auto raw = client.Do(ctx, "GET", "/job/" + escapePathSegment(jobID), q);
  if (!raw) return std::unexpected(raw.error());
  auto v = JSONView::check(*raw);
  if (!v) return std::unexpected(v.error());
  if (!v->isObject()) return fail("cannot read JSON " + jsonTypeName(*v) + " into a job record");
  return JobRecord{std::move(*raw)};
}

Result<JobRecord> WaitForJob(const Context& ctx, const Client& client, std::string_view jobID,
                             std::string_view label, const WaitOptions& opts) {
  Context polling = ctx;
  deadlineRelease limit;
  if (opts.Limit.count() > 0) {
    auto [d, cancel] = Context::withTimeout(ctx, opts.Limit);
    polling = d;
    limit.release = cancel;
  }
  const std::string id(jobID);
  Document named;
  named.Label = label;
  const Document& doc = opts.Doc ? *opts.Doc : named;
  DocumentEvents* events = opts.Events;
  struct waitEnd {
    DocumentEvents* events;
    const Document& doc;
    ~waitEnd() {
      if (events) events->WaitEnded(doc);
    }
  };
  if (events) events->Waiting(doc, id);
  waitEnd ending{events, doc};
  // An interrupt leaves the job running on the service: the error says
  // which job, so that whoever reports it can tell how to reach it.
  auto interrupted = [&](const Error& err) { return Error(err.message(), std::make_shared<const JobWaitInterrupted>(id)); };
  auto interval = std::chrono::milliseconds(1500);
  for (;;) {
    auto job = GetJob(polling, client, id);
    if (!job) {
      if (job.error().is<Canceled>() && ctx.done()) return std::unexpected(interrupted(job.error()));
      return std::unexpected(Error(job.error().message(), std::make_shared<const JobPollFailed>(), job.error()));
    }
    auto rec = job->View();
    std::string status = rec.member("status").str();
    if (status == "Failed")
      return fail(Error(std::string(label) + ": job " + id + ": " + failureText(rec), std::make_shared<const JobFailed>()));
    if (status == "Completed") return job;
    if (auto pr = rec.member("progress"); pr.isNumber() && pr.number() > 0 && events)
      events->Progress(doc, id, pr.number());
    auto slept = polling.sleep(interval);
    interval = NextPollInterval(interval);
    if (!slept) {
      if (auto runErr = ctx.err()) return std::unexpected(interrupted(*runErr));
      // The wait's limit passed: a deadline, so that a batch counts it as
      // transient (the re-run fetches the job).
      return fail(Error(std::string(label) + ": still running as " + JobHandle(id) + ". Fetch it later with 'zelvora job " +
                            id + "'",
                        std::make_shared<const DeadlineExceeded>()));
    }
  }
}

}  // namespace zelvora
