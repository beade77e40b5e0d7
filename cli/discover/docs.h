// The documentation site: fetching texts through a one-day per-user cache,
// and reading its llms.txt index into a list of pages.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "zelvora/context.h"
#include "zelvora/error.h"
#include "zelvora/http.h"

// The documentation site (scheme and host, no trailing "/").
inline constexpr std::string_view docsSite = "https://docs.zelvora.com";

struct docPage {
  std::string Title;
  std::string URL;  // without ".md"
  std::string Slug;
  std::string Desc;
};

// The site's base address: ZELVORA_DOCS_URL when set (trailing "/" removed),
// otherwise the built-in default.
std::string docsBaseURL();
// $XDG_CACHE_HOME/zelvora, else ~/.cache/zelvora.
std::string cacheDir();
// The cache file of an address.
std::string cacheFile(std::string_view url);

// The text at url: from the cache when its copy is younger than maxAge,
// otherwise fetched through http (within 10 seconds) and cached.
zelvora::Result<std::string> fetchText(const zelvora::HTTPClient& http, const zelvora::Context& ctx,
                                       const std::string& url, std::chrono::seconds maxAge);
zelvora::Result<std::vector<docPage>> docsIndex(const zelvora::HTTPClient& http, const zelvora::Context& ctx);

// One index line (already stripped) as a page, when it is an entry. A
// plain scanner: it cannot blow the stack or run away on hostile lines.
bool matchIndexLine(std::string_view line, std::string_view base, docPage& out);
// The pages of an index text, in order; reading stops at a line over 64 KiB.
std::vector<docPage> parseIndex(std::string_view text, std::string_view base);
