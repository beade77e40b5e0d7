// One document through one operation: upload, request, job wait, link
// results.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "documents/resultforms.h"
#include "zelvora/documents.h"
#include "zelvora/errors.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/memoryreaders.h"

namespace zelvora {

namespace {

using namespace std::chrono_literals;

// Bytes held for an upload; seekable, so every attempt of the upload reads
// them again without a copy.
class heldSource final : public ByteSource {
 public:
  explicit heldSource(std::string bytes) : bytes_(std::move(bytes)), reader_(bytes_) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return reader_.read(buf, n); }
  Result<std::int64_t> seek(std::int64_t offset, int whence) override { return reader_.seek(offset, whence); }

 private:
  std::string bytes_;
  MemorySource reader_;
};

// Nested objects are merged member by member; any other value replaces.
void mergeMembers(nlohmann::json& dst, const nlohmann::json& src) {
  for (auto it = src.begin(); it != src.end(); ++it) {
    auto found = dst.find(it.key());
    if (found != dst.end() && found->is_object() && it->is_object()) {
      mergeMembers(*found, *it);
    } else {
      dst[it.key()] = *it;
    }
  }
}

// The extension of a file name, lower-cased ("" when none).
std::string nameExtension(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(name.substr(dot));
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return ext;
}

// The job id of an answer object, when it has a non-empty one.
void takeJobID(const JSONView& answer, std::string& jobID) {
  if (auto j = answer.member("job_id"); j.isString() && !j.str().empty()) jobID = j.str();
}

// Before a document's request goes out again after a cut exchange: the job
// the first attempt made, found among the newest jobs as the one whose
// request named this very upload (an upload handle is made for one call),
// taken as the answer (a ticket to wait for) instead of paying for another.
BeforeRetry findJobMadeFor(const Context& ctx, const Client& client, const Endpoint& ep, std::string handle) {
  return [&ctx, &client, &ep, handle = std::move(handle)](const Error&) -> Result<std::optional<std::string>> {
    ListJobsParams params;
    params.Limit = 100;
    auto page = client.ListJobs(ctx, &params);
    if (!page) return std::optional<std::string>();  // cannot tell: send again
    for (const auto& job : page->Jobs) {
      auto config = decodeJSON(job.RawConfig);
      if (!config || !config->is_object()) continue;
      auto input = config->find(ep.InputKey);
      if (input == config->end() || !input->is_string() || input->get_ref<const std::string&>() != handle) continue;
      nlohmann::json ticket = {{"job_id", job.JobID}, {"status", "Pending"}};
      return std::optional<std::string>(encodeJSON(ticket, false));
    }
    return std::optional<std::string>();
  };
}

// What a request body shows for a document it does not hold yet, or whose
// address is a secret: an object fetched by the service shows its s3://
// name, anything else the upload it waits for.
std::string placeholderHandle(const Document& doc) {
  if (doc.Source && !doc.Source->Uploaded()) return doc.Label;
  return "zelvora://<upload of " + doc.Label + ">";
}

template <class T>
Result<Answer<T>> typed(Result<DocumentResult> r) {
  if (!r) return std::unexpected(r.error());
  return Answer<T>(std::move(*r));
}

}  // namespace

Result<std::unique_ptr<ByteSource>> DocumentSource::Open(const Context& ctx) const {
  auto bytes = Read(ctx);
  if (!bytes) return std::unexpected(bytes.error());
  return std::unique_ptr<ByteSource>(std::make_unique<heldSource>(std::move(*bytes)));
}

