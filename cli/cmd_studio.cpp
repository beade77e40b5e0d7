// zelvora studio: the address of a job in Zelvora Studio, printed and
// opened in the browser.
#include <string>
#include <string_view>

#include "browser.h"
#include "commands.h"
#include "devicelogin.h"
#include "input.h"
#include "studio.h"
#include "ui.h"
#include "zelvora/client.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

zelvora::Result<std::string> studioJobURL(std::string_view arg) {
  std::string id = stripJobHandle(zelvora::TrimSpace(arg));
  // "." and ".." would name the parent of the job pages once a browser
  // resolves the address, so they are no job ids either.
  if (id.empty() || id.find_first_of("/ \t") != std::string::npos || id == "." || id == "..") {
    return zelvora::fail(zelvora::quote(id) + " is not a job id");
  }
  return studioURL() + "/job/" + zelvora::escapePathSegment(id);
}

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
    arg = in->handle;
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
