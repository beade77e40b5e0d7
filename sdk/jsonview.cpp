#include "zelvora/jsonview.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>

#include "jsontext.h"
#include "zelvora/format.h"
#include "zelvora/jsonpaint.h"
#include "zelvora/union.h"

namespace zelvora {

namespace {

// Printed text goes to the sink in pieces of about this size.
constexpr std::size_t pieceSize = 64 * 1024;

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && codec::isSpace(s[i])) ++i;
  return i;
}

bool isNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A string literal whose bytes are already what the writer writes for its
// text: no escape, plain ASCII, and no "<", ">" or "&" when those are
// escaped.
bool plainLiteral(std::string_view lit, bool escapeHTML) {
  for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(lit[i]);
    if (c == '\\' || c >= 0x80) return false;
    if (escapeHTML && (c == '<' || c == '>' || c == '&')) return false;
  }
  return true;
}

// A decimal literal that formatJSONNumber would write back unchanged: plain
// notation, at most 15 significant digits (a double keeps every such
// decimal, so no shorter text reads back to it), no trailing zero in the
// fraction and a magnitude of at least 1e-6.
bool shortestDecimal(std::string_view lit) {
  std::size_t i = lit[0] == '-' ? 1 : 0;
  std::size_t dot = lit.find('.');
  if (dot == std::string_view::npos || lit.back() == '0' || lit.find_first_of("eE") != std::string_view::npos)
    return false;
  std::size_t significant = 0;
  if (lit[i] == '0') {  // 0.000ddd: count the zeros after the point
    std::size_t z = dot + 1;
    while (z < lit.size() && lit[z] == '0') ++z;
    if (z - dot - 1 >= 6) return false;  // below 1e-6: exponent form
    significant = lit.size() - z;
  } else {
    significant = lit.size() - i - 1;  // every digit but the point
  }
  return significant <= 15;
}

// The writer's form of a checked number literal, as the tree reader reads
// it: integers that fit 64 bits stay as written, "-0" and every other
// number go through a double.
void appendNumber(std::string& out, std::string_view lit, bool integerMinusZero) {
  if (shortestDecimal(lit)) {
    out.append(lit);
    return;
  }
  if (lit.find_first_of(".eE") == std::string_view::npos) {
    if (lit == "-0") {
      out += integerMinusZero ? "0" : "-0";
      return;
    }
    const char* b = lit.data();
    const char* e = lit.data() + lit.size();
    std::int64_t i;
    std::uint64_t u;
    auto fits = [e](std::from_chars_result r) { return r.ec == std::errc() && r.ptr == e; };
    if (lit.size() < 19 || fits(std::from_chars(b, e, i)) || fits(std::from_chars(b, e, u))) {
      out.append(lit);
      return;
    }
  }
  double d = 0;
  if (!codec::readDouble(lit, d)) {
    out += "null";  // not reached for checked text
    return;
  }
  out += formatJSONNumber(d);
}

// Walks one value without recursion and writes it: sorted objects from a
// list of their members, lists and objects printed as written from a
// cursor into their text.
class printer {
 public:
  printer(const JSONPrintOptions& how, const JSONPaint* paint, bool normalized, std::string& out, const JSONSink* sink)
      : how_(how),
        paint_(paint),
        verbatim_(normalized && !how.escapeHTML),
        sorted_(how.sortKeys && !normalized),
        layout_(!how.prefix.empty() || !how.indent.empty()),
        minusZero_(how.integerMinusZero),
        out_(out),
        sink_(sink) {}

