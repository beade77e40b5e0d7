// The five document commands: build the body from the command's flags, then
// hand it to the endpoint runner with the positional inputs.
#include "docflags.h"
#include "runner.h"
#include "runs.h"

static zelvora::Status runWith(const endpoint& ep, cmdCtx& c, const parsed& p, zelvora::Result<body> b) {
  if (!b) return std::unexpected(b.error());
  return ep.execute(c, std::move(*b), p.pos);
}

zelvora::Status runParse(cmdCtx& c, const parsed& p) { return runWith(parseEndpoint(), c, p, buildParseBody(p)); }
zelvora::Status runExtract(cmdCtx& c, const parsed& p) {
  return runWith(extractEndpoint(), c, p, buildExtractBody(p));
}
zelvora::Status runSplit(cmdCtx& c, const parsed& p) { return runWith(splitEndpoint(), c, p, buildSplitBody(p)); }
zelvora::Status runClassify(cmdCtx& c, const parsed& p) {
  return runWith(classifyEndpoint(), c, p, buildClassifyBody(c, p));
}
zelvora::Status runEdit(cmdCtx& c, const parsed& p) { return runWith(editEndpoint(), c, p, buildEditBody(p)); }
