#include "requestjson.h"

#include <memory>
#include <string>

#include "zelvora/json.h"

namespace zelvora::emulator {

Result<nlohmann::json> readRequestJSON(std::string_view text) {
  // The parser itself does not recurse; values below the limit are
  // dropped as they are read, so a deep text never becomes a deep tree.
  bool tooDeep = false;
  auto keep = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    bool opens = event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= MaxJSONDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json v = nlohmann::json::parse(text.begin(), text.end(), keep, false);
  if (tooDeep) {
    return fail(Error("JSON value nested deeper than " + std::to_string(MaxJSONDepth) + " levels",
                      std::make_shared<JSONTooDeep>()));
  }
  if (v.is_discarded()) return fail("not valid JSON");
  return v;
}

}  // namespace zelvora::emulator
