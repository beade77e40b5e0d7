#include "zelvora/text.h"

#include <algorithm>

#include <cstring>

namespace zelvora {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (lowerByte(a[i]) != lowerByte(b[i])) return false;
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerByte(c);
  return out;
}

std::vector<std::string_view> SplitString(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      parts.push_back(s);
      return parts;
    }
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // "Input/output error" reads "input/output error"; an acronym such as
  // "EOF" at the start keeps its case.
  if (s.size() >= 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] = lowerByte(s[0]);
  return s;
}

namespace {

// A query parameter name that carries a secret of a presigned address.
bool secretParameter(std::string_view name) {
  std::string n = AsciiLower(name);
  return n.find("signature") != std::string::npos || n.find("credential") != std::string::npos ||
         n.find("token") != std::string::npos;
}

bool signedQuery(std::string_view query) {
  for (auto part : SplitString(query, "&")) {
    if (secretParameter(part.substr(0, part.find('=')))) return true;
  }
  return false;
}

// Where an address written in running text ends.
bool endsAddress(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ')' || c == ']' || c == '}' || c == ',';
}

}  // namespace

std::string RedactSignedLinks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = std::min(text.find("http://", i), text.find("https://", i));
    if (at == std::string_view::npos) break;
    std::size_t end = at;
    while (end < text.size() && !endsAddress(text[end])) ++end;
    // Punctuation that closes a sentence or a clause is not the address's.
    while (end > at && (text[end - 1] == ':' || text[end - 1] == '.' || text[end - 1] == ';')) --end;
    std::string_view address = text.substr(at, end - at);
    out.append(text.substr(i, at - i));
    auto q = address.find('?');
    if (q != std::string_view::npos && signedQuery(address.substr(q + 1))) {
      out.append(address.substr(0, q));
    } else {
      out.append(address);
    }
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace zelvora
