// The argument parser: flag definitions and the parsed command line.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zelvora/error.h"

struct flagSpec {
  std::string name;
  std::string shortName;  // empty or one character
  std::string value;      // placeholder; non-empty means the flag takes a value
  std::string help;
  bool global = false;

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
};

zelvora::Result<parsed> parseArgs(const std::vector<std::string>& args, const std::vector<flagSpec>& flags);
