#include "commands/endpointrunner.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "batch/inputs.h"
#include "batch/schedulershard.h"
#include "zelvora/format.h"
#include "commands/batchrun.h"
#include "commands/estimaterun.h"
#include "files/atomicfile.h"
#include "output/callevents.h"
#include "output/jsonprint.h"
#include "output/ui.h"
#include "validate.h"

namespace {

endpoint fromLibrary(zelvora::Operation op, renderFunc render) {
  const zelvora::Endpoint& e = zelvora::EndpointOf(op);
  return endpoint{op, e.Name, e.Path, e.AsyncPath, e.InputKey, e.Ext, render};
}

// The --inputs-from list: a file read as the batch goes (counted first when
// it is a regular one), or standard input taken as it comes; one name a
// line, or NUL-separated with --null.
zelvora::Result<std::shared_ptr<const zelvora::InputList>> openList(const batchOptions& batch) {
  auto separator = batch.null ? zelvora::ListSeparator::Nul : zelvora::ListSeparator::Lines;
  if (batch.inputsFrom != "-") return zelvora::InputList::open(batch.inputsFrom, separator);
  return zelvora::InputList::stream("-", STDIN_FILENO, separator);
}

// Access to buckets for a run that names s3:// objects, or may in its list;
// made once. Keys that are missing fail before any document is sent when
// the arguments name an object; a list's s3:// lines fail one by one.
zelvora::Result<std::shared_ptr<const zelvora::BucketAccess>> bucketAccess(const cmdCtx& c, const batchOptions& batch,
                                                                           const std::vector<std::string>& args) {
  bool named = zelvora::IsBucketName(c.global.outDir) || zelvora::IsBucketName(c.global.save) ||
               zelvora::IsBucketName(batch.report);
  for (const auto& a : args) named = named || zelvora::IsBucketName(a);
  if (!named && batch.inputsFrom.empty()) return std::shared_ptr<const zelvora::BucketAccess>();
  zelvora::BucketOptions o;
  o.Upload = batch.upload;
  if (!batch.presignExpires.empty()) {
    auto d = zelvora::parseDuration(batch.presignExpires);
    if (!d) return zelvora::fail(zelvora::Error::wrap("--presign-expires", d.error()));
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(*d);
    if (secs < std::chrono::seconds(1) || secs > std::chrono::hours(24 * 7))
      return zelvora::fail("--presign-expires: " + batch.presignExpires + " is not between 1s and 7d");
    o.PresignLifetime = secs;
  }
  auto buckets = zelvora::BucketAccess::FromEnvironment(o);
  if (named)
    if (auto st = buckets->Ready(); !st) return std::unexpected(st.error());
  return buckets;
}

}  // namespace

const endpoint& parseEndpoint() {
  static const endpoint e = fromLibrary(zelvora::Operation::Parse, renderParse);
  return e;
}
const endpoint& extractEndpoint() {
  static const endpoint e = fromLibrary(zelvora::Operation::Extract, renderExtract);
  return e;
}
const endpoint& splitEndpoint() {
  static const endpoint e = fromLibrary(zelvora::Operation::Split, renderSplit);
  return e;
}
const endpoint& classifyEndpoint() {
  static const endpoint e = fromLibrary(zelvora::Operation::Classify, renderClassify);
  return e;
}
const endpoint& editEndpoint() {
  static const endpoint e = fromLibrary(zelvora::Operation::Edit, renderEdit);
  return e;
}

const endpoint* endpointForResponseType(std::string_view type) {
  const zelvora::Endpoint* e = zelvora::EndpointForResponseType(type);
  if (e == nullptr) return nullptr;
  switch (e->Op) {
    case zelvora::Operation::Parse: return &parseEndpoint();
    case zelvora::Operation::Extract: return &extractEndpoint();
    case zelvora::Operation::Split: return &splitEndpoint();
    case zelvora::Operation::Classify: return &classifyEndpoint();
    case zelvora::Operation::Edit: return &editEndpoint();
  }
  return nullptr;
}

