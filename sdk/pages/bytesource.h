// Where a document's bytes come from when its pages are counted: "read N
// bytes at offset", served by a local file or by anything else that reads
// ranges (an object in a bucket read by ranged requests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/fdio.h"
#include "zelvora/error.h"

namespace zelvora::pages {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The document's length in bytes.
  virtual std::uint64_t size() const = 0;
  // Up to length bytes from offset: fewer only where the document ends.
  virtual Result<std::string> readAt(std::uint64_t offset, std::size_t length) = 0;
  // The smallest read worth making: one that costs about as much as a
  // read of a single byte (a page of a local file; a remote source says
  // more, since each of its reads is a request).
  virtual std::size_t blockSize() const { return 4096; }
};

// A local file read with pread; it stays open while the source lives.
class FileSource : public ByteSource {
 public:
  // Errors read "open PATH: no such file or directory", and "PATH: not a
  // regular file" for directories, pipes and devices.
  static Result<FileSource> open(const std::string& path);

  std::uint64_t size() const override { return size_; }
  Result<std::string> readAt(std::uint64_t offset, std::size_t length) override;

 private:
  FileSource(OwnedFd fd, std::string path, std::uint64_t size)
      : fd_(std::move(fd)), path_(std::move(path)), size_(size) {}
  OwnedFd fd_;
  std::string path_;
  std::uint64_t size_ = 0;
};

// Bytes already in memory; the view must outlive the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::string> readAt(std::uint64_t offset, std::size_t length) override;

 private:
  std::string_view bytes_;
};

}  // namespace zelvora::pages
