// The argument parser: flag definitions and the parsed command line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelvora/error.h"

struct flagSpec {
  std::string name;
  std::string shortName;  // empty or one character
  std::string value;      // placeholder; non-empty means the flag takes a value
  std::string help;
  bool global = false;
  // The fixed values the flag takes, when there is such a list (output
  // formats, colour modes, ...): for completions and manuals. The parser
  // does not check them.
  std::vector<std::string> choices;
  // More about the flag for the manual page, after help; the help screens
  // do not show it.
  std::string detail;

  bool takesValue() const { return !value.empty(); }
};

struct parsed {
  std::map<std::string, std::vector<std::string>> vals;
  std::vector<std::string> pos;

  bool has(const std::string& name) const {
    auto it = vals.find(name);
    return it != vals.end() && !it->second.empty();
  }
  std::string str(const std::string& name) const {
    auto it = vals.find(name);
    return it == vals.end() || it->second.empty() ? std::string() : it->second.back();
  }
  // Every text recorded for the name, in order; empty when none.
  const std::vector<std::string>& values(const std::string& name) const {
    static const std::vector<std::string> none;
    auto it = vals.find(name);
    return it == vals.end() ? none : it->second;
  }
};

// The line added under an error for a mistyped word: "\n  did you mean
// 'x'?" when closest names a word, else nothing.
std::string didYouMean(const std::optional<std::string>& closest);

zelvora::Result<parsed> parseArgs(const std::vector<std::string>& args, const std::vector<flagSpec>& flags);
