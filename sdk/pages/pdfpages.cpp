#include "pages/pdfpages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pages/pdfcrypt.h"
#include "pages/pdfstream.h"
#include "pages/pdfsyntax.h"

namespace zelvora::pages {

namespace {

constexpr const char* kBrokenPdf = "broken PDF";
// References to references, /Length of an object stream held in another
// object stream...: resolved this many levels deep at most.
constexpr int kMaxResolveDepth = 6;
// Decoded object streams kept for further objects.
constexpr std::size_t kCachedObjectStreams = 4;
// The end of the file searched for "startxref".
constexpr std::size_t kTailBytes = 8192;
// Object streams read when a broken file is scanned.
constexpr std::size_t kMaxScannedObjectStreams = 4096;

struct XrefEntry {
  enum Type : std::uint8_t { Unset, AtOffset, InStream, Free };
  std::uint64_t where = 0;   // AtOffset: file offset; InStream: the object stream's number
  std::uint32_t index = 0;   // InStream: the object's index in the stream
  Type type = Unset;
};

struct Fetched {
  PdfObject obj;
  std::optional<std::uint64_t> streamAt;  // file offset of the stream's data
  std::uint32_t number = 0, generation = 0;
};

struct ObjectStream {
  std::uint32_t number = 0;
  std::string data;
  std::size_t first = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> offsets;  // object number, offset after first
};

// Why a tree walk stopped.
enum class Walk { Done, Loops, TooDeep, Cut };

class PdfReader {
 public:
  PdfReader(BlockReader& reader, const PageLimits& limits) : r_(reader), lim_(limits) {}

  PageCount count() {
    PageCount out = fromXref();
    bool retry = !out.known() && out.reason == kBrokenPdf && !r_.stopped();
    if (retry) {
      PageCount again = fromScan();
      if (again.known() || again.reason != kBrokenPdf) out = std::move(again);
    }
    if (!out.known() && r_.budgetSpent()) out.reason = "read limit reached";
    return out;
  }

 private:
  static PageCount unknown(std::string reason) {
    PageCount c;
    c.reason = std::move(reason);
    return c;
  }

  PageCount fromXref() {
    if (!loadXref()) return unknown(kBrokenPdf);
    return fromRoot();
  }

  PageCount fromScan() {
    xref_.clear();
    streams_.clear();
    root_.reset();
    encrypt_.reset();
    id_.clear();
    decryptor_.reset();
    if (!scan()) return unknown(kBrokenPdf);
    return fromRoot();
  }

  // ---- The cross-reference ----

  // Newer sections come first and keep their entries; a hybrid file's
  // stream (/XRefStm) fills what its table lists as free; a scan replaces.
  enum class Set { IfUnset, IfUnsetOrFree, Always };

  void set(std::uint64_t number, XrefEntry e, Set how) {
    if (number >= lim_.maxObjects) return;
    if (number >= xref_.size()) xref_.resize(static_cast<std::size_t>(number) + 1);
    XrefEntry& slot = xref_[static_cast<std::size_t>(number)];
    if (how == Set::Always || slot.type == XrefEntry::Unset ||
        (how == Set::IfUnsetOrFree && slot.type == XrefEntry::Free))
      slot = e;
  }

  // The offset after the last "startxref": looked for in the last
  // kilobyte, where it belongs, then further back past trailing junk.
  std::optional<std::uint64_t> startxref() {
    std::uint64_t size = r_.size();
    for (std::uint64_t span : {std::uint64_t{1024}, std::uint64_t{kTailBytes}}) {
      std::uint64_t from = size > span ? size - span : 0;
      std::string tail = r_.read(from, static_cast<std::size_t>(size - from));
      std::size_t at = tail.rfind("startxref");
      if (at == std::string::npos) {
        if (from == 0) break;
        continue;
      }
      PdfParser p(tail, true, at + 9);
      std::uint64_t off = 0;
      if (p.integer(off) != ParseStatus::Ok || off >= size) return std::nullopt;
      return off;
    }
    return std::nullopt;
  }

