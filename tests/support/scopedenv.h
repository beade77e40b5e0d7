// Test fixture: sets or unsets an environment variable for one scope and
// puts the previous value back when the scope ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class scopedEnv {
 public:
  // No value (a null pointer or an empty optional) unsets the variable.
  scopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  scopedEnv(const char* name, const char* value)
      : scopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~scopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};
