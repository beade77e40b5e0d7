#include "spec.h"

std::string field::oneLine(bool, int) const { return Path; }
nlohmann::ordered_json fieldJSON(const field&) { return nullptr; }
nlohmann::ordered_json fieldsJSON(const std::vector<field>&) { return nullptr; }
const std::vector<std::string>& specEndpoints() {
  static const std::vector<std::string> v{"parse", "extract", "split", "classify", "edit"};
  return v;
}
const std::vector<std::string>& endpointSchemas(std::string_view) {
  static const std::vector<std::string> none;
  return none;
}
void loadSpec() {}
bool specLoaded() { return false; }
const nlohmann::json& specDoc() {
  static const nlohmann::json null;
  return null;
}
const nlohmann::json* specSchema(std::string_view) { return nullptr; }
const std::vector<field>& specFields(std::string_view) {
  static const std::vector<field> none;
  return none;
}
std::vector<field> allFields() { return {}; }
std::map<std::string, std::vector<field>> buildFields(const nlohmann::json&) { return {}; }
std::string typeName(const nlohmann::json&) { return {}; }
