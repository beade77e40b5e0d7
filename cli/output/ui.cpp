#include "output/ui.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <streambuf>

#include "output/layout.h"
#include "zelvora/format.h"

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F: the C1 controls, CSI among them.
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string style::wrap(std::string_view code, std::string_view text) const {
  if (!on || text.empty()) return std::string(text);
  std::string s;
  s.reserve(text.size() + code.size() + 7);
  s += "\x1b[";
  s += code;
  s += 'm';
  s += text;
  s += "\x1b[0m";
  return s;
}

bool isTerminal(int fd) {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

namespace {

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // write errors are ignored
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

terminal& current() {
  static terminal t = terminal::system();
  return t;
}

// A stream buffer over one of the current streams' descriptors. With a
// buffer it collects output until flushed; without one every write goes
// straight through.
class fdbuf : public std::streambuf {
 public:
  fdbuf(bool isOut, bool buffered) : isOut_(isOut) {
    if (buffered) {
      buf_.resize(8192);
      setp(buf_.data(), buf_.data() + buf_.size());
    }
  }
  ~fdbuf() override { flushBuffer(); }

  void flushBuffer() {
    if (pbase() != nullptr && pptr() > pbase()) {
      writeAll(fd(), std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
      setp(buf_.data(), buf_.data() + buf_.size());
    }
  }

 protected:
  int sync() override {
    flushBuffer();
    return 0;
  }
  int_type overflow(int_type ch) override {
    flushBuffer();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    if (pbase() != nullptr) {
      *pptr() = c;
      pbump(1);
    } else {
      writeAll(fd(), std::string_view(&c, 1));
    }
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (pbase() == nullptr || n > epptr() - pptr()) {
      flushBuffer();
      if (pbase() == nullptr || n >= static_cast<std::streamsize>(buf_.size())) {
        writeAll(fd(), std::string_view(s, static_cast<std::size_t>(n)));
        return n;
      }
    }
    std::copy(s, s + n, pptr());
    pbump(static_cast<int>(n));
    return n;
  }

 private:
  int fd() const { return isOut_ ? current().outFd : current().errFd; }

  bool isOut_;
  std::string buf_;
};

struct outStream {
  fdbuf buf{true, true};
  std::ostream os{&buf};
  ~outStream() { buf.flushBuffer(); }
};
struct errStream {
  fdbuf buf{false, false};
  std::ostream os{&buf};
};

outStream& outS() {
  static outStream s;
  return s;
}

}  // namespace

terminal terminal::system() {
  terminal t;
  t.outFd = STDOUT_FILENO;
  t.errFd = STDERR_FILENO;
  t.outTTY = isTerminal(t.outFd);
  t.errTTY = isTerminal(t.errFd);
  return t;
}

const terminal& streams() { return current(); }

terminal setStreams(terminal t) {
  outS().buf.flushBuffer();
  terminal old = current();
  current() = t;
  return old;
}

scopedStreams::scopedStreams(terminal t) : prev_(setStreams(t)) {}

scopedStreams::~scopedStreams() { setStreams(prev_); }

void writeOut(std::string_view s) {
  outS().buf.flushBuffer();
  writeAll(current().outFd, s);
}

void writeErr(std::string_view s) { writeAll(current().errFd, s); }

std::ostream& out() { return outS().os; }

std::ostream& err() {
  static errStream s;
  return s.os;
}

void initColor(std::string_view mode) {
  terminal& t = current();
  if (mode == "never") {
    t.colorOut.on = t.colorErr.on = false;
    return;
  }
  if (mode == "always") {
    t.colorOut.on = t.colorErr.on = true;
    return;
  }
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  if ((noColor != nullptr && *noColor != '\0') || (term != nullptr && std::string_view(term) == "dumb")) {
    t.colorOut.on = t.colorErr.on = false;
    return;
  }
  t.colorOut.on = t.outTTY;
  t.colorErr.on = t.errTTY;
}

void initModes(bool quiet, bool verbose) {
  current().quiet = quiet;
  current().verbose = verbose;
}

namespace {

// The live line lines go above, if any. Held while a line is handed to it,
// so that showLiveLine(nullptr) returns only when no one still uses it.
struct liveSlot {
  std::mutex mu;
  liveLine* line = nullptr;
};
liveSlot& live() {
  static liveSlot s;
  return s;
}

void line(std::string_view mark, std::string_view text) {
  std::string s;
  s.reserve(mark.size() + text.size() + 2);
  s += mark;
  s += ' ';
  s += text;
  s += '\n';
  printErr(s);
}

}  // namespace

void printErr(std::string_view lines) {
  std::lock_guard lock(live().mu);
  if (live().line != nullptr) {
    live().line->printAbove(lines);
  } else {
    writeErr(lines);
  }
}

void showLiveLine(liveLine* l) {
  std::lock_guard lock(live().mu);
  live().line = l;
}

bool liveLineShown() {
  std::lock_guard lock(live().mu);
  return live().line != nullptr;
}

bool liveDrawing() {
  const terminal& t = current();
  return t.colorErr.on && !t.quiet && t.errTTY;
}

void drawLive(std::string_view text) {
  std::string s = "\r\x1b[2K";
  s += fitLine(text, liveWidth(current().errFd));
  writeErr(s);
}

void eraseLive() { writeErr("\r\x1b[2K"); }

void status(std::string_view text) {
  if (!current().quiet) line(current().colorErr.dim("·"), text);
}

void success(std::string_view text) {
  if (!current().quiet) line(current().colorErr.green("✔"), text);
}

void warn(std::string_view text) { line(current().colorErr.yellow("!"), text); }

void debug(std::string_view text) {
  if (!current().verbose) return;
  std::string s = "  ";
  s += text;
  printErr(current().colorErr.dim(s) + "\n");
}

std::unique_ptr<spinner> spinner::startSpinner(std::string msg) { return std::make_unique<spinner>(std::move(msg)); }

spinner::spinner(std::string msg) : msg_(std::move(msg)), start_(std::chrono::steady_clock::now()) {
  silent_ = liveLineShown();
  live_ = !silent_ && liveDrawing();
  if (live_) {
    task_ = std::thread([this] { draw(); });
  } else if (!silent_) {
    status(msg_);
  }
}

spinner::~spinner() { finish(); }

void spinner::update(std::string msg) {
  std::string shown;
  {
    std::lock_guard lk(mu_);
    msg_ = std::move(msg);
    if (!live_) shown = msg_;
  }
  if (!live_ && !silent_) status(shown);
}

void spinner::finish() {
  {
    std::lock_guard lk(mu_);
    if (finished_) return;
    finished_ = true;
    stop_ = true;
  }
  cv_.notify_all();
  if (task_.joinable()) task_.join();
}

void spinner::draw() {
  using namespace std::chrono_literals;
  constexpr auto period = 80ms;
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lk(mu_);
  for (std::size_t n = 0;; ++n) {
    // Like a ticker, a tick that could not be drawn in time is dropped.
    next += period;
    auto now = std::chrono::steady_clock::now();
    while (next + period <= now) next += period;
    if (cv_.wait_until(lk, next, [this] { return stop_; })) break;
    std::string msg = msg_;
    lk.unlock();
    auto elapsed = std::chrono::steady_clock::now() - start_;
    std::string s = current().colorErr.cyan(spinnerFrames[n % 10]);
    s += ' ';
    s += msg;
    s += ' ';
    s += current().colorErr.dim(zelvora::formatDurationTrunc(elapsed, 1s));
    drawLive(s);
    lk.lock();
  }
  lk.unlock();
  eraseLive();
}