  // The trailers from the newest on: the first /Root and /Encrypt found.
  void takeTrailer(const PdfObject& trailer) {
    if (!root_) {
      if (const PdfObject* root = trailer.get("Root"); root != nullptr && root->isRef()) root_ = *root;
    }
    if (const PdfObject* e = trailer.get("Encrypt"); e != nullptr && e->kind != PdfObject::Kind::Null && !encrypt_) {
      encrypt_ = *e;
      const PdfObject* id = trailer.get("ID");
      if (id != nullptr && id->kind == PdfObject::Kind::Array && !id->items.empty()) id_ = id->items[0].text;
    }
  }

  bool loadXref() {
    auto start = startxref();
    if (!start) return false;
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t off = *start;
    bool newest = true;
    for (int sections = 0; sections < lim_.maxXrefSections; ++sections) {
      if (!seen.insert(off).second) break;  // a /Prev chain that loops ends there
      PdfObject trailer;
      if (!loadSection(off, trailer)) {
        if (newest) return false;
        break;  // an older update that cannot be read: what the newer ones say stands
      }
      newest = false;
      takeTrailer(trailer);
      if (const PdfObject* x = trailer.get("XRefStm"); x != nullptr && x->kind == PdfObject::Kind::Integer && x->integer >= 0) {
        PdfObject ignored;
        if (seen.insert(static_cast<std::uint64_t>(x->integer)).second)
          loadXrefStream(static_cast<std::uint64_t>(x->integer), ignored, Set::IfUnsetOrFree);
      }
      const PdfObject* prev = trailer.get("Prev");
      if (prev == nullptr || prev->kind != PdfObject::Kind::Integer || prev->integer < 0) break;
      off = static_cast<std::uint64_t>(prev->integer);
    }
    return root_.has_value();
  }

  bool loadSection(std::uint64_t off, PdfObject& trailer) {
    std::string head = r_.read(off, 32);
    PdfParser p(head, true);
    p.skipSpace();
    if (head.compare(p.pos(), 4, "xref") == 0) return loadTable(off, trailer);
    return loadXrefStream(off, trailer, Set::IfUnset);
  }

  bool loadTable(std::uint64_t off, PdfObject& trailer) {
    std::size_t window = 1u << 16;
    while (true) {
      std::string bytes = r_.read(off, window);
      bool final = off + bytes.size() >= r_.size();
      if (r_.stopped()) return false;
      ParseStatus st = parseTable(bytes, final, trailer);
      if (st == ParseStatus::Ok) return true;
      if (st == ParseStatus::Bad || final) return false;
      window *= 4;
    }
  }

  ParseStatus parseTable(std::string_view bytes, bool final, PdfObject& trailer) {
    PdfParser p(bytes, final);
    if (!p.keyword("xref")) return ParseStatus::Bad;
    while (true) {
      if (p.peek() == -1) return final ? ParseStatus::Bad : ParseStatus::Truncated;
      if (p.keyword("trailer")) {
        ParseStatus st = p.object(trailer);
        if (st == ParseStatus::Ok && !trailer.isDict()) return ParseStatus::Bad;
        return st;
      }
      std::uint64_t first = 0, count = 0;
      if (auto st = p.integer(first); st != ParseStatus::Ok) return st;
      if (auto st = p.integer(count); st != ParseStatus::Ok) return st;
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t where = 0, gen = 0;
        if (auto st = p.integer(where); st != ParseStatus::Ok) return st;
        if (auto st = p.integer(gen); st != ParseStatus::Ok) return st;
        int kind = p.peek();
        if (kind == -1) return final ? ParseStatus::Bad : ParseStatus::Truncated;
        if (kind != 'n' && kind != 'f') return ParseStatus::Bad;
        p.seek(p.pos() + 1);
        XrefEntry e;
        e.type = kind == 'n' ? XrefEntry::AtOffset : XrefEntry::Free;
        e.where = where;
        // Object 0 heads the free list; an in-use entry with offset 0 is
        // another way to say free.
        if (e.type == XrefEntry::AtOffset && where == 0) e.type = XrefEntry::Free;
        set(first + i, e, Set::IfUnset);
      }
    }
  }

