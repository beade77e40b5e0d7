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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto body = zelvora::emulator::readRequestJSON(zelvora::fuzz::text(data, size));
  if (!body) {
    require(!body.error().message().empty(), "refused without a message");
    return 0;
  }
  require(zelvora::JSONDepth(*body) <= static_cast<std::size_t>(zelvora::MaxJSONDepth), "read a value deeper than the limit");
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
