// What the fuzz targets share: a property check that stops the run with a
// message (libFuzzer keeps the input that broke it), the round trip of a
// typed model through its JSON, and the input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zelvora::fuzz {

[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void require(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) broken(what, detail);
}

// A model read from in (when it reads) writes JSON that reads back and
// writes the same text again.
template <class T>
void roundTrip(std::string_view in, const char* name) {
  auto v = T::fromJSON(in);
  if (!v) return;
  std::string once = v->toJSON();
  auto again = T::fromJSON(once);
  if (!again) broken(name, "written JSON does not read back: " + again.error().message() + ": " + once);
  require(again->toJSON() == once, name, "written JSON changes on a second pass: " + once);
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zelvora::fuzz