  bool loadXrefStream(std::uint64_t off, PdfObject& trailer, Set how) {
    auto f = fetchAt(off, std::nullopt);
    if (!f || !f->obj.isDict() || !f->streamAt) return false;
    const PdfObject* w = f->obj.get("W");
    if (w == nullptr || w->kind != PdfObject::Kind::Array || w->items.size() < 3) return false;
    std::size_t widths[3];
    std::size_t row = 0;
    for (int i = 0; i < 3; ++i) {
      const PdfObject& x = w->items[static_cast<std::size_t>(i)];
      if (x.kind != PdfObject::Kind::Integer || x.integer < 0 || x.integer > 8) return false;
      widths[i] = static_cast<std::size_t>(x.integer);
      row += widths[i];
    }
    if (row == 0) return false;
    auto data = streamData(*f, 0);
    if (!data) return false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const PdfObject* index = f->obj.get("Index");
    if (index != nullptr && index->kind == PdfObject::Kind::Array) {
      for (std::size_t i = 0; i + 1 < index->items.size(); i += 2) {
        const PdfObject& a = index->items[i];
        const PdfObject& b = index->items[i + 1];
        if (a.kind != PdfObject::Kind::Integer || b.kind != PdfObject::Kind::Integer || a.integer < 0 || b.integer < 0) return false;
        ranges.emplace_back(a.integer, b.integer);
      }
    } else {
      const PdfObject* size = f->obj.get("Size");
      if (size == nullptr || size->kind != PdfObject::Kind::Integer || size->integer < 0) return false;
      ranges.emplace_back(0, size->integer);
    }
    auto field = [&](std::size_t at, std::size_t width) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>((*data)[at + i]);
      return v;
    };
    std::size_t at = 0;
    for (auto [first, count] : ranges) {
      for (std::uint64_t i = 0; i < count && at + row <= data->size(); ++i, at += row) {
        std::uint64_t type = widths[0] == 0 ? 1 : field(at, widths[0]);
        std::uint64_t a = field(at + widths[0], widths[1]);
        std::uint64_t b = field(at + widths[0] + widths[1], widths[2]);
        XrefEntry e;
        if (type == 0) {
          e.type = XrefEntry::Free;
        } else if (type == 1) {
          e.type = a == 0 ? XrefEntry::Free : XrefEntry::AtOffset;
          e.where = a;
        } else if (type == 2) {
          if (b > UINT32_MAX) continue;
          e.type = XrefEntry::InStream;
          e.where = a;
          e.index = static_cast<std::uint32_t>(b);
        } else {
          e.type = XrefEntry::Free;  // reserved types read as null objects
        }
        set(first + i, e, how);
      }
    }
    trailer = std::move(f->obj);
    return true;
  }

  // ---- Objects ----

  // The object at a file offset, with its "n g obj" header (whose number
  // must be expected when one is given).
  std::optional<Fetched> fetchAt(std::uint64_t off, std::optional<std::uint32_t> expected) {
    std::size_t window = 1024;
    while (true) {
      std::string bytes = r_.read(off, window);
      bool final = off + bytes.size() >= r_.size();
      if (r_.stopped()) return std::nullopt;
      PdfParser p(bytes, final);
      std::uint32_t number = 0, generation = 0;
      Fetched f;
      ParseStatus st = p.objectHeader(number, generation);
      if (st == ParseStatus::Ok) st = p.object(f.obj);
      // The keyword after a dictionary says whether a stream follows.
      if (st == ParseStatus::Ok && f.obj.isDict() && !final && bytes.size() - p.pos() < 32) st = ParseStatus::Truncated;
      if (st == ParseStatus::Truncated && !final && window < lim_.maxObjectBytes) {
        window = std::min(window * 8, lim_.maxObjectBytes);
        continue;
      }
      if (st != ParseStatus::Ok) return std::nullopt;
      if (expected && number != *expected) return std::nullopt;
      if (f.obj.isDict() && p.streamKeyword()) f.streamAt = off + p.pos();
      f.number = number;
      f.generation = generation;
      return f;
    }
  }

