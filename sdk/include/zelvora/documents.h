// Document operations: parse, extract, split, classify and edit of one
// document (a local file, bytes with a name, an address, a zelvora:// or
// jobid:// handle), with the upload, the job wait and the results the
// service hands back as links taken care of; and the markdown of a parse
// result.
//
//   auto doc = zelvora::Document::File("report.pdf");
//   auto r = zelvora::Parse(ctx, client, doc);
//   if (r) std::cout << zelvora::Markdown(*r).value_or("");
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/client.h"
#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/jsonview.h"
#include "zelvora/types.h"

namespace zelvora {

// ---- operations and handles ----

enum class Operation { Parse, Extract, Split, Classify, Edit };

// Where an operation is served and how its files are named.
struct Endpoint {
  Operation Op = Operation::Parse;
  std::string Name;       // "parse": the operation's name
  std::string Path;       // "/parse": the synchronous call
  std::string AsyncPath;  // "/parse_async"; empty when the service has none (classify)
  std::string InputKey;   // the body member that names the document: "input", "document_url" for edit
  std::string Ext;        // extension of its plain output: ".md" for parse, ".json" for the others
};
const Endpoint& EndpointOf(Operation op);
// By an answer's "response_type": "parse", "extract" or "v3_extract",
// "split", "classify", "edit"; null for any other.
const Endpoint* EndpointForResponseType(std::string_view type);

inline constexpr std::string_view UploadPrefix = "zelvora://";
inline constexpr std::string_view JobPrefix = "jobid://";
// "jobid://" + id, unless id already has the prefix.
std::string JobHandle(std::string_view id);
// id without one leading "jobid://".
std::string StripJobHandle(std::string_view s);
// Begins with http://, https://, zelvora:// or jobid://: the service takes
// it as it is.
bool IsRemote(std::string_view s);

// A document kept elsewhere (an object in a bucket), which the service
// fetches from an address made for it, or the client reads and uploads.
class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  // What identifies this version of the document ("etag:size" for an
  // object): a changed document has another.
  virtual std::string Version() const = 0;
  // The client reads the document and uploads it rather than handing the
  // service an address.
  virtual bool Uploaded() const = 0;
  // An address the service can fetch the document from. It is a secret
  // (signed): messages name the document by its label instead.
  virtual Result<std::string> FetchAddress() const = 0;
  // The document's bytes, read whole.
  virtual Result<std::string> Read(const Context& ctx) const = 0;
  // The document's bytes as an upload reads them. The default holds what
  // Read gives in memory; a source of large documents spools them to disk
  // instead.
  virtual Result<std::unique_ptr<ByteSource>> Open(const Context& ctx) const;
};

// One document for an operation.
struct Document {
  // How messages name it: the path of a local file, the address or handle
  // of a remote one, any name for bytes.
  std::string Label;
  // What the service receives: empty for a local file or bytes until
  // uploaded (the upload fills it in).
  std::string Handle;
  // Request members that came with this document; merged over the call's
  // body, member by member.
  std::optional<nlohmann::json> Body;
  // A document held in memory, uploaded under UploadName instead of the
  // file named by Label.
  std::shared_ptr<const std::string> Bytes;
  std::string UploadName;
  // For a document found in a folder: the folders between the one named
  // and the document ("2023/q1" for scans/2023/q1/a.pdf found in "scans"),
  // kept in the names of its outputs; empty otherwise.
  std::string Folder;
  // A document kept elsewhere (an s3:// object): the service fetches it
  // from the address the source makes when it is sent, or the client
  // uploads it; Label names it.
  std::shared_ptr<const DocumentSource> Source;

  // A local file, uploaded when first sent.
  static Document File(std::string path);
  // Bytes in memory; name (with its extension, "scan.pdf") labels them and
  // tells the service their type.
  static Document FromBytes(std::string name, std::string bytes);
  // An address or handle the service takes as it is.
  static Document Remote(std::string addressOrHandle);
};

// ---- results ----

// The pages and credits an answer's "usage" reports.
struct Usage {
  std::optional<std::int64_t> Pages;  // "num_pages", cut to a whole number
  std::optional<double> Credits;
};

