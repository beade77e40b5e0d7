// zelvora jobs: recent jobs, page by page, as a table or as JSON.
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "framework/commands.h"
#include "inputs/input.h"
#include "output/jsonprint.h"
#include "output/jobslisting.h"
#include "output/layout.h"
#include "output/render.h"
#include "output/ui.h"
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

// "Mar 07 14:05" in the local time zone; "" for the zero time.
std::string localStamp(const zelvora::Time& t) {
  if (t.IsZero()) return "";
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %d %H:%M", &tm);
  return buf;
}

// The name of the job's document when its record gives one: the file name
// of an upload, else the address it was read from.
std::string documentName(const nlohmann::json& source) {
  if (!source.is_object()) return "";
  for (const char* key : {"filename", "url"}) {
    if (auto it = source.find(key); it != source.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

void writeJobsTable(const zelvora::JobsResponse& page) {
  const style& s = streams().colorOut;
  std::vector<jobRow> jobs;
  for (const auto& j : page.Jobs) {
    jobRow r;
    r.id = j.JobID;
    r.handle = s.cyan("jobid://" + j.JobID);
    r.type = zelvora::AsciiLower(j.Type);
    r.status = jobStatusColor(s, j.Status);
    if (j.NumPages) r.pages = std::to_string(*j.NumPages);
    if (j.Duration)
      r.took = zelvora::formatDurationTrunc(std::chrono::nanoseconds(static_cast<std::int64_t>(*j.Duration * 1e9)), 100ms);
    r.created = s.dim(localStamp(j.CreatedAt));
    r.document = documentName(j.Source);
    jobs.push_back(std::move(r));
  }
  // At a terminal the listing fits its width; in a pipe it is whole.
  int width = streams().outTTY ? liveWidth(streams().outFd) : 0;
  out() << jobsListing(jobs, s, width);
  if (page.NextCursor) out() << moreLine(*page.NextCursor, s, width);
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
  // The answer is read once, into the model; machine output writes the
  // model, so members come in its declared order.
  if (machine) return writeModelJSON(out(), reply->toJSON());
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