  std::optional<Fetched> fetch(std::uint32_t number, int depth) {
    if (depth > kMaxResolveDepth || number >= xref_.size()) return std::nullopt;
    XrefEntry e = xref_[number];
    if (e.type == XrefEntry::AtOffset) return fetchAt(e.where, number);
    if (e.type != XrefEntry::InStream || e.where > UINT32_MAX) return std::nullopt;
    const ObjectStream* s = objectStream(static_cast<std::uint32_t>(e.where), depth + 1);
    if (s == nullptr) return std::nullopt;
    std::optional<std::uint64_t> at;
    if (e.index < s->offsets.size() && s->offsets[e.index].first == number) {
      at = s->offsets[e.index].second;
    } else {
      for (const auto& [n, o] : s->offsets)
        if (n == number) at = o;
    }
    if (!at || s->first + *at >= s->data.size()) return std::nullopt;
    PdfParser p(s->data, true, static_cast<std::size_t>(s->first + *at));
    Fetched f;
    if (p.object(f.obj) != ParseStatus::Ok) return std::nullopt;
    f.number = number;
    return f;
  }

  // The object itself, references followed.
  std::optional<PdfObject> resolve(const PdfObject& o, int depth) {
    if (!o.isRef()) return o;
    PdfObject cur = o;
    for (int i = 0; cur.isRef(); ++i) {
      if (i > kMaxResolveDepth || cur.integer < 0 || cur.integer > UINT32_MAX) return std::nullopt;
      auto f = fetch(static_cast<std::uint32_t>(cur.integer), depth);
      if (!f) return std::nullopt;
      cur = std::move(f->obj);
    }
    return cur;
  }

  // Where a stream's data ends when its /Length cannot be trusted: before
  // "endstream", within maxStreamBytes.
  std::optional<std::uint64_t> lengthByScan(std::uint64_t at) {
    std::uint64_t limit = std::min<std::uint64_t>(r_.size() - std::min(r_.size(), at), lim_.maxStreamBytes);
    std::string bytes = r_.read(at, static_cast<std::size_t>(limit + 16));
    std::size_t end = bytes.find("endstream");
    if (end == std::string::npos) return std::nullopt;
    if (end > 0 && bytes[end - 1] == '\n') --end;
    if (end > 0 && bytes[end - 1] == '\r') --end;
    return end;
  }

  std::optional<std::string> streamData(const Fetched& f, int depth) {
    if (!f.streamAt) return std::nullopt;
    std::uint64_t at = *f.streamAt;
    std::optional<std::uint64_t> length;
    if (const PdfObject* len = f.obj.get("Length"); len != nullptr) {
      auto v = resolve(*len, depth + 1);
      if (v && v->kind == PdfObject::Kind::Integer && v->integer >= 0) length = static_cast<std::uint64_t>(v->integer);
    }
    if (!length || *length > lim_.maxStreamBytes || at + *length > r_.size()) length = lengthByScan(at);
    if (!length) return std::nullopt;
    std::string raw = r_.read(at, static_cast<std::size_t>(*length));
    if (r_.stopped()) return std::nullopt;
    // Cross-reference streams are never encrypted.
    const PdfObject* type = f.obj.get("Type");
    if (decryptor_ && !(type != nullptr && type->isName("XRef"))) {
      auto plain = decryptor_->stream(raw, f.number, f.generation);
      if (!plain) return std::nullopt;
      raw = std::move(*plain);
    }
    return decodePdfStream(f.obj, raw, lim_.maxInflated);
  }

  const ObjectStream* objectStream(std::uint32_t number, int depth) {
    for (const auto& s : streams_)
      if (s.number == number) return &s;
    if (depth > kMaxResolveDepth || number >= xref_.size() || xref_[number].type != XrefEntry::AtOffset) return nullptr;
    auto f = fetchAt(xref_[number].where, number);
    if (!f || !f->streamAt) return nullptr;
    const PdfObject* n = f->obj.get("N");
    const PdfObject* first = f->obj.get("First");
    if (n == nullptr || first == nullptr || n->kind != PdfObject::Kind::Integer ||
        first->kind != PdfObject::Kind::Integer || n->integer < 0 || first->integer < 0)
      return nullptr;
    auto data = streamData(*f, depth);
    if (!data) return nullptr;
    ObjectStream s;
    s.number = number;
    s.first = static_cast<std::size_t>(std::min<std::int64_t>(first->integer, static_cast<std::int64_t>(data->size())));
    PdfParser p(std::string_view(*data).substr(0, s.first), true);
    for (std::int64_t i = 0; i < n->integer; ++i) {
      std::uint64_t num = 0, off = 0;
      if (p.integer(num) != ParseStatus::Ok || p.integer(off) != ParseStatus::Ok || num > UINT32_MAX) break;
      s.offsets.emplace_back(static_cast<std::uint32_t>(num), off);
    }
    s.data = std::move(*data);
    if (streams_.size() >= kCachedObjectStreams) streams_.pop_front();
    streams_.push_back(std::move(s));
    return &streams_.back();
  }

