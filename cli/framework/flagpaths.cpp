#include "framework/flagpaths.h"

namespace {

constexpr std::string_view systemCalls[] = {"open ", "read ", "write ", "rename ", "mkdir ", "stat "};

// True when at is path, or a path inside the folder path.
bool onPath(std::string_view at, std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || !at.starts_with(path)) return false;
  return at.size() == path.size() || at[path.size()] == '/' || path.back() == '/';
}

}  // namespace

zelvora::Error withFlagNamed(const zelvora::Error& e, std::string_view label, std::string_view path) {
  std::string_view msg = e.message();
  for (std::string_view call : systemCalls) {
    if (!msg.starts_with(call)) continue;
    std::string_view rest = msg.substr(call.size());
    // The path ends at the ": " before the reason; a path may hold ": "
    // itself, so every place is tried.
    for (std::size_t colon = rest.find(": "); colon != std::string_view::npos; colon = rest.find(": ", colon + 1)) {
      if (onPath(rest.substr(0, colon), path)) return zelvora::Error::withCause(std::string(label) + " " + std::string(rest), e);
    }
  }
  return e;
}

zelvora::Error withFlagsNamed(const zelvora::Error& e, const parsed& p) {
  for (const pathFlag& f : pathFlags) {
    std::string path = p.str(f.name);
    if (path.empty() || path == "-") continue;
    zelvora::Error named = withFlagNamed(e, f.label, path);
    if (named.message() != e.message()) return named;
  }
  return e;
}
