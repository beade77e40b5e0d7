#include "output/jsonprint.h"

#include <iostream>

#include "zelvora/json.h"
#include "zelvora/jsonpaint.h"

std::string prettyJSON(const nlohmann::json& v) { return zelvora::indentJSON(v, "", "  ", false); }
std::string prettyJSON(const nlohmann::ordered_json& v) { return zelvora::indentJSON(v, "", "  ", false); }
std::string compactJSON(const nlohmann::json& v) { return zelvora::encodeJSON(v, false); }
std::string compactJSON(const nlohmann::ordered_json& v) { return zelvora::encodeJSON(v, false); }

namespace {

bool startsNumber(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool inNumber(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

}  // namespace

std::string colorJSON(const style& s, std::string_view text) {
  if (!s.on) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = j < n ? j + 1 : n;  // include the closing quote
      std::size_t k = j;
      while (k < n && text[k] == ' ') ++k;
      std::string_view tok = text.substr(i, j - i);
      out += k < n && text[k] == ':' ? s.cyan(tok) : s.green(tok);
      i = j;
    } else if (startsNumber(c)) {
      std::size_t j = i + 1;
      while (j < n && inNumber(text[j])) ++j;
      out += s.yellow(text.substr(i, j - i));
      i = j;
    } else if (text.substr(i, 4) == "true" || text.substr(i, 4) == "null") {
      out += s.magenta(text.substr(i, 4));
      i += 4;
    } else if (text.substr(i, 5) == "false") {
      out += s.magenta(text.substr(i, 5));
      i += 5;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string jsonTypeName(const zelvora::JSONView& v) {
  switch (v.kind()) {
    case zelvora::JSONKind::Object: return "object";
    case zelvora::JSONKind::List: return "array";
    case zelvora::JSONKind::String: return "string";
    case zelvora::JSONKind::Number: return "number";
    case zelvora::JSONKind::Boolean: return "boolean";
    default: return "null";
  }
}

style stdoutStyle(const std::ostream& w) {
  if (&w != &out() && &w != &std::cout) return style{};
  return streams().colorOut;
}

namespace {

template <class J>
zelvora::Status writeJSONText(std::ostream& w, const J& v) {
  std::string text = colorJSON(stdoutStyle(w), prettyJSON(v));
  text += '\n';
  w.write(text.data(), static_cast<std::streamsize>(text.size()));
  w.flush();
  if (!w) return zelvora::fail("write failed");
  return {};
}

}  // namespace

zelvora::Status writeJSON(std::ostream& w, const nlohmann::json& v) { return writeJSONText(w, v); }
zelvora::Status writeJSON(std::ostream& w, const nlohmann::ordered_json& v) { return writeJSONText(w, v); }

bool streamJSON(std::ostream& w, const zelvora::JSONView& v, const style& s, int depth, bool model) {
  // The codes colorJSON paints each kind of token with.
  static const zelvora::JSONPaint paint{"\x1b[36m", "\x1b[32m", "\x1b[33m", "\x1b[35m", "\x1b[0m"};
  zelvora::JSONPrintOptions how;
  how.indent = "  ";
  how.depth = depth;
  how.sortKeys = !model;
  // A model prints as the ordered tree read back from its text would, and
  // that reading takes the literal -0 for the integer 0.
  how.integerMinusZero = model;
  return zelvora::printPaintedJSON(v, how, s.on ? &paint : nullptr, [&w](std::string_view piece) {
    w.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return static_cast<bool>(w);
  });
}

namespace {

zelvora::Status endJSON(std::ostream& w, bool ok) {
  if (ok) w << '\n';
  w.flush();
  if (!ok || !w) return zelvora::fail("write failed");
  return {};
}

}  // namespace

zelvora::Status writeJSON(std::ostream& w, const zelvora::JSONView& v) {
  if (v.empty()) return writeJSON(w, nlohmann::json());
  return endJSON(w, streamJSON(w, v, stdoutStyle(w)));
}

zelvora::Status writeModelJSON(std::ostream& w, std::string_view modelJSON) {
  return endJSON(w, streamJSON(w, zelvora::JSONView::trusted(modelJSON), stdoutStyle(w), 0, true));
}
