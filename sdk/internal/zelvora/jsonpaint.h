// JSON printed in colour for a terminal (not installed): printJSON with
// text written around each token by kind.
#pragma once

#include <string>

#include "zelvora/jsonview.h"

namespace zelvora {

// Text written before each token of a kind and after it (reset). All
// empty: no colour.
struct JSONPaint {
  std::string key;      // object keys
  std::string string;   // string values
  std::string number;   // numbers
  std::string literal;  // true, false, null
  std::string reset;
};

// printJSON with every token painted; a null paint prints plain text.
bool printPaintedJSON(const JSONView& v, const JSONPrintOptions& how, const JSONPaint* paint, const JSONSink& sink);
std::string printPaintedJSON(const JSONView& v, const JSONPrintOptions& how, const JSONPaint* paint);

}  // namespace zelvora