// The service's answer for one document.
struct DocumentResult {
  std::string Input;  // the document's label
  std::string JobID;  // without "jobid://"; empty when the answer has none
  // The answer as JSON text: the reply as received for a job started with
  // Async; otherwise the answer (the finished job's result) with every
  // result given as a link replaced by its content, normalized (Normalized
  // set). Large answers are never held as a tree.
  std::string RawJSON;
  bool Normalized = false;

  // RawJSON for lookups; an empty view when it is not JSON.
  JSONView Raw() const;
  // The answer only says a job was started (Async).
  bool IsJobTicket() const;
  Usage GetUsage() const;
};

// An answer with its response model, read when asked for (a job ticket
// reads as none).
template <class T>
struct Answer : DocumentResult {
  Answer() = default;
  explicit Answer(DocumentResult r) : DocumentResult(std::move(r)) {}
  Result<T> Response() const { return T::fromJSON(RawJSON); }
};

// An answer that is a job ticket: "job_id" present and not null, and no
// member but "job_id" and "status".
bool IsJobTicket(const JSONView& answer);

// ---- what a call shows ----

// Hears what a call is doing, for a display. Every method is optional and
// runs on the thread that makes the call.
class DocumentEvents {
 public:
  virtual ~DocumentEvents() = default;
  virtual void Uploading(const Document&) {}
  // While uploading: bytes of the document sent so far and its size, told
  // as they go out (often, on the uploading thread); back to 0 when the
  // upload is retried.
  virtual void UploadProgress(const Document&, std::int64_t /*sent*/, std::int64_t /*total*/) {}
  // The upload is over, whether or not it worked.
  virtual void UploadEnded(const Document&) {}
  virtual void Uploaded(const Document&, std::string_view /*fileID*/) {}
  // The request is about to go out: its path and body.
  virtual void Sending(const Document&, std::string_view /*path*/, const nlohmann::json& /*body*/) {}
  // Its reply came back, or the request failed.
  virtual void Replied(const Document&) {}
  // The service made a job for the document and named it (a ticket to wait
  // for, or a finished answer): from here on the document is paid for.
  virtual void JobStarted(const Document&, std::string_view /*jobID*/) {}
  virtual void Waiting(const Document&, std::string_view /*jobID*/) {}
  // The job reported progress (0 < fraction <= 1).
  virtual void Progress(const Document&, std::string_view /*jobID*/, double /*fraction*/) {}
  virtual void WaitEnded(const Document&) {}
  // member ("result", "citations") came back as a link and is downloaded.
  virtual void FetchingLink(const Document&, std::string_view /*member*/) {}
  // The call succeeded (not said for a job started with Async).
  virtual void Finished(const Document&, const DocumentResult&, std::chrono::nanoseconds /*elapsed*/) {}
};

struct CallOptions {
  // Start the job and return its ticket without waiting (where the
  // operation has an asynchronous call).
  bool Async = false;
  // How long to wait for a job; zero or less: as long as it runs.
  std::chrono::nanoseconds WaitLimit{0};
  DocumentEvents* Events = nullptr;
  std::vector<Option> Options;  // per-call client options
};

// ---- the operations ----

// Uploads the document unless it has a handle already.
Status Upload(const Context& ctx, const Client& client, Document& doc, DocumentEvents* events = nullptr);

// The request body the call sends for doc: body, the document's own
// members over it, and the handle in the input member ("zelvora://<upload
// of LABEL>" while a local document is not uploaded).
nlohmann::json RequestBody(const Endpoint& ep, const Document& doc, const nlohmann::json& body);

// Runs one operation on doc: uploads it when needed (doc keeps the
// handle), sends the request, waits for the job unless Async, and fetches
// results given as links (plain requests, without the key). Cancelling
// ctx ends the call at once; a job already started keeps running.
Result<DocumentResult> Run(const Context& ctx, const Client& client, Operation op, Document& doc,
                           const nlohmann::json& body, const CallOptions& opts = {});

// The answer of a job started earlier for doc (by op, without Async): the
// job's result when it is done, after waiting for it while it runs (as Run
// waits), with link results fetched. A job that failed, was cancelled or is
// gone fails with JobGone, so that the caller can start anew.
Result<DocumentResult> Resume(const Context& ctx, const Client& client, Operation op, const Document& doc,
                              std::string_view jobID, const CallOptions& opts = {});
// The job Resume was asked for cannot give an answer any more.
struct JobGone : ErrorPayload {};

