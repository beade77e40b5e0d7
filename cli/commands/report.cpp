// zelvora report: what the run reports of a batch (every shard's --report
// file) add up to.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/reportsummary.h"
#include "framework/commands.h"
#include "inputs/body.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/ui.h"
#include "zelvora/documents.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The reports an argument names: a file, every *.jsonl file of a folder in
// byte order, or "-" for standard input.
zelvora::Result<std::vector<std::string>> reportsNamed(const std::string& arg) {
  if (arg == "-") return std::vector<std::string>{arg};
  if (arg.starts_with("s3://"))
    return zelvora::fail(arg + ": reports in object storage are not read yet; copy them down first (aws s3 cp "
                               "--recursive) and name the folder");
  std::error_code ec;
  if (!fs::is_directory(arg, ec)) return std::vector<std::string>{arg};
  std::vector<std::string> files;
  for (fs::directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".jsonl" && !it->is_directory(ec)) files.push_back(p.string());
  }
  if (ec) return zelvora::fail("read " + arg + ": " + zelvora::ErrnoText(ec.value()));
  if (files.empty()) return zelvora::fail(arg + ": no *.jsonl reports in the folder");
  std::sort(files.begin(), files.end());
  return files;
}

zelvora::Status readReport(const std::string& name, reportSummary& into) {
  if (name == "-") {
    auto text = readStdin();
    if (!text) return zelvora::fail(zelvora::Error::wrap("standard input", text.error()));
    std::istringstream in(*text);
    return into.read(in, "-");
  }
  errno = 0;
  std::ifstream in(name, std::ios::binary);
  if (!in) return zelvora::fail("open " + name + ": " + zelvora::ErrnoText(errno == 0 ? ENOENT : errno));
  return into.read(in, name);
}

// Tenths of a second, or milliseconds under a second.
std::string durationText(std::int64_t ms) {
  return zelvora::formatDurationTrunc(std::chrono::milliseconds(ms), ms < 1000 ? 1ms : 100ms);
}

std::string count(std::size_t n) { return std::to_string(n); }

// "transient 2, interrupted 1": the kinds with inputs.
std::string kindCounts(const std::map<failureKind, std::size_t>& counts) {
  std::string s;
  for (failureKind k : allFailureKinds) {
    auto it = counts.find(k);
    if (it == counts.end() || it->second == 0) continue;
    if (!s.empty()) s += ", ";
    s += std::string(failureKindLabel(k)) + " " + count(it->second);
  }
  return s;
}

std::map<failureKind, std::size_t> failedByKind(const reportSummary& r) {
  std::map<failureKind, std::size_t> m;
  for (failureKind k : allFailureKinds) m[k] = r.failed(k);
  return m;
}

// What a --skip-done re-run would do, in one sentence.
std::string rerunSentence(const reportSummary& r) {
  auto p = r.rerun();
  std::string s = "a --skip-done re-run does " + count(p.againTotal()) + " input" + (p.againTotal() == 1 ? "" : "s") +
                  " again";
  if (p.againTotal() > 0) s += " (" + kindCounts(p.again) + ")";
  if (p.refused == 1) s += ", the refused input only if its document or request changed (--redo-failed: all)";
  if (p.refused > 1)
    s += ", the " + count(p.refused) + " refused ones only if their document or request changed (--redo-failed: all)";
  return s + ", and skips " + count(p.done) + " done";
}

std::string headline(const reportSummary& r) {
  return count(r.reports().size()) + " report" + (r.reports().size() == 1 ? "" : "s") + ", " + count(r.lines()) +
         " lines, " + count(r.inputs()) + " inputs";
}

std::string usageLine(const reportSummary& r, std::string_view sep) {
  return zelvora::PagesText(r.pages()) + std::string(sep) + zelvora::CreditsText(r.credits()) + std::string(sep) +
         durationText(r.durationMs()) + " of input time";
}

// In a pipe: plain lines, every message whole.
void writeText(std::ostream& w, const reportSummary& r) {
  w << headline(r) << '\n';
  w << "ok " << r.status("ok") << ", failed " << r.status("failed") << ", skipped " << r.status("skipped") << '\n';
  if (r.status("failed") > 0) w << "failed by kind: " << kindCounts(failedByKind(r)) << '\n';
  w << usageLine(r, ", ") << '\n';
  if (auto groups = r.failures(); !groups.empty()) {
    w << "failures by message:\n";
    for (const auto& g : groups)
      w << "  " << g.count << " " << failureKindLabel(g.kind) << ": " << g.message << " (e.g. " << g.example << ")\n";
    if (r.failureMessages() > groups.size())
      w << "  and " << r.failureMessages() - groups.size() << " other messages\n";
  }
  if (!r.slowest().empty()) {
    w << "slowest inputs:\n";
    for (const auto& s : r.slowest()) w << "  " << durationText(s.durationMs) << " " << s.status << " " << s.input << '\n';
  }
  w << rerunSentence(r) << '\n';
}

