// Terminal presentation: the colour switches of the two output streams,
// painting with colour codes, the one-line status/success/warning/debug
// messages, the spinner, and the streams object every terminal write goes
// through (so tests can point it at a pipe or a pseudo-terminal).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

// A colour switch. wrap paints text with one code when on and the text is
// non-empty; otherwise it returns the text unchanged.
struct style {
  bool on = false;

  std::string wrap(std::string_view code, std::string_view text) const;
  std::string bold(std::string_view t) const { return wrap("1", t); }
  std::string dim(std::string_view t) const { return wrap("2", t); }
  std::string under(std::string_view t) const { return wrap("4", t); }
  std::string red(std::string_view t) const { return wrap("31", t); }
  std::string green(std::string_view t) const { return wrap("32", t); }
  std::string yellow(std::string_view t) const { return wrap("33", t); }
  std::string blue(std::string_view t) const { return wrap("34", t); }
  std::string magenta(std::string_view t) const { return wrap("35", t); }
  std::string cyan(std::string_view t) const { return wrap("36", t); }
};

// Process-wide switches, written by the dispatcher before any command runs.
extern style colorOut;  // paints what goes to standard output
extern style colorErr;  // paints what goes to standard error
extern bool quietMode;
extern bool verboseMode;

// True when fd can be examined and is a character device; false on any error.
bool isTerminal(int fd);

// Where terminal output goes: the file descriptors of standard output and
// standard error and whether each is a terminal. The process uses fds 1 and
// 2 with the TTY answers from isTerminal; tests swap in pipes or a
// pseudo-terminal with scopedStreams.
struct terminal {
  int outFd = 1;
  int errFd = 2;
  bool outTTY = false;
  bool errTTY = false;

  static terminal system();  // fds 1 and 2, TTY decided by isTerminal
};

// The current streams. Read-only while commands run.
const terminal& streams();
// Replace the current streams (flushing out() first) and return the old ones.
terminal setStreams(terminal t);

// Test helper: points the streams at t and restores the previous streams and
// the four switches on destruction.
class scopedStreams {
 public:
  explicit scopedStreams(terminal t);
  ~scopedStreams();
  scopedStreams(const scopedStreams&) = delete;
  scopedStreams& operator=(const scopedStreams&) = delete;

 private:
  terminal prev_;
  style out_, err_;
  bool quiet_, verbose_;
};

// Whole writes to the current streams; errors are ignored. writeOut flushes
// out() first so the two ways of writing standard output keep their order.
void writeOut(std::string_view s);
void writeErr(std::string_view s);
// Buffered std::ostream over the current standard output (flushed by
// std::flush, by writeOut, by setStreams and at exit), and an unbuffered one
// over standard error.
std::ostream& out();
std::ostream& err();

// Colour decision: "never" / "always" set both switches; anything else
// follows NO_COLOR, TERM=dumb and whether each stream is a terminal.
void initColor(std::string_view mode);

// One decorated line each on standard error. Callers format the text
// first; write errors are ignored.
void status(std::string_view text);   // "·" dim; silent when quiet
void success(std::string_view text);  // "✔" green; silent when quiet
void warn(std::string_view text);     // "!" yellow; always shown
void debug(std::string_view text);    // indented and dim; only when verbose

// Shows a running operation on one redrawn standard-error line. Live (a
// drawing thread redrawing every 80 ms) when colorErr is on, not quiet and
// standard error is a terminal; otherwise it prints its message as a status
// line instead. finish ends it and returns once its line is cleared; the
// destructor finishes a spinner that was not finished, so every way out of
// the covered operation ends it.
class spinner {
 public:
  static std::unique_ptr<spinner> startSpinner(std::string msg);

  explicit spinner(std::string msg);
  ~spinner();
  spinner(const spinner&) = delete;
  spinner& operator=(const spinner&) = delete;

  void update(std::string msg);
  void finish();
  bool live() const { return live_; }

 private:
  void draw();

  std::mutex mu_;
  std::string msg_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool finished_ = false;
  bool live_ = false;
  std::chrono::steady_clock::time_point start_;
  std::thread task_;
};

inline std::unique_ptr<spinner> startSpinner(std::string msg) { return spinner::startSpinner(std::move(msg)); }

// The ten spinner frames, in drawing order.
inline constexpr const char* spinnerFrames[10] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
