// Cost of the built-in API description: the one-time build that the first
// loadSpec pays (parse the embedded JSON, walk the five endpoints), its two
// halves, the cost of every later loadSpec, and one body check.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "spec.h"
#include "validate.h"

extern const unsigned char zelvora_api_json_data[];
extern const std::size_t zelvora_api_json_size;

namespace {

std::string_view embedded() {
  return {reinterpret_cast<const char*>(zelvora_api_json_data), zelvora_api_json_size};
}

// What the first loadSpec does.
void BM_FirstLoadSpec_ParseAndWalk(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(embedded(), nullptr, false);
    auto fields = buildFields(doc);
    benchmark::DoNotOptimize(fields);
  }
  state.counters["bytes"] = static_cast<double>(zelvora_api_json_size);
}
BENCHMARK(BM_FirstLoadSpec_ParseAndWalk)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(embedded(), nullptr, false);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

void BM_WalkOnly(benchmark::State& state) {
  auto doc = nlohmann::json::parse(embedded(), nullptr, false);
  std::size_t n = 0;
  for (auto _ : state) {
    auto fields = buildFields(doc);
    n = 0;
    for (const auto& [name, list] : fields) n += list.size();
    benchmark::DoNotOptimize(fields);
  }
  state.counters["fields"] = static_cast<double>(n);
}
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMicrosecond);

void BM_LoadSpecWarm(benchmark::State& state) {
  loadSpec();
  for (auto _ : state) {
    loadSpec();
    benchmark::DoNotOptimize(specFields("parse").size());
  }
}
BENCHMARK(BM_LoadSpecWarm);

void BM_ValidateBody(benchmark::State& state) {
  nlohmann::json body = {
      {"settings", {{"model", "r-1"}, {"page_range", {{"start", 1}, {"end", 5}}}}},
      {"retrieval", {{"chunking", {{"chunk_mode", "page"}, {"chunk_size", 1000}}}}},
      {"formatting", {{"table_output_format", "html"}}},
      {"enhance", {{"agentic", {{{"scope", "table"}}}}}},
  };
  loadSpec();
  for (auto _ : state) benchmark::DoNotOptimize(validateBody("parse", body).has_value());
}
BENCHMARK(BM_ValidateBody)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The real first call, once, before anything else touched the description.
  auto start = std::chrono::steady_clock::now();
  loadSpec();
  auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("first loadSpec in this process: %.0f us (%zu bytes of JSON)\n", us, zelvora_api_json_size);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
