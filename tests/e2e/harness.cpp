#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string zelvoraBin() {
#ifdef ZELVORA_BIN
  return ZELVORA_BIN;
#else
  return "zelvora";
#endif
}

tempDir::tempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zelvora-e2e-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("zelvora e2e: mkdtemp");  // the test machine itself is broken
    std::abort();
  }
  path_ = buf.data();
}

tempDir::~tempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string tempDir::write(const std::string& rel, const std::string& content) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p.string();
}

namespace {

// Everything the child needs, made before fork so the child only calls
// async-signal-safe functions.
struct prepared {
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::vector<char*> argvPtrs;
  std::vector<char*> envpPtrs;
  std::unique_ptr<tempDir> home;
};

bool dropped(const std::string& name) {
  return name.starts_with("ZELVORA_") || name == "NO_COLOR" || name == "CI" || name == "DO_NOT_TRACK" ||
         name == "COLUMNS";
}

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string p = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return name;
}

void prepare(prepared& pr, const runOptions& o, bool pty) {
  pr.program = findProgram(o.program.empty() ? zelvoraBin() : o.program);
  pr.argv.push_back(pr.program);
  pr.argv.insert(pr.argv.end(), o.args.begin(), o.args.end());

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string name = kv.substr(0, eq);
    if (o.hermetic && dropped(name)) continue;
    env[name] = kv.substr(eq + 1);
  }
  if (o.hermetic) {
    pr.home = std::make_unique<tempDir>();
    env["HOME"] = pr.home->str();
    env["XDG_CACHE_HOME"] = pr.home->str() + "/.cache";
  }
  if (pty) env["TERM"] = "xterm-256color";
  for (const auto& name : o.unsetEnv) env.erase(name);
  for (const auto& [k, v] : o.env) env[k] = v;
  for (const auto& [k, v] : env) pr.envp.push_back(k + "=" + v);

  for (auto& a : pr.argv) pr.argvPtrs.push_back(a.data());
  pr.argvPtrs.push_back(nullptr);
  for (auto& e : pr.envp) pr.envpPtrs.push_back(e.data());
  pr.envpPtrs.push_back(nullptr);
}

// In the child: default signal handling, nothing blocked, then exec. On
// failure the errno goes down the close-on-exec pipe.
[[noreturn]] void execChild(const prepared& pr, const std::string& cwd, int errPipe) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP, SIGCHLD}) sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
    int e = errno;
    (void)!write(errPipe, &e, sizeof e);
    _exit(127);
  }
  execve(pr.program.c_str(), pr.argvPtrs.data(), pr.envpPtrs.data());
  int e = errno;
  (void)!write(errPipe, &e, sizeof e);
  _exit(127);
}

void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

void setNonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct reader {
  int fd;
  std::string* dest;
  bool open = true;
};

// Waits for exec to succeed (the pipe closes) or fail (an errno arrives);
// returns the failure text, empty on success.
std::string checkExec(int errRead, const prepared& pr) {
  int e = 0;
  ssize_t n;
  do {
    n = read(errRead, &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(errRead);
  if (n == static_cast<ssize_t>(sizeof e)) return "cannot start " + pr.program + ": " + std::strerror(e);
  return "";
}

runResult startFailure(std::string why) {
  runResult r;
  r.startError = std::move(why);
  r.err = r.startError;
  return r;
}

// Feeds input, collects output, sends the signal and enforces the time
// limit until the child has exited and its output is drained.
void supervise(pid_t pid, const runOptions& o, std::vector<reader> readers, int inFd, const std::string& input,
               bool closeInWhenDone, int keyboardFd, runResult& r) {
  auto start = Clock::now();
  auto limit = start + o.timeLimit;
  std::size_t written = 0;
  if (inFd >= 0 && input.empty() && closeInWhenDone) {
    close(inFd);
    inFd = -1;
  }
  bool exited = false;
  int wstatus = 0;
  Clock::time_point exitAt{};
  Clock::time_point signalAt{};
  bool killed = false;

  auto watched = [&] {
    for (const auto& rd : readers) {
      if (o.signalWhen && rd.dest->find(*o.signalWhen) != std::string::npos) return true;
    }
    return false;
  };

  for (;;) {
    if (!exited) {
      pid_t w = waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) {
        exited = true;
        exitAt = Clock::now();
      }
    }
    bool anyOpen = false;
    for (const auto& rd : readers) anyOpen = anyOpen || rd.open;
    if (exited && !anyOpen) break;
    // Output held open by a grandchild does not keep the run going.
    if (exited && Clock::now() - exitAt > 500ms) break;

    auto now = Clock::now();
    if (!exited && !killed && now >= limit) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
      r.timedOut = true;
    }
    if (!exited && !r.signalSent) {
      bool due = (o.signalWhen && watched()) || (!o.signalWhen && o.signalAfter && now - start >= *o.signalAfter);
      if (due) {
        if (keyboardFd >= 0) {
          char ctrlC = 0x03;
          (void)!write(keyboardFd, &ctrlC, 1);
        } else {
          kill(-pid, o.signal);
        }
        r.signalSent = true;
        signalAt = Clock::now();
      }
    }

    std::vector<pollfd> pfds;
    for (const auto& rd : readers) {
      if (rd.open) pfds.push_back(pollfd{rd.fd, POLLIN, 0});
    }
    bool wantWrite = inFd >= 0 && written < input.size();
    if (wantWrite) pfds.push_back(pollfd{inFd, POLLOUT, 0});
    int rc = poll(pfds.data(), pfds.size(), 10);
    if (rc < 0 && errno != EINTR) break;

    for (auto& rd : readers) {
      if (!rd.open) continue;
      for (;;) {
        char buf[8192];
        ssize_t n = read(rd.fd, buf, sizeof buf);
        if (n > 0) {
          rd.dest->append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        rd.open = false;  // end of file, or EIO once the terminal's last user is gone
        break;
      }
    }
    if (wantWrite) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // reader gone
      if (written >= input.size() && closeInWhenDone) {
        close(inFd);
        inFd = -1;
      }
    }
  }

  if (!exited) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    exitAt = Clock::now();
  }
  if (inFd >= 0 && closeInWhenDone) close(inFd);
  if (WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.termSignal = WTERMSIG(wstatus);
  }
  if (r.signalSent) r.exitAfterSignal = exitAt - signalAt;
}

}  // namespace

