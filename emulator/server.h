// The emulator's HTTP front: one listening socket that serves the service's
// API, the documentation site, the sign-in service, the web app's pages and
// a control interface for tests, with every request logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zelvora/error.h>

namespace zelvora::emulator {

struct Options {
  std::string host = "127.0.0.1";  // loopback unless told otherwise
  int port = 0;                    // 0 picks a free port
  bool tls = false;
  std::string certFile, keyFile;  // a given certificate and key (PEM); empty: generate one
  std::string certOut;            // where a generated certificate is written; empty: a temporary directory
  std::vector<std::string> keys;  // accepted API keys; empty: any non-empty bearer key
  std::size_t threads = 256;      // requests served at once
  std::size_t urlThreshold = 1 << 20;  // result JSON above this many bytes comes back as a URL result
  int defaultPolls = 0;                // polls an unscripted async job answers Pending before it completes
  int deviceInterval = 1;              // seconds, for device logins
  int deviceExpires = 600;             // seconds, for device logins
  std::size_t maxUpload = 100u << 20;  // bytes
  // Loopback servers ("127.0.0.1:9000") whose addresses document inputs may
  // name: the emulator fetches those (at most maxUpload bytes, within
  // fetchTimeout) and nothing else but its own.
  std::vector<std::string> allowFetch;
  std::chrono::milliseconds fetchTimeout{30000};
};

// Base addresses, without a trailing "/".
struct Addresses {
  std::string api, docs, signin, studio, control;
  std::string caFile;  // the certificate clients should trust, with TLS
};

class Server {
 public:
  explicit Server(Options opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the port and starts serving on background threads.
  Status start();
  const Addresses& addresses() const;
  int port() const;
  // Stops accepting and waits for the serving thread. Idempotent.
  void stop();
  // Blocks until stop() is called or serving fails.
  void wait();
  // Whether the server still accepts connections.
  bool running() const;
  std::int64_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvora::emulator
