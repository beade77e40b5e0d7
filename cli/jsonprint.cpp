#include "jsonprint.h"

#include "zelvora/json.h"

std::string prettyJSON(const nlohmann::json& v) { return zelvora::indentJSON(v, "", "  ", false); }
std::string prettyJSON(const nlohmann::ordered_json& v) { return zelvora::indentJSON(v, "", "  ", false); }
std::string compactJSON(const nlohmann::json& v) { return zelvora::encodeJSON(v, false); }
std::string compactJSON(const nlohmann::ordered_json& v) { return zelvora::encodeJSON(v, false); }
std::string colorJSON(const style&, std::string_view text) { return std::string(text); }
style stdoutStyle(const std::ostream&) { return style{}; }
zelvora::Status writeJSON(std::ostream& w, const nlohmann::json& v) {
  w << prettyJSON(v) << '\n';
  return {};
}
zelvora::Status writeJSON(std::ostream& w, const nlohmann::ordered_json& v) {
  w << prettyJSON(v) << '\n';
  return {};
}