runResult run(const runOptions& o) {
  ignoreSigpipe();
  prepared pr;
  prepare(pr, o, false);

  int in[2], out[2], err[2], ex[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(ex, O_CLOEXEC) != 0) {
    return startFailure("pipe: " + std::string(std::strerror(errno)));
  }
  pid_t pid = fork();
  if (pid < 0) return startFailure("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execChild(pr, o.cwd, ex[1]);
  }
  setpgid(pid, pid);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(ex[1]);
  if (std::string why = checkExec(ex[0], pr); !why.empty()) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    waitpid(pid, nullptr, 0);
    return startFailure(why);
  }
  runResult r;
  setNonblock(in[1]);
  setNonblock(out[0]);
  setNonblock(err[0]);
  supervise(pid, o, {{out[0], &r.out}, {err[0], &r.err}}, in[1], o.stdinData, !o.keepStdinOpen, -1, r);
  if (o.keepStdinOpen) close(in[1]);
  close(out[0]);
  close(err[0]);
  return r;
}

runResult runZelvora(std::vector<std::string> args, std::string stdinData) {
  runOptions o;
  o.args = std::move(args);
  o.stdinData = std::move(stdinData);
  return run(o);
}

runResult zelvora(std::vector<std::string> args, std::string stdinData) {
  return runZelvora(std::move(args), std::move(stdinData));
}

runResult runPty(const ptyOptions& o) {
  ignoreSigpipe();
  prepared pr;
  prepare(pr, o, true);
  // Explicit TERM from the caller wins over the terminal default.
  if (auto it = o.env.find("TERM"); it != o.env.end()) {
    for (auto& e : pr.envp) {
      if (e.starts_with("TERM=")) e = "TERM=" + it->second;
    }
    pr.envpPtrs.clear();
    for (auto& e : pr.envp) pr.envpPtrs.push_back(e.data());
    pr.envpPtrs.push_back(nullptr);
  }

  int ex[2];
  int outPipe[2] = {-1, -1};
  if (pipe2(ex, O_CLOEXEC) != 0 || (o.pipeStdout && pipe2(outPipe, O_CLOEXEC) != 0)) {
    return startFailure("pipe: " + std::string(std::strerror(errno)));
  }
  winsize ws{};
  ws.ws_row = o.rows;
  ws.ws_col = o.cols;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return startFailure("forkpty: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    if (o.pipeStdout) dup2(outPipe[1], 1);
    execChild(pr, o.cwd, ex[1]);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  close(ex[1]);
  if (o.pipeStdout) close(outPipe[1]);
  if (std::string why = checkExec(ex[0], pr); !why.empty()) {
    close(master);
    if (o.pipeStdout) close(outPipe[0]);
    waitpid(pid, nullptr, 0);
    return startFailure(why);
  }
  runResult r;
  setNonblock(master);
  std::vector<reader> readers{{master, &r.tty}};
  if (o.pipeStdout) {
    setNonblock(outPipe[0]);
    readers.push_back({outPipe[0], &r.out});
  }
  supervise(pid, o, readers, master, o.stdinData, false, o.viaKeyboard ? master : -1, r);
  close(master);
  if (o.pipeStdout) close(outPipe[0]);
  return r;
}

std::vector<std::string> screenRows(const std::string& tty, int cols) {
  std::vector<std::vector<std::string>> rows(1);  // one UTF-8 character per cell
  std::size_t r = 0;
  int c = 0;
  auto row = [&]() -> std::vector<std::string>& {
    if (rows.size() <= r) rows.resize(r + 1);
    return rows[r];
  };
  for (std::size_t i = 0; i < tty.size();) {
    unsigned char b = static_cast<unsigned char>(tty[i]);
    if (b == 0x1B) {
      std::size_t j = i + 1;
      if (j < tty.size() && tty[j] == '[') {
        ++j;
        std::string params;
        while (j < tty.size() && !(tty[j] >= 0x40 && tty[j] <= 0x7E)) params += tty[j++];
        if (j < tty.size() && tty[j] == 'K' && params == "2") row().clear();
        i = j + 1;
      } else {
        i = j + 1;
      }
      continue;
    }
    if (b == '\r') {
      c = 0;
      ++i;
      continue;
    }
    if (b == '\n') {
      ++r;
      row();
      ++i;
      continue;
    }
    if (b == '\b') {
      if (c > 0) --c;
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      ++i;
      continue;
    }
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::string ch = tty.substr(i, n);
    i += n;
    if (c >= cols) {  // the deferred wrap
      ++r;
      c = 0;
    }
    auto& cells = row();
    if (cells.size() <= static_cast<std::size_t>(c)) cells.resize(static_cast<std::size_t>(c) + 1, " ");
    cells[static_cast<std::size_t>(c)] = ch;
    ++c;
  }
  std::vector<std::string> out;
  for (const auto& cells : rows) {
    std::string line;
    for (const auto& ch : cells) line += ch.empty() ? " " : ch;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace e2e
