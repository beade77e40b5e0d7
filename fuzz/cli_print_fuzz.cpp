// The JSON printers and text layout. Any JSON value prints indented and
// compact as text that reads back to it, and painting that text changes
// nothing but colour codes. On any text: pad reaches exactly the width that
// visibleWidth counts and keeps the visible text; wrapText keeps the words
// and their order; truncate keeps to its limit and one line; table lines
// end without spaces.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/ui.h"
#include "zelvora/json.h"

using zelvora::fuzz::require;

namespace {

void printers(std::string_view in) {
  auto v = zelvora::decodeJSON(in);
  if (!v) return;
  std::string pretty = prettyJSON(*v), compact = compactJSON(*v);
  auto fromPretty = zelvora::decodeJSON(pretty);
  auto fromCompact = zelvora::decodeJSON(compact);
  require(fromPretty && *fromPretty == *v, "indented JSON does not read back", pretty);
  require(fromCompact && *fromCompact == *v, "compact JSON does not read back", compact);
  style on{true};
  require(stripANSI(colorJSON(on, pretty)) == stripANSI(pretty), "painting changed the text", pretty);
  require(colorJSON(style{false}, pretty) == pretty, "unpainted text changed", pretty);
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

void layout(FuzzedDataProvider& fdp) {
  int width = fdp.ConsumeIntegralInRange(0, 120);
  int indent = fdp.ConsumeIntegralInRange(0, 8);
  std::string a = fdp.ConsumeRandomLengthString(200);
  std::string b = fdp.ConsumeRandomLengthString(200);

  std::string padded = pad(a, width);
  require(visibleWidth(padded) == std::max(visibleWidth(a), width), "pad and visibleWidth disagree", a);
  require(stripANSI(padded).starts_with(stripANSI(a)), "pad changed the visible text", a);

  // Words split at ASCII blanks stay in order when wrapping has only ASCII
  // to break at.
  bool ascii = std::all_of(a.begin(), a.end(), [](unsigned char c) { return c < 0x80; });
  if (ascii) require(words(wrapText(a, width, indent)) == words(a), "wrapping lost or moved words", a);

  int limit = fdp.ConsumeIntegralInRange(1, 60);
  std::string cut = truncate(a, limit);
  if (cut.find('\x1b') == std::string::npos) require(visibleWidth(cut) <= limit, "truncate past its limit", a);
  require(cut.find('\n') == std::string::npos, "truncate kept a line feed", a);

  // Cells hold no line feeds (every caller makes them from one-line texts).
  std::replace(a.begin(), a.end(), '\n', ' ');
  std::replace(b.begin(), b.end(), '\n', ' ');
  std::ostringstream out;
  std::vector<std::vector<std::string>> rows = {{"A", "B"}, {a, b}, {b, a}};
  table(out, style{fdp.ConsumeBool()}, rows);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    require(line.empty() || line.back() != ' ', "table line ends in a space", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  printers(zelvora::fuzz::text(data, size));
  FuzzedDataProvider fdp(data, size);
  layout(fdp);
  return 0;
}
