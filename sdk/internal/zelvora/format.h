// Small text formatters shared by the library and the program: quoted
// strings, compact durations, duration parsing and JSON number text, each
// written the way the service's own tools print them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"

namespace zelvora {

// A double-quoted literal with escapes: \a \b \f \n \r \t \v \\ \", other
// control and non-printable characters as \x.., \u.... or \U........,
// invalid UTF-8 bytes as \x.., printable characters kept as they are.
std::string quote(std::string_view s);

// Compact duration text: "1h2m3.1s", "4.2s", "400ms", "1.5µs", "0s", "-2s".
std::string formatDuration(std::chrono::nanoseconds d);

// formatDuration of d first cut (towards zero) to a multiple of unit, e.g.
// formatDurationTrunc(d, 100ms) or formatDurationTrunc(d, 1s).
std::string formatDurationTrunc(std::chrono::nanoseconds d, std::chrono::nanoseconds unit);

// A number with a fixed count of decimals, rounded as printf's %.Nf
// rounds: formatFixed(3.46, 1) is "3.5".
std::string formatFixed(double v, int decimals);

// Reads durations such as "300ms", "-1.5h", "2h45m", "1us"/"1µs". Units:
// ns, us, µs, μs, ms, s, m, h. Errors read like
// `missing unit in duration "10"`.
Result<std::chrono::nanoseconds> parseDuration(std::string_view s);

// The JSON text of a number: integers (signed or unsigned) exactly; doubles
// in the shortest form that reads back, plain decimal for magnitudes from
// 1e-6 up to 1e21 (the shortest digits padded with zeros, so 9.999999999999999e20
// prints as 999999999999999900000) and exponent form outside ("1e+21",
// "1.5e-7"). Non-number values give their compact JSON dump; NaN and the
// infinities give null.
std::string formatJSONNumber(const nlohmann::json& v);
std::string formatJSONNumber(double v);

}  // namespace zelvora
