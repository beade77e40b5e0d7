#include "inputs/body.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>

#include "files/fdio.h"
#include "output/layout.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

namespace {

void mergeInto(nlohmann::json& dst, const nlohmann::json& src) {
  for (auto it = src.begin(); it != src.end(); ++it) {
    auto found = dst.find(it.key());
    if (found != dst.end() && found->is_object() && it->is_object()) {
      mergeInto(*found, *it);
    } else {
      dst[it.key()] = *it;
    }
  }
}


struct stdinCache {
  std::mutex mu;
  bool done = false;
  std::shared_ptr<const std::string> bytes = std::make_shared<const std::string>();
  stdinReader reader;
};

stdinCache& theStdin() {
  static stdinCache c;
  return c;
}

}  // namespace

std::optional<std::int64_t> readInt(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  const char* b = s.data() + (s[0] == '+' ? 1 : 0);
  auto r = std::from_chars(b, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segs;
  std::string cur;
  for (char c : path) {
    if (c == '[' || c == '.') {
      if (!cur.empty()) segs.push_back(std::move(cur));
      cur.clear();
    } else if (c != ']') {
      cur += c;
    }
  }
  if (!cur.empty()) segs.push_back(std::move(cur));
  return segs;
}

zelvora::Status body::set(std::string_view path, nlohmann::json v) {
  std::vector<std::string> segs = splitPath(path);
  if (segs.empty()) return zelvora::fail("empty path");
  // Each segment sits one container deeper: the body itself holds the first.
  if (segs.size() + zelvora::JSONDepth(v) > static_cast<std::size_t>(zelvora::MaxJSONDepth)) {
    return zelvora::fail(std::string(path) + ": JSON value nested deeper than " +
                         std::to_string(zelvora::MaxJSONDepth) + " levels");
  }
  if (!doc.is_object()) doc = nlohmann::json::object();
  nlohmann::json* cur = &doc;
  bool inList = false;  // cur is a list held by an object: the next segment indexes it
  for (std::size_t k = 0; k < segs.size(); ++k) {
    const std::string& seg = segs[k];
    bool last = k + 1 == segs.size();
    if (inList) {
      auto idx = readInt(seg);
      if (!idx || *idx < 0 || *idx > maxListIndex) {
        return zelvora::fail(std::string(path) + ": " + zelvora::quote(seg) + " is not an array index");
      }
      auto i = static_cast<std::size_t>(*idx);
      if (cur->size() <= i) {
        std::size_t adds = i + 1 - cur->size();
        if (listGrowth + adds > maxListGrowth) {
          return zelvora::fail(std::string(path) + ": " + zelvora::quote(seg) +
                               " is not an array index: the body's lists may grow by at most " +
                               std::to_string(maxListGrowth) + " elements in all");
        }
        listGrowth += adds;
      }
      while (cur->size() <= i) cur->push_back(nullptr);
      nlohmann::json& el = (*cur)[i];
      if (last) {
        el = std::move(v);
        return {};
      }
      if (el.is_null()) el = nlohmann::json::object();
      cur = &el;
      inList = false;
      continue;
    }
    if (cur->is_object()) {
      if (last) {
        (*cur)[seg] = std::move(v);
        return {};
      }
      nlohmann::json& child = (*cur)[seg];
      if (child.is_null()) child = readInt(segs[k + 1]) ? nlohmann::json::array() : nlohmann::json::object();
      cur = &child;
      inList = child.is_array();
      continue;
    }
    return zelvora::fail(std::string(path) + ": cannot descend into " + std::string(cur->type_name()) + " at " + zelvora::quote(seg));
  }
  return {};
}

const nlohmann::json* body::get(std::string_view path) const {
  const nlohmann::json* cur = &doc;
  for (const std::string& seg : splitPath(path)) {
    if (cur->is_object()) {
      auto it = cur->find(seg);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      auto idx = readInt(seg);
      if (!idx || *idx < 0 || static_cast<std::uint64_t>(*idx) >= cur->size()) return nullptr;
      cur = &(*cur)[static_cast<std::size_t>(*idx)];
    } else {
      return nullptr;
    }
  }
  return cur;
}

bool body::present(std::string_view path) const {
  auto* v = get(path);
  return v != nullptr && !v->is_null();
}

void body::merge(const body& other) {
  if (!other.doc.is_object()) return;
  if (!doc.is_object()) doc = nlohmann::json::object();
  mergeInto(doc, other.doc);
}

body body::clone() const {
  body b;
  if (doc.is_object()) b.doc = doc;
  return b;
}

zelvora::Result<std::shared_ptr<const std::string>> readStdinBytes() {
  stdinCache& c = theStdin();
  std::lock_guard lock(c.mu);
  if (!c.done) {
    c.done = true;
    zelvora::Result<std::string> got = c.reader ? c.reader() : zelvora::readAll(STDIN_FILENO, "/dev/stdin");
    if (!got) return std::unexpected(got.error());
    c.bytes = std::make_shared<const std::string>(std::move(*got));
  }
  return c.bytes;
}

zelvora::Result<std::string> readStdin() {
  auto raw = readStdinBytes();
  if (!raw) return std::unexpected(raw.error());
  return std::string(trimSpace(**raw));
}

void resetStdin(stdinReader reader) {
  stdinCache& c = theStdin();
  std::lock_guard lock(c.mu);
  c.done = false;
  c.bytes = std::make_shared<const std::string>();
  c.reader = std::move(reader);
}

zelvora::Result<std::string> readWholeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno));
  auto data = zelvora::readAll(fd, path);
  ::close(fd);
  return data;
}

zelvora::Result<nlohmann::json> loadJSONArg(std::string_view arg) {
  std::string data;
  if (arg == "-") {
    auto in = readStdin();
    if (!in) return std::unexpected(in.error());
    data = std::move(*in);
  } else if (std::string_view t = trimSpace(arg); !t.empty() && (t[0] == '{' || t[0] == '[')) {
    data = std::string(arg);
  } else {
    auto file = readWholeFile(std::string(arg));
    if (!file) return std::unexpected(file.error());
    data = std::move(*file);
  }
  auto v = zelvora::decodeJSON(data);
  if (!v) return std::unexpected(zelvora::Error::wrap(truncate(arg, 40) + ": not valid JSON", v.error()));
  return v;
}

zelvora::Result<body> loadBody(std::string_view arg) {
  auto v = loadJSONArg(arg);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return zelvora::fail("config must be a JSON object");
  body b;
  b.doc = std::move(*v);
  return b;
}

zelvora::Result<nlohmann::json> parseSetValue(std::string_view text) {
  auto v = zelvora::decodeJSON(text);
  if (v) return v;
  if (!text.empty() && text[0] == '@') return loadJSONArg(text.substr(1));
  std::string_view t = trimSpace(text);
  if (!t.empty() && (t[0] == '{' || t[0] == '[' || t[0] == '"')) {
    // Nesting beyond the limit is the one reason worth naming: the text
    // may well be JSON.
    if (v.error().is<zelvora::JSONTooDeep>()) {
      return std::unexpected(zelvora::Error::wrap(zelvora::quote(text) + " is not valid JSON", v.error()));
    }
    return zelvora::fail(zelvora::quote(text) + " is not valid JSON");
  }
  return nlohmann::json(std::string(text));
}

zelvora::Result<std::string> readFileArg(std::string_view arg) {
  if (arg == "-") return readStdin();
  auto file = readWholeFile(std::string(arg));
  if (!file) return file;
  return std::string(trimSpace(*file));
}
