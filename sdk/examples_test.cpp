// The example programs, run as built against the loopback server.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_server.h"

extern char** environ;

namespace zelvora {
namespace {

#ifdef ZELVORA_EXAMPLE_UPLOAD

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A started program whose standard output and error go to pipes.
struct Started {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts the program with extra environment entries.
Started start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; e++) {
    std::string_view v(*e);
    if (v.starts_with("ZELVORA_")) continue;
    envs.emplace_back(v);
  }
  for (const auto& e : env) envs.push_back(e);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  Started p;
  int rc = posix_spawn(&p.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return {};
  }
  p.out = out[0];
  p.err = err[0];
  return p;
}

// Reads both pipes to their ends and waits for the program.
ProgramRun finish(Started p) {
  ProgramRun r;
  if (p.pid < 0) return r;
  char buf[4096];
  for (auto [fd, text] : {std::pair{p.out, &r.out}, std::pair{p.err, &r.err}}) {
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  }
  int st = 0;
  ::waitpid(p.pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return finish(start(args, env));
}

// A directory with one small file, removed at the end of the test.
struct NoteFile {
  std::filesystem::path dir;
  NoteFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelvora-example-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir / "note.txt") << "hello";
  }
  ~NoteFile() { std::filesystem::remove_all(dir); }
  std::string path() const { return (dir / "note.txt").string(); }
};

TEST(Examples, UploadPrintsTheHandle) {
  NoteFile note;
  testing::TestServer s;
  s.push(testing::Reply::json(200, R"({"file_id":"zelvora://example-1"})"));
  ProgramRun r = run({ZELVORA_EXAMPLE_UPLOAD, note.path()},
                     {"ZELVORA_BASE_URL=" + s.url(), "ZELVORA_API_KEY=example-key"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zelvora://example-1\n");
  auto req = s.requests().at(0);
  EXPECT_EQ(req.target, "/upload?extension=txt");
  EXPECT_EQ(req.header.get("Authorization"), "Bearer example-key");
  EXPECT_TRUE(req.header.get("User-Agent").starts_with("upload-example/0.2.0 Zelvora/cpp 0.2.0"));
  EXPECT_NE(req.body.find("hello"), std::string::npos);
}

TEST(Examples, UploadEndsOnAnInterrupt) {
  NoteFile note;
  testing::TestServer s;
  s.push(testing::Reply::of(testing::Reply::Action::Hang));
  Started p = start({ZELVORA_EXAMPLE_UPLOAD, note.path()},
                    {"ZELVORA_BASE_URL=" + s.url(), "ZELVORA_API_KEY=example-key"});
  ASSERT_GT(p.pid, 0);
  ASSERT_TRUE(s.waitRequests(1));
  ::kill(p.pid, SIGINT);
  ProgramRun r = finish(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("upload failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
}

#endif

}  // namespace
}  // namespace zelvora
