#include "jsonprint.h"

#include <iostream>

#include "zelvora/json.h"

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
