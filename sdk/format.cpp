#include "zelvora/format.h"

namespace zelvora {

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }
std::string formatDuration(std::chrono::nanoseconds) { return "0s"; }
std::string formatDurationTrunc(std::chrono::nanoseconds d, std::chrono::nanoseconds) { return formatDuration(d); }
Result<std::chrono::nanoseconds> parseDuration(std::string_view s) {
  return fail("time: invalid duration " + quote(s));
}
std::string formatJSONNumber(const nlohmann::json& v) { return v.dump(); }

}  // namespace zelvora
