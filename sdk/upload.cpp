/*
 * Builds and sends a multipart/form-data upload of one file. uploadSource measures the input: a
 * seekable source is rewound to its starting position for every body, and any other source is read
 * once into shared memory. multipartFrame draws a random boundary and builds the head and tail
 * that surround the file bytes. Upload checks the size, then hands Client::send a body source.
 * Each call to that source opens a fresh MultipartReader of exactly head plus size plus tail
 * bytes, using the same frame every time.
 */
#include "zelvora/client.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/fdio.h"
#include "pipeline.h"
#include "zelvora/memoryreaders.h"
#include "zelvora/text.h"

namespace zelvora {

namespace {

// Reads from a ByteSource without owning it.
class SourceReader : public BodyReader {
 public:
  // The ByteSource must outlive this reader, and reads pass straight through to it.
  explicit SourceReader(ByteSource& s) : s_(s) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return s_.read(buf, n); }

 private:
  ByteSource& s_;
};

// The upload body: the frame's head, exactly size bytes of the file, the
// frame's tail. progress (when set) hears how much of the file is handed
// to the transport, which asks for more as it sends.
class MultipartReader : public BodyReader {
 public:
  using progressFunc = std::function<void(std::int64_t sent, std::int64_t total)>;
  // Reports 0 of size at once, so each new body starts its progress from zero.
  MultipartReader(std::shared_ptr<const MultipartFrame> f, std::unique_ptr<BodyReader> file, std::int64_t size,
                  progressFunc progress)
      : f_(std::move(f)), file_(std::move(file)), size_(size), left_(size), progress_(std::move(progress)) {
    if (progress_) progress_(0, size_);
  }

  // Fills buf from the head, then the file, then the tail, keeping offsets across calls; a return
  // of 0 means all three are done. With a 150-byte head and n of 64 KiB, the first call copies the
  // 150 head bytes and then up to 65386 file bytes.
  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      if (headOff_ < f_->head.size()) {
        std::size_t k = std::min(n - done, f_->head.size() - headOff_);
        std::memcpy(buf + done, f_->head.data() + headOff_, k);
        headOff_ += k;
        done += k;
      } else if (left_ > 0) {
        // Never asks for more than is left of the measured size. A file that grew is cut at size
        // bytes, so the declared length holds.
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(n - done)));
        auto got = file_->read(buf + done, want);
        if (!got) return std::unexpected(Error::wrap("zelvora: upload: read", got.error()));
        // A file shorter than measured would leave the body short of its declared length, so an
        // early end of input is an error.
        if (*got == 0) return fail("zelvora: upload: read: unexpected EOF");
        left_ -= static_cast<std::int64_t>(*got);
        done += *got;
        if (progress_) progress_(size_ - left_, size_);
        // Hand what the file gave straight to the transport.
        if (done > 0 && left_ > 0) break;
      } else if (tailOff_ < f_->tail.size()) {
        std::size_t k = std::min(n - done, f_->tail.size() - tailOff_);
        std::memcpy(buf + done, f_->tail.data() + tailOff_, k);
        tailOff_ += k;
        done += k;
      } else {
        break;
      }
    }
    return done;
  }

 private:
  std::shared_ptr<const MultipartFrame> f_;
  std::unique_ptr<BodyReader> file_;
  std::int64_t size_;
  std::int64_t left_;
  progressFunc progress_;
  std::size_t headOff_ = 0;
  std::size_t tailOff_ = 0;
};

}  // namespace

// Sources cannot seek unless they override this. uploadSource takes the failure as its cue to
// buffer.
Result<std::int64_t> ByteSource::seek(std::int64_t, int) { return fail("seek: not supported"); }

Result<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any program the process later executes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + ErrnoText(errno));
  return std::make_unique<FileSource>(fd);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileSource::read(char* buf, std::size_t n) {
  // Retries reads cut short by a signal. A result of 0 is passed on as the end of input.
  for (;;) {
    ssize_t k = ::read(fd_, buf, n);
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno != EINTR) return fail(ErrnoText(errno));
  }
}

Result<std::int64_t> FileSource::seek(std::int64_t offset, int whence) {
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) return fail("seek: " + ErrnoText(errno));
  return static_cast<std::int64_t>(r);
}

// The attached UploadEmptyError lets callers test the kind with is<> without comparing the
// message.
Error ErrUploadEmpty() { return Error("zelvora: upload: file is empty", std::make_shared<const UploadEmptyError>()); }

Error ErrUploadTooLarge() {
  return Error("zelvora: upload: file exceeds the size limit", std::make_shared<const UploadTooLargeError>());
}

// Example: a source at position 3 of 10 bytes gives size 7, and an open that first seeks back to
// 3. Measuring leaves the position at the end, so the bytes must be read through open.
Result<UploadSource> uploadSource(ByteSource& src) {
  auto cur = src.seek(0, SEEK_CUR);
  if (cur) {
    auto end = src.seek(0, SEEK_END);
    if (end) {
      UploadSource us;
      us.size = *end - *cur;
      std::int64_t start = *cur;
      // Captured as a raw pointer, so src must stay alive for as long as open can be called.
      ByteSource* s = &src;
      us.open = [s, start]() -> Result<std::unique_ptr<BodyReader>> {
        auto r = s->seek(start, SEEK_SET);
        if (!r) return std::unexpected(Error::wrap("zelvora: upload: rewind", r.error()));
        return std::make_unique<SourceReader>(*s);
      };
      return us;
    }
  }
  // If either seek fails, the rest of the source is read to its end in 64 KiB chunks, and a read
  // error aborts the upload.
  auto data = std::make_shared<std::string>();
  char buf[64 * 1024];
  for (;;) {
    auto n = src.read(buf, sizeof buf);
    if (!n) return std::unexpected(Error::wrap("zelvora: upload: read", n.error()));
    if (*n == 0) break;
    data->append(buf, *n);
  }
  UploadSource us;
  us.size = static_cast<std::int64_t>(data->size());
  us.buffered = true;
  std::shared_ptr<const std::string> bytes = std::move(data);
  // Each open returns a new reader over the shared bytes, so a retry resends from the start
  // without reading the source again.
  us.open = [bytes]() -> Result<std::unique_ptr<BodyReader>> { return std::make_unique<SharedBytesReader>(bytes); };
  return us;
}

