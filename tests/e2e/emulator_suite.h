// The common ground of the end-to-end suites that run zelvora against the
// emulator: the test libraries and names they use, and a fixture whose
// tests share one emulator (started once per suite, reset before each
// test) and run zelvora in a fresh directory of their own.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator_fixture.h"
#include "harness.h"

namespace e2e {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

// Options that run zelvora with args against emu: the emulator's addresses
// in the environment, then the extra variables.
template <class O = runOptions>
O against(const zelvora::e2e::Emulator& emu, std::vector<std::string> args,
          const std::map<std::string, std::string>& extraEnv = {}, O o = {}) {
  o.args = std::move(args);
  auto env = emu.env();
  for (const auto& [k, v] : o.env) env[k] = v;
  for (const auto& [k, v] : extraEnv) env[k] = v;
  o.env = std::move(env);
  return o;
}

// Base is ::testing::Test or ::testing::TestWithParam<...>. A suite that
// needs other emulator options hides SetUpTestSuite with one that calls
// startEmulator with them.
template <class Base = ::testing::Test>
class sharedEmulator : public Base {
 public:
  static void SetUpTestSuite() { startEmulator(zelvora::e2e::EmulatorOptions()); }
  static void TearDownTestSuite() {
    delete emu;
    emu = nullptr;
  }

 protected:
  static void startEmulator(zelvora::e2e::EmulatorOptions o) {
    emu = new zelvora::e2e::Emulator(std::move(o));
    ASSERT_TRUE(emu->ok()) << emu->error();
  }
  void SetUp() override {
    ASSERT_TRUE(emu->ok()) << emu->error();
    ASSERT_TRUE(emu->reset());
  }

  // Options for zelvora with args in the test's directory.
  template <class O = runOptions>
  O here(std::vector<std::string> args, const std::map<std::string, std::string>& extraEnv = {}, O o = {}) const {
    o = against<O>(*emu, std::move(args), extraEnv, std::move(o));
    o.cwd = dir.str();
    return o;
  }

  // n numbered documents in the folder name (doc00.txt, doc01.txt, ...,
  // numbers padded to digits), each with its own text; returns their paths
  // relative to the test's directory.
  std::vector<std::string> folder(const std::string& name, int n, int digits = 2) {
    std::vector<std::string> labels;
    for (int i = 0; i < n; ++i) {
      char num[16];
      std::snprintf(num, sizeof num, "%0*d", digits, i);
      std::string rel = name + "/doc" + num + ".txt";
      dir.write(rel, "Document number " + std::to_string(i) + "\n");
      labels.push_back(rel);
    }
    return labels;
  }

  inline static zelvora::e2e::Emulator* emu = nullptr;
  tempDir dir;
};

}  // namespace e2e