  // ---- The broken file: a bounded scan for objects ----

  struct ScanFinds {
    // In file order: offsets of "trailer", or (with the offset 0) the
    // numbers of objects that may be cross-reference streams.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint32_t>>> trailers;
    std::vector<std::uint32_t> objectStreams;
  };

  // "n g obj" ending just before at (where "obj" starts): its offset and number.
  static std::optional<std::pair<std::size_t, std::uint64_t>> headerBefore(std::string_view s, std::size_t at) {
    std::size_t i = at;
    auto spaces = [&] {
      std::size_t n = 0;
      while (i > 0 && pdfSpace(s[i - 1])) --i, ++n;
      return n;
    };
    auto digits = [&](std::uint64_t& v) {
      std::size_t end = i;
      while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9' && end - i < 10) --i;
      if (i == end) return false;
      v = 0;
      for (std::size_t k = i; k < end; ++k) v = v * 10 + static_cast<std::uint64_t>(s[k] - '0');
      return true;
    };
    std::uint64_t gen = 0, num = 0;
    if (spaces() == 0 || !digits(gen) || spaces() == 0 || !digits(num)) return std::nullopt;
    if (i > 0 && !pdfSpace(s[i - 1]) && !pdfDelimiter(s[i - 1])) return std::nullopt;
    (void)gen;
    return std::make_pair(i, num);
  }

  // Records what [own, ownEnd) of s holds (s begins at file offset base
  // and reaches a little past both ends, for tokens cut by the chunks).
  void scanChunk(std::string_view s, std::uint64_t base, std::size_t own, std::size_t ownEnd, ScanFinds& finds,
                 std::optional<std::uint32_t>& current) {
    // Tokens of interest in file order: object headers, trailers, and the
    // names that mark a cross-reference stream or an object stream.
    static constexpr std::string_view kTokens[] = {"obj", "trailer", "/XRef", "/ObjStm"};
    std::size_t next[4];
    for (int k = 0; k < 4; ++k) next[k] = s.find(kTokens[k], own);
    while (true) {
      int k = static_cast<int>(std::min_element(next, next + 4) - next);
      std::size_t at = next[k];
      if (at == std::string_view::npos || at >= ownEnd) break;
      next[k] = s.find(kTokens[k], at + kTokens[k].size());
      if (k == 0) {
        bool ends = at + 3 >= s.size() || pdfSpace(s[at + 3]) || pdfDelimiter(s[at + 3]);
        if (!ends) continue;
        auto h = headerBefore(s, at);
        if (!h || h->second >= lim_.maxObjects) continue;
        XrefEntry e;
        e.type = XrefEntry::AtOffset;
        e.where = base + h->first;
        set(h->second, e, Set::Always);
        current = static_cast<std::uint32_t>(h->second);
      } else if (k == 1) {
        finds.trailers.emplace_back(base + at, std::nullopt);
      } else if (k == 2) {
        if (current && finds.trailers.size() < kMaxScannedObjectStreams) finds.trailers.emplace_back(0, *current);
      } else if (current && finds.objectStreams.size() < kMaxScannedObjectStreams) {
        finds.objectStreams.push_back(*current);
      }
    }
  }

