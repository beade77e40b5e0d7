#include "batch/recordline.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "jsontext.h"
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

// Labels and names are bytes, which need not be UTF-8, and JSON text is
// UTF-8. A string is written as JSON writes text, except that each byte of
// it that is not part of valid UTF-8 (0x80 to 0xFF) is written as the
// escape of a lone low surrogate, \udc80 to \udcff: no text holds one, so
// the readers here turn it back into its byte, and any other reader shows
// U+FFFD as for invalid UTF-8.
constexpr char32_t byteEscapes = 0xDC00;

bool isByteEscape(char32_t r) { return r >= byteEscapes + 0x80 && r <= byteEscapes + 0xFF; }

void appendBytes(std::string& out, std::string_view s) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t from = 0;  // the first byte not written yet
  auto flush = [&](std::size_t to) {
    if (to == from) return;
    const std::string text = encodeJSONString(s.substr(from, to - from), false);
    out.append(text, 1, text.size() - 2);
  };
  for (std::size_t i = 0; i < s.size();) {
    auto [r, n] = utf8::decode(s, i);
    if (r != utf8::runeError || n != 1) {
      i += n;
      continue;
    }
    flush(i);
    const auto b = static_cast<unsigned char>(s[i]);
    out += "\\udc";
    out += hex[b >> 4];
    out += hex[b & 0xF];
    from = ++i;
  }
  flush(s.size());
  out += '"';
}

// The string of a JSON string literal that the JSON checker took: escapes
// resolved, a byte escape as its byte, other lone surrogates and invalid
// UTF-8 as U+FFFD.
std::string readBytes(std::string_view literal) {
  std::string_view body = literal.substr(1, literal.size() - 2);
  auto unit = [&](std::size_t at) -> long {  // the code unit of the \uXXXX at body[at], or -1
    if (at + 6 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return -1;
    unsigned v = 0;
    std::from_chars(body.data() + at + 2, body.data() + at + 6, v, 16);
    return static_cast<long>(v);
  };
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      const std::size_t from = i;
      while (i < body.size() && body[i] != '\\' && static_cast<unsigned char>(body[i]) < 0x80) ++i;
      out.append(body.substr(from, i - from));
      if (i < body.size() && body[i] != '\\') {
        auto [r, n] = utf8::decode(body, i);
        if (r == utf8::runeError && n == 1) {
          utf8::append(out, utf8::runeError);
        } else {
          out.append(body.substr(i, n));
        }
        i += n;
      }
      continue;
    }
    const char e = body[i + 1];
    if (e != 'u') {
      out += e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      i += 2;
      continue;
    }
    const auto r = static_cast<char32_t>(unit(i));
    i += 6;
    if (r >= 0xD800 && r <= 0xDBFF) {
      const long lo = unit(i);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00));
        i += 6;
      } else {
        utf8::append(out, utf8::runeError);
      }
    } else if (isByteEscape(r)) {
      out += static_cast<char>(r - byteEscapes);
    } else {
      utf8::append(out, r);  // a lone low surrogate becomes U+FFFD
    }
  }
  return out;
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

std::string recordText(const DoneEntry& e) {
  const auto o = recordJSON(e);
  std::string out = "{";
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (it != o.begin()) out += ',';
    out += encodeJSONString(it.key(), false);
    out += ':';
    if (it->is_string()) {
      appendBytes(out, it->get_ref<const std::string&>());
    } else {
      out += encodeJSON(*it, false);
    }
  }
  out += '}';
  return out;
}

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
          } else if (isByteEscape(r)) {
            out += static_cast<char>(r - byteEscapes);
            break;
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
  if (!codec::validate(text, true)) return std::nullopt;
  const std::string_view object = codec::trimJSONSpace(text);
  if (!object.starts_with('{')) return std::nullopt;
  DoneEntry e;
  std::string state;
  bool sawInput = false, fits = true;
  // A string member: "" when its value is of another kind.
  auto string = [](std::string_view v, std::string& out) { out = v.starts_with('"') ? readBytes(v) : std::string(); };
  auto isNumber = [](std::string_view v) { return v.starts_with('-') || (v[0] >= '0' && v[0] <= '9'); };
  // An integer member, def when it is not a number; a number beyond 64
  // bits makes the record none (a fraction is cut off).
  auto integer = [&](std::string_view v, std::int64_t& out, std::int64_t def) {
    out = def;
    if (!isNumber(v)) return;
    if (v.find_first_of(".eE") == std::string_view::npos) {
      fits = fits && codec::readInt64(v, out);
      return;
    }
    constexpr double bound = 9223372036854775808.0;  // 2^63
    double d = 0;
    if (codec::readDouble(v, d) && d >= -bound && d < bound) {
      out = static_cast<std::int64_t>(d);
    } else {
      fits = false;
    }
  };
  // Of a key given twice the last value holds.
  codec::forEachMember(object, [&](std::string_view keyLiteral, std::string_view v) {
    const std::string key = codec::unquote(keyLiteral);
    if (key == "input") {
      sawInput = true;
      string(v, e.input);
    } else if (key == "output") {
      string(v, e.output);
    } else if (key == "content") {
      string(v, e.content.digest);
    } else if (key == "size") {
      integer(v, e.content.size, -1);
    } else if (key == "mtime_ns") {
      integer(v, e.content.mtimeNs, 0);
    } else if (key == "body") {
      string(v, e.body);
    } else if (key == "form") {
      string(v, e.form);
    } else if (key == "job_id") {
      string(v, e.jobID);
    } else if (key == "pages") {
      integer(v, e.pages, 0);
    } else if (key == "credits") {
      e.credits = 0;
      if (isNumber(v)) codec::readDouble(v, e.credits);
    } else if (key == "seq") {
      integer(v, e.seq, 0);
    } else if (key == "state") {
      string(v, state);
    }
    return true;
  });
  if (!sawInput || !fits || !recordSeqHolds(e.seq)) return std::nullopt;
  e.started = state == "started";
  return e;
}

std::optional<DoneEntry> readRecord(std::string_view text) {
  if (auto e = readFlatRecord(text)) return e;
  return readAnyRecord(text);
}

}  // namespace zelvora