Status Upload(const Context& ctx, const Client& client, Document& doc, DocumentEvents* events) {
  if (!doc.Handle.empty()) return {};
  if (doc.Source && !doc.Source->Uploaded()) {
    // The service fetches it: nothing goes up, and the address is never
    // shown.
    auto address = doc.Source->FetchAddress();
    if (!address) return std::unexpected(Error::wrap(doc.Label, address.error()));
    doc.Handle = std::move(*address);
    return {};
  }
  if (events) events->Uploading(doc);
  UploadParams params;
  if (events) {
    params.Progress = [events, &doc](std::int64_t sent, std::int64_t total) { events->UploadProgress(doc, sent, total); };
  }
  Result<UploadResponse> up;
  if (doc.Source) {
    auto src = doc.Source->Open(ctx);
    if (!src) {
      if (events) events->UploadEnded(doc);
      return std::unexpected(src.error());
    }
    params.Extension = nameExtension(doc.Label);
    auto slash = doc.Label.rfind('/');
    up = client.Upload(ctx, **src, doc.Label.substr(slash == std::string::npos ? 0 : slash + 1), &params);
  } else if (doc.Bytes) {
    MemorySource src(*doc.Bytes);
    params.Extension = nameExtension(doc.UploadName);
    up = client.Upload(ctx, src, doc.UploadName, &params);
  } else {
    up = client.UploadFile(ctx, doc.Label, params);
  }
  if (events) events->UploadEnded(doc);
  if (!up) return std::unexpected(up.error());
  doc.Handle = up->FileID;
  if (events) events->Uploaded(doc, doc.Handle);
  return {};
}

nlohmann::json RequestBody(const Endpoint& ep, const Document& doc, const nlohmann::json& body) {
  nlohmann::json req = body.is_object() ? body : nlohmann::json::object();
  if (doc.Body && doc.Body->is_object()) mergeMembers(req, *doc.Body);
  req[ep.InputKey] = doc.Handle.empty() ? placeholderHandle(doc) : doc.Handle;
  return req;
}

