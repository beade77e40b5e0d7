#include "jobwait.h"

#include <deque>
#include <fmt/format.h>

#include "atomicfile.h"
#include "framework/fail.h"
#include "input.h"
#include "output/jsonprint.h"
#include "output/ui.h"
#include "zelvora/client.h"
#include "zelvora/format.h"
#include "zelvora/http.h"
#include "zelvora/json.h"

using namespace std::chrono_literals;

namespace {

// How long one download may take.
constexpr auto downloadLimit = std::chrono::minutes(5);

// GET of a link through the run's pool, within the download limit.
zelvora::Result<zelvora::HTTPResponse> fetchLink(const cmdCtx& c, zelvora::HTTPRequest req) {
  auto [ctx, release] = zelvora::Context::withTimeout(c.ctx, downloadLimit);
  auto resp = c.http->perform(ctx, req);
  release();
  return resp;
}

}  // namespace

std::chrono::milliseconds nextPollInterval(std::chrono::milliseconds d) { return d < 5s ? d + 500ms : d; }

static std::string valueText(const zelvora::JSONView& v) {
  if (v.isString()) return v.str();
  nlohmann::json t = v.tree();
  if (t.is_number()) return zelvora::formatJSONNumber(t);
  return zelvora::encodeJSON(t, false);
}

std::string jobErrorText(const zelvora::JSONView& error) {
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

zelvora::Result<jobRecord> getJob(const cmdCtx& c, std::string_view id, bool includeMetadata) {
  zelvora::Query q;
  if (includeMetadata) q["include_metadata"] = {"true"};
  // The id is one path segment: a typed id cannot change the path or query.
  auto raw = c.client->Do(c.ctx, "GET", "/job/" + zelvora::escapePathSegment(id), q);
  if (!raw) return std::unexpected(raw.error());
  auto v = zelvora::JSONView::check(*raw);
  if (!v) return std::unexpected(v.error());
  if (!v->isObject()) return zelvora::fail("cannot read JSON " + jsonTypeName(*v) + " into a job record");
  return jobRecord{std::move(*raw)};
}

zelvora::Result<jobRecord> waitJob(const cmdCtx& c, std::string_view id, std::string_view label) {
  zelvora::Context ctx = c.ctx;
  std::function<void()> release = [] {};
  if (c.global.wait.count() > 0) {
    auto [d, cancel] = zelvora::Context::withTimeout(c.ctx, c.global.wait);
    ctx = d;
    release = cancel;
  }
  struct releaser {
    std::function<void()>& f;
    ~releaser() { f(); }
  } rel{release};

  std::string handle = jobHandle(id);
  const style& e = streams().colorErr;
  auto sp = startSpinner(fmt::format("waiting on {} {}", e.bold(label), e.dim(handle)));
  cmdCtx polling = c;
  polling.ctx = ctx;
  // An interrupt leaves the job running on the service: the error says
  // which job, so the failure report can tell how to reach it.
  auto interrupted = [&](const zelvora::Error& err) {
    return zelvora::Error(err.message(), std::make_shared<const interruptedJobWait>(std::string(id)));
  };
  auto interval = std::chrono::milliseconds(1500);
  for (;;) {
    auto job = getJob(polling, id);
    if (!job) {
      if (job.error().is<zelvora::Canceled>() && c.ctx.done()) return std::unexpected(interrupted(job.error()));
      return std::unexpected(
          zelvora::Error(job.error().message(), std::make_shared<const failedJobPoll>(), job.error()));
    }
    auto rec = job->view();
    std::string status = rec.member("status").str();
    if (status == "Failed") {
      std::string why;
      if (auto err = rec.member("error"); err.isObject()) why = jobErrorText(err);
      if (why.empty()) {
        if (auto r = rec.member("reason"); r.isString()) why = r.str();
      }
      if (why.empty()) why = "job failed";
      return zelvora::fail(fmt::format("{}: job {}: {}", label, id, why));
    }
    if (status == "Completed") return job;
    if (auto pr = rec.member("progress"); pr.isNumber() && pr.number() > 0) {
      sp->update(fmt::format("waiting on {} {} {}", e.bold(label), e.dim(handle),
                             e.cyan(fmt::format("{:.0f}%", pr.number() * 100))));
    }
    auto slept = ctx.sleep(interval);
    interval = nextPollInterval(interval);
    if (!slept) {
      if (auto runErr = c.ctx.err()) return std::unexpected(interrupted(*runErr));
      return zelvora::fail(fmt::format("{}: still running as {}. Fetch it later with 'zelvora job {}'", label,
                                       handle, id));
    }
  }
}

zelvora::Result<std::string> fetchJSON(const cmdCtx& c, const std::string& url) {
  zelvora::HTTPRequest req;
  req.url = url;
  auto resp = fetchLink(c, std::move(req));
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return zelvora::fail(fmt::format("download result: HTTP {}", resp->status));
  // Only the first JSON value counts; anything after it is ignored.
  auto v = zelvora::JSONView::checkPrefix(resp->body);
  if (!v) return zelvora::fail(zelvora::Error::wrap("download result", v.error()));
  resp->body.resize(static_cast<std::size_t>(v->text().data() + v->text().size() - resp->body.data()));
  return std::move(resp->body);
}

zelvora::Result<std::string> inlineURLResults(const cmdCtx& c, const zelvora::JSONView& answer) {
  std::deque<std::string> bodies;  // the downloaded texts; the views below point into them
  std::vector<zelvora::JSONReplacement> replace;
  for (const char* key : {"result", "citations"}) {
    auto m = answer.member(key);
    if (!m.isObject() || m.member("type").str() != "url") continue;
    auto u = m.member("url");
    if (!u.isString() || u.str().empty()) continue;
    debug(fmt::format("{} came back as a URL, downloading it", key));
    auto body = fetchJSON(c, u.str());
    if (!body) return std::unexpected(body.error());
    bodies.push_back(std::move(*body));
    // Downloaded documents were always read as a tree whose reader takes
    // the literal -0 for the integer 0; the text keeps printing that way.
    replace.push_back({key, zelvora::JSONView::trusted(bodies.back()), true});
  }
  return zelvora::normalizeJSON(answer, replace);
}

zelvora::Status download(const cmdCtx& c, const std::string& url, const std::string& path) {
  std::unique_ptr<atomicFile> file;
  zelvora::Error fileErr;
  bool failed = false;
  zelvora::HTTPRequest req;
  req.url = url;
  req.bodySink = [&](const zelvora::HTTPResponse& head, std::string_view chunk) -> zelvora::Status {
    if (head.status >= 300) return {};
    if (!file) {
      auto f = atomicFile::create(path);
      if (!f) {
        fileErr = f.error();
        failed = true;
        return std::unexpected(f.error());
      }
      file = std::move(*f);
    }
    file->stream().write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!file->stream()) return zelvora::fail("write " + path + ": write error");
    return {};
  };
  auto resp = fetchLink(c, std::move(req));
  if (failed) return std::unexpected(fileErr);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return zelvora::fail(fmt::format("download: HTTP {}", resp->status));
  if (!file) {
    auto f = atomicFile::create(path);
    if (!f) return std::unexpected(f.error());
    file = std::move(*f);
  }
  return file->commit();
}
