// pageCount FILE...: the page count of each file, as the library reads it
// before a run ("FILE<TAB>pages", or "FILE<TAB>unknown: reason"), then
// with -q only the totals. For bench/pages.sh.
#include <cstdio>
#include <string>
#include <string_view>

#include "pages/pagecount.h"

int main(int argc, char** argv) {
  bool quiet = false;
  long long pages = 0, unknown = 0, bytes = 0, files = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-q") {
      quiet = true;
      continue;
    }
    ++files;
    auto c = zelvora::pages::countFilePages(argv[i]);
    if (!c) {
      std::fprintf(stderr, "pageCount: %s\n", c.error().message().c_str());
      ++unknown;
      continue;
    }
    bytes += static_cast<long long>(c->bytesRead);
    if (c->pages) pages += *c->pages;
    else ++unknown;
    if (quiet) continue;
    if (c->pages) std::printf("%s\t%lld\n", argv[i], static_cast<long long>(*c->pages));
    else std::printf("%s\tunknown: %s\n", argv[i], c->reason.c_str());
  }
  if (quiet) std::printf("%lld files, %lld pages, %lld unknown, %lld bytes read\n", files, pages, unknown, bytes);
  return unknown ? 1 : 0;
}
