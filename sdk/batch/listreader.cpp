#include "batch/listreader.h"

#include <algorithm>
#include <cstring>

#include "zelvora/text.h"

namespace zelvora {

namespace {

// What is asked of the source at a time; a line is gathered across blocks.
constexpr std::size_t blockSize = 64 * 1024;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// A line ends at a line end, or at a NUL byte, which no line may hold.
bool endsLine(char c) { return c == '\n' || c == '\r' || c == '\0'; }
bool endsNulEntry(char c) { return c == '\0'; }

}  // namespace

std::optional<std::string_view> listEntry(std::string_view line) {
  std::string_view s = TrimSpace(line);
  if (s.empty() || s.front() == '#') return std::nullopt;
  return s;
}

ListReader::ListReader(std::string name, Source source, ListSeparator separator)
    : name_(std::move(name)),
      source_(std::move(source)),
      separator_(separator),
      buf_(blockSize),
      started_(separator == ListSeparator::Nul) {}

Error ListReader::lineError(std::string_view what) const {
  const char* unit = separator_ == ListSeparator::Nul ? ": entry " : ": line ";
  return Error(name_ + unit + std::to_string(lines_ + 1) + " " + std::string(what));
}

std::optional<std::string> ListReader::entryOf(std::string& text) const {
  if (separator_ == ListSeparator::Nul) {
    if (text.empty()) return std::nullopt;
    return std::move(text);
  }
  if (auto e = listEntry(text)) return std::string(*e);
  return std::nullopt;
}

std::unexpected<Error> ListReader::failWith(Error e) {
  failed_ = e;
  return std::unexpected(std::move(e));
}

Result<bool> ListReader::fill() {
  if (ended_) return false;
  if (at_ > 0) {
    std::memmove(buf_.data(), buf_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
  }
  auto got = source_(buf_.data() + end_, buf_.size() - end_);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) {
    ended_ = true;
    return false;
  }
  end_ += *got;
  return true;
}

Result<std::optional<std::string>> ListReader::next() {
  using entry = std::optional<std::string>;
  if (failed_) return std::unexpected(*failed_);
  if (!started_) {
    // The mark may come split across reads: while what came may be the
    // start of one, more is needed to tell (and no more, or a stream's
    // short first line would wait for the next).
    auto pending = [&] { return std::string_view(buf_.data() + at_, end_ - at_); };
    while (pending().size() < byteOrderMark.size() && byteOrderMark.starts_with(pending())) {
      auto more = fill();
      if (!more) return failWith(more.error());
      if (!*more) break;
    }
    if (pending().starts_with(byteOrderMark)) at_ += byteOrderMark.size();
    started_ = true;
  }
  for (;;) {
    if (at_ == end_) {
      auto more = fill();
      if (!more) return failWith(more.error());
      if (!*more) {
        // The last line may have no line end.
        if (line_.empty()) return entry();
        std::string last = std::move(line_);
        line_.clear();
        ++lines_;
        return entryOf(last);
      }
    }
    if (afterCR_) {
      afterCR_ = false;
      if (buf_[at_] == '\n') {
        ++at_;
        continue;
      }
    }
    const char* from = buf_.data() + at_;
    const char* to = std::find_if(from, static_cast<const char*>(buf_.data() + end_),
                                  separator_ == ListSeparator::Nul ? endsNulEntry : endsLine);
    const std::size_t n = static_cast<std::size_t>(to - from);
    if (line_.size() + n > maxListLine) return failWith(lineError("is longer than 64 KiB"));
    line_.append(from, n);
    at_ += n;
    if (at_ == end_) continue;
    const char end = buf_[at_++];
    if (end == '\0' && separator_ == ListSeparator::Lines) return failWith(lineError("holds a NUL byte"));
    afterCR_ = end == '\r';
    ++lines_;
    std::optional<std::string> got = entryOf(line_);
    line_.clear();
    if (got) return got;
  }
}

}  // namespace zelvora
