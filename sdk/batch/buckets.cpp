#include "batch/buckets.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "batch/inputs.h"
#include "files/fdio.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

namespace zelvora {

namespace {

// One object of a bucket, for the service to fetch or the client to
// upload.
class objectSource final : public DocumentSource {
 public:
  objectSource(std::shared_ptr<const BucketAccess> buckets, s3::S3URL object, std::string etag, std::int64_t size)
      : buckets_(std::move(buckets)), object_(std::move(object)), etag_(std::move(etag)), size_(size) {}

  std::string Version() const override { return etag_ + ":" + std::to_string(size_); }
  bool Uploaded() const override { return buckets_->Options().Upload; }

  Result<std::string> FetchAddress() const override {
    auto client = bucketClient(buckets_.get(), object_.str());
    if (!client) return std::unexpected(client.error());
    return (*client)->presignGet(object_, buckets_->Options().PresignLifetime);
  }

  Result<std::string> Read(const Context& ctx) const override {
    auto client = bucketClient(buckets_.get(), object_.str());
    if (!client) return std::unexpected(client.error());
    std::string bytes;
    if (size_ > 0) bytes.reserve(static_cast<std::size_t>(size_));
    auto st = (*client)->get(ctx, object_, [&](std::string_view chunk) -> Status {
      bytes.append(chunk);
      return {};
    });
    if (!st) return std::unexpected(st.error());
    return bytes;
  }

  // Spooled to a file of no name as it arrives, so that an object of any
  // size goes up without sitting in memory.
  Result<std::unique_ptr<ByteSource>> Open(const Context& ctx) const override {
    auto client = bucketClient(buckets_.get(), object_.str());
    if (!client) return std::unexpected(client.error());
    auto spool = unnamedTempFile(object_.str() + ": a local copy");
    if (!spool) return std::unexpected(spool.error());
    const int fd = spool->get();
    const std::string name = object_.str() + " (local copy)";
    auto st = (*client)->get(ctx, object_, [&](std::string_view chunk) { return writeAll(fd, chunk, name); });
    if (!st) return std::unexpected(st.error());
    if (::lseek(fd, 0, SEEK_SET) != 0) return fail("seek " + name + ": " + ErrnoText(errno));
    return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(spool->release()));
  }

 private:
  std::shared_ptr<const BucketAccess> buckets_;
  s3::S3URL object_;
  std::string etag_;
  std::int64_t size_;
};

// The key prefixes of s3:// folders a walk passes over (the output
// folder, so that a batch never reads its own outputs).
std::vector<s3::S3URL> prefixesToPass(const ExpandOptions& opts) {
  std::vector<s3::S3URL> out;
  for (const auto& p : opts.PassOver) {
    if (!s3::isS3Name(p)) continue;
    auto u = s3::parseS3URL(p);
    if (!u) continue;
    if (!u->key.empty() && u->key.back() != '/') u->key += '/';
    out.push_back(std::move(*u));
  }
  return out;
}

bool passedOver(const std::vector<s3::S3URL>& pass, const s3::S3URL& object) {
  return std::any_of(pass.begin(), pass.end(), [&](const s3::S3URL& p) {
    return p.bucket == object.bucket && object.key.starts_with(p.key);
  });
}

}  // namespace

BucketAccess::BucketAccess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BucketAccess::~BucketAccess() = default;

std::shared_ptr<const BucketAccess> BucketAccess::FromVariables(const std::map<std::string, std::string>& env,
                                                                 const std::string& home, const BucketOptions& opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  auto settings = s3::loadS3Settings(env, home);
  if (settings) {
    impl->client.emplace(impl->http, std::move(*settings));
  } else {
    impl->missing = settings.error();
  }
  return std::make_shared<const BucketAccess>(std::move(impl));
}

std::shared_ptr<const BucketAccess> BucketAccess::FromEnvironment(const BucketOptions& opts) {
  auto env = s3::processEnvironment();
  auto home = env.find("HOME");
  return FromVariables(env, home == env.end() ? std::string() : home->second, opts);
}

Status BucketAccess::Ready() const {
  if (impl_->missing) return std::unexpected(*impl_->missing);
  return {};
}

const BucketOptions& BucketAccess::Options() const { return impl_->opts; }

bool IsBucketName(std::string_view name) { return s3::isS3Name(name); }

Result<const s3::S3Client*> bucketClient(const BucketAccess* buckets, std::string_view name) {
  if (buckets == nullptr) return fail(std::string(name) + ": no access to buckets was given");
  const auto& impl = buckets->impl();
  if (!impl.client) return std::unexpected(Error::wrap(name, *impl.missing));
  return &*impl.client;
}

Document objectDocument(std::shared_ptr<const BucketAccess> buckets, const s3::S3URL& object, std::string etag,
                        std::int64_t size) {
  Document d;
  d.Label = object.str();
  d.Source = std::make_shared<const objectSource>(std::move(buckets), object, std::move(etag), size);
  return d;
}

