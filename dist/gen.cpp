// zelvora-gen: writes the manual pages and the shell completions from the
// command table, at build time.
//
//   zelvora-gen <out-dir>
//
// writes <out-dir>/man/*.1 (earlier pages there are removed first, so a
// command that is gone leaves no page behind) and
// <out-dir>/completions/{zelvora.bash,_zelvora,zelvora.fish}.
#include <cstdio>
#include <filesystem>
#include <string>

#include "files/atomicfile.h"
#include "framework/completion.h"
#include "framework/manpage.h"
#include "options.h"
#include "zelvora/text.h"

namespace fs = std::filesystem;

namespace {

bool write(const fs::path& path, const std::string& text) {
  auto f = zelvora::AtomicFile::create(path.string());
  if (!f) {
    std::fprintf(stderr, "zelvora-gen: %s\n", f.error().message().c_str());
    return false;
  }
  (*f)->stream() << text;
  if (auto st = (*f)->commit(); !st) {
    std::fprintf(stderr, "zelvora-gen: %s\n", st.error().message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelvora-gen OUT-DIR\n");
    return 2;
  }
  fs::path out = argv[1];
  fs::path man = out / "man";
  std::error_code ec;
  if (fs::is_directory(man, ec)) {
    for (const auto& e : fs::directory_iterator(man, ec)) {
      if (e.path().extension() == ".1") fs::remove(e.path(), ec);
    }
  }

  bool ok = true;
  for (const auto& page : manPages()) ok = write(man / page.file, page.text) && ok;
  ok = write(man / "zelvora-emulator.1", emulatorManPage(zelvora::emulator::kUsage)) && ok;
  ok = write(out / "completions" / "zelvora.bash", bashCompletion()) && ok;
  ok = write(out / "completions" / "_zelvora", zshCompletion()) && ok;
  ok = write(out / "completions" / "zelvora.fish", fishCompletion()) && ok;
  return ok ? 0 : 1;
}
