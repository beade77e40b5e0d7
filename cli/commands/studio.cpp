// zelvora studio: the address of a job in Zelvora Studio, printed and
// opened in the browser.
#include <string>

#include "account/browser.h"
#include "account/studio.h"
#include "framework/commands.h"
#include "inputs/input.h"
#include "output/ui.h"
#include "zelvora/error.h"

namespace {

struct studioOptions {
  bool print = false;
};

zelvora::Status runStudio(cmdCtx& c, const studioOptions& o) {
  if (c.args.size() != 1) return zelvora::fail("studio needs one job id");
  std::string arg = c.args[0];
  if (arg == "-") {
    auto in = stdinInput();
    if (!in) return zelvora::fail(in.error());
    arg = in->Handle;
  }
  auto address = studioJobURL(arg);
  if (!address) return zelvora::fail(address.error());
  writeOut(*address + "\n");
  if (!o.print) {
    if (auto s = launchBrowser(*address); !s) warn("could not open a browser: " + s.error().message());
  }
  return {};
}

}  // namespace

command studioCommand() {
  return makeCommand(commandDef<studioOptions>{
      .name = "studio",
      .summary = "Open a job in Zelvora Studio",
      .usage = "zelvora studio <job_id|jobid://...|-> [flags]",
      .flags = {flag("print").help("Print the URL. Do not open a browser.").into(&studioOptions::print)},
      .long_ = "Studio draws the blocks over the pages of the document in your browser. The URL is the same "
               "studio_link the API returns with a parse or extract result. It opens for a signed-in Studio account "
               "in the organisation that owns the job.",
      .examples =
          {
              "zelvora studio jobid://abc123",
              "zelvora parse doc.pdf -o id | zelvora studio -",
              "zelvora studio abc123 --print",
          },
      .group = commandGroup::jobsAndFiles,
      .run = runStudio,
  });
}
