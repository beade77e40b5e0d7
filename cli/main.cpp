// Program entry: hands the arguments to run and any error to fail.
#include <string>
#include <vector>

#include "framework/dispatch.h"
#include "framework/fail.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto st = run(args); !st) ::fail(st.error());
  return 0;
}
