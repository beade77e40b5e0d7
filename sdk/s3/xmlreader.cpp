#include "s3/xmlreader.h"

#include <charconv>
#include <cstdint>

#include "zelvora/utf8.h"

namespace zelvora::s3 {

namespace {

constexpr int kMaxDepth = 32;

bool nameChar(char c) {
  return c != '>' && c != '/' && c != '=' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '<';
}

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  Result<XMLElement> document() {
    if (auto st = skipMisc(); !st) return std::unexpected(st.error());
    if (!at("<")) return problem("no root element");
    auto root = element(0);
    if (!root) return root;
    if (auto st = skipMisc(); !st) return std::unexpected(st.error());
    if (i_ != t_.size()) return problem("text after the root element");
    return root;
  }

 private:
  std::unexpected<Error> problem(std::string_view what) const {
    return fail("malformed XML at byte " + std::to_string(i_) + ": " + std::string(what));
  }
  bool at(std::string_view s) const { return t_.substr(i_, s.size()) == s; }
  void skipSpace() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || t_[i_] == '\n')) ++i_;
  }
  // Skips up to and past end; false when the text ends first.
  bool skipPast(std::string_view end) {
    std::size_t p = t_.find(end, i_);
    if (p == std::string_view::npos) return false;
    i_ = p + end.size();
    return true;
  }
  // White space, the XML declaration, processing instructions, comments
  // and a document type around the root.
  Status skipMisc() {
    for (;;) {
      skipSpace();
      if (at("<?")) {
        if (!skipPast("?>")) return problem("unterminated processing instruction");
      } else if (at("<!--")) {
        if (!skipPast("-->")) return problem("unterminated comment");
      } else if (at("<!DOCTYPE")) {
        if (!skipPast(">")) return problem("unterminated document type");
      } else {
        return {};
      }
    }
  }

  std::string name() {
    std::size_t start = i_;
    while (i_ < t_.size() && nameChar(t_[i_])) ++i_;
    std::string_view n = t_.substr(start, i_ - start);
    std::size_t colon = n.find(':');
    return std::string(colon == std::string_view::npos ? n : n.substr(colon + 1));
  }

  // Attributes are read past, not kept; a quoted value may hold '>'.
  Status attributes() {
    for (;;) {
      skipSpace();
      if (i_ >= t_.size()) return problem("unterminated start tag");
      if (t_[i_] == '>' || t_[i_] == '/') return {};
      std::size_t before = i_;
      name();
      skipSpace();
      if (i_ == before || !at("=")) return problem("malformed attribute");
      ++i_;
      skipSpace();
      if (i_ >= t_.size() || (t_[i_] != '"' && t_[i_] != '\'')) return problem("unquoted attribute value");
      char q = t_[i_++];
      std::size_t end = t_.find(q, i_);
      if (end == std::string_view::npos) return problem("unterminated attribute value");
      i_ = end + 1;
    }
  }

  Status entity(std::string& out) {
    std::size_t semi = t_.find(';', i_);
    if (semi == std::string_view::npos || semi - i_ > 12) return problem("malformed entity");
    std::string_view e = t_.substr(i_ + 1, semi - i_ - 1);
    if (e == "amp") out += '&';
    else if (e == "lt") out += '<';
    else if (e == "gt") out += '>';
    else if (e == "quot") out += '"';
    else if (e == "apos") out += '\'';
    else if (e.size() > 1 && e[0] == '#') {
      bool hex = e[1] == 'x' || e[1] == 'X';
      std::string_view digits = e.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        return problem("malformed character reference");
      utf8::append(out, static_cast<char32_t>(cp));
    } else {
      return problem("unknown entity");
    }
    i_ = semi + 1;
    return {};
  }

  Result<XMLElement> element(int depth) {
    if (depth >= kMaxDepth) return problem("nested too deeply");
    ++i_;  // '<'
    XMLElement el;
    el.name = name();
    if (el.name.empty()) return problem("an element without a name");
    if (auto st = attributes(); !st) return std::unexpected(st.error());
    if (at("/>")) {
      i_ += 2;
      return el;
    }
    ++i_;  // '>'
    for (;;) {
      if (i_ >= t_.size()) return problem("unterminated element <" + el.name + ">");
      char c = t_[i_];
      if (c == '&') {
        if (auto st = entity(el.text); !st) return std::unexpected(st.error());
      } else if (c != '<') {
        el.text += c;
        ++i_;
      } else if (at("<![CDATA[")) {
        std::size_t end = t_.find("]]>", i_ + 9);
        if (end == std::string_view::npos) return problem("unterminated CDATA");
        el.text.append(t_.substr(i_ + 9, end - i_ - 9));
        i_ = end + 3;
      } else if (at("<!--")) {
        if (!skipPast("-->")) return problem("unterminated comment");
      } else if (at("<?")) {
        if (!skipPast("?>")) return problem("unterminated processing instruction");
      } else if (at("</")) {
        i_ += 2;
        std::string closing = name();
        skipSpace();
        if (closing != el.name || !at(">")) return problem("<" + el.name + "> closed by </" + closing + ">");
        ++i_;
        return el;
      } else {
        auto child = element(depth + 1);
        if (!child) return child;
        el.children.push_back(std::move(*child));
      }
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

const XMLElement* XMLElement::child(std::string_view n) const {
  for (const auto& c : children)
    if (c.name == n) return &c;
  return nullptr;
}

std::string XMLElement::childText(std::string_view n) const {
  const XMLElement* c = child(n);
  return c == nullptr ? "" : c->text;
}

Result<XMLElement> parseXML(std::string_view text) { return Reader(text).document(); }

}  // namespace zelvora::s3
