// Uploads one file to the service and prints its zelvora:// handle.
//
//   ZELVORA_API_KEY=... upload report.pdf
//
// ZELVORA_BASE_URL points the client at another address (a local emulator,
// for instance). An interrupt (Ctrl-C) cancels the upload.
#include <csignal>
#include <cstdio>
#include <thread>

#include "zelvora/client.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }

  // Cancel the upload on SIGINT or SIGTERM. The signals are blocked before
  // any other thread starts, so only the watcher thread receives them: it
  // waits for one and cancels the context. The watcher owns its copy of the
  // signal set; once the upload is over, SIGUSR1 wakes it and it is joined
  // before main returns.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  auto [ctx, cancel] = zelvora::Context::withCancel(zelvora::Context::background());
  std::thread watcher([sigs, cancel = cancel] {
    int sig = 0;
    sigwait(&sigs, &sig);
    if (sig != SIGUSR1) cancel();
  });

  zelvora::Client client = zelvora::New("", {zelvora::WithAppInfo("upload-example", zelvora::PackageVersion)});
  auto up = client.UploadFile(ctx, argv[1]);
  pthread_kill(watcher.native_handle(), SIGUSR1);
  watcher.join();

  if (!up) {
    std::fprintf(stderr, "upload failed: %s\n", up.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", up->FileID.c_str());
  return 0;
}
