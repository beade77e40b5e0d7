// Results the service hands back as links: JSON results read into the
// answer, and documents saved to a file. Links are presigned by the
// service, so they are fetched with plain requests: no key, no
// identification headers, redirects followed, 5 minutes each.
#include <deque>

#include "files/atomicfile.h"
#include "zelvora/documents.h"
#include "zelvora/http.h"

namespace zelvora {

namespace {

// How long one download may take.
constexpr auto downloadLimit = std::chrono::minutes(5);

Result<HTTPResponse> fetchLink(const Context& ctx, const Client& client, HTTPRequest req) {
  auto [limited, release] = Context::withTimeout(ctx, downloadLimit);
  std::shared_ptr<HTTPClient> http = client.httpClient() ? client.httpClient() : defaultHTTPClient();
  auto resp = http->perform(limited, req);
  release();
  return resp;
}

}  // namespace

Result<std::string> FetchJSON(const Context& ctx, const Client& client, const std::string& url) {
  HTTPRequest req;
  req.url = url;
  auto resp = fetchLink(ctx, client, std::move(req));
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return fail("download result: HTTP " + std::to_string(resp->status));
  // Only the first JSON value counts; anything after it is ignored.
  auto v = JSONView::checkPrefix(resp->body);
  if (!v) return fail(Error::wrap("download result", v.error()));
  resp->body.resize(static_cast<std::size_t>(v->text().data() + v->text().size() - resp->body.data()));
  return std::move(resp->body);
}

Result<std::string> InlineLinkResults(const Context& ctx, const Client& client, const JSONView& answer,
                                      const Document* doc, DocumentEvents* events) {
  std::deque<std::string> bodies;  // the downloaded texts; the views below point into them
  std::vector<JSONReplacement> replace;
  Document unnamed;
  for (const char* key : {"result", "citations"}) {
    auto m = answer.member(key);
    if (!m.isObject() || m.member("type").str() != "url") continue;
    auto u = m.member("url");
    if (!u.isString() || u.str().empty()) continue;
    if (events) events->FetchingLink(doc ? *doc : unnamed, key);
    auto body = FetchJSON(ctx, client, u.str());
    if (!body) return std::unexpected(body.error());
    bodies.push_back(std::move(*body));
    // Downloaded documents were always read as a tree whose reader takes
    // the literal -0 for the integer 0; the text keeps printing that way.
    replace.push_back({key, JSONView::trusted(bodies.back()), true});
  }
  return normalizeJSON(answer, replace);
}

Status Download(const Context& ctx, const Client& client, const std::string& url, const std::string& path) {
  std::unique_ptr<AtomicFile> file;
  std::optional<Error> fileErr;
  HTTPRequest req;
  req.url = url;
  req.bodySink = [&](const HTTPResponse& head, std::string_view chunk) -> Status {
    if (head.status >= 300) return {};
    if (!file) {
      auto f = AtomicFile::create(path);
      if (!f) {
        fileErr = f.error();
        return std::unexpected(f.error());
      }
      file = std::move(*f);
    }
    file->stream().write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!file->stream()) return fail("write " + path + ": write error");
    return {};
  };
  auto resp = fetchLink(ctx, client, std::move(req));
  if (fileErr) return std::unexpected(*fileErr);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return fail("download: HTTP " + std::to_string(resp->status));
  if (!file) {
    auto f = AtomicFile::create(path);
    if (!f) return std::unexpected(f.error());
    file = std::move(*f);
  }
  return file->commit();
}

}  // namespace zelvora
