// The emulator's request reading: any body either fails to read with a
// message or reads into a value within the nesting limit, which the
// service's body check then judges for every document endpoint with
// problems that all name a place under "body".
#include <string>

#include "check.h"
#include "requestjson.h"
#include "validation.h"
#include "zelvora/json.h"

using zelvora::fuzz::require;

namespace {

int depth(const nlohmann::json& v) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [cur, d] = todo.back();
    todo.pop_back();
    if (!cur->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *cur) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto body = zelvora::emulator::readRequestJSON(zelvora::fuzz::text(data, size));
  if (!body) {
    require(!body.error().message().empty(), "refused without a message");
    return 0;
  }
  require(depth(*body) <= zelvora::MaxJSONDepth, "read a value deeper than the limit");
  for (const char* path : {"/parse", "/extract_async", "/split", "/classify", "/edit"}) {
    nlohmann::json problems = zelvora::emulator::bodyProblems(path, *body);
    require(problems.is_array(), "problems are not a list", path);
    for (const auto& p : problems) {
      require(p.contains("loc") && p["loc"].is_array() && !p["loc"].empty() && p["loc"][0] == "body",
              "problem without a place under body", p.dump());
    }
  }
  return 0;
}
