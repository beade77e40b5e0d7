#include "discover/docs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "account/config.h"
#include "files/atomicfile.h"
#include "output/layout.h"

namespace fs = std::filesystem;

std::string docsBaseURL() { return addressFromEnv("ZELVORA_DOCS_URL", docsSite); }

std::string cacheDir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return (fs::path(x) / "zelvora").string();
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) home = h;
  return (fs::path(home) / ".cache" / "zelvora").string();
}

std::string cacheFile(std::string_view url) {
  std::string name;
  for (std::size_t i = 0; i < url.size();) {
    if (url.substr(i).starts_with("https://")) {
      i += 8;
      continue;
    }
    char ch = url[i++];
    name += (ch == '/' || ch == '\\') ? '_' : ch;
  }
  // A name of dots alone would leave the directory.
  if (name.find_first_not_of('.') == std::string::npos) name = "_" + name;
  return (fs::path(cacheDir()) / name).string();
}

static bool freshCache(const std::string& path, std::chrono::seconds maxAge, std::string& text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  auto mtime = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  if (std::chrono::system_clock::now() - mtime >= maxAge) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return false;
  text = ss.str();
  return true;
}

static void storeCache(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return;
  auto f = zelvora::AtomicFile::create(path);
  if (!f) return;
  (*f)->stream() << text;
  if ((*f)->commit()) ::chmod(path.c_str(), 0644);
}

zelvora::Result<std::string> fetchText(const zelvora::HTTPClient& http, const zelvora::Context& ctx,
                                       const std::string& url, std::chrono::seconds maxAge) {
  std::string path = cacheFile(url);
  std::string text;
  if (freshCache(path, maxAge, text)) return text;

  auto [fetchCtx, cancel] = zelvora::Context::withTimeout(ctx, std::chrono::seconds(10));
  zelvora::HTTPRequest req;
  req.url = url;
  req.headers.emplace_back("Accept", "text/markdown, text/plain");
  auto resp = http.perform(fetchCtx, req);
  cancel();
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return zelvora::fail(fmt::format("{}: HTTP {}", url, resp->status));
  storeCache(path, resp->body);
  return std::move(resp->body);
}

bool matchIndexLine(std::string_view line, std::string_view base, docPage& out) {
  if (!line.starts_with("- [")) return false;
  const std::string_view rest = line.substr(3);
  std::string mid = "](" + std::string(base) + "/";
  // Lazy title: the first "](base/" after at least one character whose
  // remainder completes the entry. A later "](base/" leaves less room for
  // the slug and its ending, so when the first one does not complete the
  // entry no other does: one pass over the line decides.
  const std::size_t t = rest.find(mid, 1);
  if (t == std::string_view::npos) return false;
  std::string_view after = rest.substr(t + mid.size());
  // Lazy slug: the first ".md)" after at least one character that ends the
  // line or is followed by ":".
  for (std::size_t s = after.find(".md)", 1); s != std::string_view::npos; s = after.find(".md)", s + 1)) {
    std::string_view tail = after.substr(s + 4);
    if (!tail.empty() && tail.front() != ':') continue;
    out.Title = std::string(rest.substr(0, t));
    out.Slug = std::string(after.substr(0, s));
    out.URL = std::string(base) + "/" + out.Slug;
    out.Desc.clear();
    if (!tail.empty()) {
      tail.remove_prefix(1);
      out.Desc = std::string(trimSpace(tail));
    }
    return true;
  }
  return false;
}

std::vector<docPage> parseIndex(std::string_view text, std::string_view base) {
  std::vector<docPage> pages;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 64 * 1024) break;
    docPage p;
    if (matchIndexLine(trimSpace(line), base, p)) pages.push_back(std::move(p));
  }
  return pages;
}

zelvora::Result<std::vector<docPage>> docsIndex(const zelvora::HTTPClient& http, const zelvora::Context& ctx) {
  std::string base = docsBaseURL();
  auto text = fetchText(http, ctx, base + "/llms.txt", std::chrono::hours(24));
  if (!text) return std::unexpected(text.error());
  return parseIndex(*text, base);
}