  bool scan() {
    std::uint64_t size = r_.size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (size <= lim_.maxScanBytes) {
      ranges.emplace_back(0, size);
    } else {
      ranges.emplace_back(0, lim_.maxScanBytes / 2);
      ranges.emplace_back(size - lim_.maxScanBytes / 2, size);
    }
    constexpr std::size_t kChunk = 1u << 20, kOverlap = 64;
    ScanFinds finds;
    for (auto [from, to] : ranges) {
      std::optional<std::uint32_t> current;
      for (std::uint64_t pos = from; pos < to; pos += kChunk) {
        std::uint64_t start = pos >= from + kOverlap ? pos - kOverlap : from;
        std::size_t own = static_cast<std::size_t>(pos - start);
        std::size_t ownEnd = own + static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - pos));
        std::string bytes = r_.read(start, ownEnd + kOverlap);
        if (r_.stopped()) return false;
        scanChunk(bytes, start, own, std::min(ownEnd, bytes.size()), finds, current);
      }
    }
    // Objects held in object streams, where no object of the same number
    // stands in the file itself.
    for (std::uint32_t number : finds.objectStreams) {
      const ObjectStream* s = objectStream(number, 0);
      if (s == nullptr) continue;
      for (std::size_t i = 0; i < s->offsets.size(); ++i) {
        XrefEntry e;
        e.type = XrefEntry::InStream;
        e.where = number;
        e.index = static_cast<std::uint32_t>(i);
        set(s->offsets[i].first, e, Set::IfUnset);
      }
    }
    // The root: the newest trailer (or cross-reference stream) that names
    // a catalog. A file without one is refused, as PDF readers refuse it.
    for (auto it = finds.trailers.rbegin(); it != finds.trailers.rend() && !root_; ++it) {
      PdfObject trailer;
      if (it->second) {
        auto f = fetch(*it->second, 0);
        if (!f || !f->obj.get("Type") || !f->obj.get("Type")->isName("XRef")) continue;
        trailer = std::move(f->obj);
      } else {
        std::string bytes = r_.read(it->first + 7, 4096);
        PdfParser p(bytes, true);
        if (p.object(trailer) != ParseStatus::Ok) continue;
      }
      const PdfObject* root = trailer.get("Root");
      if (root == nullptr || !root->isRef() || !catalogAt(*root)) continue;
      takeTrailer(trailer);
    }
    return root_.has_value();
  }

  bool catalogAt(const PdfObject& ref) {
    auto c = resolve(ref, 0);
    return c && c->isDict() && c->get("Pages") != nullptr;
  }

  // ---- The page tree ----

  // A page tree node with kids, rather than a page.
  static bool hasKids(const PdfObject& node) {
    const PdfObject* type = node.get("Type");
    if (type != nullptr && type->isName("Page")) return false;
    return node.get("Kids") != nullptr;
  }

  std::optional<std::vector<PdfObject>> kidsOf(const PdfObject& node) {
    const PdfObject* kids = node.get("Kids");
    if (kids == nullptr) return std::nullopt;
    auto list = resolve(*kids, 0);
    if (!list || list->kind != PdfObject::Kind::Array) return std::nullopt;
    return std::move(list->items);
  }

  // The order in which kids are read: by where they are in the file, so
  // that reads of neighbouring objects share blocks.
  std::pair<std::uint64_t, std::uint64_t> placeOf(const PdfObject& kid) const {
    if (!kid.isRef() || kid.integer < 0 || static_cast<std::uint64_t>(kid.integer) >= xref_.size()) return {0, 0};
    const XrefEntry& e = xref_[static_cast<std::size_t>(kid.integer)];
    if (e.type == XrefEntry::InStream) {
      std::uint64_t at = e.where < xref_.size() ? xref_[static_cast<std::size_t>(e.where)].where : 0;
      return {at, e.index};
    }
    return {e.where, 0};
  }

  Walk walk(const PdfObject& root, std::optional<std::uint32_t> rootNumber, std::int64_t& leaves) {
    // Page tree nodes seen: true for a page, false for a node with kids.
    std::unordered_map<std::uint32_t, bool> seen;
    if (rootNumber) seen.emplace(*rootNumber, false);
    auto first = kidsOf(root);
    if (!first) return Walk::Done;
    std::vector<PdfObject> level = std::move(*first);
    std::uint64_t nodes = 1;
    for (int depth = 1; !level.empty(); ++depth) {
      if (depth > lim_.maxTreeDepth) return Walk::TooDeep;
      std::stable_sort(level.begin(), level.end(),
                       [&](const PdfObject& a, const PdfObject& b) { return placeOf(a) < placeOf(b); });
      std::vector<PdfObject> next;
      for (const PdfObject& kid : level) {
        if (++nodes > lim_.maxTreeNodes) return Walk::Cut;
        std::optional<std::uint32_t> number;
        if (kid.isRef() && kid.integer >= 0 && kid.integer <= UINT32_MAX) {
          number = static_cast<std::uint32_t>(kid.integer);
          if (auto it = seen.find(*number); it != seen.end()) {
            // A page listed twice counts twice; a node with kids met
            // again is a loop (or a branch repeated, which can grow the
            // tree without end all the same).
            if (!it->second) return Walk::Loops;
            ++leaves;
            continue;
          }
        }
        auto node = resolve(kid, 0);
        if (r_.stopped()) return Walk::Cut;
        if (!node || !node->isDict()) continue;  // not a page: not counted
        bool inner = hasKids(*node);
        if (number) seen.emplace(*number, !inner);
        if (!inner) {
          ++leaves;
          continue;
        }
        auto kids = kidsOf(*node);
        if (!kids) continue;
        for (auto& k : *kids) next.push_back(std::move(k));
        if (next.size() > lim_.maxTreeNodes) return Walk::Cut;
      }
      level = std::move(next);
    }
    return Walk::Done;
  }

  PageCount fromRoot() {
    if (!root_) return unknown(kBrokenPdf);
    if (encrypt_) {
      // Readers open a document whose user password is empty; its page
      // tree is then read as theirs is.
      auto dict = resolve(*encrypt_, 0);
      if (dict && dict->isDict()) decryptor_ = PdfDecryptor::withEmptyPassword(*dict, id_);
      if (!decryptor_) return unknown("encrypted");
      streams_.clear();
    }
    auto catalog = resolve(*root_, 0);
    if (!catalog || !catalog->isDict()) return unknown(kBrokenPdf);
    const PdfObject* pagesRef = catalog->get("Pages");
    if (pagesRef == nullptr) return unknown(kBrokenPdf);
    auto pages = resolve(*pagesRef, 0);
    if (!pages || !pages->isDict()) return unknown(kBrokenPdf);
    std::optional<std::uint32_t> rootNumber;
    if (pagesRef->isRef() && pagesRef->integer >= 0 && pagesRef->integer <= UINT32_MAX)
      rootNumber = static_cast<std::uint32_t>(pagesRef->integer);

    std::int64_t leaves = 0;
    Walk w = walk(*pages, rootNumber, leaves);
    if (w == Walk::Loops) return unknown("page tree loops");
    if (w == Walk::TooDeep) return unknown("page tree too deep");

    // The count the root states is the document's (readers show that many
    // pages, blank where a page cannot be found), up to the number of
    // objects; a root that is itself a page is one page.
    PageCount out;
    if (const PdfObject* c = pages->get("Count"); c != nullptr && c->number()) {
      double stated = std::floor(*c->number());
      if (stated >= 1) {
        out.pages = static_cast<std::int64_t>(std::min<double>(stated, static_cast<double>(xref_.size())));
        return out;
      }
    } else if (const PdfObject* t = pages->get("Type"); t != nullptr && t->isName("Page")) {
      out.pages = 1;
      return out;
    }
    if (w == Walk::Done && leaves > 0) {
      out.pages = leaves;
      return out;
    }
    return unknown(kBrokenPdf);
  }

  BlockReader& r_;
  const PageLimits& lim_;
  std::vector<XrefEntry> xref_;
  std::deque<ObjectStream> streams_;
  std::optional<PdfObject> root_;
  std::optional<PdfObject> encrypt_;  // the trailer's /Encrypt
  std::string id_;                     // the first string of its /ID
  std::optional<PdfDecryptor> decryptor_;
};

}  // namespace

PageCount countPdfPages(BlockReader& reader, const PageLimits& limits) { return PdfReader(reader, limits).count(); }

}  // namespace zelvora::pages
