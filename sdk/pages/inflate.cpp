#include "pages/inflate.h"

#include <zlib.h>

#include <algorithm>

namespace zelvora::pages {

namespace {

// The zlib stream, ended when it goes out of scope.
class InflateStream {
 public:
  explicit InflateStream(Framing framing) {
    ok_ = inflateInit2(&z_, framing == Framing::RawDeflate ? -MAX_WBITS : MAX_WBITS) == Z_OK;
  }
  ~InflateStream() {
    if (ok_) inflateEnd(&z_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

Inflated inflateBounded(std::string_view in, std::size_t maxOut, Framing framing) {
  Inflated out;
  InflateStream s(framing);
  if (!s.ok()) return out;
  z_stream& z = s.z();
  constexpr std::size_t kChunk = 1u << 16;
  std::size_t fed = 0;
  while (true) {
    if (z.avail_in == 0 && fed < in.size()) {
      std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    std::size_t room = std::min(kChunk, maxOut - out.bytes.size());
    if (room == 0) return out;  // the cap: incomplete
    std::size_t had = out.bytes.size();
    out.bytes.resize(had + room);
    z.next_out = reinterpret_cast<Bytef*>(out.bytes.data() + had);
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    out.bytes.resize(had + room - z.avail_out);
    if (rc == Z_STREAM_END) {
      out.complete = true;
      return out;
    }
    if (rc != Z_OK) return out;  // corrupt data, or no more input (Z_BUF_ERROR)
  }
}

}  // namespace zelvora::pages
