// The typed reader and writer behind the response models (private to sdk/):
// decode/encode functions for every field kind and record, working on the
// raw byte ranges of checked text (jsontext.h), so that a union can keep the
// exact bytes of a value it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsontext.h"
#include "zelvora/client.h"
#include "zelvora/error.h"
#include "zelvora/errors.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/time.h"
#include "zelvora/types.h"

namespace zelvora::codec {

// ---- Decoding ----------------------------------------------------------------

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

// These are the type names that type errors use, and that the list and object names below are
// built from, one per field kind.
inline std::string typeName(const std::string*) { return "string"; }
inline std::string typeName(const std::int64_t*) { return "int64"; }
inline std::string typeName(const double*) { return "float64"; }
inline std::string typeName(const bool*) { return "bool"; }
inline std::string typeName(const nlohmann::json*) { return "any"; }
inline std::string typeName(const Time*) { return "Time"; }

// Every record of types.h, of errors.h and of client.h's replies.
#define ZELVORA_RECORD_TYPES(X)                                                                            \
  X(BoundingBox)                                                                                          \
  X(UrlResult) X(ParseUsageBreakdown) X(SplitUsageBreakdown) X(EditUsageBreakdown) X(ParseUsage)          \
      X(ExtractUsageBreakdown) X(ExtractUsage) X(ClassifyUsageBreakdown) X(ClassifyUsage) X(ChartUsage)     \
          X(GranularConfidence) X(MergedTable) X(ParseBlock) X(ParseChunk) X(OCRWord) X(OCRLine)          \
              X(OCRResult) X(FullResult) X(DocumentProperties) X(ParseResponse) X(ExtractResponse)        \
                  X(V3ExtractResponse) X(SplitPartition) X(Split) X(SplitResult)                          \
                      X(DeepSplitPageEvidence) X(DeepSplitPartition) X(DeepSplit) X(DeepSplitResult)      \
                          X(SplitResponse) X(ClassifyResponseCategory) X(CriteriaConfidence)              \
                              X(CategoryConfidence) X(ResponseConfidence) X(ClassifyResponse)             \
                                  X(EditWidget) X(EditResponse) X(ExtractSplitResponse)                   \
                                      X(PipelineResult) X(PipelineResponse) X(ChartResult)                \
                                          X(ChartResponse) X(EnhancedAsyncJobResponse) X(SingleJob)       \
                                              X(JobsResponse) X(ErrorDetail) X(ValidationError)           \
                                                  X(UploadResponse) X(DeleteJobResponse)

// The unions of types.h, and StringOrInt (errors.h), which reads like one.
#define ZELVORA_UNION_TYPES(X)                                                                           \
  X(ParseUsageUsageBreakdown)                                                                           \
  X(ParseResult) X(ExtractResponseResult) X(SplitResponseResult) X(ClassifyResponseResult)              \
      X(ExtractSplitResponseResult) X(PipelineResultParse) X(PipelineResultExtract) X(JobResult)        \
          X(StringOrInt)

// Declares decode, encode and typeName for each record and union listed above; typeName gives the
// type's own name, stringified by the macro.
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
std::string typeName(const std::vector<T>*) {  // List<T> too
  // Names nest by recursion through null pointers of the element type, so a list of lists of
  // doubles reads "list of list of float64".
  return "list of " + typeName(static_cast<const T*>(nullptr));
}
template <class T>
std::string typeName(const Map<T>*) {
  return "object of " + typeName(static_cast<const T*>(nullptr));
}
template <class T>
std::string typeName(const std::optional<T>*) {
  // An optional takes the name of what it holds.
  return typeName(static_cast<const T*>(nullptr));
}

template <class T>
Status decode(std::string_view s, std::optional<T>& out, Ctx& ctx) {
  // Null is handled here because the inner readers leave their field untouched on null. An
  // existing value is reused, so the inner read updates it in place.
  if (s[0] == 'n') {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return decode(s, *out, ctx);
}

template <class T>
Status decode(std::string_view s, List<T>& out, Ctx& ctx) {
  // A parse result's chunks while ctx.chunkTexts is set: each is read and
  // checked, but its text is kept instead of the record.
  std::vector<std::string_view>* texts = nullptr;
  // Only a ParseChunk list can collect texts; for every other T the branch is compiled out and
  // texts stays null.
  if constexpr (std::is_same_v<T, ParseChunk>) texts = ctx.chunkTexts;
  if (texts != nullptr) texts->clear();  // a repeated "chunks" keeps its last list
  if (s[0] == 'n') {
    // setNull here and markSet below let the writer print null for a null list and [] for an empty
    // one.
    out.setNull();
    return {};
  }
  if (s[0] != '[') return std::unexpected(typeError(ctx, kindName(s), typeName(&out)));
  // Cleared first so a repeated key replaces the earlier list instead of appending to it.
  out.clear();
  out.markSet();
  Status st;
  // Returning false stops the walk at the first bad element, and st carries that error out;
  // elements read before it stay in out. Each element starts from a fresh default T, so nothing
  // carries over from the one before.
  forEachElement(s, [&](std::string_view e) {
    T v{};
    st = decode(e, v, ctx);
    if (!st) return false;
    // These views point into s, so they are valid only while the text they came from lives.
    if (texts != nullptr)
      texts->push_back(e);
    else
      out.push_back(std::move(v));
    return true;
  });
  return st;
}

// A plain vector: null or missing reads as empty, and empty writes as null.
template <class T>
Status decode(std::string_view s, std::vector<T>& out, Ctx& ctx) {
  List<T> list;
  if (auto st = decode(s, list, ctx); !st) return st;
  out = std::move(list);
  return {};
}

template <class T>
Status decode(std::string_view s, Map<T>& out, Ctx& ctx) {
  if (s[0] == 'n') {
    out.setNull();
    return {};
  }
  if (s[0] != '{') return std::unexpected(typeError(ctx, kindName(s), typeName(&out)));
  // Unlike the list reader, the map is not cleared first, so a repeated key merges into the
  // earlier object; within one object a duplicate member key keeps its last value.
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
  // An empty optional writes null here, but encodeRecord leaves empty optional fields out
  // entirely, so this null appears only where an optional is not a record field.
  if (v) {
    encode(out, *v);
  } else {
    out += "null";
  }
}

template <class T>
void encode(std::string& out, const List<T>& v) {
  // A null list writes null, while an empty but set list writes [].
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
void encode(std::string& out, const std::vector<T>& v) {
  // Unlike a List, a plain vector has no null state of its own, so empty stands for it.
  if (v.empty()) {
    out += "null";
    return;
  }
  encode(out, List<T>(v));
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
// Only null counts as empty for a free-form value; an empty object or array is still written.
inline bool isEmptyValue(const nlohmann::json& v) { return v.is_null(); }
inline bool isEmptyValue(std::int64_t v) { return v == 0; }
// -0.0 also counts as empty, since it compares equal to 0.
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

// Plain fields follow the general rules; OmitEmpty ones are written only
// when non-empty; Always ones are written as their constant; Object ones (a
// free-form value) must be a JSON object or null.
enum FieldMark { Plain, OmitEmpty, Always, Object };

// One entry of a record's field table: the JSON key, a pointer to the member it reads and writes,
// and how that member is treated.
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
constexpr Field<R, M> objectField(std::string_view key, M R::*member) {
  return {key, member, Object, {}};
}
template <class R, class M>
constexpr Field<R, M> always(std::string_view key, M R::*member, std::string_view constant) {
  return {key, member, Always, constant};
}

// Specialised for each record in types.cpp: name and fields.
template <class R>
struct RecordInfo;

template <class R>
Status decodeRecord(std::string_view s, R& out, Ctx& ctx) {
  // A null record leaves out untouched; anything other than an object is a type error naming the
  // record.
  if (s[0] == 'n') return {};
  if (s[0] != '{') return std::unexpected(typeError(ctx, kindName(s), RecordInfo<R>::name));
  // The enclosing record's name is saved and put back after the walk, so errors inside a nested
  // record name that record, and later errors name the outer one.
  const std::string_view outer = ctx.record;
  ctx.record = RecordInfo<R>::name;
  Status st;
  forEachMember(s, [&](std::string_view key, std::string_view value) {
    bool found = false;
    // The fold tries each field of the table in order. The first field whose key matches decodes
    // the value and sets found, so later fields with the same key are skipped; the key sits on
    // path only while its value is read.
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (found || !keyEquals(key, fd.key)) return;
            found = true;
            ctx.path.push_back(fd.key);
            // An Object field rejects anything but an object or null before decoding, so an array
            // for such a field fails with "object of any".
            if (fd.mark == Object && value[0] != '{' && value[0] != 'n') {
              st = std::unexpected(typeError(ctx, kindName(value), "object of any"));
            } else {
              st = decode(value, out.*(fd.member), ctx);
            }
            ctx.path.pop_back();
          };
          (one(f), ...);
        },
        RecordInfo<R>::fields);
    // A key that no field matches is skipped unless ctx.strict is set; then it fails with a
    // message naming the key, re-encoded without html escapes, and the record.
    if (!found && ctx.strict) {
      st = std::unexpected(Error("unknown JSON field " + encodeJSONString(unquote(key), false) + " in " +
                                 std::string(RecordInfo<R>::name)));
    }
    // A false return stops the walk at the first error.
    return bool(st);
  });
  ctx.record = outer;
  return st;
}

// isOptional picks the optional branch in encodeRecord at compile time.
template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class R>
void encodeRecord(std::string& out, const R& r) {
  out += '{';
  bool first = true;
  // Writes a comma before every key but the first; keys go out unescaped, so table keys must need
  // no escaping.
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
          // An Always field writes its constant whatever the member holds.
          if (fd.mark == Always) {
            key(fd.key);
            out += fd.constant;
            return;
          }
          // An empty optional drops the field whatever its mark. Other members are skipped only
          // when marked OmitEmpty and empty, and members with no isEmptyValue overload, such as
          // records or Time, are always written.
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

// Reads text (any JSON; checked here) into a fresh T, like a top-level
// decode: white space around the value allowed, nothing else.
template <class T>
Result<T> decodeTop(std::string_view text) {
  // Checking the whole text first lets every reader index s[0] and trust the value ranges it
  // walks. Empty or blank text fails here with "unexpected end of JSON input", so s[0] is never
  // read past the end.
  if (auto st = validate(text); !st) return std::unexpected(st.error());
  T out{};
  Ctx ctx;
  // trimJSONSpace drops the white space around the value, so s[0] is its first byte.
  if (auto st = decode(trimJSONSpace(text), out, ctx); !st) return std::unexpected(st.error());
  return out;
}

// Writes v as a standalone JSON text through its encode overload.
template <class T>
std::string encodeTop(const T& v) {
  std::string out;
  encode(out, v);
  return out;
}

}  // namespace zelvora::codec
