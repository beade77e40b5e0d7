#include "zelvora/http.h"

namespace zelvora {

std::string canonicalHeaderKey(std::string_view name) { return std::string(name); }

std::string Header::get(std::string_view) const { return ""; }
const std::vector<std::string>& Header::values(std::string_view) const {
  static const std::vector<std::string> none;
  return none;
}
bool Header::has(std::string_view) const { return false; }
void Header::set(std::string_view, std::string) {}
void Header::add(std::string_view, std::string) {}
void Header::del(std::string_view) {}

struct HTTPClient::Impl {};

HTTPClient::HTTPClient(HTTPClientOptions opts) : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {}
HTTPClient::~HTTPClient() = default;

Result<HTTPResponse> HTTPClient::perform(const Context&, const HTTPRequest&) const { return fail("not built yet"); }

std::string methodURLPrefix(std::string_view method, std::string_view url) {
  return std::string(method) + " \"" + std::string(url) + "\"";
}

}  // namespace zelvora