Result<MultipartFrame> multipartFrame(std::string_view fileName) {
  // 30 random bytes become a 60-character lowercase hex boundary. getrandom is called again after
  // a signal or a short result.
  unsigned char rnd[30];
  std::size_t got = 0;
  while (got < sizeof rnd) {
    ssize_t n = getrandom(rnd + got, sizeof rnd - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("zelvora: upload: boundary: " + ErrnoText(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  MultipartFrame f;
  for (unsigned char b : rnd) {
    f.boundary += hex[b >> 4];
    f.boundary += hex[b & 0xF];
  }
  // Backslashes and quotes are escaped inside the quoted file name; a
  // carriage return or line feed is percent-encoded (as browsers do) so a
  // file name can never start a new header line of the part.
  std::string name;
  for (char c : fileName) {
    switch (c) {
      case '\\': name += "\\\\"; break;
      case '"': name += "\\\""; break;
      case '\r': name += "%0D"; break;
      case '\n': name += "%0A"; break;
      default: name += c;
    }
  }
  f.head = "--" + f.boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n" +
           "Content-Type: application/octet-stream\r\n" + "\r\n";
  // The tail's leading CRLF ends the file data, and the trailing -- closes the form.
  f.tail = "\r\n--" + f.boundary + "--\r\n";
  f.contentType = "multipart/form-data; boundary=" + f.boundary;
  return f;
}

Result<UploadResponse> Client::UploadFile(const Context& ctx, const std::string& path,
                                          const std::vector<Option>& opts) const {
  return UploadFile(ctx, path, UploadParams{}, opts);
}

Result<UploadResponse> Client::UploadFile(const Context& ctx, const std::string& path, const UploadParams& given,
                                          const std::vector<Option>& opts) const {
  // Opened without waiting: a FIFO or a device is refused before anything
  // is sent.
  auto fd = openDocumentFile(path);
  if (!fd) return std::unexpected(fd.error());
  auto f = std::make_unique<FileSource>(fd->release());
  struct stat st{};
  // If fstat fails this check is skipped. A directory is refused with its path in the message.
  if (::fstat(f->fd(), &st) == 0 && S_ISDIR(st.st_mode)) return fail("read " + path + ": is a directory");

  std::string_view p = path;
  std::string_view name = p;
  // The part's file name is what follows the last '/', or the whole path when there is none.
  if (auto slash = p.find_last_of('/'); slash != std::string_view::npos) name = p.substr(slash + 1);
  UploadParams params = given;
  // Scans from the end only when the caller gave no extension, and stops at a separator.
  // "archive.tar.gz" gives ".gz", "docs.old/README" gives none, and ".env" gives ".env".
  for (std::size_t i = p.size(); params.Extension.empty() && i-- > 0;) {
    if (p[i] == '.') {
      params.Extension = std::string(p.substr(i));
      break;
    }
    if (p[i] == '/' || p[i] == '\\') break;
  }
  return Upload(ctx, *f, name, &params, opts);
}

Result<UploadResponse> Client::Upload(const Context& ctx, ByteSource& src, std::string_view name,
                                      const UploadParams* params, const std::vector<Option>& opts) const {
  // Options apply to a copy of the client that lives for this call alone.
  Client c = with(opts);
  auto us = uploadSource(src);
  if (!us) return std::unexpected(us.error());
  if (us->size == 0) return fail(ErrUploadEmpty());
  // A limit of zero or less means no limit, and a file exactly at the limit passes.
  if (c.maxUploadSize_ > 0 && us->size > c.maxUploadSize_) {
    Error base = ErrUploadTooLarge();
    return fail(Error::withCause(base.message() + ": " + std::to_string(us->size) + " bytes, limit " + std::to_string(c.maxUploadSize_),
                                 base));
  }
  auto frame = multipartFrame(name);
  if (!frame) return std::unexpected(frame.error());
  Query q;
  if (params != nullptr && !params->Extension.empty()) {
    std::string_view ext = params->Extension;
    // One leading dot is dropped: ".pdf" is sent as pdf, and "." as an empty value.
    if (ext.starts_with('.')) ext.remove_prefix(1);
    q["extension"] = {std::string(ext)};
  }
  // Shared by every body built for this upload, so each attempt reuses the same boundary.
  auto f = std::make_shared<const MultipartFrame>(std::move(*frame));
  const std::int64_t size = us->size;
  auto open = us->open;
  MultipartReader::progressFunc progress = params != nullptr ? params->Progress : nullptr;
  BodySource source = [f, size, open, progress]() -> Result<BodyStream> {
    auto file = open();
    if (!file) return std::unexpected(file.error());
    BodyStream b;
    // The length is known before any byte is read: head, measured file size, then tail.
    b.length = static_cast<std::int64_t>(f->head.size()) + size + static_cast<std::int64_t>(f->tail.size());
    b.reader = std::make_unique<MultipartReader>(f, std::move(*file), size, progress);
    return b;
  };
  UploadResponse out;
  auto s = c.send(ctx, typedDecoder(&out, &UploadResponse::fromJSON), "POST", "/upload", q, f->contentType, nullptr, source);
  if (!s) return std::unexpected(s.error());
  return out;
}

}  // namespace zelvora
