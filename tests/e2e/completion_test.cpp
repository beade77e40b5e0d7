// Completion in real shells: bash, zsh and fish, each run interactively on
// a pseudo-terminal with the completion scripts the build wrote, complete
// folder and file names with spaces, unicode and leading dashes as the
// shell's own file completion does (what `ls <TAB>` gives). A stub on the
// path stands in for zelvora and prints the arguments the shell ran it
// with, one per line, so each test sees the completed line as the program
// would.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An interactive shell on a pseudo-terminal: text typed into it, and what
// it wrote read back until some text appears.
class shellSession {
 public:
  shellSession(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 200;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::vector<char*> a, e;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      e.push_back(nullptr);
      execvpe(a[0], a.data(), e.data());
      _exit(127);
    }
    if (master_ >= 0) fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~shellSession() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  shellSession(const shellSession&) = delete;
  shellSession& operator=(const shellSession&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  void type(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = write(master_, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return;
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  // Everything written from the last mark on, once text appears in it;
  // nullopt when it does not within the limit.
  std::optional<std::string> readUntil(const std::string& text, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto at = out_.find(text, mark_); at != std::string::npos) {
        std::string got = out_.substr(mark_, at + text.size() - mark_);
        mark_ = at + text.size();
        return got;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      char buf[4096];
      for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) out_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
  std::size_t mark_ = 0;
};

// The lines "<arg>" the stub printed, as the arguments; terminal controls
// and carriage returns left out.
std::vector<std::string> argsPrinted(const std::string& tty) {
  std::string plain;
  for (std::size_t i = 0; i < tty.size(); i++) {
    char c = tty[i];
    if (c == '\x1b' && i + 1 < tty.size()) {
      char k = tty[++i];
      if (k == '[') {
        while (i + 1 < tty.size() && !(tty[i + 1] >= 0x40 && tty[i + 1] <= 0x7e)) i++;
        i++;
      } else if (k == ']') {
        while (i + 1 < tty.size() && tty[i + 1] != '\x07' && tty[i + 1] != '\x1b') i++;
        i++;
      }
      continue;
    }
    if (c != '\r') plain += c;
  }
  std::vector<std::string> args;
  // An argument's line may follow what a shell redrew without a new line
  // (a slow machine's prompt or command line): no case's argument holds
  // '<' or '>', so it starts at the line's first '<'.
  for (const auto& l : e2e::lines(plain)) {
    auto open = l.find('<');
    if (open != std::string::npos && l.size() >= open + 2 && l.back() == '>')
      args.push_back(l.substr(open + 1, l.size() - open - 2));
  }
  return args;
}

std::string withoutFinalSlash(std::string s) {
  // zsh takes the slash it added after a folder back when the line is run.
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

struct shellKind {
  const char* name;
  std::vector<std::string> argv;
  // Typed first: loads the completion from the folder %s.
  std::string setup;
};

class completion : public ::testing::TestWithParam<shellKind> {};

// Each line is typed with a TAB at its end and run. plain is the same
// arguments after a command with no completion of its own (the shell's
// file completion, as for ls); empty where only zelvora knows the word
// (flag values).
struct completionCase {
  std::string typed;  // after "zelvora "
  std::string plain;  // after "plainargs "; empty: not compared
  std::string want;   // the last argument the line runs with
};

TEST_P(completion, pathsCompleteAsTheShellsOwnFileCompletion) {
  const shellKind& sh = GetParam();
  if (std::system(("command -v " + sh.argv[0] + " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << sh.name << " is not installed (scripts/setup installs it)";
  }
  const std::string scripts = std::string(ZELVORA_BUILD_DIR) + "/dist/completions";
  ASSERT_TRUE(fs::exists(scripts + "/zelvora.bash")) << "the build writes " << scripts;

  e2e::tempDir dir;
  dir.write("in/2023/Q2 reports/a.pdf", "%PDF-1.4\n");
  dir.write("in/2024/ärger ñ 日本/b.pdf", "%PDF-1.4\n");
  dir.write("in/misc/-- x.pdf", "%PDF-1.4\n");
  dir.write("-- lead.pdf", "%PDF-1.4\n");
  dir.write("home/.keep", "");
  for (const char* stub : {"bin/zelvora", "bin/plainargs"}) {
    fs::path p = dir.write(stub, "#!/bin/sh\nprintf '<%s>\\n' \"$@\"\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "PATH=" + dir.str() + "/bin:" + (path ? path : "/usr/bin:/bin"),
      "HOME=" + dir.str() + "/home",
      "XDG_CONFIG_HOME=" + dir.str() + "/home/.config",
      "XDG_DATA_HOME=" + dir.str() + "/home/.local/share",
      "TERM=xterm",
      "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",
  };
  shellSession s(sh.argv, env);
  ASSERT_TRUE(s.started());
  std::string setup = sh.setup;
  setup.replace(setup.find("%s"), 2, scripts);
  s.type("cd '" + dir.str() + "'; " + setup + "; printf 'E%sD\\n' 1000\n");
  ASSERT_TRUE(s.readUntil("E1000D")) << sh.name << " did not start";

  const completionCase cases[] = {
      {"parse in/2023/Q", "in/2023/Q", "in/2023/Q2 reports/"},
      {"parse in/2024/ä", "in/2024/ä", "in/2024/ärger ñ 日本/"},
      {"parse in/misc/--", "in/misc/--", "in/misc/-- x.pdf"},
      // A word already escaped, inside a folder with a space, and unicode.
      {"parse in/2023/Q2\\ r", "in/2023/Q2\\ r", "in/2023/Q2 reports/"},
      {"parse in/2023/Q2\\ reports/", "in/2023/Q2\\ reports/", "in/2023/Q2 reports/a.pdf"},
      {"parse in/2024/ärger\\ ñ\\ 日", "in/2024/ärger\\ ñ\\ 日", "in/2024/ärger ñ 日本/"},
      // Leading dashes: after --, and behind ./
      {"parse -- --", "-- --", "-- lead.pdf"},
      {"parse ./--", "./--", "./-- lead.pdf"},
      {"parse \"in/misc/-- x", "\"in/misc/-- x", "in/misc/-- x.pdf"},
      // Flag values: folders, a file after =, a file after @.
      {"parse a.pdf --out-dir in/2024/är", "", "in/2024/ärger ñ 日本/"},
      {"parse a.pdf --save=in/2023/Q2\\ r", "", "--save=in/2023/Q2 reports/"},
      {"edit a.pdf -i @in/misc/--\\ ", "", "@in/misc/-- x.pdf"},
  };
  int marker = 1000;
  auto runLine = [&](const std::string& line) {
    s.type(line + "\t\n");
    std::string m = std::to_string(++marker);
    s.type("printf 'E%sD\\n' " + m + "\n");
    auto got = s.readUntil("E" + m + "D");
    return got ? argsPrinted(*got) : std::vector<std::string>{"(no answer)"};
  };
  for (const auto& c : cases) {
    auto args = runLine("zelvora " + c.typed);
    ASSERT_FALSE(args.empty()) << sh.name << ": " << c.typed;
    EXPECT_EQ(withoutFinalSlash(args.back()), withoutFinalSlash(c.want)) << sh.name << ": " << c.typed;
    if (c.plain.empty()) continue;
    auto plain = runLine("plainargs " + c.plain);
    // zelvora's arguments after the command word are what the shell's own
    // file completion gives.
    std::vector<std::string> ours(args.begin() + (args.empty() ? 0 : 1), args.end());
    EXPECT_EQ(ours, plain) << sh.name << ": " << c.typed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    shells, completion,
    ::testing::Values(shellKind{"bash", {"bash", "--norc", "--noprofile", "-i"}, "source '%s/zelvora.bash'"},
                      shellKind{"zsh", {"zsh", "-f", "-i"}, "fpath=('%s' $fpath); autoload -Uz compinit; compinit -u -D"},
                      shellKind{"fish", {"fish", "--no-config", "-i"}, "set -p fish_complete_path '%s'"}),
    [](const ::testing::TestParamInfo<shellKind>& i) { return std::string(i.param.name); });

}  // namespace
