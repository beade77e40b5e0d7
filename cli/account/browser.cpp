#include "account/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "zelvora/format.h"
#include "zelvora/text.h"

extern char** environ;

namespace {

bool executable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it names a path, else the first
// executable match in an absolute PATH directory (relative and empty PATH
// entries are skipped, so nothing is run from the current directory).
zelvora::Result<std::string> lookPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    if (executable(program)) return program;
    return zelvora::fail("cannot start " + zelvora::quote(program) + ": not an executable file");
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv == nullptr ? std::string_view() : std::string_view(pathEnv);
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + program;
      if (executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return zelvora::fail("cannot start " + zelvora::quote(program) + ": no such program on PATH");
}

// Begins with http:// or https://, in any letter case.
bool webAddress(std::string_view a) {
  auto prefix = [&](std::string_view p) { return a.size() >= p.size() && zelvora::EqualFold(a.substr(0, p.size()), p); };
  return prefix("http://") || prefix("https://");
}

void writeErrno(int fd, int err) {
  ssize_t n;
  do {
    n = ::write(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
}

}  // namespace

zelvora::Status launchBrowserWith(const std::string& program, const std::string& address) {
  // Only web addresses go to the URL handler: an address handed over by a
  // server could otherwise name a local file or another application.
  if (!webAddress(address)) return zelvora::fail("refusing to open " + address + ": not an http or https address");
  auto path = lookPath(program);
  if (!path) return zelvora::fail(path.error());

  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are made.
  std::string arg0 = program;
  std::string arg1 = address;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  char** envp = environ;
  sigset_t none;
  sigemptyset(&none);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return zelvora::fail("open /dev/null: " + zelvora::ErrnoText(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(devnull);
    return zelvora::fail("pipe: " + zelvora::ErrnoText(err));
  }

  // Double fork: the middle child exits at once and is reaped here; the
  // handler is adopted by init (or a subreaper), which reaps it, so no
  // zombie stays and nothing waits for the browser.
  pid_t mid = ::fork();
  if (mid < 0) {
    int err = errno;
    ::close(devnull);
    ::close(report[0]);
    ::close(report[1]);
    return zelvora::fail("cannot start " + *path + ": " + zelvora::ErrnoText(err));
  }
  if (mid == 0) {
    ::close(report[0]);
    pid_t leaf = ::fork();
    if (leaf < 0) {
      writeErrno(report[1], errno);
      ::_exit(1);
    }
    if (leaf == 0) {
      ::setsid();  // out of our process group: an interrupt of ours does not reach it
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(path->c_str(), argv, envp);
      writeErrno(report[1], errno);
      ::_exit(127);
    }
    ::_exit(0);
  }

  ::close(report[1]);
  ::close(devnull);
  int st = 0;
  while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec (close-on-exec); an errno arrives
  // when fork or exec failed.
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return zelvora::fail("cannot start " + *path + ": " + zelvora::ErrnoText(err));
  return {};
}

zelvora::Status launchBrowser(const std::string& address) {
#ifdef __APPLE__
  return launchBrowserWith("open", address);
#else
  return launchBrowserWith("xdg-open", address);
#endif
}
