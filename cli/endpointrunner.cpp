#include "endpointrunner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "atomicfile.h"
#include "inputlist.h"
#include "jobwait.h"
#include "output/jsonprint.h"
#include "output/ui.h"
#include "validate.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

using namespace std::chrono_literals;

const endpoint& parseEndpoint() {
  static const endpoint e{"parse", "/parse", "/parse_async", "input", ".md", renderParse};
  return e;
}
const endpoint& extractEndpoint() {
  static const endpoint e{"extract", "/extract", "/extract_async", "input", ".json", renderExtract};
  return e;
}
const endpoint& splitEndpoint() {
  static const endpoint e{"split", "/split", "/split_async", "input", ".json", renderSplit};
  return e;
}
const endpoint& classifyEndpoint() {
  static const endpoint e{"classify", "/classify", "", "input", ".json", renderClassify};
  return e;
}
const endpoint& editEndpoint() {
  static const endpoint e{"edit", "/edit", "/edit_async", "document_url", ".json", renderEdit};
  return e;
}

const endpoint* endpointForResponseType(std::string_view type) {
  if (type == "parse") return &parseEndpoint();
  if (type == "extract" || type == "v3_extract") return &extractEndpoint();
  if (type == "split") return &splitEndpoint();
  if (type == "classify") return &classifyEndpoint();
  if (type == "edit") return &editEndpoint();
  return nullptr;
}

namespace {

// The answer's "usage" object, small enough to read as a tree; null when
// the answer has none.
nlohmann::json usageMember(const result& r) {
  nlohmann::json u = r.raw().member("usage").tree();
  return u.is_object() ? u : nlohmann::json();
}

usageFigures usageFrom(const nlohmann::json& u) {
  usageFigures f;
  if (!u.is_object()) return f;
  if (auto n = u.find("num_pages"); n != u.end() && n->is_number())
    f.pages = n->is_number_float() ? static_cast<std::int64_t>(n->get<double>()) : n->get<std::int64_t>();
  if (auto cr = u.find("credits"); cr != u.end() && cr->is_number()) f.credits = cr->get<double>();
  return f;
}

}  // namespace

usageFigures usageOf(const result& r) { return usageFrom(usageMember(r)); }

