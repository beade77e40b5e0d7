// What object stores send and users type: any text read as S3's XML reply
// ends in an element tree or an error, never a crash; an s3:// name that
// reads writes a name that reads back the same; the signing encoder writes
// only unreserved characters and %XY escapes that decode to the input.
#include <string>

#include "check.h"
#include "s3/s3url.h"
#include "s3/sigv4.h"
#include "s3/xmlreader.h"

using namespace zelvora;
using fuzz::require;

namespace {

std::size_t elements(const s3::XMLElement& e, int depth) {
  require(depth < 40, "the XML tree is deeper than its bound");
  std::size_t n = 1;
  for (const auto& c : e.children) n += elements(c, depth + 1);
  return n;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void encoding(std::string_view in) {
  std::string enc = s3::uriEncode(in, true);
  std::string back;
  for (std::size_t i = 0; i < enc.size(); ++i) {
    char c = enc[i];
    if (c == '%') {
      require(i + 2 < enc.size(), "a cut escape", enc);
      require(hexValue(enc[i + 1]) >= 0 && hexValue(enc[i + 2]) >= 0, "a malformed escape", enc);
      back += static_cast<char>(hexValue(enc[i + 1]) * 16 + hexValue(enc[i + 2]));
      i += 2;
    } else {
      bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~' || c == '/';
      require(unreserved, "an encoded path holds a reserved character", enc);
      back += c;
    }
  }
  require(back == in, "the encoding does not decode to its input", enc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);
  if (auto doc = s3::parseXML(in)) (void)elements(*doc, 0);
  if (auto u = s3::parseS3URL(in)) {
    auto again = s3::parseS3URL(u->str());
    require(again && *again == *u, "an s3:// name does not read back", u->str());
  }
  encoding(in);
  return 0;
}