  bool print(std::string_view value, const std::vector<JSONReplacement>* replace) {
    begin(value, replace);
    while (depth_ > 0 && !failed_) {
      const std::size_t at = depth_ - 1;
      if (frames_[at].sorted) {
        frame& f = frames_[at];
        if (f.next == f.members.size()) {
          close(f.end);
          continue;
        }
        const member& m = f.members[f.next++];
        if (depth_ == 1) minusZero_ = how_.integerMinusZero || m.integerMinusZero;
        separator(f);
        key(m.literal);
        begin(m.value, nullptr);
      } else {
        frame& f = frames_[at];
        std::size_t pos = skipSpace(f.text, f.pos);
        char c = f.text[pos];
        if (c == '}' || c == ']') {
          close(f.text.data() + pos + 1);
          continue;
        }
        if (!f.first) pos = skipSpace(f.text, pos + 1);  // after ','
        separator(f);
        if (f.object) {
          std::size_t k = codec::skipValue(f.text, pos);
          key(f.text.substr(pos, k - pos));
          pos = skipSpace(f.text, skipSpace(f.text, k) + 1);  // after ':'
        }
        f.pos = pos;
        const char* end = begin(f.text.substr(pos), nullptr);
        if (end != nullptr) f.pos = static_cast<std::size_t>(end - f.text.data());
      }
      if (sink_ != nullptr && out_.size() >= pieceSize) flush();
    }
    if (sink_ != nullptr && !failed_ && !out_.empty()) flush();
    return !failed_;
  }

 private:
  struct member {
    std::string_view key;      // unescaped, for ordering
    std::string_view literal;  // as written
    std::string_view value;
    bool integerMinusZero = false;  // a replaced value's own reading of -0
  };
  struct frame {
    bool object = false;
    bool sorted = false;
    bool first = true;
    // Objects printed in key order.
    std::vector<member> members;
    std::deque<std::string> keys;  // unescaped keys that differ from their literal
    std::size_t next = 0;
    const char* end = nullptr;  // just after the closing brace
    // Lists, and objects printed as written: the text from the opening
    // bracket on, and where the next element or member starts.
    std::string_view text;
    std::size_t pos = 0;
  };