Result<DocumentResult> Run(const Context& ctx, const Client& client, Operation op, Document& doc,
                           const nlohmann::json& body, const CallOptions& opts) {
  const Endpoint& ep = EndpointOf(op);
  DocumentEvents* events = opts.Events;
  if (auto st = Upload(ctx, client, doc, events); !st) return std::unexpected(st.error());
  nlohmann::json req = RequestBody(ep, doc, body);
  const std::string& callPath = opts.Async && !ep.AsyncPath.empty() ? ep.AsyncPath : ep.Path;
  if (events) {
    if (doc.Source && !doc.Source->Uploaded()) {
      // The body shown names the object, never its signed address.
      nlohmann::json shown = req;
      shown[ep.InputKey] = doc.Label;
      events->Sending(doc, callPath, shown);
    } else {
      events->Sending(doc, callPath, req);
    }
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<Option> callOptions = opts.Options;
  // An upload handle, like an object's presigned address (signed at one
  // moment), names this one call.
  if (doc.Handle.starts_with(UploadPrefix) || (doc.Source && !doc.Source->Uploaded()))
    callOptions.push_back(WithBeforeRetry(findJobMadeFor(ctx, client, ep, doc.Handle)));
  auto reply = client.Do(ctx, "POST", callPath, {}, &req, callOptions);
  if (events) events->Replied(doc);
  if (!reply) return std::unexpected(Error::wrap(doc.Label, reply.error()));

  // The reply is checked once and then read where it lies; the answer is
  // written out once more, normalized, and the reply dropped on return.
  DocumentResult r;
  r.Input = doc.Label;
  auto answer = JSONView::check(*reply);
  if (!answer) return std::unexpected(Error::wrap(doc.Label + ": bad response", answer.error()));
  if (!answer->isObject())
    return fail(doc.Label + ": bad response: cannot read JSON " + jsonTypeName(*answer) + " into an object");
  takeJobID(*answer, r.JobID);
  if (events && !r.JobID.empty()) events->JobStarted(doc, r.JobID);

  JobRecord job;  // holds the answer's text when it came with a finished job
  if (IsJobTicket(*answer)) {
    if (opts.Async) {
      r.RawJSON = std::move(*reply);
      return r;
    }
    WaitOptions wait;
    wait.Limit = opts.WaitLimit;
    wait.Events = events;
    wait.Doc = &doc;
    auto done = WaitForJob(ctx, client, r.JobID, doc.Label, wait);
    if (!done) return std::unexpected(done.error());
    job = std::move(*done);
    auto res = job.View().member("result");
    if (!res.isObject()) return fail(doc.Label + ": job " + r.JobID + " finished without a result");
    *answer = res;
    takeJobID(*answer, r.JobID);
  }
  auto text = InlineLinkResults(ctx, client, *answer, &doc, events);
  if (!text) return std::unexpected(text.error());
  r.RawJSON = std::move(*text);
  r.Normalized = true;
  if (events) events->Finished(doc, r, std::chrono::steady_clock::now() - start);
  return r;
}

namespace {

// A job's answer from its finished record: its "result", link results
// fetched.
Result<DocumentResult> answerOfJob(const Context& ctx, const Client& client, const Document& doc,
                                   std::string_view jobID, const JobRecord& job, DocumentEvents* events) {
  auto res = job.View().member("result");
  if (!res.isObject()) return fail(doc.Label + ": job " + std::string(jobID) + " finished without a result");
  DocumentResult r;
  r.Input = doc.Label;
  r.JobID = std::string(jobID);
  takeJobID(res, r.JobID);
  auto text = InlineLinkResults(ctx, client, res, &doc, events);
  if (!text) return std::unexpected(text.error());
  r.RawJSON = std::move(*text);
  r.Normalized = true;
  return r;
}

Error jobGone(const Document& doc, std::string_view jobID, const std::string& why) {
  return Error(doc.Label + ": job " + std::string(jobID) + ": " + why, std::make_shared<const JobGone>());
}

}  // namespace

Result<DocumentResult> Resume(const Context& ctx, const Client& client, Operation, const Document& doc,
                              std::string_view jobID, const CallOptions& opts) {
  const auto start = std::chrono::steady_clock::now();
  DocumentEvents* events = opts.Events;
  auto job = GetJob(ctx, client, jobID);
  if (!job) {
    const auto* api = job.error().as<APIError>();
    if (api && api->StatusCode == 404) return std::unexpected(jobGone(doc, jobID, "gone"));
    return std::unexpected(job.error());
  }
  std::string status = job->View().member("status").str();
  if (status == "Failed" || status == "Cancelled") return std::unexpected(jobGone(doc, jobID, status));
  if (status != "Completed") {
    WaitOptions wait;
    wait.Limit = opts.WaitLimit;
    wait.Events = events;
    wait.Doc = &doc;
    auto done = WaitForJob(ctx, client, jobID, doc.Label, wait);
    if (!done) {
      // A job that fails while waited for is done with: it is started anew.
      if (done.error().is<JobFailed>())
        return std::unexpected(Error(done.error().message(), std::make_shared<const JobGone>(), done.error()));
      return std::unexpected(done.error());
    }
    job = std::move(*done);
  }
  auto r = answerOfJob(ctx, client, doc, jobID, *job, events);
  if (r && events) events->Finished(doc, *r, std::chrono::steady_clock::now() - start);
  return r;
}

Result<Answer<ParseResponse>> Parse(const Context& ctx, const Client& client, Document doc,
                                    const nlohmann::json& body, const CallOptions& opts) {
  return typed<ParseResponse>(Run(ctx, client, Operation::Parse, doc, body, opts));
}
Result<Answer<ExtractResponse>> Extract(const Context& ctx, const Client& client, Document doc,
                                        const nlohmann::json& body, const CallOptions& opts) {
  return typed<ExtractResponse>(Run(ctx, client, Operation::Extract, doc, body, opts));
}
Result<Answer<SplitResponse>> Split(const Context& ctx, const Client& client, Document doc,
                                    const nlohmann::json& body, const CallOptions& opts) {
  return typed<SplitResponse>(Run(ctx, client, Operation::Split, doc, body, opts));
}
Result<Answer<ClassifyResponse>> Classify(const Context& ctx, const Client& client, Document doc,
                                          const nlohmann::json& body, const CallOptions& opts) {
  return typed<ClassifyResponse>(Run(ctx, client, Operation::Classify, doc, body, opts));
}
Result<Answer<EditResponse>> Edit(const Context& ctx, const Client& client, Document doc,
                                  const nlohmann::json& body, const CallOptions& opts) {
  return typed<EditResponse>(Run(ctx, client, Operation::Edit, doc, body, opts));
}

}  // namespace zelvora
