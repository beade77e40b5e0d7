// zelvora version: the program's and the library's versions, then the
// service's.
#include "framework/commands.h"
#include "output/ui.h"
#include "zelvora/client.h"

namespace {

zelvora::Status runVersion(cmdCtx& c, const noOptions&) {
  writeOut(std::string("zelvora-cli ") + cliVersion + "  zelvora-sdk " + zelvora::PackageVersion + "\n");
  auto v = c.client->Version(c.ctx);
  if (!v) return zelvora::fail(zelvora::Error::wrap("api", v.error()));
  writeOut("api " + *v + "\n");
  return {};
}

}  // namespace

command versionCommand() {
  return makeCommand(commandDef<noOptions>{
      .name = "version",
      .summary = "CLI and API versions",
      .usage = "zelvora version",
      .group = commandGroup::discover,
      .run = runVersion,
  });
}