  frame& push(bool object, bool sorted) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    frame& f = frames_[depth_++];
    f.object = object;
    f.sorted = sorted;
    f.first = true;
    f.members.clear();
    f.keys.clear();
    f.next = 0;
    f.end = nullptr;
    f.text = {};
    f.pos = 0;
    return f;
  }

  void newline(std::size_t depth) {
    out_ += '\n';
    out_.append(how_.prefix);
    for (std::size_t i = 0; i < depth; ++i) out_.append(how_.indent);
  }

  void separator(frame& f) {
    if (!f.first) out_ += ',';
    f.first = false;
    if (layout_) newline(static_cast<std::size_t>(how_.depth) + depth_);
  }

  // Ends the innermost frame; the enclosing one, when it reads its text
  // with a cursor, goes on after end.
  void close(const char* end) {
    const bool object = frames_[depth_ - 1].object;
    --depth_;
    if (layout_) newline(static_cast<std::size_t>(how_.depth) + depth_);
    out_ += object ? '}' : ']';
    if (depth_ > 0 && !frames_[depth_ - 1].sorted) {
      frame& parent = frames_[depth_ - 1];
      parent.pos = static_cast<std::size_t>(end - parent.text.data());
    }
  }

  void paint(const std::string* before, std::string_view token) {
    if (paint_ != nullptr) out_ += *before;
    out_ += token;
    if (paint_ != nullptr) out_ += paint_->reset;
  }

  void stringToken(const std::string* color, std::string_view lit) {
    if (verbatim_ || plainLiteral(lit, how_.escapeHTML)) {
      paint(color, lit);
      return;
    }
    scratch_.clear();
    codec::appendString(scratch_, codec::unquote(lit), how_.escapeHTML);
    paint(color, scratch_);
  }

  void key(std::string_view lit) {
    stringToken(paint_ ? &paint_->key : nullptr, lit);
    out_ += layout_ ? ": " : ":";
  }

  // Writes the value that starts v (v may run on past it). A scalar or an
  // empty container is written whole and the pointer after it returned;
  // a container with members is opened as a frame and nullptr returned.
  const char* begin(std::string_view v, const std::vector<JSONReplacement>* replace) {
    const JSONPaint* p = paint_;
    switch (v[0]) {
      case '{':
        if (sorted_) return openSorted(v, replace);
        [[fallthrough]];
      case '[': {
        const bool object = v[0] == '{';
        std::size_t i = skipSpace(v, 1);
        if (v[i] == (object ? '}' : ']')) {
          out_ += object ? "{}" : "[]";
          return v.data() + i + 1;
        }
        frame& f = push(object, false);
        f.text = v;
        f.pos = 1;
        out_ += v[0];
        return nullptr;
      }
      case '"': {
        std::size_t e = codec::skipValue(v, 0);
        stringToken(p ? &p->string : nullptr, v.substr(0, e));
        return v.data() + e;
      }
      case 't':
        paint(p ? &p->literal : nullptr, "true");
        return v.data() + 4;
      case 'f':
        paint(p ? &p->literal : nullptr, "false");
        return v.data() + 5;
      case 'n':
        paint(p ? &p->literal : nullptr, "null");
        return v.data() + 4;
      default: {
        std::size_t e = 1;
        while (e < v.size() && isNumberByte(v[e])) ++e;
        std::string_view lit = v.substr(0, e);
        if (verbatim_ && !(minusZero_ && lit == "-0")) {
          paint(p ? &p->number : nullptr, lit);
        } else {
          scratch_.clear();
          appendNumber(scratch_, lit, minusZero_);
          paint(p ? &p->number : nullptr, scratch_);
        }
        return v.data() + e;
      }
    }
  }

  // An object printed in key order: its members collected, sorted and
  // reduced to the last of each repeated key.
  const char* openSorted(std::string_view v, const std::vector<JSONReplacement>* replace) {
    frame& f = push(true, true);
    std::size_t i = skipSpace(v, 1);
    if (v[i] != '}') {
      for (;;) {
        std::size_t k = i;
        i = codec::skipValue(v, i);
        std::string_view lit = v.substr(k, i - k);
        i = skipSpace(v, skipSpace(v, i) + 1);  // after ':'
        std::size_t start = i;
        i = codec::skipValue(v, i);
        std::string_view key = lit.substr(1, lit.size() - 2);
        if (!plainLiteral(lit, false)) key = f.keys.emplace_back(codec::unquote(lit));
        f.members.push_back({key, lit, v.substr(start, i - start)});
        i = skipSpace(v, i);
        if (v[i] == '}') break;
        i = skipSpace(v, i + 1);  // after ','
      }
    }
    f.end = v.data() + i + 1;
    if (replace != nullptr) {
      for (auto& m : f.members)
        for (const auto& r : *replace)
          if (m.key == r.key) {
            m.value = r.value.text();
            m.integerMinusZero = r.integerMinusZero;
          }
    }
    auto& ms = f.members;
    auto less = [](const member& a, const member& b) { return a.key < b.key; };
    bool ascending = true;  // strictly: sorted with no repeated key
    for (std::size_t j = 1; j < ms.size() && ascending; ++j) ascending = ms[j - 1].key < ms[j].key;
    if (!ascending) {
      std::stable_sort(ms.begin(), ms.end(), less);
      std::size_t w = 0;
      for (std::size_t j = 0; j < ms.size(); ++j) {
        if (j + 1 < ms.size() && ms[j + 1].key == ms[j].key) continue;  // a later value wins
        ms[w++] = ms[j];
      }
      ms.resize(w);
    }
    if (ms.empty()) {
      --depth_;
      out_ += "{}";
      return f.end;
    }
    out_ += '{';
    return nullptr;
  }

  void flush() {
    if (!(*sink_)(out_)) failed_ = true;
    out_.clear();
  }

  const JSONPrintOptions& how_;
  const JSONPaint* paint_;  // nullptr: no colour
  const bool verbatim_;  // tokens copied as they are
  const bool sorted_;    // objects printed in key order
  const bool layout_;
  bool minusZero_;  // the literal -0 printed as 0 (the value being printed)
  std::string& out_;
  const JSONSink* sink_;
  std::deque<frame> frames_;  // a deque: opening a frame never moves the others
  std::size_t depth_ = 0;
  std::string scratch_;
  bool failed_ = false;
};

}  // namespace

