// Union decoding: the raw probes (kind, members, elements, discriminator,
// keys, strict trial reading) agree with the full reader, and every union
// record reads any bytes into JSON that reads back to the same JSON.
#include <string>

#include "check.h"
#include "zelvora/json.h"
#include "zelvora/types.h"
#include "zelvora/union.h"

using namespace zelvora;
using fuzz::require;

namespace {

// A strict reading succeeds only where the lenient one does.
template <class T>
void strictWithinLenient(std::string_view in, const char* name) {
  if (strictUnmarshal<T>(in)) require(T::fromJSON(in).has_value() || !decodeJSON(in), name, "strict reads, lenient fails");
}

JSONKind kindOf(const nlohmann::json& v) {
  if (v.is_string()) return JSONKind::String;
  if (v.is_array()) return JSONKind::List;
  if (v.is_boolean()) return JSONKind::Boolean;
  if (v.is_null()) return JSONKind::Null;
  if (v.is_object()) return JSONKind::Object;
  return JSONKind::Number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);
  auto tree = decodeJSON(in);
  JSONKind kind = jsonKind(in);
  if (tree) require(kind == kindOf(*tree), "jsonKind differs from the reader");

  if (auto members = readRawObject(in)) {
    require(tree && (tree->is_object() || tree->is_null()), "readRawObject accepted a non-object");
    for (const auto& m : *members) {
      auto value = decodeJSON(m.value);
      require(value.has_value(), "raw member value does not read", m.value);
      require(tree->contains(m.key), "raw member key missing from the tree", m.key);
    }
    if (tree->is_object()) {
      std::string disc = jsonDiscriminator(in, "type");
      auto it = tree->find("type");
      std::string want = it != tree->end() && it->is_string() ? it->get<std::string>() : "";
      require(disc == want, "discriminator differs from the tree", disc);
      require(jsonHasKeys(in, {"type"}) == (it != tree->end()), "jsonHasKeys differs from the tree");
    }
  } else if (tree) {
    require(!tree->is_object() && !tree->is_null(), "readRawObject refused an object");
  }
  if (auto elements = readRawList(in)) {
    require(tree && (tree->is_array() || tree->is_null()), "readRawList accepted a non-list");
    if (tree->is_array()) require(elements->size() == tree->size(), "readRawList lost elements");
    for (auto e : *elements) require(decodeJSON(e).has_value(), "raw element does not read", e);
  }

  fuzz::roundTrip<JobResult>(in, "JobResult");
  fuzz::roundTrip<ParseResult>(in, "ParseResult");
  fuzz::roundTrip<ParseUsageUsageBreakdown>(in, "ParseUsageUsageBreakdown");
  fuzz::roundTrip<ExtractResponseResult>(in, "ExtractResponseResult");
  fuzz::roundTrip<SplitResponseResult>(in, "SplitResponseResult");
  fuzz::roundTrip<ClassifyResponseResult>(in, "ClassifyResponseResult");
  fuzz::roundTrip<ExtractSplitResponseResult>(in, "ExtractSplitResponseResult");
  fuzz::roundTrip<PipelineResultParse>(in, "PipelineResultParse");
  fuzz::roundTrip<PipelineResultExtract>(in, "PipelineResultExtract");
  strictWithinLenient<SplitResult>(in, "SplitResult");
  strictWithinLenient<DeepSplitResult>(in, "DeepSplitResult");
  strictWithinLenient<ParseUsageBreakdown>(in, "ParseUsageBreakdown");
  return 0;
}
