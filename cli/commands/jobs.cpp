// zelvora jobs: recent jobs, page by page, as a table or as JSON.
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "framework/commands.h"
#include "inputs/input.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/render.h"
#include "output/tablefit.h"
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
  std::vector<std::vector<std::string>> rows{{"job", "type", "status", "pages", "took", "created"}};
  std::vector<std::string> documents{"document"};
  bool named = false;
  for (const auto& j : page.Jobs) {
    std::string pages, took;
    if (j.NumPages) pages = std::to_string(*j.NumPages);
    if (j.Duration)
      took = zelvora::formatDurationTrunc(std::chrono::nanoseconds(static_cast<std::int64_t>(*j.Duration * 1e9)), 100ms);
    rows.push_back({s.cyan("jobid://" + j.JobID), zelvora::AsciiLower(j.Type), jobStatusColor(s, j.Status), pages,
                    took, s.dim(localStamp(j.CreatedAt))});
    documents.push_back(documentName(j.Source));
    named = named || !documents.back().empty();
  }
  // The document column appears when the service names a document. At a
  // terminal it gives way first (then the creation time) so the table fits;
  // the other cells are never cut, and when even a narrowed document column
  // does not fit it is left out.
  if (named) {
    auto withDocument = rows;
    for (std::size_t r = 0; r < rows.size(); ++r) withDocument[r].insert(withDocument[r].begin() + 1, documents[r]);
    if (!streams().outTTY || fitTable(withDocument, liveWidth(STDOUT_FILENO), {0, 2, 3, 4, 5}, 8)) {
      rows = std::move(withDocument);
    }
  }
  table(out(), s, rows);
  if (page.NextCursor) out() << s.dim("more: zelvora jobs --cursor " + *page.NextCursor) << '\n';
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
