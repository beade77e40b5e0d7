// zelvora-emulator: serves the zelvora service locally until SIGINT/SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "options.h"
#include "pdf.h"
#include "server.h"

using namespace zelvora::emulator;

namespace {

int makePdf(const CommandLine& cl) {
  std::vector<std::string> pages;
  for (const auto& path : cl.makePdfIn) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "zelvora-emulator: cannot read %s\n", path.c_str());
      return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::size_t start = 0;
    while (true) {
      std::size_t ff = text.find('\f', start);
      std::string piece = text.substr(start, ff == std::string::npos ? std::string::npos : ff - start);
      while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.pop_back();
      while (!piece.empty() && piece.front() == '\n') piece.erase(0, 1);
      pages.push_back(piece);
      if (ff == std::string::npos) break;
      start = ff + 1;
    }
  }
  std::ofstream out(cl.makePdfOut, std::ios::binary | std::ios::trunc);
  out << writePdf(pages, cl.title);
  if (!out.good()) {
    std::fprintf(stderr, "zelvora-emulator: cannot write %s\n", cl.makePdfOut.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = parseCommandLine(args);
  if (!cl) {
    std::fprintf(stderr, "zelvora-emulator: %s\n", cl.error().message().c_str());
    return 2;
  }
  if (cl->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cl->version) {
    std::puts("zelvora-emulator 0.2.0");
    return 0;
  }
  if (!cl->makePdfOut.empty()) return makePdf(*cl);

  // Signals are taken by one thread with sigwait; every other thread
  // (the server's) inherits the blocked mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Server server(cl->opts);
  if (auto st = server.start(); !st) {
    std::fprintf(stderr, "zelvora-emulator: %s\n", st.error().message().c_str());
    return 1;
  }
  const Addresses& a = server.addresses();
  std::printf("api %s\ndocs %s\nsignin %s\nstudio %s\ncontrol %s\n", a.api.c_str(), a.docs.c_str(), a.signin.c_str(),
              a.studio.c_str(), a.control.c_str());
  if (!a.caFile.empty()) std::printf("ca %s\n", a.caFile.c_str());
  std::printf("ready\n");
  std::fflush(stdout);
  if (cl->opts.host != "127.0.0.1" && cl->opts.host != "::1" && cl->opts.host != "localhost") {
    std::fprintf(stderr, "zelvora-emulator: listening on %s: the control interface is reachable from other hosts\n",
                 cl->opts.host.c_str());
  }

  // Wait for SIGINT/SIGTERM, looking every 200 ms whether serving ended by itself.
  while (server.running()) {
    timespec tick{0, 200 * 1000 * 1000};
    if (sigtimedwait(&set, nullptr, &tick) > 0) break;
  }
  server.stop();
  return 0;
}
