// The studio command: the address of a job in Zelvora Studio, printed and
// opened in the browser.
#include <string>
#include <string_view>

#include "browser.h"
#include "input.h"
#include "login.h"
#include "runs.h"
#include "studio.h"
#include "ui.h"
#include "zelvora/format.h"

std::string pathSegment(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

zelvora::Result<std::string> studioJobURL(std::string_view arg) {
  std::string_view s = arg;
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  std::string id = stripJobHandle(s);
  // "." and ".." would name the parent of the job pages once a browser
  // resolves the address, so they are no job ids either.
  if (id.empty() || id.find_first_of("/ \t") != std::string::npos || id == "." || id == "..") {
    return zelvora::fail(zelvora::quote(id) + " is not a job id");
  }
  return studioURL() + "/job/" + pathSegment(id);
}

zelvora::Status runStudio(cmdCtx&, const parsed& p) {
  if (p.pos.size() != 1) return zelvora::fail("studio needs one job id");
  std::string arg = p.pos[0];
  if (arg == "-") {
    auto in = stdinInput();
    if (!in) return zelvora::fail(in.error());
    arg = in->handle;
  }
  auto address = studioJobURL(arg);
  if (!address) return zelvora::fail(address.error());
  writeOut(*address + "\n");
  if (!p.has("print")) {
    if (auto s = launchBrowser(*address); !s) warn("could not open a browser: " + s.error().message());
  }
  return {};
}
