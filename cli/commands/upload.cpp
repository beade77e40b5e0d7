// zelvora upload: files uploaded once, their zelvora:// handles printed for
// later commands.
#include "framework/commands.h"
#include "inputs/input.h"
#include "output/jsonprint.h"
#include "output/ui.h"

namespace {

zelvora::Status runUpload(cmdCtx& c, const noOptions&) {
  if (c.args.empty()) return zelvora::fail("upload needs at least one file");
  if (auto st = needAPIKey(c); !st) return st;
  auto inputs = expandInputs(c.args, {}, c.global.force);
  if (!inputs) return std::unexpected(inputs.error());
  for (auto& in : *inputs) {
    if (auto st = resolve(c, in); !st) return st;
    std::string line;
    if (c.global.format == "json" || c.global.format == "payload") {
      nlohmann::ordered_json o;
      o["file_id"] = in.Handle;
      o["input"] = in.Label;
      line = compactJSON(o);
    } else {
      line = in.Handle;
    }
    out() << line << '\n' << std::flush;
    if (!out()) return zelvora::fail("write standard output: write error");
  }
  return {};
}

}  // namespace

command uploadCommand() {
  return makeCommand(commandDef<noOptions>{
      .name = "upload",
      .summary = "Upload files, print zelvora:// handles",
      .usage = "zelvora upload <file>...",
      .long_ = "Upload once, then reuse the handle across parse, extract, split and classify without sending the "
               "bytes again.",
      .examples =
          {
              "h=$(zelvora upload big.pdf -q)",
              "zelvora classify $h --categories kinds.json && zelvora parse $h",
          },
      .group = commandGroup::jobsAndFiles,
      .run = runUpload,
  });
}
