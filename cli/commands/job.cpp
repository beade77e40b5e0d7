// zelvora job and zelvora cancel, the commands on one job: show or wait for
// it and print its result, its request body or delete its artifacts; cancel
// it while it runs.
#include <fmt/format.h>

#include "commands/endpointrunner.h"
#include "framework/commands.h"
#include "inputs/input.h"
#include "output/callevents.h"
#include "output/jsonprint.h"
#include "output/render.h"
#include "output/ui.h"
#include "zelvora/client.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

namespace {

struct jobOptions {
  bool wait = false;
  bool status = false;
  bool config = false;  // also set by -c, the global short letter of --config
  bool remove = false;  // --delete
};

// The request body the job ran with, as JSON when it reads as JSON.
zelvora::Status writeJobConfig(const cmdCtx& c, std::string_view id) {
  auto job = zelvora::GetJob(c.ctx, *c.client, id, true);
  if (!job) return std::unexpected(job.error());
  std::string cfg;
  if (auto it = job->View().member("raw_config"); !it.empty() && !it.isNull()) {
    if (!it.isString())
      return zelvora::fail("cannot read JSON " + jsonTypeName(it) + " into field raw_config of type string");
    cfg = it.str();
  }
  if (cfg.empty() || cfg == "{}") return zelvora::fail(fmt::format("the API stored no config for job {}", id));
  if (auto v = zelvora::JSONView::check(cfg)) return writeJSON(out(), *v);
  out() << cfg << '\n' << std::flush;
  return {};
}

// A completed job's result, printed as the command that made it would.
zelvora::Status writeJobResult(cmdCtx& c, const std::string& id, zelvora::JobRecord job) {
  auto res = job.View().member("result");
  if (!res.isObject()) return zelvora::fail(fmt::format("job {} has no result", id));
  result r;
  r.Input = id;
  r.JobID = id;
  callEvents shown("job");
  auto text = zelvora::InlineLinkResults(c.ctx, *c.client, res, nullptr, &shown);
  if (!text) return std::unexpected(text.error());
  r.RawJSON = std::move(*text);
  r.Normalized = true;
  job = {};  // the record is not needed any more: print from the result alone
  auto raw = r.Raw();
  if (auto ep = endpointForResponseType(raw.member("response_type").str())) return ep->emit(c, r, c.global.save);
  return writeJSON(out(), raw);
}

// The status line: status, type, progress and the failure.
void writeJobStatus(const zelvora::JSONView& rec, const std::string& status) {
  const style& s = streams().colorOut;
  std::string line = jobStatusColor(s, status);
  if (auto t = rec.member("type"); t.isString()) line += "  " + s.dim(zelvora::AsciiLower(t.str()));
  if (auto pr = rec.member("progress"); pr.isNumber() && pr.number() > 0 && status != "Completed")
    line += fmt::format("  {:.0f}%", pr.number() * 100);
  if (auto e = rec.member("error"); e.isObject()) {
    if (std::string why = zelvora::JobErrorText(e); !why.empty()) line += "\n  " + s.red(why);
  }
  out() << line << '\n' << std::flush;
}

zelvora::Status runJob(cmdCtx& c, const jobOptions& o) {
  if (c.args.size() != 1) return zelvora::fail("job needs one job id");
  if (auto st = needAPIKey(c); !st) return st;
  std::string arg = c.args[0];
  if (arg == "-") {
    auto in = stdinInput();
    if (!in) return std::unexpected(in.error());
    arg = in->Handle;
  }
  std::string id = stripJobHandle(arg);
  if (o.remove) {
    auto r = c.client->DeleteJob(c.ctx, id);
    if (!r) return std::unexpected(r.error());
    success(fmt::format("deleted {}", id));
    return {};
  }
  if (o.config) return writeJobConfig(c, id);
  callEvents shown("job");
  zelvora::WaitOptions wait{c.global.wait, &shown, nullptr};
  auto job = o.wait ? zelvora::WaitForJob(c.ctx, *c.client, id, "job", wait) : zelvora::GetJob(c.ctx, *c.client, id);
  if (!job) return std::unexpected(job.error());
  std::string status = job->View().member("status").str();
  if (!o.status && status == "Completed") return writeJobResult(c, id, std::move(*job));
  if (c.global.format == "json") return writeJSON(out(), job->View());
  writeJobStatus(job->View(), status);
  return {};
}

zelvora::Status runCancel(cmdCtx& c, const noOptions&) {
  if (c.args.size() != 1) return zelvora::fail("cancel needs one job id");
  if (auto st = needAPIKey(c); !st) return st;
  std::string id = stripJobHandle(c.args[0]);
  auto r = c.client->CancelJob(c.ctx, id);
  if (!r) return std::unexpected(r.error());
  success(fmt::format("cancelled {}", id));
  return {};
}

}  // namespace

command jobCommand() {
  using o = jobOptions;
  return makeCommand(commandDef<o>{
      .name = "job",
      .summary = "Show or wait for a job, then print its result",
      .usage = "zelvora job <job_id|jobid://...> [flags]",
      .flags =
          {
              flag("wait", "w").help("Poll until the job finishes.").into(&o::wait),
              flag("status").help("Print only the status line.").into(&o::status),
              flag("config").help("Print the request body the job ran with, as JSON.").into(&o::config),
              flag("delete").help("Delete the job's stored artifacts.").into(&o::remove),
          },
      .examples =
          {
              "zelvora job jobid://abc123 --wait",
              "zelvora parse big.pdf --async | zelvora job - --wait -o json",
              "zelvora job jobid://abc123 --config | zelvora parse new.pdf -c -",
          },
      .group = commandGroup::jobsAndFiles,
      .run = runJob,
  });
}

command cancelCommand() {
  return makeCommand(commandDef<noOptions>{
      .name = "cancel",
      .summary = "Cancel a running job",
      .usage = "zelvora cancel <job_id>",
      .group = commandGroup::jobsAndFiles,
      .run = runCancel,
  });
}
