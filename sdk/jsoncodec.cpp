/*
 * Reads one field kind from a raw value range of already-checked JSON text, and writes each kind
 * back as JSON text appended to a string. The string, number and bool readers tell the kind from
 * the first byte alone. A null leaves the field as it was, and a wrong kind becomes a type error
 * built from ctx. Every reader writes out only after its read has succeeded.
 */
#include "jsoncodec.h"

#include <charconv>
#include <cmath>

namespace zelvora::codec {

// s must be non-empty, as every value range of checked text is.
Status decode(std::string_view s, std::string& out, Ctx& ctx) {
  if (s[0] == 'n') return {};
  if (s[0] != '"') return std::unexpected(typeError(ctx, kindName(s), "string"));
  out = unquote(s);
  return {};
}

Status decode(std::string_view s, std::int64_t& out, Ctx& ctx) {
  if (s[0] == 'n') return {};
  auto k = kindName(s);
  if (k != "number") return std::unexpected(typeError(ctx, k, "int64"));
  std::int64_t v;
  if (!readInt64(s, v)) return std::unexpected(typeError(ctx, "number " + std::string(s), "int64"));
  out = v;
  return {};
}

Status decode(std::string_view s, double& out, Ctx& ctx) {
  if (s[0] == 'n') return {};
  auto k = kindName(s);
  if (k != "number") return std::unexpected(typeError(ctx, k, "float64"));
  double v;
  if (!readDouble(s, v)) return std::unexpected(typeError(ctx, "number " + std::string(s), "float64"));
  out = v;
  return {};
}

Status decode(std::string_view s, bool& out, Ctx& ctx) {
  if (s[0] == 'n') return {};
  if (s[0] != 't' && s[0] != 'f') return std::unexpected(typeError(ctx, kindName(s), "bool"));
  out = s[0] == 't';
  return {};
}

Status decode(std::string_view s, nlohmann::json& out, Ctx& ctx) {
  nlohmann::json v;
  if (auto st = buildTree(s, v, ctx); !st) return st;
  out = std::move(v);
  return {};
}

// No null short cut here: the whole raw text, null included, goes to Time::fromJSON, and its error
// is passed up unchanged.
Status decode(std::string_view s, Time& out, Ctx&) {
  auto t = Time::fromJSON(s);
  if (!t) return std::unexpected(t.error());
  out = *t;
  return {};
}

void encode(std::string& out, const std::string& v) { out += encodeJSONString(v); }
void encode(std::string& out, std::int64_t v) {
  // 24 bytes hold any int64 in decimal, sign included, so to_chars cannot run out of room.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}
void encode(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";  // JSON has no text for NaN or infinities
    return;
  }
  // Going through formatJSONNumber gives the same shortest form as encodeJSON.
  out += formatJSONNumber(nlohmann::json(v));
}
void encode(std::string& out, bool v) { out += v ? "true" : "false"; }
// Free-form values are written without recursion (they may nest as deep as
// the reader allows); object keys come out in byte order.
void encode(std::string& out, const nlohmann::json& v) { appendJSON(out, v); }
void encode(std::string& out, const Time& v) { out += v.toJSON(); }

}  // namespace zelvora::codec
