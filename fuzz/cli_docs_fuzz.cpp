// The docs index and search scoring: any index text gives pages whose
// address is the base, "/" and the slug, and each page's own line (rebuilt)
// matches back to the same page; the search words of any text are
// lower-case and score within bounds against any page.
#include <string>

#include "check.h"
#include "discover/docs.h"
#include "discover/searchscore.h"

using zelvora::fuzz::require;

namespace {

constexpr std::string_view base = "https://docs.example.com";

void index(std::string_view in) {
  for (const docPage& p : parseIndex(in, base)) {
    require(!p.Title.empty() && !p.Slug.empty(), "page without title or slug", p.Title + " " + p.Slug);
    require(p.URL == std::string(base) + "/" + p.Slug, "address is not base/slug", p.URL);
    std::string line = "- [" + p.Title + "](" + p.URL + ".md)" + (p.Desc.empty() ? "" : ": " + p.Desc);
    docPage again;
    require(matchIndexLine(line, base, again), "rebuilt line does not match", line);
    require(again.Title == p.Title && again.Slug == p.Slug && again.Desc == p.Desc, "rebuilt line reads differently",
            line);
  }
}

void search(std::string_view in) {
  std::size_t half = in.size() / 2;
  std::vector<std::string> toks = tokens(in.substr(0, half));
  for (const auto& t : toks) {
    for (char c : t) require(!(c >= 'A' && c <= 'Z'), "token not lower-cased", t);
  }
  int s = score(toks, in.substr(half), in.substr(0, half));
  require(s >= 0 && s <= 4 * static_cast<int>(toks.size()), "score out of bounds", std::to_string(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = zelvora::fuzz::text(data, size);
  index(in);
  search(in);
  return 0;
}
