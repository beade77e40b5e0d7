// Terminal presentation: the terminal object every terminal write goes
// through (the two output streams, whether each is a terminal, their colour
// switches and the quiet and verbose modes, so tests can point it at a pipe
// or a pseudo-terminal), painting with colour codes, the one-line
// status/success/warning/debug messages, and the spinner.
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

// Text from outside (file names, messages of the service) as a terminal
// line may hold it: control characters other than line feeds and tabs
// (escape sequences that would retitle or repaint the terminal) written as
// \u001b and the like, as JSON writes them.
std::string terminalSafe(std::string_view text);

// True when fd can be examined and is a character device; false on any error.
bool isTerminal(int fd);

// Where terminal output goes and how it looks: the file descriptors of
// standard output and standard error, whether each is a terminal, the
// colour switch of each, and the quiet and verbose modes. The process uses
// fds 1 and 2 with the TTY answers from isTerminal; the dispatcher settles
// colour and modes before any command runs; tests swap in pipes or a
// pseudo-terminal with scopedStreams.
struct terminal {
  int outFd = 1;
  int errFd = 2;
  bool outTTY = false;
  bool errTTY = false;
  style colorOut = {};   // paints what goes to standard output
  style colorErr = {};   // paints what goes to standard error
  bool quiet = false;    // -q: no status, success or spinner lines
  bool verbose = false;  // -v: debug lines

  static terminal system();  // fds 1 and 2, TTY decided by isTerminal, no colour
};

// The current terminal. Read-only while commands run.
const terminal& streams();
// Replace the current terminal (flushing out() first) and return the old one.
terminal setStreams(terminal t);

// Test helper: makes t the current terminal and restores the previous one
// on destruction.
class scopedStreams {
 public:
  explicit scopedStreams(terminal t);
  ~scopedStreams();
  scopedStreams(const scopedStreams&) = delete;
  scopedStreams& operator=(const scopedStreams&) = delete;

 private:
  terminal prev_;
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

// Colour decision for the current terminal: "never" / "always" set both
// switches; anything else follows NO_COLOR, TERM=dumb and whether each
// stream is a terminal.
void initColor(std::string_view mode);
// Sets the quiet and verbose modes of the current terminal.
void initModes(bool quiet, bool verbose);

// One decorated line each on standard error. Callers format the text
// first; write errors are ignored. While a live line is shown they go
// above it.
void status(std::string_view text);   // "·" dim; silent when quiet
void success(std::string_view text);  // "✔" green; silent when quiet
void warn(std::string_view text);     // "!" yellow; always shown
void debug(std::string_view text);    // indented and dim; only when verbose
// Whole lines for standard error, written as they are (never silenced),
// above the live line when one is shown.
void printErr(std::string_view lines);

// A line kept at the bottom of standard error while several operations run
// (a batch's progress line). While one is shown, every line of the
// functions above is handed to printAbove, which clears the live line,
// writes the text and draws the line again; and spinners stay silent,
// since the live line speaks for all of them. At most one is shown at a
// time.
class liveLine {
 public:
  virtual ~liveLine() = default;
  virtual void printAbove(std::string_view lines) = 0;
};
// Makes l the live line (nullptr: none). Returns once no other thread is
// still handing lines to the previous one.
void showLiveLine(liveLine* l);
bool liveLineShown();

// Shows a running operation on one redrawn standard-error line. Live (a
// drawing thread redrawing every 80 ms, cut to the terminal's width) when
// colorErr is on, not quiet and standard error is a terminal; otherwise it
// prints its message as a status line instead. Silent while a live line is
// shown. finish ends it and returns once its line is cleared; the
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
  bool silent_ = false;  // a live line speaks for it
  std::chrono::steady_clock::time_point start_;
  std::thread task_;
};

inline std::unique_ptr<spinner> startSpinner(std::string msg) { return spinner::startSpinner(std::move(msg)); }

// The ten spinner frames, in drawing order.
inline constexpr const char* spinnerFrames[10] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

// Whether a live line (spinner, progress line) is drawn on the current
// terminal: colour on standard error, not quiet, standard error a terminal.
bool liveDrawing();
// Writes one frame of a live line: back to the line start, erase it, then
// the text cut to the terminal's width, without a line end.
void drawLive(std::string_view text);
// The erasing write that ends a live line.
void eraseLive();
