// The reader and writer behind the response models (private to sdk/): a
// JSON scanner that checks text once and then walks values as raw byte
// ranges, and typed decode/encode functions for every field kind, so that a
// union can keep the exact bytes of a value it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/time.h"
#include "zelvora/types.h"

namespace zelvora::codec {

// ---- Scanning --------------------------------------------------------------

// Checks that text holds exactly one JSON value with optional white space
// around it. Errors read like "unexpected end of JSON input" or
// "invalid character 'x' after object key".
Status validate(std::string_view text);
// Checks the first JSON value of text and returns the offset just after it;
// what follows is not examined.
Result<std::size_t> validatePrefix(std::string_view text);

bool isSpace(char c);
std::string_view trimJSONSpace(std::string_view s);  // JSON white space only

// The helpers below work on text already checked by validate: a value
// without surrounding white space.

// Offset just after the value that starts at s[i].
std::size_t skipValue(std::string_view s, std::size_t i);
// Calls fn(keyLiteral, value) for each member of the object s, in order;
// keyLiteral is the quoted key as written. Stops when fn returns false.
template <class Fn>
void forEachMember(std::string_view s, Fn&& fn);
// Calls fn(element) for each element of the list s.
template <class Fn>
void forEachElement(std::string_view s, Fn&& fn);
// The text of a string literal: escapes resolved, invalid UTF-8 and lone
// surrogates as U+FFFD.
std::string unquote(std::string_view literal);

// "string", "number", "object", "array", "bool" or "null" for the value s.
std::string_view kindName(std::string_view s);

// ---- Decoding ----------------------------------------------------------------

// One reading: strict fails on unknown keys; the path of keys and the
// innermost record name go into type errors.
struct Ctx {
  bool strict = false;
  std::vector<std::string_view> path;
  std::string_view record;
};

// "json: cannot unmarshal <what> into field <Record>.<path> of type <type>"
// (or "into value of type <type>" outside any record).
Error typeError(const Ctx& ctx, std::string_view what, std::string_view type);

Status decode(std::string_view s, std::string& out, Ctx& ctx);
Status decode(std::string_view s, std::int64_t& out, Ctx& ctx);
Status decode(std::string_view s, double& out, Ctx& ctx);
Status decode(std::string_view s, bool& out, Ctx& ctx);
Status decode(std::string_view s, nlohmann::json& out, Ctx& ctx);
Status decode(std::string_view s, Time& out, Ctx& ctx);

void encode(std::string& out, const std::string& v);
void encode(std::string& out, std::int64_t v);
void encode(std::string& out, double v);
void encode(std::string& out, bool v);
void encode(std::string& out, const nlohmann::json& v);
void encode(std::string& out, const Time& v);

inline std::string typeName(const std::string*) { return "string"; }
inline std::string typeName(const std::int64_t*) { return "int64"; }
inline std::string typeName(const double*) { return "float64"; }
inline std::string typeName(const bool*) { return "bool"; }
inline std::string typeName(const nlohmann::json*) { return "any"; }
inline std::string typeName(const Time*) { return "Time"; }

// Every record and union of types.h, plus the error detail of errors.h.
#define ZELVORA_MODEL_RECORD_TYPES(X)                                                                      \
  X(BoundingBox)                                                                                      \
  X(UrlResult) X(ParseUsageBreakdown) X(SplitUsageBreakdown) X(EditUsageBreakdown) X(ParseUsage)      \
      X(ExtractUsageBreakdown) X(ExtractUsage) X(ClassifyUsageBreakdown) X(ClassifyUsage) X(ChartUsage) \
          X(GranularConfidence) X(MergedTable) X(ParseBlock) X(ParseChunk) X(OCRWord) X(OCRLine)      \
              X(OCRResult) X(FullResult) X(DocumentProperties) X(ParseResponse) X(ExtractResponse)    \
                  X(V3ExtractResponse) X(SplitPartition) X(Split) X(SplitResult)                      \
                      X(DeepSplitPageEvidence) X(DeepSplitPartition) X(DeepSplit) X(DeepSplitResult)  \
                          X(SplitResponse) X(ClassifyResponseCategory) X(CriteriaConfidence)          \
                              X(CategoryConfidence) X(ResponseConfidence) X(ClassifyResponse)         \
                                  X(EditWidget) X(EditResponse) X(ExtractSplitResponse)               \
                                      X(PipelineResult) X(PipelineResponse) X(ChartResult)            \
                                          X(ChartResponse) X(EnhancedAsyncJobResponse) X(SingleJob)   \
                                              X(JobsResponse)
#define ZELVORA_RECORD_TYPES(X) ZELVORA_MODEL_RECORD_TYPES(X) X(ErrorDetail)

#define ZELVORA_UNION_TYPES(X)                                                                           \
  X(ParseUsageUsageBreakdown)                                                                           \
  X(ParseResult) X(ExtractResponseResult) X(SplitResponseResult) X(ClassifyResponseResult)              \
      X(ExtractSplitResponseResult) X(PipelineResultParse) X(PipelineResultExtract) X(JobResult)

#define ZELVORA_DECLARE_CODEC(T)                  \
  Status decode(std::string_view s, T& out, Ctx& ctx); \
  void encode(std::string& out, const T& v);      \
  inline std::string typeName(const T*) { return #T; }
ZELVORA_RECORD_TYPES(ZELVORA_DECLARE_CODEC)
ZELVORA_UNION_TYPES(ZELVORA_DECLARE_CODEC)
#undef ZELVORA_DECLARE_CODEC

// Strict reading of a record (unknown keys fail), used by the union trials.
#define ZELVORA_DECLARE_STRICT(T) Status decodeStrict(std::string_view s, T& out);
ZELVORA_RECORD_TYPES(ZELVORA_DECLARE_STRICT)
#undef ZELVORA_DECLARE_STRICT

template <class T>
std::string typeName(const List<T>*) {
  return "[]" + typeName(static_cast<const T*>(nullptr));
}
template <class T>
std::string typeName(const Map<T>*) {
  return "map[string]" + typeName(static_cast<const T*>(nullptr));
}
template <class T>
std::string typeName(const std::optional<T>*) {
  return typeName(static_cast<const T*>(nullptr));
}

template <class T>
Status decode(std::string_view s, std::optional<T>& out, Ctx& ctx) {
  if (s[0] == 'n') {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return decode(s, *out, ctx);
}

template <class T>
Status decode(std::string_view s, List<T>& out, Ctx& ctx) {
  if (s[0] == 'n') {
    out.setNull();
    return {};
  }
  if (s[0] != '[') return std::unexpected(typeError(ctx, kindName(s), typeName(&out)));
  out.clear();
  out.markSet();
  Status st;
  forEachElement(s, [&](std::string_view e) {
    T v{};
    st = decode(e, v, ctx);
    if (!st) return false;
    out.push_back(std::move(v));
    return true;
  });
  return st;
}

template <class T>
Status decode(std::string_view s, Map<T>& out, Ctx& ctx) {
  if (s[0] == 'n') {
    out.setNull();
    return {};
  }
  if (s[0] != '{') return std::unexpected(typeError(ctx, kindName(s), typeName(&out)));
  out.markSet();
  Status st;
  forEachMember(s, [&](std::string_view key, std::string_view value) {
    T v{};
    st = decode(value, v, ctx);
    if (!st) return false;
    out.insert_or_assign(unquote(key), std::move(v));
    return true;
  });
  return st;
}

template <class T>
void encode(std::string& out, const std::optional<T>& v) {
  if (v) {
    encode(out, *v);
  } else {
    out += "null";
  }
}

template <class T>
void encode(std::string& out, const List<T>& v) {
  if (v.isNull()) {
    out += "null";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ',';
    first = false;
    encode(out, e);
  }
  out += ']';
}

template <class T>
void encode(std::string& out, const Map<T>& v) {
  if (v.isNull()) {
    out += "null";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [k, e] : v) {
    if (!first) out += ',';
    first = false;
    out += encodeJSONString(k);
    out += ':';
    encode(out, e);
  }
  out += '}';
}

// Whether a field marked omitempty is left out.
inline bool isEmptyValue(const std::string& v) { return v.empty(); }
inline bool isEmptyValue(const nlohmann::json& v) { return v.is_null(); }
inline bool isEmptyValue(std::int64_t v) { return v == 0; }
inline bool isEmptyValue(double v) { return v == 0; }
inline bool isEmptyValue(bool v) { return !v; }
template <class T>
bool isEmptyValue(const List<T>& v) {
  return v.empty();
}
template <class T>
bool isEmptyValue(const Map<T>& v) {
  return v.empty();
}

// ---- Record field tables --------------------------------------------------

enum FieldMark { Plain, OmitEmpty, Always };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  FieldMark mark = Plain;
  std::string_view constant = {};  // JSON text written for Always
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member, Plain, {}};
}
template <class R, class M>
constexpr Field<R, M> omitEmpty(std::string_view key, M R::*member) {
  return {key, member, OmitEmpty, {}};
}
template <class R, class M>
constexpr Field<R, M> always(std::string_view key, M R::*member, std::string_view constant) {
  return {key, member, Always, constant};
}

// Specialised for each record in types.cpp: name and fields.
template <class R>
struct RecordInfo;

// Whether the quoted key literal (as written in the JSON text) equals key.
bool keyEquals(std::string_view literal, std::string_view key);

template <class R>
Status decodeRecord(std::string_view s, R& out, Ctx& ctx) {
  if (s[0] == 'n') return {};
  if (s[0] != '{') return std::unexpected(typeError(ctx, kindName(s), RecordInfo<R>::name));
  const std::string_view outer = ctx.record;
  ctx.record = RecordInfo<R>::name;
  Status st;
  forEachMember(s, [&](std::string_view key, std::string_view value) {
    bool found = false;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (found || !keyEquals(key, fd.key)) return;
            found = true;
            ctx.path.push_back(fd.key);
            st = decode(value, out.*(fd.member), ctx);
            ctx.path.pop_back();
          };
          (one(f), ...);
        },
        RecordInfo<R>::fields);
    if (!found && ctx.strict) {
      st = std::unexpected(Error("json: unknown field " + encodeJSONString(unquote(key), false)));
    }
    return bool(st);
  });
  ctx.record = outer;
  return st;
}

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class R>
void encodeRecord(std::string& out, const R& r) {
  out += '{';
  bool first = true;
  auto key = [&](std::string_view k) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += k;  // keys are plain ASCII
    out += "\":";
  };
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          const auto& v = r.*(fd.member);
          using V = std::remove_cvref_t<decltype(v)>;
          if (fd.mark == Always) {
            key(fd.key);
            out += fd.constant;
            return;
          }
          if constexpr (isOptional<V>) {
            if (!v.has_value()) return;
          } else {
            if constexpr (requires { isEmptyValue(v); }) {
              if (fd.mark == OmitEmpty && isEmptyValue(v)) return;
            }
          }
          key(fd.key);
          encode(out, v);
        };
        (one(f), ...);
      },
      RecordInfo<R>::fields);
  out += '}';
}

