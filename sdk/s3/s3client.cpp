/*
 * Turns each S3 operation into a Call, which perform tries up to opts_.attempts times through
 * attempt. attempt builds the address with requestFor and signs it over the body's SHA-256. It
 * streams a 2xx GetObject reply into the caller's sink and collects every other reply, up to
 * maxReply bytes. A non-2xx reply becomes an S3Error with the status and S3's code, taken from the
 * XML body or, when there is none, from the status. Listing parses ListObjectsV2 pages until one
 * is not truncated, and upload reads up to two parts ahead to choose between one PutObject and a
 * multipart upload that it aborts on any later failure.
 */
#include "s3/s3client.h"

#include "zelvora/httpinternal.h"

#include <charconv>
#include <memory>

#include "files/digest.h"
#include "s3/xmlreader.h"

namespace zelvora::s3 {

namespace {

// S3 takes at most this many parts in one upload.
constexpr int kMaxParts = 10000;
// What of S3's own message an error keeps.
constexpr std::size_t kMaxMessage = 300;

// Virtual-hosted addresses need a bucket name that is one DNS label: no
// '.', which TLS wildcard certificates do not cover, no '_' and no upper case.
bool virtualHostable(std::string_view bucket) {
  // Any byte outside a-z, 0-9 and '-' sends the bucket path-style, so "my.docs" goes in the path;
  // an empty name passes the loop and returns true.
  for (char c : bucket)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Strips one pair of quotes only when both ends are quotes: "\"p1\"" gives p1, while a lone quote
// (size 1) or an unquoted tag comes back unchanged.
std::string unquoted(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return std::string(etag);
}

// Value of one hex digit in either case, or -1 for anything else; urlDecoded uses the -1 to leave
// a malformed escape as it is.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key of a listing asked for with encoding-type=url: %XY escapes, and '+'
// for a space.
std::string urlDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A '%' decodes only when two hex digits follow it: "a%2Fb" gives "a/b", while "%zz" or a
  // trailing "%4" are copied byte by byte.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // High digit times 16 plus low digit, one byte per escape: "%2F" gives 2*16+15 = 47.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// S3's message for an error line: one line, bounded.
std::string oneLine(std::string_view s) {
  std::string out;
  // Keeps the first kMaxMessage bytes and turns each control byte, such as a newline, into a space
  // so the error stays on one line; a 400-byte message becomes 300 bytes plus "...".
  for (char c : s.substr(0, kMaxMessage)) out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  if (s.size() > kMaxMessage) out += "...";
  return out;
}

// What a reply without an XML body (a HEAD) is called, from its status.
std::string codeOfStatus(int status) {
  // Supplies S3Error::code when a reply has no parseable <Error> body; any status not listed gives
  // an empty code, and the message then shows the status alone.
  switch (status) {
    case 301: return "PermanentRedirect";
    case 400: return "BadRequest";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 409: return "Conflict";
    case 412: return "PreconditionFailed";
    case 500: return "InternalError";
    case 503: return "ServiceUnavailable";
    default: return "";
  }
}

bool retryable(const Error& e) {
  // Cancellation and deadlines end the retry loop at once; of S3's refusals only 500, 502, 503 and
  // 504 are tried again, so a 403 or 404 fails on its first try; transport errors are retried.
  if (e.is<Canceled>() || e.is<DeadlineExceeded>()) return false;
  if (auto* s3 = e.as<S3Error>()) return s3->status == 500 || s3->status == 502 || s3->status == 503 || s3->status == 504;
  return e.is<TransportError>();
}


// Up to n bytes of body; fewer only at its end.
Result<std::string> readUpTo(BodyReader& body, std::size_t n) {
  // Loops because one read may return fewer bytes than asked; a zero read means the body ended and
  // the string is cut to what arrived, so a short result tells upload the body ended inside this
  // part.
  std::string out(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    auto got = body.read(out.data() + have, n - have);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    have += *got;
  }
  out.resize(have);
  return out;
}

std::string completeBody(const std::vector<std::string>& etags) {
  // Numbers the parts 1..n in the order their ETags were collected and escapes &, < and > in each;
  // quotes stay, so "\"p1\"" goes out as is.
  std::string xml = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < etags.size(); ++i) {
    xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>";
    for (char c : etags[i]) {
      if (c == '&') xml += "&amp;";
      else if (c == '<') xml += "&lt;";
      else if (c == '>') xml += "&gt;";
      else xml += c;
    }
    xml += "</ETag></Part>";
  }
  return xml + "</CompleteMultipartUpload>";
}

}  // namespace

// Everything one request needs, kept so that perform can rebuild and re-sign the request on each
// attempt.
struct S3Client::Call {
  Call(std::string o, S3URL t, std::string m, Params q = {}, Params h = {})
      : op(std::move(o)), target(std::move(t)), method(std::move(m)), query(std::move(q)), headers(std::move(h)) {}

