#include "bodybuild.h"

zelvora::Result<body> buildBody(const parsed&, const flagMapper&) { return zelvora::fail("not built yet"); }
void flagStr(const parsed&, body&, const std::string&, std::string_view) {}
void flagBool(const parsed&, body&, const std::string&, std::string_view) {}
zelvora::Status applyPages(const parsed&, body&, std::string_view) { return {}; }
zelvora::Result<nlohmann::json> pageSelection(std::string_view) { return zelvora::fail("not built yet"); }