Result<Answer<ParseResponse>> Parse(const Context& ctx, const Client& client, Document doc,
                                    const nlohmann::json& body = nlohmann::json::object(),
                                    const CallOptions& opts = {});
Result<Answer<ExtractResponse>> Extract(const Context& ctx, const Client& client, Document doc,
                                        const nlohmann::json& body, const CallOptions& opts = {});
Result<Answer<SplitResponse>> Split(const Context& ctx, const Client& client, Document doc,
                                    const nlohmann::json& body, const CallOptions& opts = {});
Result<Answer<ClassifyResponse>> Classify(const Context& ctx, const Client& client, Document doc,
                                          const nlohmann::json& body, const CallOptions& opts = {});
Result<Answer<EditResponse>> Edit(const Context& ctx, const Client& client, Document doc,
                                  const nlohmann::json& body, const CallOptions& opts = {});

// ---- jobs and links ----

// A job record as the service sent it (GET /job/{id}): checked JSON
// text, so that a large result inside it is never read into a tree.
struct JobRecord {
  std::string Text;
  JSONView View() const { return JSONView::trusted(Text); }
};
// GET /job/{id} once.
Result<JobRecord> GetJob(const Context& ctx, const Client& client, std::string_view jobID,
                         bool includeMetadata = false);

struct WaitOptions {
  std::chrono::nanoseconds Limit{0};  // zero or less: no limit
  DocumentEvents* Events = nullptr;   // Waiting, Progress, WaitEnded with doc
  const Document* Doc = nullptr;      // the document the job is for
};
// Polls the job every 1.5 s, growing by 0.5 s up to 5 s, until it is
// Completed (its record) or Failed ("LABEL: job ID: why", JobFailed). Past the limit:
// "LABEL: still running as jobid://ID. Fetch it later with 'zelvora job
// ID'"; cancelled: the cancellation, with the job id (JobWaitInterrupted).
Result<JobRecord> WaitForJob(const Context& ctx, const Client& client, std::string_view jobID,
                             std::string_view label, const WaitOptions& opts = {});

// The wait ended because ctx was cancelled; the job keeps running.
struct JobWaitInterrupted : Canceled {
  std::string JobID;
  explicit JobWaitInterrupted(std::string id) : JobID(std::move(id)) {}
};
// A poll of a started job failed: the job exists, so the document must not
// be sent again, whatever the cause (a throttled poll too).
struct JobPollFailed : ErrorPayload {};
// The job ended with the status Failed.
struct JobFailed : ErrorPayload {};

// The polling interval after d: +0.5 s while below 5 s.
std::chrono::milliseconds NextPollInterval(std::chrono::milliseconds d);
// A failed job's "error" object in words: "name: message", or the one of
// the two it has; empty when it has neither.
std::string JobErrorText(const JSONView& error);

// The answer (an object) with "result" and then "citations" given as
// {"type":"url","url":...} replaced by the JSON stored at the address.
Result<std::string> InlineLinkResults(const Context& ctx, const Client& client, const JSONView& answer,
                                      const Document* doc = nullptr, DocumentEvents* events = nullptr);
// The JSON at a link (its first value; anything after it is ignored).
Result<std::string> FetchJSON(const Context& ctx, const Client& client, const std::string& url);
// Saves the document at a link to path, whole or not at all.
Status Download(const Context& ctx, const Client& client, const std::string& url, const std::string& path);

// ---- what results look like ----

// "12 pages · 3.5 credits · 4.2s · jobid://abc123": the usage, the elapsed
// time cut to tenths of a second, the job handle.
std::string Summary(const DocumentResult& r, std::chrono::nanoseconds elapsed);
// "12 pages", "3.5 credits": how pages and credits are written everywhere.
std::string PagesText(std::int64_t pages);
std::string CreditsText(double credits);

// The markdown of a parse answer: its chunks' texts trimmed, empty ones
// left out, a blank line between them and a line feed at the end.
Status WriteMarkdown(std::ostream& w, const DocumentResult& parse);
Result<std::string> Markdown(const DocumentResult& parse);

// An answer in a form for a file: "md" (parse's markdown), "payload" (the
// answer's value: extract's, split's and classify's "result", parse's
// chunks, edit's document address and job), "json" (the whole answer),
// "id" (the job handle), "jsonl" (one line led by "input").
Status WriteResult(std::ostream& w, const Endpoint& ep, const DocumentResult& r, std::string_view form);

}  // namespace zelvora
