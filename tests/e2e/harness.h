// Runs the built zelvora binary (or another program) as a child process for
// end-to-end tests: arguments, environment changes, standard input and a
// time limit in; standard output, standard error and the exit status out.
// The terminal variant runs it on a pseudo-terminal instead, can size the
// window and can send a signal at a chosen moment or when some text appears.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// The zelvora binary under test.
std::string zelvoraBin();

// A fresh directory removed with its contents on destruction.
class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes a file below the directory (creating parents) and returns its path.
  std::string write(const std::string& rel, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

struct runOptions {
  std::vector<std::string> args{};
  std::map<std::string, std::string> env{};  // set or replace
  std::vector<std::string> unsetEnv{};       // remove
  // Start from a clean slate: drop every inherited ZELVORA_* variable and
  // NO_COLOR, CI, DO_NOT_TRACK, COLUMNS, and point HOME and XDG_CACHE_HOME
  // at a fresh temporary directory (unless env sets them), so no saved key
  // or cache of the developer's leaks into a test.
  bool hermetic = true;
  std::string stdinData{};  // written to standard input, which is then closed
  // Standard input stays open after stdinData until the child exits, as a
  // pipe whose writer has more to say.
  bool keepStdinOpen = false;
  std::string cwd{};        // empty: the test's own
  std::chrono::milliseconds timeLimit = 60s;
  std::string program{};    // empty: zelvoraBin()

  // Send `signal` to the child's process group once `signalWhen` appears in
  // the output (stdout+stderr, or the terminal), or `signalAfter` from the
  // start, whichever is set (text first when both are).
  int signal = SIGINT;
  std::optional<std::string> signalWhen{};
  std::optional<std::chrono::milliseconds> signalAfter{};
};

struct runResult {
  std::string out;  // standard output (terminal variant: only with pipeStdout)
  std::string err;  // standard error (empty in the terminal variant)
  std::string tty;  // terminal variant: everything written to the terminal
  int status = -1;  // exit status; -1 when killed by a signal
  int termSignal = 0;
  bool timedOut = false;  // killed at the time limit
  std::string startError;  // the child could not be started (also in err)
  bool signalSent = false;
  // From sending the signal to the child's exit (zero when none was sent).
  std::chrono::nanoseconds exitAfterSignal{0};

  bool exitedWith(int code) const { return startError.empty() && !timedOut && termSignal == 0 && status == code; }
};

// Runs with pipes for standard input, output and error.
runResult run(const runOptions& o);
// Shorthand: zelvora with these arguments and the default options.
runResult runZelvora(std::vector<std::string> args, std::string stdinData = "");
// The same under the program's name. Its call is ambiguous in a file that
// also sees namespace zelvora (any zelvora header, the emulator fixture):
// use runZelvora there.
runResult zelvora(std::vector<std::string> args, std::string stdinData = "");

struct ptyOptions : runOptions {
  unsigned short rows = 24;
  unsigned short cols = 80;
  // When set, standard output goes to a pipe (captured in out) and only
  // standard error and input are the terminal (captured in tty); so a test
  // can see a spinner on the terminal while data is piped.
  bool pipeStdout = false;
  // Deliver the signal as the terminal does for a keyboard key (Ctrl-C
  // writes \x03 to the terminal) instead of kill() on the process group.
  bool viaKeyboard = false;
};

// Runs on a pseudo-terminal (TERM defaults to xterm-256color). Standard
// input is the terminal: stdinData is typed into it, with the terminal's
// echo showing in the captured output. The terminal turns each "\n" the
// program writes into "\r\n".
runResult runPty(const ptyOptions& o);

// What a terminal of cols columns shows after the output tty, one text per
// row from the first, trailing spaces removed: printed characters (one
// column each) wrap at the right margin as xterm does (the wrap happens when
// the next character comes), "\r" goes to the row start, "\n" down a row,
// "\b" back a column, ESC [2K erases the cursor's row and other escape
// sequences (colours) show nothing. The scrollback is kept: rows never scroll
// away.
std::vector<std::string> screenRows(const std::string& tty, int cols);

// The whole content of a file ("" when it cannot be read).
std::string slurp(const std::filesystem::path& p);
// The lines of s, without their line ends.
std::vector<std::string> lines(const std::string& s);

}  // namespace e2e