// At a terminal: the same as short tables, long messages cut.
void writeTables(std::ostream& w, const style& s, const reportSummary& r) {
  w << s.bold(headline(r)) << '\n';
  std::string ok = s.green("ok " + count(r.status("ok")));
  std::string failed = "failed " + count(r.status("failed"));
  w << ok << " · " << (r.status("failed") > 0 ? s.red(failed) : failed) << " · skipped " << r.status("skipped")
    << " · " << usageLine(r, " · ") << "\n";
  if (r.status("failed") > 0) {
    std::vector<std::vector<std::string>> rows{{"failed", "inputs", "a --skip-done re-run"}};
    for (failureKind k : allFailureKinds) {
      if (r.failed(k) == 0) continue;
      rows.push_back({std::string(failureKindLabel(k)), count(r.failed(k)),
                      redoneByRerun(k) ? "does them again" : "only if the document or request changed"});
    }
    w << '\n';
    table(w, s, rows);
  }
  if (auto groups = r.failures(); !groups.empty()) {
    int width = std::max(30, termWidth() - 40);
    std::vector<std::vector<std::string>> rows{{"count", "kind", "message", "example"}};
    for (const auto& g : groups)
      rows.push_back({count(g.count), std::string(failureKindLabel(g.kind)), truncate(g.message, width),
                      s.dim(truncate(g.example, 40))});
    w << '\n';
    table(w, s, rows);
    if (r.failureMessages() > groups.size())
      w << s.dim("and " + count(r.failureMessages() - groups.size()) + " other messages (-o json)") << '\n';
  }
  if (!r.slowest().empty()) {
    std::vector<std::vector<std::string>> rows{{"slowest", "status", "input"}};
    for (const auto& sl : r.slowest()) rows.push_back({durationText(sl.durationMs), sl.status, sl.input});
    w << '\n';
    table(w, s, rows);
  }
  w << '\n' << rerunSentence(r) << '\n';
}

zelvora::Status runReport(cmdCtx& c, const noOptions&) {
  std::vector<std::string> args = c.args;
  if (args.empty()) {
    if (isTerminal(0)) return zelvora::fail("report: give the --report files of a batch, or folders of them");
    args.push_back("-");
  }
  std::vector<std::string> names;
  for (const auto& a : args) {
    auto named = reportsNamed(a);
    if (!named) return std::unexpected(named.error());
    names.insert(names.end(), named->begin(), named->end());
  }
  reportSummary r;
  for (const auto& name : names)
    if (auto st = readReport(name, r); !st) return st;
  for (const auto& b : r.broken()) warn(b.report + ":" + count(b.line) + ": not a report line: " + b.why);
  if (r.brokenLines() > r.broken().size())
    warn("and " + count(r.brokenLines() - r.broken().size()) + " more lines that are not report lines");
  if (r.lines() == 0 && r.brokenLines() > 0) return zelvora::fail("report: no report lines read");

  const std::string& format = c.global.format;
  if (format == "json" || format == "payload") return writeJSON(out(), r.toJSON());
  if (format == "pretty" || (format == "auto" && streams().outTTY)) writeTables(out(), streams().colorOut, r);
  else writeText(out(), r);
  out() << std::flush;
  if (!out()) return zelvora::fail("write standard output: the output was closed");
  return {};
}

}  // namespace

command reportCommand() {
  return makeCommand(commandDef<noOptions>{
      .name = "report",
      .summary = "Sum up the run reports of a batch",
      .usage = "zelvora report <file|dir|->... [-o json]",
      .long_ =
          "Reads the --report files of one or many runs (every shard's; a folder means every *.jsonl in it, - "
          "standard input) and shows the counts by status and failure kind, pages, credits and input time in "
          "total, the most common failure messages with their counts and one input each, the slowest inputs, and "
          "what a --skip-done re-run would do again. A failure is refused (the service refused the request or the "
          "document, 400 or 422: the same request fails again), transient (5xx, time-outs, connections, throttled "
          "past the limit), a refused key, interrupted or not attempted; a report without kinds gives "
          "interrupted, not attempted or unknown. A --skip-done re-run does every failed input again except "
          "refused ones, which it does again only when their document or request changed (--redo-failed does "
          "all). An input in several reports counts once for the re-run, done when any line says so. A line that "
          "is not a report line is named on standard error and passed over. At a terminal the summary is a few "
          "short tables; in a pipe plain lines; -o json gives one object for scripts.",
      .examples =
          {
              "zelvora report reports/",
              "zelvora report run-1.jsonl run-2.jsonl run-3.jsonl",
              "zelvora report reports/ -o json | jq .rerun",
          },
      .group = commandGroup::jobsAndFiles,
      .run = runReport,
  });
}
