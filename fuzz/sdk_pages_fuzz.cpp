// The page counter over any bytes: the first byte picks the name the
// document comes with (so that the readers chosen by name are reached too)
// and the size of the source's reads; the rest is the document. Whatever
// the bytes, the count is an answer (pages, or unknown with a reason),
// within its read budget, and the same whatever the size of the reads.
#include <string>

#include "check.h"
#include "pages/pagecount.h"

using namespace zelvora;
using namespace zelvora::pages;
using fuzz::require;

namespace {

class BlockSource : public MemorySource {
 public:
  BlockSource(std::string_view bytes, std::size_t block) : MemorySource(bytes), block_(block) {}
  std::size_t blockSize() const override { return block_; }

 private:
  std::size_t block_;
};

const char* const kNames[] = {"doc.pdf", "scan.tif", "a.docx", "deck.pptx", "book.xlsx",
                              "notes.txt", "page.html", "", "s3://b/k.pdf?v=1", "a.png"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view name = kNames[data[0] % std::size(kNames)];
  std::size_t block = data[0] & 0x80 ? 512 : 1u << 16;
  std::string_view doc = fuzz::text(data + 1, size - 1);

  PageLimits limits;
  limits.maxBytesRead = 8u << 20;
  limits.maxScanBytes = 2u << 20;
  limits.maxInflated = 1u << 20;
  limits.maxStreamBytes = 1u << 20;
  limits.maxObjectBytes = 1u << 20;
  limits.maxTreeNodes = 1u << 14;

  BlockSource small(doc, block);
  auto a = countPages(small, name, limits);
  require(a.has_value(), "a source in memory gave a read error");
  require(a->known() == a->reason.empty(), "an answer with both pages and a reason, or neither", a->reason);
  require(!a->known() || *a->pages >= 0, "a negative page count");
  require(a->bytesRead <= limits.maxBytesRead, "read past the budget");

  BlockSource other(doc, block == 512 ? 1u << 16 : 512);
  auto b = countPages(other, name, limits);
  require(b.has_value(), "a source in memory gave a read error");
  if (a->reason != "read limit reached" && b->reason != "read limit reached") {
    require(a->pages == b->pages && a->reason == b->reason && a->type == b->type,
            "the count depends on the size of the reads", a->reason + " / " + b->reason);
  }
  return 0;
}
