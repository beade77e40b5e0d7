// zelvora jobs: recent jobs, page by page, as a table or as JSON.
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "commands.h"
#include "input.h"
#include "jsonprint.h"
#include "layout.h"
#include "render.h"
#include "tablefit.h"
#include "ui.h"
#include "zelvora/client.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/text.h"
#include "zelvora/time.h"
#include "zelvora/types.h"

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t maxPageSize = 100;

struct jobsOptions {
  std::int64_t limit = 20;  // page size
  std::string cursor;
};

// The number at the start of --limit, when it begins with one.
std::optional<std::int64_t> pageSize(std::string_view text) {
  std::string l(text);
  char* end = nullptr;
  long long v = std::strtoll(l.c_str(), &end, 10);
  if (end != l.c_str() && (std::isdigit(static_cast<unsigned char>(l[0])) || l[0] == '-' || l[0] == '+')) return v;
  return std::nullopt;
}

// "Mar 07 14:05" in the local time zone.
std::string localStamp(std::string_view rfc3339) {
  auto t = zelvora::Time::fromJSON(zelvora::encodeJSONString(rfc3339, false));
  if (!t || t->IsZero()) return "";
  std::time_t secs = static_cast<std::time_t>(t->Unix());
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %d %H:%M", &tm);
  return buf;
}

// The name of the job's document when its record gives one: the file name
// of an upload, else the address it was read from.
std::string documentName(const nlohmann::json& job) {
  auto src = job.find("source");
  if (src == job.end() || !src->is_object()) return "";
  for (const char* key : {"filename", "url"}) {
    if (auto it = src->find(key); it != src->end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

void writeJobsTable(const nlohmann::json& page) {
  const style& s = streams().colorOut;
  std::vector<std::vector<std::string>> rows{{"job", "type", "status", "pages", "took", "created"}};
  std::vector<std::string> documents{"document"};
  bool named = false;
  if (auto jobs = page.find("jobs"); jobs != page.end() && jobs->is_array()) {
    for (const auto& j : *jobs) {
      auto text = [&](const char* k) {
        auto it = j.find(k);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      std::string pages, took, created;
      if (auto np = j.find("num_pages"); np != j.end() && np->is_number())
        pages = std::to_string(np->is_number_float() ? static_cast<std::int64_t>(np->get<double>())
                                                     : np->get<std::int64_t>());
      if (auto d = j.find("duration"); d != j.end() && d->is_number())
        took = zelvora::formatDurationTrunc(
            std::chrono::nanoseconds(static_cast<std::int64_t>(d->get<double>() * 1e9)), 100ms);
      if (auto ca = text("created_at"); !ca.empty()) created = s.dim(localStamp(ca));
      rows.push_back({s.cyan("jobid://" + text("job_id")), zelvora::AsciiLower(text("type")),
                      jobStatusColor(s, text("status")), pages, took, created});
      documents.push_back(documentName(j));
      named = named || !documents.back().empty();
    }
  }
  // The document column appears when the service names a document. At a
  // terminal it gives way first (then the creation time) so the table fits;
  // the other cells are never cut, and when even a narrowed document column
  // does not fit it is left out.
  if (named) {
    auto withDocument = rows;
    for (std::size_t r = 0; r < rows.size(); ++r) withDocument[r].insert(withDocument[r].begin() + 1, documents[r]);
    if (!streams().outTTY || fitTable(withDocument, terminalWidth(STDOUT_FILENO), {0, 2, 3, 4, 5}, 8)) {
      rows = std::move(withDocument);
    }
  }
  table(out(), s, rows);
  if (auto nc = page.find("next_cursor"); nc != page.end() && nc->is_string())
    out() << s.dim("more: zelvora jobs --cursor " + nc->get<std::string>()) << '\n';
  out() << std::flush;
}

zelvora::Status runJobs(cmdCtx& c, const jobsOptions& o) {
  // The service takes 1 to 100 jobs a page; anything else would be refused
  // after the call, with a hint about body fields that does not help here.
  if (o.limit < 1 || o.limit > maxPageSize) {
    return zelvora::fail("--limit " + std::to_string(o.limit) + ": a page holds 1 to " +
                         std::to_string(maxPageSize) + " jobs");
  }
  if (auto st = needAPIKey(c); !st) return st;
  const std::string& format = c.global.format;
  bool machine = format == "json" || format == "payload" || (format == "auto" && !streams().outTTY);
  zelvora::ListJobsParams params;
  params.ExcludeConfigs = !machine;
  if (!o.cursor.empty()) params.Cursor = o.cursor;
  params.Limit = o.limit;
  auto reply = c.client->ListJobs(c.ctx, &params);
  if (!reply) return std::unexpected(reply.error());
  if (machine) {
    // Written through the typed model, so members come in its declared order.
    auto typed = zelvora::JobsResponse::fromJSON(zelvora::encodeJSON(*reply));
    if (!typed) return std::unexpected(typed.error());
    return writeJSON(out(), nlohmann::ordered_json::parse(typed->toJSON(), nullptr, false));
  }
  writeJobsTable(*reply);
  return {};
}

}  // namespace

command jobsCommand() {
  using o = jobsOptions;
  return makeCommand(commandDef<o>{
      .name = "jobs",
      .summary = "List recent jobs",
      .usage = "zelvora jobs [flags]",
      .flags =
          {
              flag("limit", "n").value("<n>").help("How many. Default 20.").into(&o::limit, pageSize),
              flag("cursor").value("<c>").help("Continue from a previous page.").into(&o::cursor),
          },
      .group = commandGroup::jobsAndFiles,
      .run = runJobs,
  });
}