std::string summarize(const result& r, std::chrono::nanoseconds elapsed) {
  std::vector<std::string> parts;
  if (nlohmann::json u = usageMember(r); u.is_object()) {
    usageFigures f = usageFrom(u);
    if (auto n = u.find("num_pages"); n != u.end() && n->is_number()) parts.push_back(fmt::format("{} pages", f.pages));
    if (auto cr = u.find("credits"); cr != u.end() && cr->is_number())
      parts.push_back(fmt::format("{:.1f} credits", f.credits));
  }
  parts.push_back(zelvora::formatDurationTrunc(elapsed, 100ms));
  if (!r.jobID.empty()) parts.push_back(jobHandle(r.jobID));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

zelvora::Status endpoint::execute(cmdCtx& c, body b, std::vector<std::string> args, const batchOptions& batch) const {
  if (!c.global.force) {
    body check = b.clone();
    check.doc.erase(inputKey);
    if (auto st = validateBody(name, check.doc); !st) return st;
  }
  shardSpec shard;
  if (!batch.shard.empty()) {
    auto s = parseShard(batch.shard);
    if (!s) return std::unexpected(s.error());
    shard = *s;
  }
  if (batch.skipDone && c.global.outDir.empty()) return zelvora::fail("--skip-done needs --out-dir");
  std::shared_ptr<const inputList> list;
  if (!batch.inputsFrom.empty()) {
    auto l = inputList::open(batch.inputsFrom);
    if (!l) return std::unexpected(l.error());
    list = std::move(*l);
  }
  if (args.empty() && !list) {
    auto it = b.doc.find(inputKey);
    if (it != b.doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      args.push_back(it->get<std::string>());
      b.doc.erase(inputKey);
    } else if (isTerminal(0)) {
      return zelvora::fail(name + ": give a file, directory, URL, zelvora:// or jobid:// handle");
    } else {
      args.push_back("-");
    }
  }
  auto inputs = expandInputs(args);
  if (!inputs) return std::unexpected(inputs.error());
  inputSequence seq(std::move(*inputs), std::move(list), shard);
  auto total = seq.count();
  if (!total) return std::unexpected(total.error());
  if (auto st = needAPIKey(c); !st) return st;

  if (batch.any() || c.global.format == "jsonl" || *total != 1) {
    batchPlan plan;
    plan.inputs = &seq;
    plan.total = *total;
    plan.flags = batch;
    return many(c, b, plan);
  }
  if (!c.global.outDir.empty()) warn("--out-dir applies to several inputs; use --save for one input");
  // Find out that the result cannot be written before it is paid for.
  if (!c.global.save.empty() && !c.global.dryRun)
    if (auto st = atomicFile::probe(c.global.save); !st) return st;
  auto in = seq.next();
  if (!in) return std::unexpected(in.error());
  if ((*in)->error) return std::unexpected(*(*in)->error);
  auto r = one(c, b, std::move((*in)->in));
  if (!r) return std::unexpected(r.error());
  if (!*r) return {};
  return emit(c, **r, c.global.save);
}

zelvora::Status endpoint::execute(cmdCtx& c, zelvora::Result<body> b, const batchOptions& batch) const {
  if (!b) return std::unexpected(b.error());
  return execute(c, std::move(*b), c.args, batch);
}

zelvora::Result<std::optional<result>> endpoint::one(cmdCtx& c, const body& b, inputRef in) const {
  body req = b.clone();
  if (in.cfg) req.merge(*in.cfg);
  if (c.global.dryRun) {
    req.doc[inputKey] = in.handle.empty() ? "zelvora://<upload of " + in.label + ">" : in.handle;
    writeOut(colorJSON(streams().colorOut, prettyJSON(req.doc)) + "\n");
    return std::optional<result>();
  }
  if (auto st = in.resolve(c.ctx, *c.client); !st) return std::unexpected(st.error());
  const style& e = streams().colorErr;
  req.doc[inputKey] = in.handle;
  std::string callPath = c.global.async && !asyncPath.empty() ? asyncPath : path;
  debug(fmt::format("POST {} {}", callPath, compactJSON(req.doc)));

  auto start = std::chrono::steady_clock::now();
  zelvora::Result<std::string> reply;
  {
    auto sp = startSpinner(fmt::format("{} {}", name, e.bold(in.label)));
    reply = c.client->Do(c.ctx, "POST", callPath, {}, &req.doc);
    sp->finish();
  }
  if (!reply) return std::unexpected(zelvora::Error::wrap(in.label, reply.error()));

  // The reply is checked once and then read where it lies; the answer is
  // written out once more, normalized, and the reply dropped on return.
  result r;
  r.input = in.label;
  auto answer = zelvora::JSONView::check(*reply);
  if (!answer) return std::unexpected(zelvora::Error::wrap(in.label + ": bad response", answer.error()));
  if (!answer->isObject())
    return std::unexpected(zelvora::Error(in.label + ": bad response: cannot read JSON " + jsonTypeName(*answer) +
                                          " into an object"));
  auto takeJobID = [&](const zelvora::JSONView& obj) {
    if (auto j = obj.member("job_id"); j.isString() && !j.str().empty()) r.jobID = j.str();
  };
  takeJobID(*answer);

  jobRecord job;  // holds the answer's text when it came with a finished job
  if (isJobTicket(*answer)) {
    if (c.global.async) {
      r.rawJSON = std::move(*reply);
      return std::optional<result>(std::move(r));
    }
    auto done = waitJob(c, r.jobID, in.label);
    if (!done) return std::unexpected(done.error());
    job = std::move(*done);
    auto res = job.view().member("result");
    if (!res.isObject())
      return std::unexpected(zelvora::Error(fmt::format("{}: job {} finished without a result", in.label, r.jobID)));
    *answer = res;
    takeJobID(*answer);
  }
  auto text = inlineURLResults(c, *answer);
  if (!text) return std::unexpected(text.error());
  r.rawJSON = std::move(*text);
  r.normalized = true;
  success(fmt::format("{} {} {}", name, e.bold(in.label),
                      e.dim(summarize(r, std::chrono::steady_clock::now() - start))));
  return std::optional<result>(std::move(r));
}

zelvora::Status endpoint::emit(cmdCtx& c, const result& r, const std::string& filePath, std::string_view note) const {
  std::string format = c.global.format;
  // A script reading -o jsonl wants to know which input a job belongs to.
  if (format != "jsonl" && !r.rawJSON.empty() && isJobTicket(r.raw())) format = "id";
  auto write = [&](std::ostream& w, const std::string& form) {
    return form == "jsonl" ? writeInputLine(w, r) : render(c, r, w, form);
  };
  if (filePath.empty()) return write(out(), format);
  auto file = atomicFile::create(filePath);
  if (!file) return std::unexpected(file.error());
  if (format == "auto" || format == "pretty") format = ext == ".json" ? "payload" : "md";
  if (auto st = write((*file)->stream(), format); !st) return st;
  if (!(*file)->closed())
    if (auto st = (*file)->commit(); !st) return st;
  std::string msg = "wrote " + streams().colorErr.bold(filePath);
  if (!note.empty()) msg += " " + std::string(note);
  success(msg);
  return {};
}
