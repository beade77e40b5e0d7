#include "pages/officepages.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/inflate.h"

namespace zelvora::pages {

namespace {

constexpr const char* kBroken = "broken archive";
constexpr const char* kNoCount = "no page count in its properties";
// End of central directory record, and how far before the end it can be
// (its comment is at most 65535 bytes).
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kEndSearch = 65535 + kEndRecord;

std::uint64_t le(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

struct Member {
  std::uint64_t offset = 0;      // of its local header
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  unsigned method = 0;
  bool encrypted = false;
};

struct Directory {
  std::uint64_t offset = 0, size = 0, entries = 0;
};

PageCount unknown(std::string reason) {
  PageCount c;
  c.reason = std::move(reason);
  return c;
}

// Where the central directory is, from the end record (and its ZIP64 form).
std::optional<Directory> findDirectory(BlockReader& r) {
  std::uint64_t size = r.size();
  std::uint64_t from = size > kEndSearch ? size - kEndSearch : 0;
  std::string tail = r.read(from, static_cast<std::size_t>(size - from));
  if (tail.size() < kEndRecord) return std::nullopt;
  std::size_t at = tail.size() - kEndRecord + 1;
  while (at-- > 0) {
    if (tail.compare(at, 4, "PK\x05\x06") == 0) break;
    if (at == 0) return std::nullopt;
  }
  Directory d;
  d.entries = le(tail, at + 10, 2);
  d.size = le(tail, at + 12, 4);
  d.offset = le(tail, at + 16, 4);
  std::uint64_t endAt = from + at;
  if ((d.entries == 0xFFFF || d.size == 0xFFFFFFFF || d.offset == 0xFFFFFFFF) && endAt >= 20) {
    std::string loc = r.read(endAt - 20, 20);
    if (loc.size() == 20 && loc.compare(0, 4, "PK\x06\x07") == 0) {
      std::string rec = r.read(le(loc, 8, 8), 56);
      if (rec.size() == 56 && rec.compare(0, 4, "PK\x06\x06") == 0) {
        d.entries = le(rec, 32, 8);
        d.size = le(rec, 40, 8);
        d.offset = le(rec, 48, 8);
        endAt = le(loc, 8, 8);
      }
    }
  }
  // Data before the archive (a self-extracting stub) shifts every offset.
  if (d.size <= endAt && d.offset != endAt - d.size) {
    std::string sig = r.read(endAt - d.size, 4);
    if (sig == "PK\x01\x02") d.offset = endAt - d.size;
  }
  return d;
}

// The members this reader cares about, by name.
std::optional<std::map<std::string, Member, std::less<>>> readDirectory(BlockReader& r, const Directory& d,
                                                                          const PageLimits& limits) {
  if (d.size > limits.maxStreamBytes || d.offset >= r.size()) return std::nullopt;
  std::string cd = r.read(d.offset, static_cast<std::size_t>(d.size));
  std::map<std::string, Member, std::less<>> members;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(d.entries, limits.maxZipEntries); ++i) {
    if (at + 46 > cd.size() || cd.compare(at, 4, "PK\x01\x02") != 0) break;
    Member m;
    m.encrypted = (le(cd, at + 8, 2) & 1) != 0;
    m.method = static_cast<unsigned>(le(cd, at + 10, 2));
    m.compressed = le(cd, at + 20, 4);
    m.size = le(cd, at + 24, 4);
    std::size_t nameLen = le(cd, at + 28, 2), extraLen = le(cd, at + 30, 2), commentLen = le(cd, at + 32, 2);
    m.offset = le(cd, at + 42, 4);
    if (at + 46 + nameLen + extraLen > cd.size()) break;
    std::string name = cd.substr(at + 46, nameLen);
    // ZIP64 sizes and offset, in the order of the fields that overflowed.
    std::size_t x = at + 46 + nameLen, xEnd = x + extraLen;
    while (x + 4 <= xEnd) {
      std::size_t id = le(cd, x, 2), len = le(cd, x + 2, 2);
      if (x + 4 + len > xEnd) break;
      if (id == 1) {
        std::size_t f = x + 4;
        auto take = [&](std::uint64_t& field) {
          if (field == 0xFFFFFFFF && f + 8 <= x + 4 + len) {
            field = le(cd, f, 8);
            f += 8;
          }
        };
        take(m.size);
        take(m.compressed);
        take(m.offset);
      }
      x += 4 + len;
    }
    members.emplace(std::move(name), m);
    at += 46 + nameLen + extraLen + commentLen;
  }
  if (members.empty()) return std::nullopt;
  return members;
}

struct MemberText {
  std::optional<std::string> text;
  std::string reason;  // when there is no text
};

MemberText readMember(BlockReader& r, const Member& m, const PageLimits& limits) {
  if (m.encrypted) return {std::nullopt, "encrypted"};
  if (m.compressed > limits.maxStreamBytes) return {std::nullopt, kBroken};
  std::string local = r.read(m.offset, 30);
  if (local.size() < 30 || local.compare(0, 4, "PK\x03\x04") != 0) return {std::nullopt, kBroken};
  std::uint64_t data = m.offset + 30 + le(local, 26, 2) + le(local, 28, 2);
  std::string raw = r.read(data, static_cast<std::size_t>(m.compressed));
  if (raw.size() < m.compressed) return {std::nullopt, kBroken};
  if (m.method == 0) return {std::move(raw), ""};
  if (m.method != 8) return {std::nullopt, kBroken};
  Inflated in = inflateBounded(raw, limits.maxInflated, Framing::RawDeflate);
  if (!in.complete) return {std::nullopt, kBroken};
  return {std::move(in.bytes), ""};
}

std::optional<std::int64_t> positive(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) t.remove_suffix(1);
  if (t.empty() || t.size() > 9) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1) return std::nullopt;
  return v;
}