Result<JSONView> JSONView::check(std::string_view text) {
  if (auto st = codec::validate(text, true); !st) return std::unexpected(st.error());
  return JSONView(codec::trimJSONSpace(text), false);
}

Result<JSONView> JSONView::checkPrefix(std::string_view text) {
  auto end = codec::validatePrefix(text, true);
  if (!end) return std::unexpected(end.error());
  return JSONView(codec::trimJSONSpace(text.substr(0, *end)), false);
}

JSONView JSONView::trusted(std::string_view text) { return JSONView(codec::trimJSONSpace(text), false); }

JSONKind JSONView::kind() const { return jsonKind(text_); }

JSONView JSONView::member(std::string_view key) const {
  if (!isObject()) return {};
  std::string_view found;
  codec::forEachMember(text_, [&](std::string_view lit, std::string_view value) {
    if (!codec::keyEquals(lit, key)) return true;
    found = value;           // a repeated key keeps its last value
    return !normalized_;     // normalized text repeats no key
  });
  return found.empty() ? JSONView() : JSONView(found, normalized_);
}

std::vector<std::pair<std::string, JSONView>> JSONView::members() const {
  std::vector<std::pair<std::string, JSONView>> out;
  if (!isObject()) return out;
  codec::forEachMember(text_, [&](std::string_view lit, std::string_view value) {
    out.emplace_back(codec::unquote(lit), JSONView(value, normalized_));
    return true;
  });
  return out;
}

std::vector<JSONView> JSONView::elements() const {
  std::vector<JSONView> out;
  if (!isArray()) return out;
  codec::forEachElement(text_, [&](std::string_view e) {
    out.push_back(JSONView(e, normalized_));
    return true;
  });
  return out;
}

std::string JSONView::str() const { return isString() ? codec::unquote(text_) : std::string(); }

double JSONView::number() const {
  double d = 0;
  if (!isNumber() || !codec::readDouble(text_, d)) return 0;
  return d;
}

nlohmann::json JSONView::tree() const {
  if (empty()) return nullptr;
  nlohmann::json out;
  codec::Ctx ctx;
  if (!codec::buildTree(text_, out, ctx)) return nullptr;
  return out;
}

bool printPaintedJSON(const JSONView& v, const JSONPrintOptions& how, const JSONPaint* paint, const JSONSink& sink) {
  if (v.empty()) return true;
  std::string piece;
  piece.reserve(pieceSize + pieceSize / 4);
  printer p(how, paint, v.isNormalized(), piece, &sink);
  return p.print(v.text(), nullptr);
}

std::string printPaintedJSON(const JSONView& v, const JSONPrintOptions& how, const JSONPaint* paint) {
  std::string out;
  if (v.empty()) return out;
  printer p(how, paint, v.isNormalized(), out, nullptr);
  p.print(v.text(), nullptr);
  return out;
}

bool printJSON(const JSONView& v, const JSONPrintOptions& how, const JSONSink& sink) {
  return printPaintedJSON(v, how, nullptr, sink);
}

std::string printJSON(const JSONView& v, const JSONPrintOptions& how) { return printPaintedJSON(v, how, nullptr); }

std::string normalizeJSON(const JSONView& v, const std::vector<JSONReplacement>& replace) {
  std::string out;
  if (v.empty()) return out;
  std::size_t size = v.text().size();
  for (const auto& r : replace) size += r.value.text().size();
  out.reserve(size);
  JSONPrintOptions how;
  // Replacing needs the members collected, as for text not yet normalized.
  printer p(how, nullptr, v.isNormalized() && replace.empty(), out, nullptr);
  p.print(v.text(), replace.empty() ? nullptr : &replace);
  return out;
}

Result<std::string> normalizeJSON(std::string_view text) {
  auto v = JSONView::check(text);
  if (!v) return std::unexpected(v.error());
  return normalizeJSON(*v);
}

}  // namespace zelvora