  std::string op;  // "GetObject", for messages
  S3URL target;    // the object, or the bucket with the prefix of a listing
  std::string method;
  Params query;
  Params headers;
  std::string_view body;  // kept alive by the caller
  // Tells an empty body that is still sent, with Content-Length 0, apart from no body at all,
  // which body alone cannot.
  bool hasBody = false;
  // GetObject's bytes of a successful reply; any other reply is read
  // (bounded) for its error.
  const std::function<Status(std::string_view)>* sink = nullptr;
  // A listing names its bucket only in the address.
  bool onBucket = false;

  std::string label() const { return target.str() + ": " + op; }
};

S3Client::S3Client(const HTTPClient& http, S3Settings settings, S3ClientOptions opts)
    : http_(http), settings_(std::move(settings)), opts_(std::move(opts)) {}

// Without an endpoint the host is the regional amazonaws.com name over https. Path-style puts the
// bucket first in the path, virtual-hosted style puts it before the host. An empty key gives
// "/docs" path-style but "/" virtual-hosted.
SigningRequest S3Client::requestFor(std::string method, const S3URL& target, Params query) const {
  SigningRequest r;
  r.method = std::move(method);
  r.query = std::move(query);
  std::string base;
  if (settings_.endpoint) {
    r.scheme = settings_.endpoint->scheme;
    base = settings_.endpoint->host;
  } else {
    r.scheme = "https";
    base = "s3." + settings_.region + ".amazonaws.com";
  }
  std::string keyPath = target.key.empty() ? "" : "/" + target.key;
  if (settings_.pathStyle || !virtualHostable(target.bucket)) {
    r.host = base;
    r.path = "/" + target.bucket + keyPath;
  } else {
    r.host = target.bucket + "." + base;
    r.path = keyPath.empty() ? "/" : keyPath;
  }
  return r;
}

Result<HTTPResponse> S3Client::attempt(const Context& ctx, const Call& call, bool* delivered) const {
  // A listing addresses the bucket alone; its prefix travels in the query.
  SigningRequest sr = requestFor(call.method, call.onBucket ? S3URL{call.target.bucket, ""} : call.target, call.query);
  sr.headers = call.headers;
  // The signature covers the body's SHA-256, of an empty view when there is no body, computed
  // again on every attempt.
  sr.payloadHash = sha256Hex(call.body);
  SignedRequest signedReq = signWithHeader(sr, settings_.credentials, settings_.region, opts_.clock());

  HTTPRequest req;
  req.method = call.method;
  req.url = signedReq.url;
  req.headers = std::move(signedReq.headers);
  if (call.hasBody) {
    std::string_view body = call.body;
    // openBody hands out a fresh reader over the same bytes each time it is called; the view
    // points at the caller's string, which must live until perform returns.
    req.openBody = [body]() -> Result<std::unique_ptr<BodyReader>> { return std::make_unique<ViewReader>(body); };
    req.contentLength = static_cast<std::int64_t>(body.size());
  }
  std::string collected;
  std::optional<Error> sinkError;
  // Bytes of a 2xx reply to a call with a sink go straight to it and set delivered, which stops
  // perform from retrying once the caller has seen data; every other reply is collected, and one
  // over maxReply fails the request.
  req.bodySink = [&](const HTTPResponse& head, std::string_view chunk) -> Status {
    if (call.sink != nullptr && head.status / 100 == 2) {
      *delivered = true;
      auto st = (*call.sink)(chunk);
      // The sink's own error is kept so that the caller gets it in place of the transport's
      // message.
      if (!st) sinkError = st.error();
      return st;
    }
    if (collected.size() + chunk.size() > opts_.maxReply)
      return fail(call.label() + ": the reply is larger than " + std::to_string(opts_.maxReply) + " bytes");
    collected.append(chunk);
    return {};
  };

  auto r = http_.perform(ctx, req);
  if (!r) {
    if (sinkError) return fail(*sinkError);
    // The transport's message begins with the method and the address; the
    // s3:// name says which object instead.
    std::string msg = r.error().message();
    std::string prefix = methodURLPrefix(req.method, req.url) + ": ";
    if (msg.rfind(prefix, 0) == 0) msg = msg.substr(prefix.size());
    // An error that already begins with this call's label is passed on unchanged, so the label is
    // not repeated.
    if (msg.rfind(call.label(), 0) == 0) return std::unexpected(r.error());
    return fail(Error::withCause(call.label() + ": " + msg, r.error()));
  }
  // A 2xx reply's collected bytes become its body; for a GetObject they went to the sink instead,
  // so the body stays empty.
  if (r->status / 100 == 2) {
    r->body = std::move(collected);
    return r;
  }
  auto payload = std::make_shared<S3Error>();
  payload->status = r->status;
  std::string message;
  // Only an <Error> root supplies code and message; a HEAD reply or a non-XML body falls back to
  // codeOfStatus, giving for example "404 NotFound".
  if (auto doc = parseXML(collected); doc && doc->name == "Error") {
    payload->code = doc->childText("Code");
    message = oneLine(doc->childText("Message"));
  }
  if (payload->code.empty()) payload->code = codeOfStatus(r->status);
  std::string text = call.label() + ": " + std::to_string(r->status);
  if (!payload->code.empty()) text += " " + payload->code;
  if (!message.empty()) text += ": " + message;
  return fail(Error(text, payload));
}

Result<HTTPResponse> S3Client::perform(const Context& ctx, const Call& call) const {
  // Retries with a doubling pause: with the defaults of 3 attempts and 200 ms, a request that
  // fails every time waits 200 ms, then 400 ms, and returns the third error.
  auto pause = opts_.retryPause;
  for (int n = 1;; ++n) {
    bool delivered = false;
    auto r = attempt(ctx, call, &delivered);
    if (r || n >= opts_.attempts || delivered || !retryable(r.error())) return r;
    // The sleep honours ctx, so a cancelled context ends the loop with its error under the call's
    // label.
    if (auto st = ctx.sleep(pause); !st) return fail(Error::wrap(call.label(), st.error()));
    pause *= 2;
  }
}

Result<ListPage> S3Client::listPage(const Context& ctx, const S3URL& prefix, std::string_view token) const {
  Call call("ListObjectsV2", prefix, "GET");
  call.onBucket = true;
  // encoding-type=url asks S3 to escape keys in the reply; the reply's EncodingType then says
  // whether to decode them back.
  call.query = {{"list-type", "2"}, {"encoding-type", "url"}, {"max-keys", std::to_string(opts_.maxKeys)}};
  if (!prefix.key.empty()) call.query.emplace_back("prefix", prefix.key);
  if (!token.empty()) call.query.emplace_back("continuation-token", std::string(token));
  auto r = perform(ctx, call);
  if (!r) return std::unexpected(r.error());

  auto doc = parseXML(r->body);
  if (!doc) return fail(call.label() + ": unreadable listing: " + doc.error().message());
  if (doc->name != "ListBucketResult") return fail(call.label() + ": unreadable listing: <" + doc->name + ">");
  bool encoded = doc->childText("EncodingType") == "url";
  ListPage page;
  for (const auto& el : doc->children) {
    if (el.name != "Contents") continue;
    ObjectEntry o;
    // Keys are decoded only when the reply confirms URL encoding; a store that ignores the request
    // sends them plain.
    o.key = encoded ? urlDecoded(el.childText("Key")) : el.childText("Key");
    o.etag = unquoted(el.childText("ETag"));
    o.lastModified = el.childText("LastModified");
    std::string size = el.childText("Size");
    // The size must be a whole non-negative decimal: empty text, trailing text such as "3x", or
    // "-1" reject the whole page rather than listing a wrong size.
    auto [p, ec] = std::from_chars(size.data(), size.data() + size.size(), o.size);
    if (size.empty() || ec != std::errc() || p != size.data() + size.size() || o.size < 0)
      return fail(call.label() + ": unreadable listing: the size \"" + oneLine(size) + "\" of " + prefix.withKey(o.key).str());
    page.objects.push_back(std::move(o));
  }
  // Only the exact text "true" counts as truncated.
  page.truncated = doc->childText("IsTruncated") == "true";
  page.nextToken = doc->childText("NextContinuationToken");
  // A truncated page must carry a token, or list would have nothing to continue from.
  if (page.truncated && page.nextToken.empty()) return fail(call.label() + ": a truncated listing without a continuation token");
  // A store that hands back the token it was given would be listed forever.
  if (page.truncated && page.nextToken == token) return fail(prefix.str() + ": ListObjectsV2: the store gave the same page twice");
  return page;
}

Status S3Client::list(const Context& ctx, const S3URL& prefix, const std::function<Status(const ObjectEntry&)>& each) const {
  // Starts with an empty token, which listPage reads as the first page, and stops at the first
  // page that is not truncated or at the first error from listPage or each.
  std::string token;
  for (;;) {
    auto page = listPage(ctx, prefix, token);
    if (!page) return std::unexpected(page.error());
    for (const auto& o : page->objects)
      if (auto st = each(o); !st) return st;
    if (!page->truncated) return {};
    token = std::move(page->nextToken);
  }
}

Result<ObjectHead> S3Client::head(const Context& ctx, const S3URL& object) const {
  auto r = perform(ctx, Call("HeadObject", object, "HEAD"));
  if (!r) return std::unexpected(r.error());
  ObjectHead h;
  // The size comes from Content-Length, as a HEAD has no body; a missing or non-numeric value is
  // an error rather than a size of 0.
  std::string length = r->header.get("Content-Length");
  auto [p, ec] = std::from_chars(length.data(), length.data() + length.size(), h.size);
  if (length.empty() || ec != std::errc() || p != length.data() + length.size())
    return fail(object.str() + ": HeadObject: no object size in the reply");
  h.etag = unquoted(r->header.get("ETag"));
  h.lastModified = r->header.get("Last-Modified");
  h.contentType = r->header.get("Content-Type");
  return h;
}

Status S3Client::get(const Context& ctx, const S3URL& object, const std::function<Status(std::string_view)>& sink) const {
  // The stored bytes exactly: no transfer encoding decoded on the way.
  Call call("GetObject", object, "GET", {}, {{"Accept-Encoding", "identity"}});
  // Pointing at sink makes attempt stream a 2xx body to it rather than collect it, and rules out a
  // retry once any byte has been delivered.
  call.sink = &sink;
  auto r = perform(ctx, call);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::string> S3Client::put(const Context& ctx, const S3URL& object, std::string body,
                                  std::string_view contentType) const {
  Call call("PutObject", object, "PUT", {}, {{"Content-Type", std::string(contentType)}});
  // The view points into the body parameter, which lives until this function returns, past every
  // attempt.
  call.body = body;
  call.hasBody = true;
  auto r = perform(ctx, call);
  if (!r) return std::unexpected(r.error());
  return unquoted(r->header.get("ETag"));
}

Result<std::string> S3Client::upload(const Context& ctx, const S3URL& object, BodyReader& body,
                                     std::string_view contentType) const {
  // One part is read, then a second, to choose the path: a short first read or an empty second one
  // means one PutObject, so a body of exactly partSize bytes is stored in a single request.
  auto first = readUpTo(body, opts_.partSize);
  if (!first) return fail(Error::wrap(object.str() + ": reading what to store", first.error()));
  if (first->size() < opts_.partSize) return put(ctx, object, std::move(*first), contentType);
  auto second = readUpTo(body, opts_.partSize);
  if (!second) return fail(Error::wrap(object.str() + ": reading what to store", second.error()));
  if (second->empty()) return put(ctx, object, std::move(*first), contentType);
  // Only a body longer than partSize bytes starts a multipart upload.
  return uploadParts(ctx, object, body, std::move(*first), std::move(*second), contentType);
}

Result<std::string> S3Client::uploadParts(const Context& ctx, const S3URL& object, BodyReader& body, std::string first,
                                          std::string second, std::string_view contentType) const {
  // The content type is set once, when the upload is created; parts carry none.
  auto created =
      perform(ctx, Call("CreateMultipartUpload", object, "POST", {{"uploads", ""}}, {{"Content-Type", std::string(contentType)}}));
  if (!created) return std::unexpected(created.error());
  auto doc = parseXML(created->body);
  // An unparseable reply and one without an UploadId both fail here, before any part is sent, with
  // nothing to abort.
  std::string uploadId = doc ? doc->childText("UploadId") : "";
  if (uploadId.empty()) return fail(object.str() + ": CreateMultipartUpload: no upload id in the reply");

  // Any failure from here on aborts the upload, even when ctx has ended,
  // so that the store keeps no parts.
  auto abortWith = [&](Error e) -> Result<std::string> {
    // Runs the abort under a fresh 30-second context rather than ctx, so a cancelled or expired
    // ctx still lets the DELETE go out; its result is ignored and e is what the caller sees.
    auto [bg, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(30));
    (void)perform(bg, Call("AbortMultipartUpload", object, "DELETE", {{"uploadId", uploadId}}));
    cancel();
    return fail(std::move(e));
  };

  std::vector<std::string> etags;
  // current is the part to send and next was read ahead, so an empty next marks current as the
  // last part: 2500 bytes at 1000 per part go up as 1000, 1000 and 500.
  std::string current = std::move(first), next = std::move(second);
  for (;;) {
    // Checked before each part, so at most kMaxParts parts go up; a body needing one more aborts
    // the upload.
    if (static_cast<int>(etags.size()) >= kMaxParts)
      return abortWith(Error(object.str() + ": more than " + std::to_string(kMaxParts) + " parts of " +
                             std::to_string(opts_.partSize) + " bytes"));
    Call part("UploadPart", object, "PUT", {{"partNumber", std::to_string(etags.size() + 1)}, {"uploadId", uploadId}});
    part.body = current;
    part.hasBody = true;
    auto r = perform(ctx, part);
    if (!r) return abortWith(r.error());
    // The ETag keeps its quotes, as completeBody sends it back.
    std::string etag = r->header.get("ETag");
    if (etag.empty()) return abortWith(Error(object.str() + ": UploadPart: no ETag in the reply"));
    etags.push_back(std::move(etag));
    if (next.empty()) break;
    current = std::move(next);
    auto more = readUpTo(body, opts_.partSize);
    if (!more) return abortWith(Error::wrap(object.str() + ": reading what to store", more.error()));
    next = std::move(*more);
  }

  std::string xml = completeBody(etags);
  Call complete("CompleteMultipartUpload", object, "POST", {{"uploadId", uploadId}});
  complete.body = xml;
  complete.hasBody = true;
  auto done = perform(ctx, complete);
  if (!done) return abortWith(done.error());
  // A 200 reply may still carry an error, sent after the store began to
  // answer.
  auto result = parseXML(done->body);
  // A body that does not parse also aborts the upload.
  if (!result) return abortWith(Error(complete.label() + ": unreadable reply: " + result.error().message()));
  if (result->name == "Error") {
    auto payload = std::make_shared<S3Error>();
    payload->status = done->status;
    payload->code = result->childText("Code");
    return abortWith(Error(complete.label() + ": " + payload->code + ": " + oneLine(result->childText("Message")), payload));
  }
  // The object's ETag with its quotes removed; the test's reply sends &quot;whole-3&quot; and
  // expects whole-3.
  return unquoted(result->childText("ETag"));
}

Status S3Client::remove(const Context& ctx, const S3URL& object) const {
  auto r = perform(ctx, Call("DeleteObject", object, "DELETE"));
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::string> S3Client::presignGet(const S3URL& object, std::chrono::seconds lifetime) const {
  // Signs the address requestFor builds for a GET without sending any request; a lifetime the
  // signer refuses, such as the test's 8 days, is an error naming only the object.
  auto url = presignURL(requestFor("GET", object), settings_.credentials, settings_.region, opts_.clock(), lifetime);
  if (!url) return fail(Error::wrap(object.str() + ": presigning", url.error()));
  return url;
}

}  // namespace zelvora::s3
