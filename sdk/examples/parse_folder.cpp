// Parses every document of a folder into markdown, several at a time,
// through the library's batch: one <name>.parse.md per document in the
// output folder, a run report in <out-dir>/report.jsonl, and a re-run that
// skips what an earlier run finished.
//
//   ZELVORA_API_KEY=... parse_folder scans/ out/ 8
//
// ZELVORA_BASE_URL points the client at another address (a local emulator,
// for instance). An interrupt (Ctrl-C) stops the batch; run it again to
// finish the rest. Exits 0 only when every document was parsed (now or by
// an earlier run).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "zelvora/batch.h"
#include "zelvora/client.h"

namespace {

// One line per document as it ends.
class printer : public zelvora::BatchObserver {
 public:
  zelvora::Status Ended(const zelvora::InputOutcome& o) override {
    switch (o.Status) {
      case zelvora::InputStatus::Ok:
        std::printf("parsed  %s -> %s\n", o.Label.c_str(), o.Output.c_str());
        break;
      case zelvora::InputStatus::Skipped:
        std::printf("skipped %s (done: %s)\n", o.Label.c_str(), o.Output.c_str());
        break;
      case zelvora::InputStatus::Failed:
        std::fprintf(stderr, "failed  %s: %s\n", o.Label.c_str(), o.Error.c_str());
        break;
    }
    std::fflush(stdout);
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <folder> <out-dir> [max-in-flight]\n", argv[0]);
    return 2;
  }
  int maxInFlight = argc == 4 ? std::atoi(argv[3]) : 4;
  if (maxInFlight < 1) {
    std::fprintf(stderr, "max-in-flight must be a positive number\n");
    return 2;
  }

  // Cancel the batch on SIGINT or SIGTERM: the signals are blocked before
  // any other thread starts, so only the watcher thread receives them.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  auto [ctx, cancel] = zelvora::Context::withCancel(zelvora::Context::background());
  std::thread watcher([sigs, cancel = cancel] {
    int sig = 0;
    sigwait(&sigs, &sig);
    if (sig != SIGUSR1) cancel();
  });
  auto stopWatcher = [&] {
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
  };

  auto inputs = zelvora::DocumentInputs::FromNames({argv[1]});
  if (!inputs) {
    stopWatcher();
    std::fprintf(stderr, "%s\n", inputs.error().message().c_str());
    return 1;
  }
  auto count = (*inputs)->Count();

  zelvora::BatchOptions opts;
  opts.Op = zelvora::Operation::Parse;
  opts.OutDir = argv[2];
  opts.SkipDone = true;
  opts.ReportPath = std::string(argv[2]) + "/report.jsonl";
  opts.MaxInFlight = maxInFlight;
  opts.Total = count ? count->value_or(0) : 0;

  zelvora::Client client = zelvora::New("", {zelvora::WithAppInfo("parse-folder-example", zelvora::PackageVersion)});
  printer show;
  auto summary = zelvora::RunBatch(ctx, client, **inputs, opts, show);
  stopWatcher();

  if (!summary) {
    std::fprintf(stderr, "%s\n", summary.error().message().c_str());
    return 1;
  }
  const auto& t = summary->Totals;
  std::fprintf(stderr, "%zu parsed, %zu skipped, %zu failed\n", t.Ok, t.Skipped, t.Failed);
  if (summary->Stopped)
    std::fprintf(stderr, "stopped: %s: %s\n", summary->Stopped->Label.c_str(),
                 summary->Stopped->Cause.message().c_str());
  bool complete = t.Failed == 0 && !summary->Stopped && !summary->Interrupted && t.Done() == summary->Total;
  return complete ? 0 : 1;
}
