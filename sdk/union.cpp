/*
 * Reads and writes JSON union records, each holding optional members and a raw Unknown text slot.
 * Each decode resets its union, then chooses one member by the value's JSON kind, by a string
 * discriminator key, or by a series of strict trial reads, and reads that member leniently in a
 * fresh context. Values that match nothing are kept verbatim in Unknown. Each encode writes the
 * first set member in a fixed order, otherwise the raw text, otherwise null. Public helpers
 * classify a value by its first character, split validated objects and lists into raw parts, and
 * probe discriminators and keys.
 */
#include "zelvora/union.h"

#include "jsoncodec.h"
#include "zelvora/types.h"

namespace zelvora {

// Looks only at the first non-space character and checks nothing after it. Empty or all-space
// input gives None, and any character not listed, valid or not, is reported as Number.
JSONKind jsonKind(std::string_view json) {
  std::size_t i = 0;
  while (i < json.size() && codec::isSpace(json[i])) ++i;
  if (i == json.size()) return JSONKind::None;
  switch (json[i]) {
    case '"': return JSONKind::String;
    case '[': return JSONKind::List;
    case 't':
    case 'f': return JSONKind::Boolean;
    case 'n': return JSONKind::Null;
    case '{': return JSONKind::Object;
    default: return JSONKind::Number;
  }
}

// The raw readers check numbers as the full reader does, so that what they
// accept always reads.
Result<std::vector<RawMember>> readRawObject(std::string_view json) {
  // Input that fails validation returns the validator's error. The s[0] reads below rely on this
  // check having turned away empty input.
  if (auto st = codec::validate(json, true); !st) return std::unexpected(st.error());
  std::string_view s = codec::trimJSONSpace(json);
  std::vector<RawMember> out;
  // In validated JSON a leading 'n' can only be null, which reads as an empty member list.
  if (s[0] == 'n') return out;
  if (s[0] != '{') {
    // An empty context means the type error carries no field path.
    return std::unexpected(codec::typeError(codec::Ctx{}, codec::kindName(s), "object"));
  }
  codec::forEachMember(s, [&](std::string_view key, std::string_view value) {
    out.push_back({codec::unquote(key), value});
    // Returning true keeps the walk going, so a repeated key is appended once per occurrence, in
    // input order.
    return true;
  });
  return out;
}

Result<std::vector<std::string_view>> readRawList(std::string_view json) {
  if (auto st = codec::validate(json, true); !st) return std::unexpected(st.error());
  std::string_view s = codec::trimJSONSpace(json);
  std::vector<std::string_view> out;
  if (s[0] == 'n') return out;
  if (s[0] != '[') {
    return std::unexpected(codec::typeError(codec::Ctx{}, codec::kindName(s), "array"));
  }
  codec::forEachElement(s, [&](std::string_view e) {
    out.push_back(e);
    return true;
  });
  return out;
}

namespace {

// The two probes on a value already checked (no white space around it).
std::string discriminator(std::string_view s, std::string_view key) {
  // A value that is not an object has no discriminator and gives "", as a missing key does.
  if (s[0] != '{') return "";
  std::string_view found;
  codec::forEachMember(s, [&](std::string_view k, std::string_view v) {
    if (codec::keyEquals(k, key)) found = v;  // a repeated key keeps its last value
    return true;
  });
  // A missing key and a non-string value both give "", for example {"type":5}. An empty string
  // value also gives "", so callers cannot tell these cases apart.
  if (found.empty() || found[0] != '"') return "";
  return codec::unquote(found);
}

bool hasKeys(std::string_view s, std::initializer_list<std::string_view> keys) {
  // null passes only when no keys are required; any other non-object value fails.
  if (s[0] != '{') return s[0] == 'n' && keys.size() == 0;
  for (auto key : keys) {
    bool found = false;
    // One walk per required key, each stopping at its first match. A key found nowhere ends the
    // check as false.
    codec::forEachMember(s, [&](std::string_view k, std::string_view) {
      found = codec::keyEquals(k, key);
      return !found;
    });
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::string jsonDiscriminator(std::string_view json, std::string_view key) {
  // Invalid JSON gives "" here instead of an error.
  if (!codec::validate(json)) return "";
  return discriminator(codec::trimJSONSpace(json), key);
}

bool jsonHasKeys(std::string_view json, std::initializer_list<std::string_view> keys) {
  // Invalid JSON counts as lacking the keys.
  if (!codec::validate(json)) return false;
  return hasKeys(codec::trimJSONSpace(json), keys);
}

namespace codec {
namespace {

// A chosen member, read leniently from a fresh start; the slot is filled
// only when the reading succeeds. chunkTexts is passed on from the reading
// of a parse reply whose chunks are not kept.
template <class T>
Status readMember(std::string_view s, std::optional<T>& slot, std::vector<std::string_view>* chunkTexts = nullptr) {
  // The fresh Ctx restarts error paths at this member, which is why test messages leave out the
  // union's field name. On failure the slot stays as the reset left it, empty.
  T v{};
  Ctx ctx;
  ctx.chunkTexts = chunkTexts;
  if (auto st = decode(s, v, ctx); !st) return st;
  slot = std::move(v);
  return {};
}

template <class T>
Status readMember(std::string_view s, List<T>& slot) {
  List<T> v;
  Ctx ctx;
  if (auto st = decode(s, v, ctx); !st) return st;
  slot = std::move(v);
  // Marking the list set keeps an empty array from being written back as null.
  slot.markSet();
  return {};
}

// A strict trial: the record reads with no unknown key and has every
// required key.
template <class T>
bool tryStrict(std::string_view s, std::initializer_list<std::string_view> required, std::optional<T>& slot) {
  // When either check fails the slot is left untouched, so the caller can go on to the next trial.
  T v{};
  if (!decodeStrict(s, v) || !hasKeys(s, required)) return false;
  slot = std::move(v);
  return true;
}

Status keepUnknown(std::string_view s, std::string& slot) {
  // The raw text is copied verbatim and is written back unchanged by writeRest.
  slot.assign(s);
  return {};
}

template <class T>
void writeMember(std::string& out, bool& done, const std::optional<T>& m) {
  // done makes only the first set member in encode's order be written; later ones are skipped.
  if (done || !m) return;
  encode(out, *m);
  done = true;
}

template <class T>
void writeMember(std::string& out, bool& done, const List<T>& m) {
  // A null list counts as unset, but a set empty list counts as set and is written as [].
  if (done || m.isNull()) return;
  encode(out, m);
  done = true;
}

void writeRest(std::string& out, bool done, const std::string& unknown) {
  if (done) return;
  if (!unknown.empty()) {
    out += unknown;
  } else {
    // Nothing was written and no raw text was kept, for example after decoding null or an absent
    // field, so the value becomes null.
    out += "null";
  }
}

}  // namespace

Status decode(std::string_view s, JobResult& u, Ctx&) {
  // Resetting first makes sure no member from an earlier value survives, so at most one is set
  // after a successful decode.
  u = JobResult{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    case JSONKind::Object: {
      std::string t = discriminator(s, "response_type");
      // No chunkTexts is passed here, so a parse reply inside a job result never collects chunk
      // texts.
      if (t == "parse") return readMember(s, u.ParseResponse);
      if (t == "extract") return readMember(s, u.ExtractResponse);
      if (t == "split") return readMember(s, u.SplitResponse);
      if (t == "edit") return readMember(s, u.EditResponse);
      if (t == "pipeline") return readMember(s, u.PipelineResponse);
      if (t == "v3_extract") return readMember(s, u.V3ExtractResponse);
      if (t == "classify") return readMember(s, u.ClassifyResponse);
      if (t == "chart") return readMember(s, u.ChartResponse);
      // A missing or unrecognised response_type keeps the object raw instead of failing.
      return keepUnknown(s, u.Unknown);
    }
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const JobResult& u) {
  bool done = false;
  // Only one member is set after decode, so this order matters only for records filled in by hand.
  writeMember(out, done, u.ParseResponse);
  writeMember(out, done, u.ExtractResponse);
  writeMember(out, done, u.SplitResponse);
  writeMember(out, done, u.EditResponse);
  writeMember(out, done, u.PipelineResponse);
  writeMember(out, done, u.V3ExtractResponse);
  writeMember(out, done, u.ClassifyResponse);
  writeMember(out, done, u.ChartResponse);
  writeRest(out, done, u.Unknown);
}

Status decode(std::string_view s, ParseResult& u, Ctx& ctx) {
  u = ParseResult{};
  if (ctx.chunkTexts != nullptr) ctx.chunkTexts->clear();  // a repeated "result" keeps its last value
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    case JSONKind::Object: {
      std::string t = discriminator(s, "type");
      // Only full results pass the chunk-text list on, so a url result hands back no texts even if
      // it has a chunks key.
      if (t == "full") return readMember(s, u.FullResult, ctx.chunkTexts);
      if (t == "url") return readMember(s, u.UrlResult);
      return keepUnknown(s, u.Unknown);
    }
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const ParseResult& u) {
  bool done = false;
  writeMember(out, done, u.FullResult);
  writeMember(out, done, u.UrlResult);
  writeRest(out, done, u.Unknown);
}

Status decode(std::string_view s, ParseUsageUsageBreakdown& u, Ctx&) {
  u = ParseUsageUsageBreakdown{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    case JSONKind::Object:
      // The trials run from the most required keys to the fewest, and an unknown key makes a trial
      // fail. An object matching none of them still lands in EditUsageBreakdown through the
      // lenient read below.
      if (tryStrict(s, {"parse_model", "tier"}, u.ParseUsageBreakdown)) return {};
      if (tryStrict(s, {"split_model"}, u.SplitUsageBreakdown)) return {};
      if (tryStrict(s, {"edit_model"}, u.EditUsageBreakdown)) return {};
      return readMember(s, u.EditUsageBreakdown);
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const ParseUsageUsageBreakdown& u) {
  bool done = false;
  writeMember(out, done, u.ParseUsageBreakdown);
  writeMember(out, done, u.SplitUsageBreakdown);
  writeMember(out, done, u.EditUsageBreakdown);
  writeRest(out, done, u.Unknown);
}

Status decode(std::string_view s, ExtractResponseResult& u, Ctx&) {
  u = ExtractResponseResult{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    // Any object is read as a UrlResult without looking at its type key, and any list is read as
    // the free-form array.
    case JSONKind::Object: return readMember(s, u.UrlResult);
    case JSONKind::List: return readMember(s, u.AnyArray);
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const ExtractResponseResult& u) {
  bool done = false;
  writeMember(out, done, u.AnyArray);
  writeMember(out, done, u.UrlResult);
  writeRest(out, done, u.Unknown);
}

Status decode(std::string_view s, SplitResponseResult& u, Ctx&) {
  u = SplitResponseResult{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    case JSONKind::Object: {
      std::string t = discriminator(s, "type");
      if (t == "url") return readMember(s, u.UrlResult);
      // A type other than "url", for example "full", is kept raw. Only objects without a type
      // string go on to the structural trials.
      if (!t.empty()) return keepUnknown(s, u.Unknown);
      // {"splits":[]} fails this trial because section_mapping is missing, and is taken by the
      // DeepSplitResult trial below.
      if (tryStrict(s, {"section_mapping", "splits"}, u.SplitResult)) return {};
      if (tryStrict(s, {"splits"}, u.DeepSplitResult)) return {};
      // An object that passes neither strict trial is read leniently as a DeepSplitResult and
      // fails only if that read fails.
      return readMember(s, u.DeepSplitResult);
    }
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const SplitResponseResult& u) {
  bool done = false;
  writeMember(out, done, u.SplitResult);
  writeMember(out, done, u.DeepSplitResult);
  writeMember(out, done, u.UrlResult);
  writeRest(out, done, u.Unknown);
}

Status decode(std::string_view s, ClassifyResponseResult& u, Ctx&) {
  u = ClassifyResponseResult{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    case JSONKind::Object: {
      std::string t = discriminator(s, "type");
      if (t == "url") return readMember(s, u.UrlResult);
      if (!t.empty()) return keepUnknown(s, u.Unknown);
      // An object with no type string is read leniently as a category.
      return readMember(s, u.ClassifyResponseCategory);
    }
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const ClassifyResponseResult& u) {
  bool done = false;
  writeMember(out, done, u.ClassifyResponseCategory);
  writeMember(out, done, u.UrlResult);
  writeRest(out, done, u.Unknown);
}

Status decode(std::string_view s, ExtractSplitResponseResult& u, Ctx&) {
  u = ExtractSplitResponseResult{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    case JSONKind::Object: {
      std::string t = discriminator(s, "response_type");
      if (t == "extract") return readMember(s, u.ExtractResponse);
      if (t == "v3_extract") return readMember(s, u.V3ExtractResponse);
      // Only these two response types are accepted; any other object is kept raw.
      return keepUnknown(s, u.Unknown);
    }
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const ExtractSplitResponseResult& u) {
  bool done = false;
  writeMember(out, done, u.ExtractResponse);
  writeMember(out, done, u.V3ExtractResponse);
  writeRest(out, done, u.Unknown);
}

Status decode(std::string_view s, PipelineResultParse& u, Ctx&) {
  u = PipelineResultParse{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    // A single object is read as one parse reply, and a list as an array of them.
    case JSONKind::Object: return readMember(s, u.ParseResponse);
    case JSONKind::List: return readMember(s, u.ParseResponseArray);
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const PipelineResultParse& u) {
  bool done = false;
  writeMember(out, done, u.ParseResponse);
  writeMember(out, done, u.ParseResponseArray);
  writeRest(out, done, u.Unknown);
}

Status decode(std::string_view s, PipelineResultExtract& u, Ctx&) {
  u = PipelineResultExtract{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    case JSONKind::Object: {
      std::string t = discriminator(s, "response_type");
      if (t == "extract") return readMember(s, u.ExtractResponse);
      if (t == "v3_extract") return readMember(s, u.V3ExtractResponse);
      return keepUnknown(s, u.Unknown);
    }
    // A list is read as an array of extract or v3 extract replies; each element is chosen by its
    // own union decode.
    case JSONKind::List: return readMember(s, u.ExtractSplitResponseArray);
    default: return keepUnknown(s, u.Unknown);
  }
}

void encode(std::string& out, const PipelineResultExtract& u) {
  bool done = false;
  writeMember(out, done, u.ExtractSplitResponseArray);
  writeMember(out, done, u.ExtractResponse);
  writeMember(out, done, u.V3ExtractResponse);
  writeRest(out, done, u.Unknown);
}

// A string or an integer; any other value is kept raw.
Status decode(std::string_view s, StringOrInt& u, Ctx& ctx) {
  u = StringOrInt{};
  switch (jsonKind(s)) {
    case JSONKind::Null: return {};
    // unquote decodes the escapes, so String holds the text itself, not its JSON form.
    case JSONKind::String: u.String = unquote(s); return {};
    case JSONKind::Number: {
      std::int64_t v;
      // Fractions, exponents and values outside int64 fail. This uses the caller's ctx rather than
      // a fresh one, so the error carries the enclosing field's path.
      if (!readInt64(s, v)) return std::unexpected(typeError(ctx, "number " + std::string(s), "int64"));
      u.Int = v;
      return {};
    }
    // Booleans, objects and lists are kept as raw text rather than treated as errors.
    default: u.Unknown = std::string(s); return {};
  }
}

void encode(std::string& out, const StringOrInt& u) {
  if (u.String) {
    encode(out, *u.String);
  } else if (u.Int) {
    encode(out, *u.Int);
  } else {
    // With neither member set and no raw text, value_or gives "", so the value is written as null.
    writeRest(out, false, u.Unknown.value_or(""));
  }
}

}  // namespace codec

}  // namespace zelvora
