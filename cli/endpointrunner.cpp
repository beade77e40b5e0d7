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
#include "jobwait.h"
#include "jsonprint.h"
#include "ui.h"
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

std::string summarize(const result& r, std::chrono::nanoseconds elapsed) {
  std::vector<std::string> parts;
  if (nlohmann::json u = r.raw().member("usage").tree(); u.is_object()) {
    if (auto n = u.find("num_pages"); n != u.end() && n->is_number())
      parts.push_back(fmt::format("{} pages", n->is_number_float() ? static_cast<std::int64_t>(n->get<double>())
                                                                    : n->get<std::int64_t>()));
    if (auto cr = u.find("credits"); cr != u.end() && cr->is_number())
      parts.push_back(fmt::format("{:.1f} credits", cr->get<double>()));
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

zelvora::Status endpoint::execute(cmdCtx& c, body b, std::vector<std::string> args) const {
  if (!c.global.force) {
    body check = b.clone();
    check.doc.erase(inputKey);
    if (auto st = validateBody(name, check.doc); !st) return st;
  }
  if (args.empty()) {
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
  if (auto st = needAPIKey(c); !st) return st;
  if (inputs->size() != 1) return many(c, b, std::move(*inputs));
  auto r = one(c, b, std::move(inputs->front()));
  if (!r) return std::unexpected(r.error());
  if (!*r) return {};
  return emit(c, **r, c.global.save);
}

zelvora::Status endpoint::execute(cmdCtx& c, zelvora::Result<body> b) const {
  if (!b) return std::unexpected(b.error());
  return execute(c, std::move(*b), c.args);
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
  if (!r.rawJSON.empty() && isJobTicket(r.raw())) format = "id";
  if (filePath.empty()) return render(c, r, out(), format);
  auto file = atomicFile::create(filePath);
  if (!file) return std::unexpected(file.error());
  if (format == "auto" || format == "pretty") format = ext == ".json" ? "payload" : "md";
  if (auto st = render(c, r, (*file)->stream(), format); !st) return st;
  if (!(*file)->closed())
    if (auto st = (*file)->commit(); !st) return st;
  std::string msg = "wrote " + streams().colorErr.bold(filePath);
  if (!note.empty()) msg += " " + std::string(note);
  success(msg);
  return {};
}

std::string outputStem(std::string_view label) {
  std::string_view s = label;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  auto slash = s.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (base == "/" || base == "\\") base = {};
  // The extension is taken from the label as given, so "a.pdf/" keeps its name.
  auto lslash = label.find_last_of("/\\");
  auto dot = label.rfind('.');
  if (dot != std::string_view::npos && (lslash == std::string_view::npos || dot > lslash)) {
    auto ext = label.substr(dot);
    if (base.ends_with(ext)) base.remove_suffix(ext.size());
  }
  return std::string(base);
}

std::vector<std::string> outputNames(const std::vector<inputRef>& inputs, const endpoint& ep) {
  // Names are compared without regard to ASCII case, so two inputs never
  // share a file on a file system that folds case either.
  auto key = [](const std::string& s) { return zelvora::AsciiLower(s); };
  std::vector<std::string> names;
  names.reserve(inputs.size());
  std::set<std::string> taken;
  for (const auto& in : inputs) {
    std::string stem = outputStem(in.label);
    std::string name = stem + "." + ep.name + ep.ext;
    for (int n = 2; taken.count(key(name)); ++n) name = fmt::format("{}-{}.{}{}", stem, n, ep.name, ep.ext);
    taken.insert(key(name));
    names.push_back(std::move(name));
  }
  return names;
}

// Inputs run on a pool of at most `par` worker threads that take them from
// a shared counter in input order. The caller's thread writes each result as
// soon as it and every earlier input have finished, so output keeps the
// input order, the first results appear early, and only a bounded window of
// finished results ever waits in memory.
zelvora::Status endpoint::many(cmdCtx& c, const body& b, std::vector<inputRef> inputs) const {
  const std::size_t n = inputs.size();
  if (n == 0) return {};
  // A dry run only prints bodies: one worker keeps each body whole on
  // standard output (and in input order).
  const std::size_t par = c.global.dryRun ? 1 : static_cast<std::size_t>(std::max<std::int64_t>(1, c.global.par));
  // Workers never run further ahead of the writer than this, so finished
  // results waiting for an earlier slow input stay bounded.
  const std::size_t window = std::min(n, std::max<std::size_t>(4 * par, 16));

  // In-flight work runs under a child of the run context, so that a failed
  // write can stop it without touching the run context itself.
  auto [workCtx, cancelWork] = zelvora::Context::withCancel(c.ctx);
  cmdCtx wc = c;
  wc.ctx = workCtx;

  struct slot {
    bool done = false;
    std::optional<result> res;
    std::optional<zelvora::Error> err;
  };
  // Input i lives in slots[i % window]; a worker takes i only once input
  // i - window was written, so a slot is never reused too early.
  std::vector<slot> slots(window);
  std::mutex mu;
  std::condition_variable cv;
  std::size_t next = 0;     // next input to hand to a worker
  std::size_t written = 0;  // inputs already written
  bool stopping = false;    // the writer gave up: take no more inputs
  bool interrupted = false; // the run was cancelled: take no more inputs

  // Registered before any lock is held: it may run at once.
  auto onInterrupt = c.ctx.onCancel([&] {
    std::lock_guard lock(mu);
    interrupted = true;
    cv.notify_all();
  });

  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping || interrupted || next >= n || next < written + window; });
        if (stopping || interrupted || next >= n) return;
        i = next++;
      }
      cmdCtx mine = wc;
      auto r = one(mine, b, inputs[i]);
      std::lock_guard lock(mu);
      slot& s = slots[i % window];
      if (r)
        s.res = std::move(*r);
      else
        s.err = r.error();
      s.done = true;
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  auto stopAll = [&] {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cancelWork();
    cv.notify_all();
    for (auto& t : pool) t.join();
    pool.clear();
  };
  const std::size_t threads = std::min(par, n);
  pool.reserve(threads);
  for (std::size_t k = 0; k < threads; ++k) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error& e) {
      if (pool.empty()) return zelvora::fail(std::string("cannot start workers: ") + e.what());
      break;  // run with the workers there are
    }
  }

  std::vector<std::string> names;
  if (!c.global.outDir.empty()) names = outputNames(inputs, *this);
  const terminal& term = streams();
  const bool outTTY = term.outTTY;
  const bool errorObjects = c.global.format == "json" || c.global.format == "payload" || (c.global.format == "auto" && !outTTY);
  const bool headers = outTTY && c.global.format != "json" && c.global.format != "payload" && c.global.format != "id";
  std::size_t failed = 0;
  bool unfinished = false;  // the run was cancelled before every input ran
  for (std::size_t j = 0; j < n; ++j) {
    slot s;
    {
      std::unique_lock lock(mu);
      slot& sj = slots[j % window];
      cv.wait(lock, [&] { return sj.done || (interrupted && j >= next); });
      if (!sj.done) {
        unfinished = true;
        break;
      }
      s = std::move(sj);
      sj = slot{};
      written = j + 1;
    }
    cv.notify_all();
    if (s.err) {
      writeErr(term.colorErr.red("✖") + " " + s.err->message() + "\n");
      if (errorObjects) {
        nlohmann::ordered_json o;
        o["error"] = s.err->message();
        o["input"] = inputs[j].label;
        writeOut(compactJSON(o) + "\n");
      }
      failed++;
      continue;
    }
    if (!s.res) continue;
    std::string path;
    std::string note;
    if (!c.global.outDir.empty()) {
      path = (std::filesystem::path(c.global.outDir) / names[j]).string();
      std::string plain = outputStem(inputs[j].label) + "." + name + ext;
      if (names[j] != plain) note = fmt::format("({} was taken by an earlier input)", plain);
    } else if (headers) {
      writeOut(term.colorOut.bold(term.colorOut.blue("── " + inputs[j].label + " ")) + "\n");
    }
    auto st = emit(c, *s.res, path, note);
    s.res.reset();
    if (!st) {
      // Stop what is still in flight before reporting, so no further
      // requests are made for a command that has already failed.
      stopAll();
      return st;
    }
  }
  stopAll();
  onInterrupt.reset();
  if (auto e = c.ctx.err(); e && (unfinished || failed > 0)) return std::unexpected(*e);
  if (failed > 0) return zelvora::fail(fmt::format("{} of {} inputs failed", failed, n));
  return {};
}
