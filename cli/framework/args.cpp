#include "framework/args.h"

#include <cstddef>
#include <unordered_map>

#include "zelvora/closest.h"

namespace {

std::string unknownFlag(const std::string& flag) {
  return "unknown flag " + flag +
         "\n  API options are not flags. Find the key with 'zelvora search <words>' and pass it with --set key=value";
}

// The long flag a mistyped --name most likely meant, among the flags the
// line is parsed with (and the --no- forms of their switches when the name
// begins with no-).
std::optional<std::string> closestFlag(const std::string& name, const std::vector<flagSpec>& flags) {
  std::vector<std::string> names;
  bool negated = name.starts_with("no-");
  for (const auto& f : flags) {
    names.push_back(f.name);
    if (negated && !f.takesValue()) names.push_back("no-" + f.name);
  }
  auto closest = zelvora::ClosestWord(name, names);
  if (!closest) return std::nullopt;
  return "--" + *closest;
}

// Length in bytes of the UTF-8 character starting at s[i]; a stray or cut
// byte counts as one character on its own.
std::size_t utf8Len(const std::string& s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (c >= 0xF0 && c < 0xF8) {
    n = 4;
  } else if (c >= 0xE0) {
    n = c < 0xF0 ? 3 : 1;
  } else if (c >= 0xC0) {
    n = 2;
  }
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; k++) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::string didYouMean(const std::optional<std::string>& closest) {
  return closest ? "\n  did you mean '" + *closest + "'?" : std::string();
}

zelvora::Result<parsed> parseArgs(const std::vector<std::string>& args, const std::vector<flagSpec>& flags) {
  // Later specs win, so a command's own flag replaces a global one of the
  // same name or letter.
  std::unordered_map<std::string, const flagSpec*> byName;
  std::unordered_map<std::string, const flagSpec*> byShort;
  for (const auto& f : flags) {
    byName[f.name] = &f;
    if (!f.shortName.empty()) byShort[f.shortName] = &f;
  }

  parsed p;
  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") {
      p.pos.insert(p.pos.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return p;
    }
    if (a.starts_with("--")) {
      std::string body = a.substr(2);
      auto eq = body.find('=');
      std::string name = body.substr(0, eq);
      bool attached = eq != std::string::npos;
      std::string value = attached ? body.substr(eq + 1) : std::string();

      auto it = byName.find(name);
      if (it != byName.end()) {
        const flagSpec& f = *it->second;
        if (f.takesValue()) {
          if (!attached) {
            if (i + 1 >= args.size()) return zelvora::fail("--" + name + " needs a value");
            value = args[++i];
          }
          p.vals[f.name].push_back(value);
        } else {
          p.vals[f.name].push_back(attached ? value : "true");
        }
        continue;
      }
      if (name.size() >= 3 && name.starts_with("no-")) {
        auto sw = byName.find(name.substr(3));
        if (sw != byName.end() && !sw->second->takesValue()) {
          p.vals[sw->second->name].push_back("false");
          continue;
        }
      }
      return zelvora::fail(unknownFlag("--" + name) + didYouMean(closestFlag(name, flags)));
    }
    if (a.size() > 1 && a[0] == '-') {
      std::size_t n = utf8Len(a, 1);
      std::string letter = a.substr(1, n);
      auto it = byShort.find(letter);
      if (it == byShort.end()) return zelvora::fail(unknownFlag("-" + letter));
      const flagSpec& f = *it->second;
      if (f.takesValue()) {
        std::string value;
        if (a.size() == 1 + n) {
          if (i + 1 >= args.size()) return zelvora::fail("-" + letter + " needs a value");
          value = args[++i];
        } else {
          value = a.substr(1 + n);
        }
        p.vals[f.name].push_back(value);
        continue;
      }
      // A cluster of switches: -qv.
      for (std::size_t k = 1; k < a.size();) {
        std::size_t m = utf8Len(a, k);
        std::string ch = a.substr(k, m);
        auto s = byShort.find(ch);
        if (s == byShort.end() || s->second->takesValue()) return zelvora::fail(unknownFlag("-" + ch));
        p.vals[s->second->name].push_back("true");
        k += m;
      }
      continue;
    }
    p.pos.push_back(a);
  }
  return p;
}
