#include "validate.h"

std::vector<bodyProblem> checkBody(std::string_view, const nlohmann::json&) { return {}; }
zelvora::Status validateBody(std::string_view, const nlohmann::json&) { return {}; }
std::string jsonKind(const nlohmann::json&) { return "string"; }
std::string checkValue(const nlohmann::json&, const field&) { return {}; }
