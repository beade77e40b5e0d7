// The client library's response models against the response schemas of the
// API description: each record must write exactly the members its schema
// names, so that a key added, renamed or dropped on one side only fails
// here.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "spec.h"
#include "zelvora/client.h"
#include "zelvora/errors.h"
#include "zelvora/types.h"

namespace {

using nlohmann::json;

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isList : std::false_type {};
template <class T>
struct isList<zelvora::List<T>> : std::true_type {};
template <class T>
struct isList<std::vector<T>> : std::true_type {};
template <class T>
struct isMap : std::false_type {};
template <class T>
struct isMap<zelvora::Map<T>> : std::true_type {};

// Stands for any member value when counting a record's members (never
// evaluated). An optional member is made from it by its own constructor.
struct anyMember {
  template <class U>
    requires(!isOptional<U>::value)
  operator U() const;
};

template <class T, std::size_t... I>
constexpr bool takes(std::index_sequence<I...>) {
  return requires { T{(static_cast<void>(I), anyMember{})...}; };
}

// The number of members of the plain record T.
template <class T, std::size_t N = 0>
constexpr std::size_t memberCount() {
  if constexpr (takes<T>(std::make_index_sequence<N + 1>{})) {
    return memberCount<T, N + 1>();
  } else {
    return N;
  }
}

// Calls f on every member of the record v, in declaration order. A wrong
// count cannot pass unseen: the binding then fails to compile.
template <class T, class F>
void forEachMember(T& v, F f) {
  constexpr std::size_t n = memberCount<T>();
  static_assert(n >= 1 && n <= 14, "forEachMember binds 1 to 14 members");
  auto each = [&](auto&... m) { (f(m), ...); };
#define ZELVORA_BIND(N, ...)         \
  if constexpr (n == N) {            \
    auto& [__VA_ARGS__] = v;         \
    each(__VA_ARGS__);               \
  }
  ZELVORA_BIND(1, a)
  ZELVORA_BIND(2, a, b)
  ZELVORA_BIND(3, a, b, c)
  ZELVORA_BIND(4, a, b, c, d)
  ZELVORA_BIND(5, a, b, c, d, e)
  ZELVORA_BIND(6, a, b, c, d, e, g)
  ZELVORA_BIND(7, a, b, c, d, e, g, h)
  ZELVORA_BIND(8, a, b, c, d, e, g, h, i)
  ZELVORA_BIND(9, a, b, c, d, e, g, h, i, j)
  ZELVORA_BIND(10, a, b, c, d, e, g, h, i, j, k)
  ZELVORA_BIND(11, a, b, c, d, e, g, h, i, j, k, l)
  ZELVORA_BIND(12, a, b, c, d, e, g, h, i, j, k, l, m)
  ZELVORA_BIND(13, a, b, c, d, e, g, h, i, j, k, l, m, o)
  ZELVORA_BIND(14, a, b, c, d, e, g, h, i, j, k, l, m, o, p)
#undef ZELVORA_BIND
}

// Gives a member a value that gets it written: optional members set, lists
// and maps with one entry, texts and JSON values not empty. Records, unions
// and times are written whatever they hold.
struct fillMember {
  template <class M>
  void operator()(M& m) const {
    if constexpr (std::is_same_v<M, std::string>) {
      m = "x";
    } else if constexpr (std::is_arithmetic_v<M>) {
      m = 1;
    } else if constexpr (std::is_same_v<M, json>) {
      m = json::object();
    } else if constexpr (isOptional<M>::value) {
      (*this)(m.emplace());
    } else if constexpr (isList<M>::value) {
      m.emplace_back();
    } else if constexpr (isMap<M>::value) {
      m.try_emplace("k");
    }
  }
};

// The keys a record of type T writes when every member is filled.
template <class T>
std::set<std::string> writtenKeys() {
  T v{};
  forEachMember(v, fillMember{});
  json written = json::parse(v.toJSON());
  std::set<std::string> keys;
  for (const auto& [k, x] : written.items()) keys.insert(k);
  return keys;
}

struct model {
  const char* schema;
  std::set<std::string> (*keys)();
};

#define RECORD(T) \
  model { #T, writtenKeys<zelvora::T> }

// Every record of the client library that the service sends.
const std::vector<model>& models() {
  static const std::vector<model> all = {
      RECORD(BoundingBox), RECORD(UrlResult), RECORD(ParseUsageBreakdown), RECORD(SplitUsageBreakdown),
      RECORD(EditUsageBreakdown), RECORD(ParseUsage), RECORD(ExtractUsageBreakdown), RECORD(ExtractUsage),
      RECORD(ClassifyUsageBreakdown), RECORD(ClassifyUsage), RECORD(ChartUsage), RECORD(GranularConfidence),
      RECORD(MergedTable), RECORD(ParseBlock), RECORD(ParseChunk), RECORD(OCRWord), RECORD(OCRLine),
      RECORD(OCRResult), RECORD(FullResult), RECORD(DocumentProperties), RECORD(ParseResponse),
      RECORD(ExtractResponse), RECORD(V3ExtractResponse), RECORD(SplitPartition), RECORD(Split),
      RECORD(SplitResult), RECORD(DeepSplitPageEvidence), RECORD(DeepSplitPartition), RECORD(DeepSplit),
      RECORD(DeepSplitResult), RECORD(SplitResponse), RECORD(ClassifyResponseCategory),
      RECORD(CriteriaConfidence), RECORD(CategoryConfidence), RECORD(ResponseConfidence),
      RECORD(ClassifyResponse), RECORD(EditWidget), RECORD(EditResponse), RECORD(ExtractSplitResponse),
      RECORD(PipelineResult), RECORD(PipelineResponse), RECORD(ChartResult), RECORD(ChartResponse),
      RECORD(EnhancedAsyncJobResponse), RECORD(SingleJob), RECORD(JobsResponse),
      RECORD(ErrorDetail), RECORD(ValidationError), RECORD(UploadResponse), RECORD(DeleteJobResponse),
  };
  return all;
}

// Response objects the library reads without a record of their own: the
// job ticket and the error envelopes around ErrorDetail and
// ValidationError.
const std::set<std::string>& readWithoutRecord() {
  static const std::set<std::string> names = {"AsyncJobResponse", "ErrorResponse", "DetailResponse",
                                              "HTTPValidationError"};
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& x : a) {
    if (!b.contains(x)) out.insert(x);
  }
  return out;
}

// The component schemas that the responses of the description reach.
std::set<std::string> responseSchemas(const json& doc) {
  std::set<std::string> seen;
  std::vector<const json*> todo;
  for (const auto& [path, ops] : doc.at("paths").items()) {
    for (const auto& [method, op] : ops.items()) {
      if (op.contains("responses")) todo.push_back(&op.at("responses"));
    }
  }
  while (!todo.empty()) {
    const json* v = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      for (const json& x : *v) todo.push_back(&x);
    } else if (v->is_object()) {
      for (const auto& [k, x] : v->items()) {
        if (k != "$ref" || !x.is_string()) {
          todo.push_back(&x);
          continue;
        }
        std::string_view ref = x.get_ref<const std::string&>();
        const json* target = &doc;
        for (std::string_view rest = ref.substr(2); target != nullptr;) {
          std::size_t slash = rest.find('/');
          std::string step(rest.substr(0, slash));
          target = target->contains(step) ? &target->at(step) : nullptr;
          if (slash == std::string_view::npos) break;
          rest.remove_prefix(slash + 1);
        }
        if (target == nullptr) {
          ADD_FAILURE() << "unresolved " << ref;
          continue;
        }
        constexpr std::string_view prefix = "#/components/schemas/";
        if (ref.starts_with(prefix) && !seen.insert(std::string(ref.substr(prefix.size()))).second) continue;
        todo.push_back(target);
      }
    }
  }
  return seen;
}

