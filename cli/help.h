// The two help screens: the main help and the help of one command, both
// written to standard output and painted with colorOut.
#pragma once

#include <string>
#include <string_view>

#include "command.h"

// The documentation site (scheme and host, no trailing "/").
inline constexpr std::string_view docsSite = "https://docs.zelvora.com";

// The screens as text, painted with colorOut.
std::string mainHelp();
std::string commandHelp(const command& c);

// Write them to standard output; write errors are ignored.
void printMainHelp();
void printCommandHelp(const command& c);
