// The manual pages, written in roff from the command table the help
// screens read: zelvora(1) and one page per command, plus the emulator's
// page from its usage text. A build step writes them (dist/gen.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"

struct manPage {
  std::string file;  // "zelvora.1", "zelvora-parse.1", ...
  std::string text;
};

// zelvora(1), then one page per command in table order.
std::vector<manPage> manPages();
std::string mainManPage();
std::string commandManPage(const command& c);
// zelvora-emulator(1) around the emulator's usage text.
std::string emulatorManPage(std::string_view usage);

// Text made safe for a roff text line: backslashes, hyphens (as minus
// signs, so options copy back as typed) and characters beyond ASCII
// escaped, and a line that would start with a control character guarded.
std::string roffEscape(std::string_view text);