KeyKind keyKind(std::string_view relKey, bool hidden) {
  if (relKey.empty() || relKey.back() == '/') return KeyKind::Skipped;
  for (std::size_t at = 0; at < relKey.size();) {
    auto slash = relKey.find('/', at);
    auto element = relKey.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (element == doneFolderName) return KeyKind::Skipped;
    if (!element.empty() && element.front() == '.' && !hidden) return KeyKind::Skipped;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return isDocExtension(pathExtension(relKey)) ? KeyKind::Document : KeyKind::Unknown;
}

bool isBucketPrefix(std::string_view name) {
  if (!s3::isS3Name(name)) return false;
  auto url = s3::parseS3URL(std::string(name));
  return url && url->isPrefix();
}

namespace {

// The documents under a prefix, a listing page at a time.
class bucketListing final : public DocumentCursor {
 public:
  bucketListing(std::string name, s3::S3URL prefix, const s3::S3Client& client, ExpandOptions opts, bool quiet)
      : name_(std::move(name)), prefix_(std::move(prefix)), client_(client), opts_(std::move(opts)),
        pass_(prefixesToPass(opts_)), quiet_(quiet) {}

  // Lists up to the first document, so that a prefix with none fails now.
  Status start() {
    auto first = next();
    if (!first) return std::unexpected(first.error());
    if (!*first) return fail(name_ + ": no documents found");
    first_ = std::move(*first);
    return {};
  }

  Result<std::optional<Document>> next() override {
    using found = std::optional<Document>;
    if (first_) {
      auto d = std::move(first_);
      first_.reset();
      return d;
    }
    for (;;) {
      while (page_ && at_ < page_->objects.size()) {
        auto d = documentOf(page_->objects[at_++]);
        if (d) return found(std::move(*d));
      }
      if (ended_) {
        if (!unknown_.empty() && opts_.PassedOver && !quiet_) opts_.PassedOver(unknown_);
        unknown_.clear();
        return found();
      }
      if (auto st = nextPage(); !st) {
        ended_ = true;
        page_.reset();
        return std::unexpected(st.error());
      }
    }
  }

  // While this cursor is still on the first page (the count before a batch
  // takes anything), the new one starts from it instead of listing it again.
  Result<std::unique_ptr<DocumentCursor>> again() const override {
    auto l = std::make_unique<bucketListing>(name_, prefix_, client_, opts_, true);
    if (page_ && onFirstPage_) l->startAt(page_);
    return l;
  }

 private:
  Status nextPage() {
    auto page = client_.listPage(Context::background(), prefix_, token_);
    if (!page) return std::unexpected(page.error());
    bool first = token_.empty();
    startAt(std::make_shared<const s3::ListPage>(std::move(*page)));
    onFirstPage_ = first;
    return {};
  }

  void startAt(std::shared_ptr<const s3::ListPage> page) {
    ended_ = !page->truncated;
    token_ = page->nextToken;
    page_ = std::move(page);
    onFirstPage_ = true;
    at_ = 0;
  }

  std::optional<Document> documentOf(const s3::ObjectEntry& e) {
    s3::S3URL object = prefix_.withKey(e.key);
    if (passedOver(pass_, object)) return std::nullopt;
    std::string_view rel = std::string_view(e.key).substr(prefix_.key.size());
    switch (keyKind(rel, opts_.Hidden)) {
      case KeyKind::Skipped: return std::nullopt;
      case KeyKind::Unknown:
        if (!quiet_) unknown_.push_back(object.str());
        return std::nullopt;
      case KeyKind::Document: break;
    }
    Document d = objectDocument(opts_.Buckets, object, e.etag, e.size);
    auto slash = rel.rfind('/');
    if (slash != std::string_view::npos) d.Folder = std::string(rel.substr(0, slash));
    return d;
  }

  std::string name_;
  s3::S3URL prefix_;
  const s3::S3Client& client_;  // kept alive by opts_.Buckets
  ExpandOptions opts_;
  std::vector<s3::S3URL> pass_;
  bool quiet_;
  std::shared_ptr<const s3::ListPage> page_;  // shared with a counting pass
  bool onFirstPage_ = false;
  std::size_t at_ = 0;
  std::string token_;
  bool ended_ = false;
  std::optional<Document> first_;
  std::vector<std::string> unknown_;
};

}  // namespace

Result<std::unique_ptr<DocumentCursor>> openBucketListing(const std::string& name, const ExpandOptions& opts) {
  auto url = s3::parseS3URL(name);
  if (!url) return std::unexpected(url.error());
  auto client = bucketClient(opts.Buckets.get(), name);
  if (!client) return std::unexpected(client.error());
  auto listing = std::make_unique<bucketListing>(name, std::move(*url), **client, opts, false);
  if (auto st = listing->start(); !st) return std::unexpected(st.error());
  return listing;
}

Status expandBucketName(const std::string& name, std::vector<Document>& into, const ExpandOptions& opts) {
  auto url = s3::parseS3URL(name);
  if (!url) return std::unexpected(url.error());
  if (url->isPrefix()) {
    auto listing = openBucketListing(name, opts);
    if (!listing) return std::unexpected(listing.error());
    return eachDocument(**listing, [&](Document&& d) { into.push_back(std::move(d)); });
  }
  auto client = bucketClient(opts.Buckets.get(), name);
  if (!client) return std::unexpected(client.error());
  auto head = (*client)->head(Context::background(), *url);
  if (!head) return std::unexpected(head.error());
  into.push_back(objectDocument(opts.Buckets, *url, std::move(head->etag), head->size));
  return {};
}

}  // namespace zelvora
