#include "inputlist.h"

#include <sys/stat.h>

#include <cerrno>

#include "digest.h"
#include "inputs/body.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

bool shardSpec::holds(std::string_view label) const { return n <= 1 || shardOf(label, n) == k; }

zelvora::Result<shardSpec> parseShard(std::string_view text) {
  auto bad = [&] { return zelvora::fail("--shard: " + zelvora::quote(text) + " is not k/n with 1 <= k <= n"); };
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return bad();
  auto digits = [](std::string_view s) -> std::optional<std::uint64_t> {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return v;
  };
  auto k = digits(text.substr(0, slash));
  auto n = digits(text.substr(slash + 1));
  if (!k || !n || *k < 1 || *k > *n) return bad();
  return shardSpec{*k, *n};
}

std::optional<std::string_view> listEntry(std::string_view line) {
  std::string_view s = zelvora::TrimSpace(line);
  if (s.empty() || s.front() == '#') return std::nullopt;
  return s;
}

zelvora::Result<std::shared_ptr<const inputList>> inputList::open(const std::string& path) {
  auto l = std::make_shared<inputList>();
  l->path_ = path;
  if (path == "-") {
    auto text = readStdin();
    if (!text) return zelvora::fail(zelvora::Error::wrap("--inputs-from", text.error()));
    l->kept_ = true;
    l->text_ = std::move(*text);
    return l;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return zelvora::fail("--inputs-from: open " + path + ": " + zelvora::ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return zelvora::fail("--inputs-from: " + path + " is a directory");
  if (!S_ISREG(st.st_mode)) {
    // A pipe or a device can be read only once: keep what it gives.
    auto text = readWholeFile(path);
    if (!text) return zelvora::fail(zelvora::Error::wrap("--inputs-from", text.error()));
    l->kept_ = true;
    l->text_ = std::move(*text);
  }
  return l;
}

zelvora::Result<inputList::reader> inputList::read() const {
  reader r;
  r.list_ = this;
  if (kept_) {
    r.rest_ = text_;
    return r;
  }
  r.file_ = std::make_unique<std::ifstream>(path_, std::ios::binary);
  if (!*r.file_) return zelvora::fail("--inputs-from: open " + path_ + ": " + zelvora::ErrnoText(errno ? errno : EIO));
  return r;
}

zelvora::Result<std::optional<std::string>> inputList::reader::next() {
  for (;;) {
    std::string_view line;
    if (file_) {
      if (!std::getline(*file_, line_)) {
        if (file_->bad()) return zelvora::fail("--inputs-from: read " + list_->path_ + ": " + zelvora::ErrnoText(EIO));
        return std::optional<std::string>();
      }
      line = line_;
    } else {
      if (rest_.empty()) return std::optional<std::string>();
      auto nl = rest_.find('\n');
      line = rest_.substr(0, nl);
      rest_ = nl == std::string_view::npos ? std::string_view() : rest_.substr(nl + 1);
    }
    if (auto e = listEntry(line)) return std::optional<std::string>(std::string(*e));
  }
}

inputSequence::inputSequence(std::vector<inputRef> positional, std::shared_ptr<const inputList> list, shardSpec shard)
    : positional_(std::move(positional)), list_(std::move(list)), shard_(shard) {}

zelvora::Status inputSequence::expandEntry(const std::string& entry, std::vector<inputRef>& into) const {
  if (entry == "-" && list_->fromStdin()) return zelvora::fail("-: standard input holds the input list");
  return expandInput(entry, into);
}

zelvora::Result<std::optional<inputSequence::item>> inputSequence::next() {
  if (ahead_) {
    auto got = std::move(*ahead_);
    ahead_.reset();
    return got;
  }
  return fetch();
}

const inputRef* inputSequence::peek() {
  if (!ahead_) ahead_ = fetch();
  if (!*ahead_ || !**ahead_) return nullptr;
  return &(**ahead_)->in;
}

zelvora::Result<std::optional<inputSequence::item>> inputSequence::fetch() {
  using found = std::optional<item>;
  while (nextPositional_ < positional_.size()) {
    inputRef& in = positional_[nextPositional_++];
    if (shard_.holds(in.label)) return found(item{std::move(in), std::nullopt});
  }
  if (!list_) return found();
  if (!reader_) {
    auto r = list_->read();
    if (!r) return std::unexpected(r.error());
    reader_.emplace(std::move(*r));
  }
  for (;;) {
    while (nextPending_ < pending_.size()) {
      inputRef& in = pending_[nextPending_++];
      if (shard_.holds(in.label)) return found(item{std::move(in), std::nullopt});
    }
    pending_.clear();
    nextPending_ = 0;
    auto entry = reader_->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return found();
    if (auto st = expandEntry(**entry, pending_); !st) {
      pending_.clear();
      if (shard_.holds(**entry)) return found(item{namedInput(**entry), st.error()});
    }
  }
}

zelvora::Result<std::size_t> inputSequence::count() const {
  std::size_t n = 0;
  for (const auto& in : positional_)
    if (shard_.holds(in.label)) ++n;
  if (!list_) return n;
  auto r = list_->read();
  if (!r) return std::unexpected(r.error());
  std::vector<inputRef> found;
  for (;;) {
    auto entry = r->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return n;
    found.clear();
    if (auto st = expandEntry(**entry, found); !st) return std::unexpected(st.error());
    for (const auto& in : found)
      if (shard_.holds(in.label)) ++n;
  }
}
