// Uploads one file to the service and prints its zelvora:// handle.
//
//   ZELVORA_API_KEY=... sdk_example_upload report.pdf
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

  // Cancel the upload on SIGINT or SIGTERM: a watcher thread waits for the
  // signal and cancels the context.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  auto [ctx, cancel] = zelvora::Context::withCancel(zelvora::Context::background());
  std::thread watcher([&sigs, cancel = cancel] {
    int sig = 0;
    sigwait(&sigs, &sig);
    if (sig == SIGINT || sig == SIGTERM) cancel();
  });
  watcher.detach();

  zelvora::Client client = zelvora::New("", {zelvora::WithAppInfo("upload-example", zelvora::PackageVersion)});
  auto up = client.UploadFile(ctx, argv[1]);
  if (!up) {
    std::fprintf(stderr, "upload failed: %s\n", up.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", up->FileID.c_str());
  return 0;
}
