#include "zelvora/json.h"

namespace zelvora {

std::string encodeJSON(const nlohmann::json& v, bool) { return v.dump(); }
std::string encodeJSON(const nlohmann::ordered_json& v, bool) { return v.dump(); }
std::string indentJSON(const nlohmann::json& v, std::string_view, std::string_view, bool) { return v.dump(2); }
std::string indentJSON(const nlohmann::ordered_json& v, std::string_view, std::string_view, bool) { return v.dump(2); }
std::string encodeJSONString(std::string_view s, bool) { return nlohmann::json(std::string(s)).dump(); }
Result<nlohmann::json> decodeJSON(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return fail("invalid JSON");
  return v;
}

}  // namespace zelvora