zelvora::Status endpoint::execute(cmdCtx& c, body b, std::vector<std::string> args, const batchOptions& batch) const {
  if (!c.global.force) {
    body check = b.clone();
    check.doc.erase(inputKey);
    if (auto st = validateBody(name, check.doc); !st) return st;
  }
  zelvora::Shard shard;
  if (!batch.shard.empty()) {
    auto s = zelvora::ResolveShard(batch.shard, zelvora::ProcessEnv());
    if (!s) return std::unexpected(s.error());
    shard = s->Value;
    if (!s->Source.empty()) debug(fmt::format("shard {}/{} from {}", shard.K, shard.N, s->Source));
  }
  if (batch.skipDone && c.global.outDir.empty()) return zelvora::fail("--skip-done needs --out-dir");
  if (batch.redoFailed && !batch.skipDone) return zelvora::fail("--redo-failed goes with --skip-done");
  if (batch.null && batch.inputsFrom.empty()) return zelvora::fail("--null needs --inputs-from");
  std::shared_ptr<const zelvora::InputList> list;
  if (!batch.inputsFrom.empty()) {
    auto l = openList(batch);
    if (!l) return std::unexpected(l.error());
    list = std::move(*l);
    // Standard input cannot be both the list and a document.
    if (list->fromStdin() && std::find(args.begin(), args.end(), "-") != args.end())
      return zelvora::fail("-: standard input holds the input list");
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
  // Folders are walked without the output folder, with hidden entries only
  // when asked, and with the files the patterns choose.
  auto buckets = bucketAccess(c, batch, args);
  if (!buckets) return std::unexpected(buckets.error());
  auto walk = walkOptions(c.global.outDir, batch.hidden);
  walk.Include = batch.include;
  walk.Exclude = batch.exclude;
  walk.Buckets = *buckets;
  const bool force = c.global.force;
  auto inputs = expandNamedInputs(args, walk, force);
  if (!inputs) return std::unexpected(inputs.error());
  auto expand = [walk, force](const std::string& entry, zelvora::NamedInputs& into) {
    return expandInput(entry, into, walk, force);
  };
  zelvora::DocumentInputs seq(
      std::make_unique<zelvora::DocumentInputs::Impl>(std::move(*inputs), std::move(list), shard, expand));
  // A list taken as it comes has no count: the batch goes without a total.
  auto total = seq.Count();
  if (!total) return std::unexpected(total.error());
  // An estimate reads the inputs and sends nothing: no key is needed.
  if (batch.estimate) return runEstimate(c, *this, b, {&seq, *total, batch, *buckets});
  if (auto st = needAPIKey(c); !st) return st;

  // -o jsonl and -o csv, and outputs in a bucket, are written by the batch
  // engine, whatever the number of inputs.
  const bool toBucket = zelvora::IsBucketName(c.global.outDir) || zelvora::IsBucketName(c.global.save);
  if (batch.any() || toBucket || c.global.format == "jsonl" || c.global.format == "csv" || *total != 1)
    return runBatch(c, *this, b, {&seq, *total, batch, *buckets});
  if (!c.global.outDir.empty()) warn("--out-dir applies to several inputs; use --save for one input");
  // Find out that the result cannot be written before it is paid for.
  if (!c.global.save.empty() && !c.global.dryRun)
    if (auto st = zelvora::AtomicFile::probe(c.global.save); !st) return st;
  auto in = seq.Next();
  if (!in) return std::unexpected(in.error());
  if ((*in)->Broken) return std::unexpected(*(*in)->Broken);
  auto r = one(c, b, std::move((*in)->Doc));
  if (!r) return std::unexpected(r.error());
  if (!*r) return {};
  return emit(c, **r, c.global.save);
}

zelvora::Status endpoint::execute(cmdCtx& c, zelvora::Result<body> b, const batchOptions& batch) const {
  if (!b) return std::unexpected(b.error());
  return execute(c, std::move(*b), c.args, batch);
}

zelvora::Result<std::optional<result>> endpoint::one(cmdCtx& c, const body& b, inputRef in) const {
  if (c.global.dryRun) {
    auto req = zelvora::RequestBody(zelvora::EndpointOf(op), in, b.doc);
    writeOut(colorJSON(streams().colorOut, prettyJSON(req)) + "\n");
    return std::optional<result>();
  }
  callEvents shown(name);
  zelvora::CallOptions opts;
  opts.Async = c.global.async;
  opts.WaitLimit = c.global.wait;
  opts.Events = &shown;
  auto r = zelvora::Run(c.ctx, *c.client, op, in, b.doc, opts);
  if (!r) return std::unexpected(r.error());
  return std::optional<result>(std::move(*r));
}

zelvora::Status endpoint::emit(cmdCtx& c, const result& r, const std::string& filePath, std::string_view note) const {
  std::string format = c.global.format;
  // A script reading -o jsonl wants to know which input a job belongs to.
  if (format != "jsonl" && r.IsJobTicket()) format = "id";
  auto write = [&](std::ostream& w, const std::string& form) {
    return form == "jsonl" ? writeInputLine(w, r) : render(c, r, w, form);
  };
  if (filePath.empty()) return write(out(), format);
  auto file = zelvora::AtomicFile::create(filePath);
  if (!file) return std::unexpected(file.error());
  if (format == "auto" || format == "pretty") format = ext == ".json" ? "payload" : "md";
  if (auto st = write((*file)->stream(), format); !st) return st;
  if (!(*file)->closed())
    if (auto st = (*file)->commit(); !st) return st;
  std::string msg = "wrote " + streams().colorErr.bold(terminalSafe(filePath));
  if (!note.empty()) msg += " " + std::string(note);
  success(msg);
  return {};
}
