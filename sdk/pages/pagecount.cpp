#include "pages/pagecount.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "pages/blockreader.h"
#include "pages/officepages.h"
#include "pages/pdfpages.h"
#include "pages/tiffpages.h"
#include "zelvora/text.h"

namespace zelvora::pages {

namespace {

// Where a PDF's header may stand at the latest.
constexpr std::size_t kHeadBytes = 1024;

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The type that the first bytes show; empty when they show none.
std::string sniff(std::string_view head) {
  if (starts(head, "%PDF-")) return "pdf";
  if (starts(head, "II*\0") || starts(head, {"MM\0*", 4}) || starts(head, {"II+\0", 4}) || starts(head, {"MM\0+", 4}))
    return "tiff";
  if (starts(head, "\x89PNG\r\n\x1a\n")) return "png";
  if (starts(head, "\xFF\xD8\xFF")) return "jpeg";
  if (starts(head, "GIF87a") || starts(head, "GIF89a")) return "gif";
  if (starts(head, "RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return "webp";
  if (starts(head, "BM") && head.size() >= 18) {
    // The size of the header that follows the file header: one of the
    // known bitmap header sizes.
    unsigned dib = static_cast<unsigned char>(head[14]) | static_cast<unsigned char>(head[15]) << 8 |
                   static_cast<unsigned>(static_cast<unsigned char>(head[16])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(head[17])) << 24;
    if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124) return "bmp";
  }
  if (starts(head, "PK\x03\x04") || starts(head, "PK\x05\x06")) return "zip";
  if (starts(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "cfb";
  return "";
}

// The lower-case extension of a file name or URL, without the dot.
std::string extensionOf(std::string_view name) {
  if (name.find("://") != std::string_view::npos) name = name.substr(0, name.find_first_of("?#"));
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return AsciiLower(name.substr(dot + 1));
}

// What the name says when the bytes say nothing: the readers that go by
// the name.
std::string typeByName(const std::string& ext) {
  if (ext == "pdf") return "pdf";
  if (ext == "txt" || ext == "text" || ext == "md" || ext == "markdown" || ext == "eml" || ext == "log") return "text";
  if (ext == "csv") return "csv";
  if (ext == "html" || ext == "htm") return "html";
  return "";
}

// Text is paged by form feeds: one page more than it holds.
PageCount countTextPages(BlockReader& r) {
  constexpr std::size_t kChunk = 1u << 20;
  std::int64_t feeds = 0;
  for (std::uint64_t pos = 0; pos < r.size(); pos += kChunk) {
    std::string bytes = r.read(pos, kChunk);
    if (r.stopped()) return PageCount{};
    feeds += std::count(bytes.begin(), bytes.end(), '\f');
  }
  PageCount out;
  out.pages = feeds + 1;
  return out;
}

PageCount onePage() {
  PageCount out;
  out.pages = 1;
  return out;
}

PageCount unknownType() {
  PageCount out;
  out.reason = "unknown type";
  return out;
}

PageCount count(BlockReader& r, std::string_view name, const PageLimits& limits) {
  std::string head = r.read(0, kHeadBytes);
  std::string type = sniff(head);
  std::string ext = extensionOf(name);
  if (type == "cfb") {
    // Office documents with a password are compound files in place of
    // zip archives; other compound files are the older Office formats.
    if (ext != "docx" && ext != "pptx" && ext != "xlsx") return unknownType();
    PageCount out;
    out.type = ext;
    out.reason = "encrypted";
    return out;
  }
  if (type.empty()) type = typeByName(ext);
  // Readers take a PDF header after some bytes of junk; text that names
  // it is still text.
  if ((type.empty() || type == "pdf") && head.find("%PDF-") != std::string::npos) type = "pdf";
  PageCount out;
  if (type == "pdf") out = countPdfPages(r, limits);
  else if (type == "tiff") out = countTiffPages(r, limits);
  else if (type == "zip") return countOfficePages(r, limits);
  else if (type == "text") out = countTextPages(r);
  else if (type.empty()) return unknownType();
  else out = onePage();  // the images, CSV, HTML
  out.type = type;
  return out;
}

}  // namespace

Result<PageCount> countPages(ByteSource& source, std::string_view name, const PageLimits& limits) {
  BlockReader reader(source, limits.maxBytesRead);
  PageCount out = count(reader, name, limits);
  if (reader.failure()) return fail(*reader.failure());
  if (!out.known() && (out.reason.empty() || reader.budgetSpent())) out.reason = "read limit reached";
  out.bytesRead = reader.bytesRead();
  return out;
}

Result<PageCount> countFilePages(const std::string& path, const PageLimits& limits) {
  auto source = FileSource::open(path);
  if (!source) return fail(std::move(source.error()));
  return countPages(*source, path, limits);
}

}  // namespace zelvora::pages
