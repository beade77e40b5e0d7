// Test fixtures for files: a temporary directory that goes away with its
// contents at the end of the scope, and whole-file reading.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class tempDir {
 public:
  tempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelvora-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~tempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;

  // Writes name below the directory and returns its path.
  std::string file(const std::string& name, const std::string& content) const {
    auto p = path / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  std::filesystem::path path;  // empty when the directory could not be made
};

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
