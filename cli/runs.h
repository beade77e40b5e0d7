// The run function of every command, each defined in the unit that owns
// the command's work.
#pragma once

#include "command.h"

zelvora::Status runParse(cmdCtx& c, const parsed& p);
zelvora::Status runExtract(cmdCtx& c, const parsed& p);
zelvora::Status runSplit(cmdCtx& c, const parsed& p);
zelvora::Status runClassify(cmdCtx& c, const parsed& p);
zelvora::Status runEdit(cmdCtx& c, const parsed& p);
zelvora::Status runUpload(cmdCtx& c, const parsed& p);
zelvora::Status runJob(cmdCtx& c, const parsed& p);
zelvora::Status runJobs(cmdCtx& c, const parsed& p);
zelvora::Status runCancel(cmdCtx& c, const parsed& p);
zelvora::Status runStudio(cmdCtx& c, const parsed& p);
zelvora::Status runSearch(cmdCtx& c, const parsed& p);
zelvora::Status runSchema(cmdCtx& c, const parsed& p);
zelvora::Status runDocs(cmdCtx& c, const parsed& p);
zelvora::Status runLogin(cmdCtx& c, const parsed& p);
zelvora::Status runLogout(cmdCtx& c, const parsed& p);
zelvora::Status runVersion(cmdCtx& c, const parsed& p);
