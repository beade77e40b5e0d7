#include "server.h"

#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "server_impl.h"
#include "spec.h"
#include "tlscert.h"

namespace zelvora::emulator {

namespace {

// An httplib server that exposes its listening socket, so that the backlog
// can be raised after binding.
template <class Base>
class WithListenFd : public Base {
 public:
  using Base::Base;
  int fd() const { return static_cast<int>(this->svr_sock_); }
};

// The connection-serving pool: counts every accepted connection.
class CountingPool : public httplib::TaskQueue {
 public:
  CountingPool(std::size_t n, std::atomic<std::int64_t>* counter) : pool_(n), counter_(counter) {}
  void enqueue(std::function<void()> fn) override {
    counter_->fetch_add(1);
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<std::int64_t>* counter_;
};

}  // namespace

namespace {

// Input fetches never follow a redirect: it could lead off the allowed servers.
HTTPClientOptions fetcherOptions(const Options& o) {
  HTTPClientOptions h;
  h.followRedirects = false;
  h.timeout = o.fetchTimeout;
  return h;
}

}  // namespace

Server::Impl::Impl(Options o) : opts(std::move(o)), fetcher(fetcherOptions(opts)) {
  secret = randomHex(32);
  resetState();
}

void Server::Impl::resetState() {
  std::lock_guard lock(mu);
  files.clear();
  blobs.clear();
  jobs.clear();
  jobOrder.clear();
  replies.clear();
  jobScripts.clear();
  latency.clear();
  faults = Faults{};
  log.clear();
  devices.clear();
  latestUserCode.clear();
  keys = std::set<std::string>(opts.keys.begin(), opts.keys.end());
  throttle = Throttle{};
  admitted.clear();
  peakInFlight = 0;
  throttled = overloaded = 0;
  urlThreshold = opts.urlThreshold;
  defaultPolls = opts.defaultPolls;
  deviceInterval = opts.deviceInterval;
  deviceExpires = opts.deviceExpires;
  connections = 0;
}

// The HTTPS front, with the given certificate and key or with one made for
// the host (written to --cert-out, else to a temporary directory).
Status Server::Impl::makeTlsServer() {
  if (!opts.certFile.empty()) {
    if (opts.keyFile.empty()) return fail("--tls-cert needs --tls-key");
    http = std::make_unique<WithListenFd<httplib::SSLServer>>(opts.certFile.c_str(), opts.keyFile.c_str());
    addrs.caFile = opts.certFile;
  } else {
    auto cert = makeSelfSigned(opts.host);
    if (!cert) return std::unexpected(cert.error());
    std::string path = opts.certOut;
    if (path.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "zelvora-emulator-XXXXXX").string();
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (!mkdtemp(buf.data())) return fail("tls: cannot create a temporary directory");
      tempDir = buf.data();
      path = tempDir + "/cert.pem";
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << cert->certPEM;
    if (!out.good()) return fail("tls: cannot write " + path);
    out.close();
    http = std::make_unique<WithListenFd<httplib::SSLServer>>(cert->cert.get(), cert->key.get());
    addrs.caFile = path;
  }
  if (!http->is_valid()) return fail("tls: the certificate or key cannot be used");
  return {};
}

// Binds the given port (or any free one) and widens the listening backlog.
Status Server::Impl::bindPort() {
  if (opts.port == 0) {
    port = http->bind_to_any_port(opts.host);
    if (port <= 0) return fail("cannot bind a port on " + opts.host);
  } else {
    if (!http->bind_to_port(opts.host, opts.port)) {
      return fail("cannot bind " + opts.host + ":" + std::to_string(opts.port));
    }
    port = opts.port;
  }
  int fd = opts.tls ? static_cast<WithListenFd<httplib::SSLServer>*>(http.get())->fd()
                    : static_cast<WithListenFd<httplib::Server>*>(http.get())->fd();
  listenFd = fd;
  if (fd >= 0) ::listen(fd, 1024);  // room for bursts of new connections
  return {};
}

// The base address of each service, as clients reach the bound port.
void Server::Impl::setAddresses() {
  std::string scheme = opts.tls ? "https" : "http";
  std::string host = opts.host;
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string base = scheme + "://" + host + ":" + std::to_string(port);
  addrs.api = base;
  addrs.docs = base + "/docs";
  addrs.signin = base + "/studio-api";
  addrs.studio = base + "/studio";
  addrs.control = base + "/_emulator";
}

Status Server::Impl::start() {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the process
  loadSpec();
  if (opts.tls) {
    if (auto made = makeTlsServer(); !made) return made;
  } else {
    http = std::make_unique<WithListenFd<httplib::Server>>();
  }
  std::size_t threads = std::max<std::size_t>(opts.threads, 8);
  http->new_task_queue = [this, threads] { return new CountingPool(threads, &connections); };
  http->set_tcp_nodelay(true);
  http->set_keep_alive_max_count(1000);
  http->set_keep_alive_timeout(5);
  http->set_read_timeout(30, 0);
  http->set_write_timeout(30, 0);
  http->set_payload_max_length(opts.maxUpload + (1 << 16));
  installHandlers(*http);
  if (auto bound = bindPort(); !bound) return bound;
  setAddresses();

  running = true;
  thread = std::thread([this] {
    http->listen_after_bind();
    running = false;
    std::lock_guard lock(waitMu);
    stopped = true;
    waitCv.notify_all();
  });
  // Serve only once the accept loop runs.
  for (int i = 0; i < 500 && !http->is_running() && running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return {};
}

Server::Server(Options opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}

Server::~Server() {
  stop();
  if (!impl_->tempDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->tempDir, ec);
  }
}

Status Server::start() { return impl_->start(); }
const Addresses& Server::addresses() const { return impl_->addrs; }
int Server::port() const { return impl_->port; }
std::int64_t Server::connections() const { return impl_->connections.load(); }
bool Server::running() const { return impl_->running.load(); }

void Server::stop() {
  if (impl_->http) impl_->http->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::lock_guard lock(impl_->waitMu);
  impl_->stopped = true;
  impl_->waitCv.notify_all();
}

void Server::wait() {
  std::unique_lock lock(impl_->waitMu);
  impl_->waitCv.wait(lock, [this] { return impl_->stopped; });
}

}  // namespace zelvora::emulator
