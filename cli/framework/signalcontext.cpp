#include "framework/signalcontext.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "zelvora/text.h"

namespace {

// The write end of the live run context's self-pipe, read by the signal
// handler; -1 when no run context is live.
std::atomic<int> signalFd{-1};

extern "C" void onSignal(int sig) {
  int saved = errno;
  int fd = signalFd.load();
  if (fd >= 0) {
    char b = static_cast<char>(sig);
    ssize_t n = write(fd, &b, 1);  // a full pipe already holds a wake-up
    (void)n;
  }
  errno = saved;
}

}  // namespace

struct signalContext::saved {
  struct sigaction intAction {};
  struct sigaction termAction {};
};

zelvora::Result<std::unique_ptr<signalContext>> signalContext::start() {
  std::unique_ptr<signalContext> rc(new signalContext());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return zelvora::fail("signal pipe: " + zelvora::ErrnoText(errno));
  rc->readFd_ = fds[0];
  rc->writeFd_ = fds[1];
  fcntl(rc->writeFd_, F_SETFL, fcntl(rc->writeFd_, F_GETFL) | O_NONBLOCK);

  int expected = -1;
  if (!signalFd.compare_exchange_strong(expected, rc->writeFd_)) {
    return zelvora::fail("signal handling: a run context is already live");
  }

  auto [ctx, cancel] = zelvora::Context::withCancel(zelvora::Context::background());
  rc->ctx_ = ctx;
  rc->cancel_ = cancel;
  // The watcher never runs the handler itself: it starts with both signals
  // blocked, so they land on the threads doing the command's work.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  rc->watcher_ = std::thread([p = rc.get()] { p->watch(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  rc->prev_ = std::make_unique<saved>();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &rc->prev_->intAction);
  sigaction(SIGTERM, &sa, &rc->prev_->termAction);
  return rc;
}

void signalContext::watch() {
  for (;;) {
    char b = 0;
    ssize_t n = read(readFd_, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == 0) return;  // released
    cancel_();                     // later signals are swallowed until release
  }
}

signalContext::~signalContext() {
  if (prev_) {
    sigaction(SIGINT, &prev_->intAction, nullptr);
    sigaction(SIGTERM, &prev_->termAction, nullptr);
  }
  int mine = writeFd_;
  signalFd.compare_exchange_strong(mine, -1);
  if (watcher_.joinable()) {
    char stop = 0;
    // Blocking write of the stop byte: the watcher drains the pipe, so it
    // goes through even when signals filled it.
    int fl = fcntl(writeFd_, F_GETFL);
    fcntl(writeFd_, F_SETFL, fl & ~O_NONBLOCK);
    while (write(writeFd_, &stop, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
  }
  if (cancel_) cancel_();
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0) close(writeFd_);
}
