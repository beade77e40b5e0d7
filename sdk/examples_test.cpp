// The example programs, run as built against the loopback server.
#include <fcntl.h>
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
};

// Runs the program with extra environment entries; captures standard output.
ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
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

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  ProgramRun r;
  if (rc != 0) {
    ::close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Examples, UploadPrintsTheHandle) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "zelvora-example-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  std::ofstream(dir / "note.txt") << "hello";
  testing::TestServer s;
  s.push(testing::Reply::json(200, R"({"file_id":"zelvora://example-1"})"));
  ProgramRun r = run({ZELVORA_EXAMPLE_UPLOAD, (dir / "note.txt").string()},
              {"ZELVORA_BASE_URL=" + s.url(), "ZELVORA_API_KEY=example-key"});
  fs::remove_all(dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zelvora://example-1\n");
  auto req = s.requests().at(0);
  EXPECT_EQ(req.target, "/upload?extension=txt");
  EXPECT_EQ(req.header.get("Authorization"), "Bearer example-key");
  EXPECT_TRUE(req.header.get("User-Agent").starts_with("upload-example/0.2.0 Zelvora/cpp 0.2.0"));
  EXPECT_NE(req.body.find("hello"), std::string::npos);
}

#endif

}  // namespace
}  // namespace zelvora
