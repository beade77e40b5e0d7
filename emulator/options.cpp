#include "options.h"

#include <charconv>

namespace zelvora::emulator {

const char* const kUsage = R"(usage: zelvora-emulator [flags]
       zelvora-emulator make-pdf OUT.pdf PAGES.txt... [--title T]

A local stand-in for the zelvora service: the document-processing API, the
documentation site, the sign-in service and the studio pages on one port.
It prints one line per base address, then "ready", and serves until
interrupted:

  api http://127.0.0.1:PORT
  docs http://127.0.0.1:PORT/docs
  signin http://127.0.0.1:PORT/studio-api
  studio http://127.0.0.1:PORT/studio
  control http://127.0.0.1:PORT/_emulator
  ca /path/cert.pem          (with --tls)
  ready

flags:
  --host <addr>           address to listen on (default 127.0.0.1)
  --port <n>              port; 0 picks a free one (default 0)
  --keys <k1,k2>          accepted API keys (default: any non-empty key)
  --tls                   serve HTTPS with a generated self-signed certificate
  --tls-cert <pem>        serve HTTPS with this certificate ...
  --tls-key <pem>         ... and this key
  --cert-out <path>       where to write the generated certificate
  --threads <n>           requests served at once (default 256)
  --url-threshold <bytes> results larger than this come back as links (default 1048576; 0 never)
  --default-polls <n>     polls an async job stays Pending (default 0)
  --device-interval <s>   device-login polling interval (default 1)
  --device-expires <s>    device-login code lifetime (default 600)
  --max-upload <bytes>    largest accepted upload (default 104857600)
  --allow-fetch <host:port>
                          also fetch input addresses (http:// inputs of parse and the
                          other document operations) from this loopback server, at
                          most --max-upload bytes within 30 s, each logged as a
                          "fetch" request; repeatable. Without it the emulator
                          fetches only its own addresses
  -h, --help              this text
  --version               the emulator's version
)";

namespace {

Result<long long> number(const std::string& flag, const std::string& v, long long min) {
  long long n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < min) {
    return fail(flag + ": " + (v.empty() ? std::string("a number is needed") : "\"" + v + "\" is not a valid number"));
  }
  return n;
}

// "127.0.0.1:9000", "localhost:9000" or "[::1]:9000": a server on this
// machine, for the emulator fetches nothing from elsewhere.
Status checkAllowFetch(const std::string& v) {
  auto refuse = [&](const std::string& why) { return fail("--allow-fetch: \"" + v + "\" " + why); };
  std::size_t colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0) return refuse("is not HOST:PORT");
  std::string host = v.substr(0, colon), port = v.substr(colon + 1);
  long long n = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || p != port.data() + port.size() || n < 1 || n > 65535)
    return refuse("does not end in a port");
  bool loopback = host == "localhost" || host == "[::1]";
  if (host.rfind("127.", 0) == 0) {
    int dots = 0;
    bool ok = true;
    for (char c : host) {
      if (c == '.') ++dots;
      else if (c < '0' || c > '9') ok = false;
    }
    loopback = ok && dots == 3 && host.back() != '.' && host.find("..") == std::string::npos;
  }
  if (!loopback) return refuse("is not a loopback address (127.x.x.x, localhost or [::1])");
  return {};
}

}  // namespace

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::size_t i = 0;
  bool makePdf = !args.empty() && args[0] == "make-pdf";
  if (makePdf) i = 1;
  for (; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool attached = false;
    if (a.rfind("--", 0) == 0) {
      std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        attached = true;
      }
    }
    auto next = [&]() -> Result<std::string> {
      if (attached) return value;
      if (i + 1 >= args.size()) return fail(a + " needs a value");
      return args[++i];
    };
    auto num = [&](long long min) -> Result<long long> {
      auto v = next();
      if (!v) return std::unexpected(v.error());
      return number(a, *v, min);
    };
    if (a == "-h" || a == "--help") {
      cl.help = true;
    } else if (a == "--version") {
      cl.version = true;
    } else if (makePdf && a == "--title") {
      auto v = next();
      if (!v) return std::unexpected(v.error());
      cl.title = *v;
    } else if (makePdf && (a.empty() || a[0] != '-')) {
      if (cl.makePdfOut.empty()) cl.makePdfOut = a;
      else cl.makePdfIn.push_back(a);
    } else if (a == "--host") {
      auto v = next();
      if (!v) return std::unexpected(v.error());
      cl.opts.host = *v;
    } else if (a == "--port") {
      auto n = num(0);
      if (!n) return std::unexpected(n.error());
      if (*n > 65535) return fail("--port: " + std::to_string(*n) + " is not a port");
      cl.opts.port = static_cast<int>(*n);
    } else if (a == "--keys") {
      auto v = next();
      if (!v) return std::unexpected(v.error());
      std::size_t start = 0;
      while (start <= v->size()) {
        std::size_t comma = v->find(',', start);
        std::string k = v->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!k.empty()) cl.opts.keys.push_back(k);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (a == "--tls") {
      cl.opts.tls = true;
    } else if (a == "--tls-cert" || a == "--tls-key" || a == "--cert-out") {
      auto v = next();
      if (!v) return std::unexpected(v.error());
      if (a == "--tls-cert") cl.opts.certFile = *v, cl.opts.tls = true;
      else if (a == "--tls-key") cl.opts.keyFile = *v, cl.opts.tls = true;
      else cl.opts.certOut = *v;
    } else if (a == "--threads") {
      auto n = num(1);
      if (!n) return std::unexpected(n.error());
      cl.opts.threads = static_cast<std::size_t>(*n);
    } else if (a == "--url-threshold") {
      auto n = num(0);
      if (!n) return std::unexpected(n.error());
      cl.opts.urlThreshold = static_cast<std::size_t>(*n);
    } else if (a == "--default-polls") {
      auto n = num(0);
      if (!n) return std::unexpected(n.error());
      cl.opts.defaultPolls = static_cast<int>(*n);
    } else if (a == "--device-interval") {
      auto n = num(1);
      if (!n) return std::unexpected(n.error());
      cl.opts.deviceInterval = static_cast<int>(*n);
    } else if (a == "--device-expires") {
      auto n = num(1);
      if (!n) return std::unexpected(n.error());
      cl.opts.deviceExpires = static_cast<int>(*n);
    } else if (a == "--max-upload") {
      auto n = num(1);
      if (!n) return std::unexpected(n.error());
      cl.opts.maxUpload = static_cast<std::size_t>(*n);
    } else if (a == "--allow-fetch") {
      auto v = next();
      if (!v) return std::unexpected(v.error());
      if (auto st = checkAllowFetch(*v); !st) return std::unexpected(st.error());
      cl.opts.allowFetch.push_back(*v);
    } else {
      return fail("unknown argument \"" + args[i] + "\"; see --help");
    }
  }
  if (makePdf && (cl.makePdfOut.empty() || cl.makePdfIn.empty())) return fail("make-pdf needs OUT.pdf and at least one text file");
  return cl;
}

}  // namespace zelvora::emulator
