// Bounded zlib decompression for the page counter: output stops at a cap,
// so a small hostile stream cannot expand without end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvora::pages {

struct Inflated {
  std::string bytes;      // what was decompressed, at most the cap
  bool complete = false;  // the compressed data ended properly within the cap
};

enum class Framing { Zlib, RawDeflate };

// Decompresses in; bytes holds what could be read before an error, the end
// of the input or the cap.
Inflated inflateBounded(std::string_view in, std::size_t maxOut, Framing framing);

}  // namespace zelvora::pages