// ---- Scanning templates -----------------------------------------------------

template <class Fn>
void forEachMember(std::string_view s, Fn&& fn) {
  std::size_t i = 1;  // after '{'
  auto ws = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  ws();
  if (i < s.size() && s[i] == '}') return;
  while (i < s.size()) {
    ws();
    std::size_t k = i;
    i = skipValue(s, i);
    std::string_view key = s.substr(k, i - k);
    ws();
    ++i;  // ':'
    ws();
    std::size_t v = i;
    i = skipValue(s, i);
    if (!fn(key, s.substr(v, i - v))) return;
    ws();
    if (i >= s.size() || s[i] == '}') return;
    ++i;  // ','
  }
}

template <class Fn>
void forEachElement(std::string_view s, Fn&& fn) {
  std::size_t i = 1;  // after '['
  auto ws = [&] {
    while (i < s.size() && isSpace(s[i])) ++i;
  };
  ws();
  if (i < s.size() && s[i] == ']') return;
  while (i < s.size()) {
    ws();
    std::size_t v = i;
    i = skipValue(s, i);
    if (!fn(s.substr(v, i - v))) return;
    ws();
    if (i >= s.size() || s[i] == ']') return;
    ++i;  // ','
  }
}

// Reads text (any JSON; checked here) into a fresh T, like a top-level
// decode: white space around the value allowed, nothing else.
template <class T>
Result<T> decodeTop(std::string_view text) {
  if (auto st = validate(text); !st) return std::unexpected(st.error());
  T out{};
  Ctx ctx;
  if (auto st = decode(trimJSONSpace(text), out, ctx); !st) return std::unexpected(st.error());
  return out;
}

template <class T>
std::string encodeTop(const T& v) {
  std::string out;
  encode(out, v);
  return out;
}

}  // namespace zelvora::codec