TEST(ResponseModels, WriteTheMembersTheirSchemasName) {
  for (const model& m : models()) {
    const json* schema = specSchema(m.schema);
    ASSERT_NE(schema, nullptr) << m.schema << " is not in the description";
    std::set<std::string> described;
    json properties = schema->value("properties", json::object());
    for (const auto& [k, v] : properties.items()) described.insert(k);
    std::set<std::string> written = m.keys();
    EXPECT_EQ(written, described) << m.schema << ": only in the model: " << joined(minus(written, described))
                                  << "; only in the description: " << joined(minus(described, written));
  }
}

TEST(ResponseModels, EveryDescribedResponseObjectHasOne) {
  std::set<std::string> modelled;
  for (const model& m : models()) modelled.insert(m.schema);
  for (const std::string& name : responseSchemas(specDoc())) {
    const json* schema = specSchema(name);
    ASSERT_NE(schema, nullptr) << name;
    if (!schema->contains("properties")) continue;  // enumerations and unions
    EXPECT_TRUE(modelled.contains(name) || readWithoutRecord().contains(name)) << name << " has no model";
  }
}

TEST(ResponseModels, StatusConstantsAreDescribedValues) {
  auto values = [](const char* schema) {
    std::set<std::string> out;
    for (const json& v : specSchema(schema)->at("enum")) out.insert(v.get<std::string>());
    return out;
  };
  std::set<std::string> status = values("JobStatus");
  for (std::string_view s : {zelvora::JobStatusPending, zelvora::JobStatusCompleted, zelvora::JobStatusFailed,
                             zelvora::JobStatusIdle}) {
    EXPECT_TRUE(status.contains(std::string(s))) << s;
  }
  std::set<std::string> listed = values("JobListStatus");
  for (std::string_view s : {zelvora::JobListStatusInProgress, zelvora::JobListStatusCompleting,
                             zelvora::JobListStatusCancelled}) {
    EXPECT_TRUE(listed.contains(std::string(s))) << s;
  }
}

}  // namespace
