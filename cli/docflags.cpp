#include "docflags.h"

#include "bodybuild.h"

zelvora::Result<category> parseCategory(std::string_view) { return zelvora::fail("not built yet"); }
nlohmann::json quickSchema(std::string_view) { return nlohmann::json::object(); }
zelvora::Status mapParseFlags(const parsed&, body&) { return {}; }
zelvora::Status mapExtractFlags(const parsed&, body&) { return {}; }
zelvora::Status mapSplitFlags(const parsed&, body&) { return {}; }
zelvora::Status mapClassifyFlags(const parsed&, body&) { return {}; }
zelvora::Status mapEditFlags(const parsed&, body&) { return {}; }
zelvora::Result<body> buildParseBody(const parsed& p) { return buildBody(p, nullptr); }
zelvora::Result<body> buildExtractBody(const parsed& p) { return buildBody(p, nullptr); }
zelvora::Result<body> buildSplitBody(const parsed& p) { return buildBody(p, nullptr); }
zelvora::Result<body> buildClassifyBody(cmdCtx&, const parsed& p) { return buildBody(p, nullptr); }
zelvora::Result<body> buildEditBody(const parsed& p) { return buildBody(p, nullptr); }
