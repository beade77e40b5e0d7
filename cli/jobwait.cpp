#include "jobwait.h"

#include <fmt/format.h>

#include "atomicfile.h"
#include "fail.h"
#include "input.h"
#include "ui.h"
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

static std::string valueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return zelvora::formatJSONNumber(v);
  return zelvora::encodeJSON(v, false);
}

std::string jobErrorText(const nlohmann::json& error) {
  std::string text;
  for (const char* key : {"name", "message"}) {
    auto it = error.find(key);
    if (it == error.end() || it->is_null()) continue;
    std::string part = valueText(*it);
    if (part.empty()) continue;
    text += (text.empty() ? "" : ": ") + part;
  }
  return text;
}

static zelvora::Result<nlohmann::json> decodeObject(const std::string& raw) {
  auto v = zelvora::decodeJSON(raw);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return zelvora::fail("cannot read JSON " + std::string(v->type_name()) + " into a job record");
  return v;
}

zelvora::Result<nlohmann::json> getJob(const cmdCtx& c, std::string_view id, bool includeMetadata) {
  zelvora::Query q;
  if (includeMetadata) q["include_metadata"] = {"true"};
  // The id is one path segment: a typed id cannot change the path or query.
  auto raw = c.client->Do(c.ctx, "GET", "/job/" + zelvora::escapePathSegment(id), q);
  if (!raw) return std::unexpected(raw.error());
  return decodeObject(*raw);
}

zelvora::Result<nlohmann::json> waitJob(const cmdCtx& c, std::string_view id, std::string_view label) {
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
      return std::unexpected(job.error());
    }
    const auto& rec = *job;
    auto status = rec.contains("status") && rec["status"].is_string() ? rec["status"].get<std::string>() : "";
    if (status == "Failed") {
      std::string why;
      if (auto e = rec.find("error"); e != rec.end() && e->is_object()) why = jobErrorText(*e);
      if (why.empty()) {
        if (auto r = rec.find("reason"); r != rec.end() && r->is_string()) why = r->get<std::string>();
      }
      if (why.empty()) why = "job failed";
      return zelvora::fail(fmt::format("{}: job {}: {}", label, id, why));
    }
    if (status == "Completed") return job;
    if (auto pr = rec.find("progress"); pr != rec.end() && pr->is_number() && pr->get<double>() > 0) {
      sp->update(fmt::format("waiting on {} {} {}", e.bold(label), e.dim(handle),
                             e.cyan(fmt::format("{:.0f}%", pr->get<double>() * 100))));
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

zelvora::Result<nlohmann::json> fetchJSON(const cmdCtx& c, const std::string& url) {
  zelvora::HTTPRequest req;
  req.url = url;
  auto resp = fetchLink(c, std::move(req));
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return zelvora::fail(fmt::format("download result: HTTP {}", resp->status));
  // Only the first JSON value counts; anything after it is ignored.
  nlohmann::json v;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(v, false);
  if (!nlohmann::json::sax_parse(resp->body, &sax, nlohmann::json::input_format_t::json, false) ||
      v.is_discarded()) {
    auto d = zelvora::decodeJSON(resp->body);
    return zelvora::fail(zelvora::Error::wrap("download result", d ? zelvora::Error("invalid JSON") : d.error()));
  }
  return v;
}

zelvora::Status inlineURLResults(const cmdCtx& c, nlohmann::json& answer) {
  for (const char* key : {"result", "citations"}) {
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_object()) continue;
    auto t = it->find("type");
    auto u = it->find("url");
    if (t == it->end() || !t->is_string() || *t != "url") continue;
    if (u == it->end() || !u->is_string() || u->get_ref<const std::string&>().empty()) continue;
    debug(fmt::format("{} came back as a URL, downloading it", key));
    auto v = fetchJSON(c, u->get<std::string>());
    if (!v) return std::unexpected(v.error());
    *it = std::move(*v);
  }
  return {};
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
