#include "batch/recordline.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "zelvora/json.h"
#include "zelvora/utf8.h"

namespace zelvora {

namespace {

// A name's file holds its label and name; a journal line leads with the
// name and seq, which are all a run reads of it before it is looked up.
nlohmann::ordered_json recordJSON(const DoneEntry& e) {
  nlohmann::ordered_json o;
  if (e.seq != 0) {
    o["output"] = e.output;
    o["seq"] = e.seq;
  }
  o["input"] = e.input;
  o["output"] = e.output;
  if (!e.finished() && !e.started) return o;
  o["content"] = e.content.digest;
  o["size"] = e.content.size;
  o["mtime_ns"] = e.content.mtimeNs;
  o["body"] = e.body;
  o["form"] = e.form;
  o["job_id"] = e.jobID.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.jobID);
  o["pages"] = e.pages;
  o["credits"] = e.credits;
  // A job made for the document, whose output is not written yet.
  if (e.started) o["state"] = "started";
  return o;
}

// The length of the JSON number s starts with; 0 when it starts with none.
// integral: it has neither fraction nor exponent.
std::size_t jsonNumberLength(std::string_view s, bool& integral) {
  std::size_t i = 0;
  auto is = [&](char c) { return i < s.size() && s[i] == c; };
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (is('-')) ++i;
  if (is('0')) {
    ++i;
  } else if (!digits()) {
    return 0;
  }
  integral = true;
  if (is('.')) {
    ++i;
    if (!digits()) return 0;
    integral = false;
  }
  if (is('e') || is('E')) {
    ++i;
    if (is('+') || is('-')) ++i;
    if (!digits()) return 0;
    integral = false;
  }
  return i;
}

}  // namespace

std::string recordText(const DoneEntry& e) { return zelvora::encodeJSON(recordJSON(e), false); }

std::optional<std::pair<std::string_view, std::int64_t>> recordLead(std::string_view line) {
  constexpr std::string_view head = R"({"output":")", mid = R"(","seq":)";
  if (!line.starts_with(head)) return std::nullopt;
  line.remove_prefix(head.size());
  std::size_t end = line.find('"');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::string_view name = line.substr(0, end);
  for (char c : name)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  line.remove_prefix(end);
  if (!line.starts_with(mid)) return std::nullopt;
  line.remove_prefix(mid.size());
  bool integral = false;
  const std::size_t n = jsonNumberLength(line, integral);
  if (n == 0 || !integral || n == line.size() || (line[n] != ',' && line[n] != '}')) return std::nullopt;
  std::int64_t seq = 0;
  if (std::from_chars(line.data(), line.data() + n, seq).ec != std::errc() || !recordSeqHolds(seq)) return std::nullopt;
  return std::pair{name, seq};
}

namespace {

// A record as this program writes it: one flat object of strings, numbers
// and nulls. Read without building a JSON tree, since a re-run reads one
// record per input; anything else is left to the full reader.
class flatRecordReader {
 public:
  explicit flatRecordReader(std::string_view text) : s_(text) {}

  // Fills e, whose strings are reused; false when the text is not a flat
  // record (e is then left in any state).
  bool read(DoneEntry& e) {
    e.input.clear();
    e.output.clear();
    e.content.digest.clear();
    e.content.size = -1;
    e.content.mtimeNs = 0;
    e.body.clear();
    e.form.clear();
    e.jobID.clear();
    e.pages = 0;
    e.credits = 0;
    e.seq = 0;
    e.started = false;
    bool sawInput = false;
    space();
    if (!eat('{')) return false;
    space();
    if (eat('}')) return false;  // no input
    for (;;) {
      std::string_view key;
      space();
      if (!plainKey(key)) return false;
      space();
      if (!eat(':')) return false;
      space();
      bool ok = false;
      switch (key.size()) {
        case 3:
          ok = key == "seq" ? integer(e.seq, 0) : skipText();
          break;
        case 4:
          ok = key == "size"   ? integer(e.content.size, -1)
               : key == "body" ? text(e.body)
               : key == "form" ? text(e.form)
                               : skipText();
          break;
        case 5:
          if (key == "input") {
            sawInput = true;
            ok = text(e.input);
          } else if (key == "state") {
            std::string state;
            ok = text(state);
            e.started = state == "started";
          } else {
            ok = key == "pages" ? integer(e.pages, 0) : skipText();
          }
          break;
        case 6:
          ok = key == "output" ? text(e.output) : key == "job_id" ? text(e.jobID) : skipText();
          break;
        case 7:
          ok = key == "content" ? text(e.content.digest) : key == "credits" ? real(e.credits) : skipText();
          break;
        case 8:
          ok = key == "mtime_ns" ? integer(e.content.mtimeNs, 0) : skipText();
          break;
        default:
          ok = skipText();
      }
      if (!ok) return false;
      space();
      if (eat('}')) break;
      if (!eat(',')) return false;
    }
    space();
    return i_ == s_.size() && sawInput && recordSeqHolds(e.seq);
  }

