// Set paths and values: a --set value and path read from any text either
// fail with a message or land in the body where get finds them; the body
// stays an object, within the nesting limit and the list growth bound, and
// its clone is equal to it.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "check.h"
#include "inputs/body.h"
#include "zelvora/json.h"

using zelvora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  body b;
  while (fdp.remaining_bytes() > 0) {
    std::string path = fdp.ConsumeRandomLengthString(256);
    std::string value = fdp.ConsumeRandomLengthString(1024);
    if (!value.empty() && value[0] == '@') value.erase(0, 1);  // no file or stdin reads
    (void)splitPath(path);
    auto v = parseSetValue(value);
    if (!v) {
      require(!v.error().message().empty(), "value refused without a message");
      continue;
    }
    auto st = b.set(path, *v);
    require(b.doc.is_object(), "body is no longer an object");
    if (!st) {
      require(!st.error().message().empty(), "set failed without a message");
      continue;
    }
    const nlohmann::json* got = b.get(path);
    require(got != nullptr && *got == *v, "get does not find what set stored", path);
  }
  require(zelvora::JSONDepth(b.doc) <= static_cast<std::size_t>(zelvora::MaxJSONDepth), "body deeper than the limit");
  require(b.listGrowth <= maxListGrowth, "lists grew past the bound");
  require(b.clone().doc == b.doc, "clone differs");
  return 0;
}
