// The transport's checks and message parts that the request pipeline shares
// (not installed).
#pragma once

#include <string>
#include <string_view>

#include "zelvora/error.h"

namespace zelvora {

// The prefix of a transport failure's message: "POST https://x/y".
std::string methodURLPrefix(std::string_view method, std::string_view url);

// Fails with `zelvora: invalid HTTP method "G T"` unless method is a token.
Status checkMethod(std::string_view method);

}  // namespace zelvora
