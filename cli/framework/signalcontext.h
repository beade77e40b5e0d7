// The run context of one command: a context that an interrupt (Ctrl-C) or a
// termination request cancels. While it lives it owns the process's
// SIGINT and SIGTERM handling; destroying it hands the previous handling
// back (the default one in the program).
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "zelvora/context.h"
#include "zelvora/error.h"

class signalContext {
 public:
  // Installs the signal handlers. Only one run context may be live at a time.
  static zelvora::Result<std::unique_ptr<signalContext>> start();
  ~signalContext();
  signalContext(const signalContext&) = delete;
  signalContext& operator=(const signalContext&) = delete;

  const zelvora::Context& ctx() const { return ctx_; }

 private:
  signalContext() = default;
  void watch();

  zelvora::Context ctx_;
  std::function<void()> cancel_;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread watcher_;
  struct saved;
  std::unique_ptr<saved> prev_;
};
