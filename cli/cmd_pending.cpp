// Commands whose work is not written yet fail plainly instead of pretending.
// Each block goes away when its command lands.
#include "runs.h"

static zelvora::Status notBuilt(const char* name) { return zelvora::fail(std::string(name) + ": not built yet"); }

zelvora::Status runParse(cmdCtx&, const parsed&) { return notBuilt("parse"); }
zelvora::Status runExtract(cmdCtx&, const parsed&) { return notBuilt("extract"); }
zelvora::Status runSplit(cmdCtx&, const parsed&) { return notBuilt("split"); }
zelvora::Status runClassify(cmdCtx&, const parsed&) { return notBuilt("classify"); }
zelvora::Status runEdit(cmdCtx&, const parsed&) { return notBuilt("edit"); }
zelvora::Status runJob(cmdCtx&, const parsed&) { return notBuilt("job"); }
zelvora::Status runJobs(cmdCtx&, const parsed&) { return notBuilt("jobs"); }
zelvora::Status runCancel(cmdCtx&, const parsed&) { return notBuilt("cancel"); }
zelvora::Status runStudio(cmdCtx&, const parsed&) { return notBuilt("studio"); }
zelvora::Status runSearch(cmdCtx&, const parsed&) { return notBuilt("search"); }
zelvora::Status runDocs(cmdCtx&, const parsed&) { return notBuilt("docs"); }
