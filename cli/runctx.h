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

class runContext {
 public:
  // Installs the signal handlers. Only one run context may be live at a time.
  static zelvora::Result<std::unique_ptr<runContext>> start();
  ~runContext();
  runContext(const runContext&) = delete;
  runContext& operator=(const runContext&) = delete;

  const zelvora::Context& ctx() const { return ctx_; }

 private:
  runContext() = default;
  void watch();

  zelvora::Context ctx_;
  std::function<void()> cancel_;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread watcher_;
  struct saved;
  std::unique_ptr<saved> prev_;
};
