// The job commands: show or wait for a job and print its result, list
// recent jobs, cancel a running job.
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

#include "input.h"
#include "jobwait.h"
#include "jsonprint.h"
#include "layout.h"
#include "runner.h"
#include "runs.h"
#include "ui.h"
#include "zelvora/client.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/time.h"
#include "zelvora/types.h"
#include "zelvora/text.h"

using namespace std::chrono_literals;

std::string jobStatusColor(const style& s, std::string_view status) {
  if (status == "Pending" || status == "Completing") return s.yellow(status);
  if (status == "Completed") return s.green(status);
  if (status == "Failed" || status == "Cancelled") return s.red(status);
  return std::string(status);
}

zelvora::Status writeJobConfig(cmdCtx& c, std::string_view id) {
  auto job = getJob(c, id, true);
  if (!job) return std::unexpected(job.error());
  std::string cfg;
  if (auto it = job->find("raw_config"); it != job->end() && !it->is_null()) {
    if (!it->is_string())
      return zelvora::fail("json: cannot unmarshal " + std::string(it->type_name()) + " into Go value of type string");
    cfg = it->get<std::string>();
  }
  if (cfg.empty() || cfg == "{}") return zelvora::fail(fmt::format("the API stored no config for job {}", id));
  if (auto v = zelvora::decodeJSON(cfg)) return writeJSON(out(), *v);
  out() << cfg << '\n' << std::flush;
  return {};
}

zelvora::Status runJob(cmdCtx& c, const parsed& p) {
  if (p.pos.size() != 1) return zelvora::fail("job needs one job id");
  if (auto st = needAPIKey(c); !st) return st;
  std::string arg = p.pos[0];
  if (arg == "-") {
    auto in = stdinInput();
    if (!in) return std::unexpected(in.error());
    arg = in->handle;
  }
  std::string id = stripJobHandle(arg);
  if (p.has("delete")) {
    auto r = c.client->DeleteJob(c.ctx, id);
    if (!r) return std::unexpected(r.error());
    success(fmt::format("deleted {}", id));
    return {};
  }
  if (p.has("config")) return writeJobConfig(c, id);
  auto job = p.has("wait") ? waitJob(c, id, "job") : getJob(c, id);
  if (!job) return std::unexpected(job.error());
  auto& rec = *job;
  std::string status;
  if (auto s = rec.find("status"); s != rec.end() && s->is_string()) status = s->get<std::string>();
  if (!p.has("status") && status == "Completed") {
    auto res = rec.find("result");
    if (res == rec.end() || !res->is_object()) return zelvora::fail(fmt::format("job {} has no result", id));
    if (auto st = inlineURLResults(c.ctx, *res); !st) return st;
    result r;
    r.input = id;
    r.jobID = id;
    r.raw = *res;
    r.rawJSON = zelvora::encodeJSON(r.raw);
    std::string type;
    if (auto t = r.raw.find("response_type"); t != r.raw.end() && t->is_string()) type = t->get<std::string>();
    if (auto ep = endpointForResponseType(type)) return ep->emit(c, r, c.save);
    return writeJSON(out(), r.raw);
  }
  if (c.format == "json") return writeJSON(out(), rec);
  std::string line = jobStatusColor(colorOut, status);
  if (auto t = rec.find("type"); t != rec.end() && t->is_string()) line += "  " + colorOut.dim(zelvora::AsciiLower(t->get<std::string>()));
  if (auto pr = rec.find("progress"); pr != rec.end() && pr->is_number() && pr->get<double>() > 0 && status != "Completed")
    line += fmt::format("  {:.0f}%", pr->get<double>() * 100);
  if (auto e = rec.find("error"); e != rec.end() && e->is_object()) {
    auto name = e->find("name");
    auto msg = e->find("message");
    line += "\n  " + colorOut.red(valueText(name == e->end() ? nullptr : &*name) + ": " +
                                  valueText(msg == e->end() ? nullptr : &*msg));
  }
  out() << line << '\n' << std::flush;
  return {};
}

// "Mar 07 14:05" in the local time zone.
static std::string localStamp(std::string_view rfc3339) {
  auto t = zelvora::Time::fromJSON(zelvora::encodeJSONString(rfc3339, false));
  if (!t || t->IsZero()) return "";
  std::time_t secs = static_cast<std::time_t>(t->Unix());
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %d %H:%M", &tm);
  return buf;
}

zelvora::Status runJobs(cmdCtx& c, const parsed& p) {
  if (auto st = needAPIKey(c); !st) return st;
  std::int64_t limit = 20;
  if (auto l = p.str("limit"); !l.empty()) {
    char* end = nullptr;
    long long v = std::strtoll(l.c_str(), &end, 10);
    if (end != l.c_str() && (std::isdigit(static_cast<unsigned char>(l[0])) || l[0] == '-' || l[0] == '+')) limit = v;
  }
  bool machine = c.format == "json" || c.format == "payload" || (c.format == "auto" && !streams().outTTY);
  zelvora::ListJobsParams params;
  params.ExcludeConfigs = !machine;
  if (auto cur = p.str("cursor"); !cur.empty()) params.Cursor = cur;
  params.Limit = limit;
  auto reply = c.client->ListJobs(c.ctx, &params);
  if (!reply) return std::unexpected(reply.error());
  auto& page = *reply;
  if (machine) {
    // Written through the typed model, so members come in its declared order.
    auto typed = zelvora::JobsResponse::fromJSON(zelvora::encodeJSON(page));
    if (!typed) return std::unexpected(typed.error());
    return writeJSON(out(), nlohmann::ordered_json::parse(typed->toJSON(), nullptr, false));
  }
  std::vector<std::vector<std::string>> rows{{"job", "type", "status", "pages", "took", "created"}};
  if (auto jobs = page.find("jobs"); jobs != page.end() && jobs->is_array()) {
    for (const auto& j : *jobs) {
      auto text = [&](const char* k) {
        auto it = j.find(k);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      std::string pages, took, created;
      if (auto np = j.find("num_pages"); np != j.end() && np->is_number())
        pages = std::to_string(np->is_number_float() ? static_cast<std::int64_t>(np->get<double>()) : np->get<std::int64_t>());
      if (auto d = j.find("duration"); d != j.end() && d->is_number())
        took = zelvora::formatDurationTrunc(
            std::chrono::nanoseconds(static_cast<std::int64_t>(d->get<double>() * 1e9)), 100ms);
      if (auto ca = text("created_at"); !ca.empty()) created = colorOut.dim(localStamp(ca));
      rows.push_back({colorOut.cyan("jobid://" + text("job_id")), zelvora::AsciiLower(text("type")),
                      jobStatusColor(colorOut, text("status")), pages, took, created});
    }
  }
  table(out(), colorOut, rows);
  if (auto nc = page.find("next_cursor"); nc != page.end() && nc->is_string())
    out() << colorOut.dim("more: zelvora jobs --cursor " + nc->get<std::string>()) << '\n';
  out() << std::flush;
  return {};
}

zelvora::Status runCancel(cmdCtx& c, const parsed& p) {
  if (p.pos.size() != 1) return zelvora::fail("cancel needs one job id");
  if (auto st = needAPIKey(c); !st) return st;
  std::string id = stripJobHandle(p.pos[0]);
  auto r = c.client->CancelJob(c.ctx, id);
  if (!r) return std::unexpected(r.error());
  success(fmt::format("cancelled {}", id));
  return {};
}
