// zelvora job and zelvora cancel, the commands on one job: show or wait for
// it and print its result, its request body or delete its artifacts; cancel
// it while it runs.
#include <fmt/format.h>

#include "commands.h"
#include "endpointrunner.h"
#include "input.h"
#include "jobwait.h"
#include "jsonprint.h"
#include "render.h"
#include "ui.h"
#include "zelvora/client.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

namespace {

// Filled from the job command's flags; runJob reads them in a fixed order of precedence.
struct jobOptions {
  bool wait = false;
  bool status = false;
  bool config = false;  // also set by -c, the global short letter of --config
  bool remove = false;  // --delete
};

// The request body the job ran with, as JSON when it reads as JSON.
zelvora::Status writeJobConfig(const cmdCtx& c, std::string_view id) {
  auto job = getJob(c, id, true);
  if (!job) return std::unexpected(job.error());
  std::string cfg;
  // A missing or null raw_config leaves cfg empty, and a non-string value fails with a message
  // naming its JSON type.
  if (auto it = job->find("raw_config"); it != job->end() && !it->is_null()) {
    if (!it->is_string()) {
      return zelvora::fail("cannot read JSON " + std::string(it->type_name()) +
                           " into field raw_config of type string");
    }
    cfg = it->get<std::string>();
  }
  // An empty string and "{}" both count as no stored config.
  if (cfg.empty() || cfg == "{}") return zelvora::fail(fmt::format("the API stored no config for job {}", id));
  // Config text that decodes as JSON is printed through writeJSON; otherwise the raw text is
  // printed as stored, followed by a newline.
  if (auto v = zelvora::decodeJSON(cfg)) return writeJSON(out(), *v);
  out() << cfg << '\n' << std::flush;
  return {};
}

// A completed job's result, printed as the command that made it would.
zelvora::Status writeJobResult(cmdCtx& c, const std::string& id, const nlohmann::json& rec) {
  auto res = rec.find("result");
  if (res == rec.end() || !res->is_object()) return zelvora::fail(fmt::format("job {} has no result", id));
  result r;
  r.input = id;
  r.jobID = id;
  r.raw = *res;
  // This step runs before rawJSON is encoded, so rawJSON holds r.raw as it stands after it.
  if (auto st = inlineURLResults(c, r.raw); !st) return st;
  r.rawJSON = zelvora::encodeJSON(r.raw);
  std::string type;
  if (auto t = r.raw.find("response_type"); t != r.raw.end() && t->is_string()) type = t->get<std::string>();
  // response_type chooses the endpoint whose emit prints the result, passing the global save
  // setting; a missing or unmatched type falls back to printing the raw result as JSON.
  if (auto ep = endpointForResponseType(type)) return ep->emit(c, r, c.global.save);
  return writeJSON(out(), r.raw);
}

// The status line: status, type, progress and the failure.
void writeJobStatus(const nlohmann::json& rec, const std::string& status) {
  const style& s = streams().colorOut;
  std::string line = jobStatusColor(s, status);
  if (auto t = rec.find("type"); t != rec.end() && t->is_string())
    line += "  " + s.dim(zelvora::AsciiLower(t->get<std::string>()));
  // Progress is a fraction shown only while positive and the job is not Completed: 0.42 prints as
  // "  42%".
  if (auto pr = rec.find("progress");
      pr != rec.end() && pr->is_number() && pr->get<double>() > 0 && status != "Completed")
    line += fmt::format("  {:.0f}%", pr->get<double>() * 100);
  if (auto e = rec.find("error"); e != rec.end() && e->is_object()) {
    // The failure goes on its own indented line, and only when jobErrorText yields text.
    if (std::string why = jobErrorText(*e); !why.empty()) line += "\n  " + s.red(why);
  }
  out() << line << '\n' << std::flush;
}

zelvora::Status runJob(cmdCtx& c, const jobOptions& o) {
  if (c.args.size() != 1) return zelvora::fail("job needs one job id");
  if (auto st = needAPIKey(c); !st) return st;
  std::string arg = c.args[0];
  // "-" takes the handle from stdin, as when piping from parse --async.
  if (arg == "-") {
    auto in = stdinInput();
    if (!in) return std::unexpected(in.error());
    arg = in->handle;
  }
  std::string id = stripJobHandle(arg);
  // --delete is checked first, so it wins over --config, --wait and --status.
  if (o.remove) {
    auto r = c.client->DeleteJob(c.ctx, id);
    if (!r) return std::unexpected(r.error());
    success(fmt::format("deleted {}", id));
    return {};
  }
  if (o.config) return writeJobConfig(c, id);
  auto job = o.wait ? waitJob(c, id, "job") : getJob(c, id);
  if (!job) return std::unexpected(job.error());
  std::string status;
  if (auto s = job->find("status"); s != job->end() && s->is_string()) status = s->get<std::string>();
  // A Completed job prints its result unless --status; otherwise -o json prints the whole record,
  // and any other format prints the status line.
  if (!o.status && status == "Completed") return writeJobResult(c, id, *job);
  if (c.global.format == "json") return writeJSON(out(), *job);
  writeJobStatus(*job, status);
  return {};
}

zelvora::Status runCancel(cmdCtx& c, const noOptions&) {
  if (c.args.size() != 1) return zelvora::fail("cancel needs one job id");
  if (auto st = needAPIKey(c); !st) return st;
  // Unlike job, cancel does not read "-" from stdin; the argument goes straight to stripJobHandle.
  std::string id = stripJobHandle(c.args[0]);
  auto r = c.client->CancelJob(c.ctx, id);
  if (!r) return std::unexpected(r.error());
  success(fmt::format("cancelled {}", id));
  return {};
}

}  // namespace

// Each flag binds to a jobOptions member through into, and runJob receives the filled struct.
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
