// The configuration file: any text reads (to a key or none); a key written into any text reads back from it, the other
// non-empty lines kept; removing it leaves no key. The mask keeps the
// key's length.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <string>

#include "account/config.h"
#include "check.h"

using zelvora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  // A key as the service issues them: letters, digits, "_" and "-".
  std::string key = fdp.ConsumeRandomLengthString(64);
  std::erase_if(key, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-'; });
  std::string content = fdp.ConsumeRemainingBytesAsString();

  std::string read = parseConfigAPIKey(content);
  require(mask(read).size() == read.size(), "mask changes the length", read);

  std::string written = setConfigAPIKey(content, key);
  require(parseConfigAPIKey(written) == key, "written key does not read back", written);
  require(parseConfigAPIKey(setConfigAPIKey(written, "")).empty(), "removed key still reads", written);
  return 0;
}
