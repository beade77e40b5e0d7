// The pieces of the request pipeline that the operations, uploads and
// error values share (private to sdk/): the decode targets handed to
// Client::send and the shortened body text shown in messages.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "zelvora/clientinternal.h"

namespace zelvora {

// The body text shown in a message: white space trimmed, and cut to 120
// bytes followed by "…" when longer.
std::string shortBody(std::string_view body);

// "zelvora: decode response: <cause> (body: <shortBody>)", cause reachable.
Error decodeError(const Error& cause, std::string_view body);

// A decode target that keeps the body bytes as they are (moved, not copied).
Decoder rawDecoder(std::string* out);

// A decode target that reads the body with read (a model's fromJSON).
template <class T>
Decoder typedDecoder(T* out, Result<T> (*read)(std::string_view)) {
  return [out, read](std::string_view body) -> Status {
    auto r = read(body);
    if (!r) return std::unexpected(decodeError(r.error(), body));
    *out = std::move(*r);
    return {};
  };
}

}  // namespace zelvora
