#include "args.h"

zelvora::Result<parsed> parseArgs(const std::vector<std::string>&, const std::vector<flagSpec>&) {
  return zelvora::fail("not built yet");
}
