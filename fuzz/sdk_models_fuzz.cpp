// Every response model the client reads: any bytes either fail with an
// error or read into a record whose JSON reads back to the same JSON.
#include <string>

#include "check.h"
#include "zelvora/types.h"

using namespace zelvora;

namespace {

template <class T>
void roundTrip(std::string_view in, const char* name) {
  auto v = fromJSON<T>(in);
  if (!v) return;
  std::string once = toJSON(*v);
  auto again = fromJSON<T>(once);
  if (!again) fuzz::broken(name, "written JSON does not read back: " + again.error().message() + ": " + once);
  fuzz::require(toJSON(*again) == once, name, "written JSON changes on a second pass: " + once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);
  roundTrip<ParseResponse>(in, "ParseResponse");
  roundTrip<ExtractResponse>(in, "ExtractResponse");
  roundTrip<V3ExtractResponse>(in, "V3ExtractResponse");
  roundTrip<SplitResponse>(in, "SplitResponse");
  roundTrip<ClassifyResponse>(in, "ClassifyResponse");
  roundTrip<EditResponse>(in, "EditResponse");
  roundTrip<PipelineResponse>(in, "PipelineResponse");
  roundTrip<ChartResponse>(in, "ChartResponse");
  roundTrip<EnhancedAsyncJobResponse>(in, "EnhancedAsyncJobResponse");
  roundTrip<JobsResponse>(in, "JobsResponse");
  roundTrip<List<ParseChunk>>(in, "List<ParseChunk>");
  roundTrip<List<ExtractSplitResponse>>(in, "List<ExtractSplitResponse>");
  return 0;
}