// A tag at xml[at] ('<' there): its local name, and where it ends.
struct Tag {
  std::string_view local;
  bool closing = false, selfClosing = false;
  std::size_t end = 0;  // after '>'
};

// Nothing when no '>' closes it before the next '<' (so each byte of the
// text is looked at a bounded number of times).
std::optional<Tag> tagAt(std::string_view xml, std::size_t at) {
  std::size_t close = xml.find_first_of("<>", at + 1);
  if (close == std::string_view::npos || xml[close] != '>') return std::nullopt;
  Tag t;
  t.end = close + 1;
  std::size_t i = at + 1;
  if (i < close && xml[i] == '/') {
    t.closing = true;
    ++i;
  }
  std::size_t nameEnd = i;
  while (nameEnd < close && xml[nameEnd] != ' ' && xml[nameEnd] != '/' && xml[nameEnd] != '\t' && xml[nameEnd] != '\n' &&
         xml[nameEnd] != '\r')
    ++nameEnd;
  std::string_view name = xml.substr(i, nameEnd - i);
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  t.local = name;
  t.selfClosing = xml[close - 1] == '/';
  return t;
}

// The worksheets that the properties' HeadingPairs state: pairs of a
// heading ("Worksheets") and a count.
std::optional<std::int64_t> worksheets(std::string_view app) {
  auto pairs = xmlElementText(app, "HeadingPairs");
  if (!pairs) return std::nullopt;
  // The leaf values in order: lpstr, i4, lpstr, i4, ...
  std::vector<std::string_view> values;
  std::string_view s = *pairs;
  for (std::size_t at = s.find('<'); at != std::string_view::npos; at = s.find('<', at + 1)) {
    auto t = tagAt(s, at);
    if (!t) continue;
    if (t->closing || t->selfClosing || (t->local != "lpstr" && t->local != "i4" && t->local != "lpwstr")) continue;
    std::size_t textEnd = s.find('<', t->end);
    if (textEnd == std::string_view::npos) break;
    values.push_back(s.substr(t->end, textEnd - t->end));
  }
  for (std::size_t i = 0; i + 1 < values.size(); ++i)
    if (values[i] == "Worksheets") return positive(values[i + 1]);
  return std::nullopt;
}

// The sheets a workbook lists (<sheet .../> elements).
std::optional<std::int64_t> workbookSheets(std::string_view workbook) {
  std::int64_t n = 0;
  for (std::size_t at = workbook.find('<'); at != std::string_view::npos; at = workbook.find('<', at + 1)) {
    auto t = tagAt(workbook, at);
    if (!t) continue;
    if (!t->closing && t->local == "sheet") ++n;
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string_view> xmlElementText(std::string_view xml, std::string_view name) {
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    auto t = tagAt(xml, at);
    if (!t || t->closing || t->local != name) continue;
    if (t->selfClosing) return std::string_view();
    // The element's content, up to its closing tag.
    for (std::size_t c = xml.find("</", t->end); c != std::string_view::npos; c = xml.find("</", c + 2)) {
      auto end = tagAt(xml, c);
      if (end && end->local == name) return xml.substr(t->end, c - t->end);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

PageCount countOfficePages(BlockReader& r, const PageLimits& limits) {
  auto dir = findDirectory(r);
  if (!dir) return unknown(kBroken);
  auto members = readDirectory(r, *dir, limits);
  if (!members) return unknown(kBroken);
  std::string type;
  if (members->count("word/document.xml")) type = "docx";
  else if (members->count("ppt/presentation.xml")) type = "pptx";
  else if (members->count("xl/workbook.xml")) type = "xlsx";
  if (type.empty()) return unknown("unknown type");

  PageCount out;
  out.type = type;
  std::optional<std::int64_t> pages;
  auto app = members->find("docProps/app.xml");
  if (app != members->end()) {
    MemberText text = readMember(r, app->second, limits);
    if (!text.text) {
      out.reason = text.reason;
      return out;
    }
    if (type == "docx") pages = positive(xmlElementText(*text.text, "Pages"));
    else if (type == "pptx") pages = positive(xmlElementText(*text.text, "Slides"));
    else pages = worksheets(*text.text);
  }
  if (!pages && type == "xlsx") {
    MemberText book = readMember(r, members->find("xl/workbook.xml")->second, limits);
    if (book.text) pages = workbookSheets(*book.text);
  }
  if (pages) out.pages = pages;
  else out.reason = kNoCount;
  return out;
}

}  // namespace zelvora::pages
