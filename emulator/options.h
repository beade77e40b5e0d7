// The emulator's command line.
#pragma once

#include <string>
#include <vector>

#include <zelvora/error.h>

#include "server.h"

namespace zelvora::emulator {

struct CommandLine {
  Options opts;
  bool help = false;
  bool version = false;
  // "make-pdf OUT IN...": write a PDF whose pages are the text files (a
  // form feed inside a file also starts a page), then exit.
  std::string makePdfOut;
  std::vector<std::string> makePdfIn;
  std::string title;
};

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);
extern const char* const kUsage;

}  // namespace zelvora::emulator
