#include "zelvora/union.h"

namespace zelvora {

JSONKind jsonKind(std::string_view) { return JSONKind::None; }
Result<std::vector<RawMember>> readRawObject(std::string_view) { return fail("zelvora: not built yet"); }
Result<std::vector<std::string_view>> readRawList(std::string_view) { return fail("zelvora: not built yet"); }
std::string jsonDiscriminator(std::string_view, std::string_view) { return ""; }
bool jsonHasKeys(std::string_view, std::initializer_list<std::string_view>) { return false; }

}  // namespace zelvora