 private:
  // Printable ASCII but the quote and the backslash: bytes a string holds
  // as they are. Control bytes are errors; bytes beyond ASCII go to the
  // full reader, which knows what to make of invalid UTF-8.
  static constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();
  static bool plain(char c) { return plainBytes[static_cast<unsigned char>(c)]; }

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  // The run of plain bytes from i_.
  std::string_view plainRun() {
    std::size_t from = i_;
    while (i_ < s_.size() && plain(s_[i_])) ++i_;
    return s_.substr(from, i_ - from);
  }
  // A member name without escapes (the only kind this program writes).
  bool plainKey(std::string_view& key) {
    if (!eat('"')) return false;
    key = plainRun();
    return eat('"');
  }
  // A string value, or null (left empty); any other kind of value is not
  // one this reader knows. Of a key given twice the last value holds.
  bool text(std::string& out) {
    out.clear();
    if (literal("null")) return true;
    return string(out);
  }
  bool skipText() {
    scratch_.clear();
    return text(scratch_);
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    for (;;) {
      out.append(plainRun());
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\\')) return false;
      if (s_[i_++] == '"') return true;
      if (i_ >= s_.size()) return false;
      switch (char c = s_[i_++]) {
        case '"': case '\\': case '/': out += c; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return false;
          char32_t r = *hi;
          if (r >= 0xD800 && r <= 0xDBFF) {
            if (!literal("\\u")) return false;
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return false;
            r = 0x10000 + ((r - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (r >= 0xDC00 && r <= 0xDFFF) {
            return false;
          }
          zelvora::utf8::append(out, r);
          break;
        }
        default: return false;
      }
    }
  }
  std::optional<char32_t> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
    if (ec != std::errc() || p != s_.data() + i_ + 4) return std::nullopt;
    i_ += 4;
    return static_cast<char32_t>(v);
  }
  // A number as JSON writes it ("01", "1." and ".5" are not), or nothing.
  std::string_view number(bool& integral) {
    const std::size_t n = jsonNumberLength(s_.substr(i_), integral);
    i_ += n;
    return s_.substr(i_ - n, n);
  }
  // A number without fraction or exponent that fits; others are left to
  // the full reader.
  bool integer(std::int64_t& out, std::int64_t whenNull) {
    if (literal("null")) {
      out = whenNull;
      return true;
    }
    bool integral = false;
    auto n = number(integral);
    if (n.empty() || !integral) return false;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), out);
    return ec == std::errc() && p == n.data() + n.size();
  }
  // A number a double holds without overflow or underflow.
  bool real(double& out) {
    if (literal("null")) {
      out = 0;
      return true;
    }
    bool integral = false;
    auto n = number(integral);
    if (n.empty()) return false;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), out);
    return ec == std::errc() && p == n.data() + n.size();
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string scratch_;
};

}  // namespace

std::optional<DoneEntry> readFlatRecord(std::string_view text) {
  if (DoneEntry e; flatRecordReader(text).read(e)) return e;
  return std::nullopt;
}

std::optional<DoneEntry> readAnyRecord(std::string_view text) {
  auto v = zelvora::decodeJSON(text);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& o = *v;
  auto str = [&](const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // An integer member, def when it is not a number; nothing when it is a
  // number beyond 64 bits (a fraction is cut off).
  auto integer = [&](const char* k, std::int64_t def) -> std::optional<std::int64_t> {
    auto it = o.find(k);
    if (it == o.end() || !it->is_number()) return def;
    if (it->is_number_unsigned()) {
      auto u = it->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    constexpr double bound = 9223372036854775808.0;  // 2^63
    const double d = it->get<double>();
    if (!(d >= -bound && d < bound)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  };
  DoneEntry e;
  e.input = str("input");
  e.output = str("output");
  if (e.input.empty() && !o.contains("input")) return std::nullopt;
  e.content.digest = str("content");
  auto size = integer("size", -1), mtimeNs = integer("mtime_ns", 0), pages = integer("pages", 0),
       seq = integer("seq", 0);
  if (!size || !mtimeNs || !pages || !seq || !recordSeqHolds(*seq)) return std::nullopt;
  e.content.size = *size;
  e.content.mtimeNs = *mtimeNs;
  e.body = str("body");
  e.form = str("form");
  e.jobID = str("job_id");
  e.pages = *pages;
  auto credits = o.find("credits");
  e.credits = credits != o.end() && credits->is_number() ? credits->get<double>() : 0.0;
  e.seq = *seq;
  e.started = str("state") == "started";
  return e;
}

std::optional<DoneEntry> readRecord(std::string_view text) {
  if (auto e = readFlatRecord(text)) return e;
  return readAnyRecord(text);
}

}  // namespace zelvora
