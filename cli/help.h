// The two help screens: the main help and the help of one command, both
// written to standard output and painted with its colour switch.
#pragma once

#include <string>
#include <string_view>

#include "command.h"

// The screens as text, painted with the colour switch of standard output.
std::string mainHelp();
std::string commandHelp(const command& c);

// Write them to standard output; write errors are ignored.
void printMainHelp();
void printCommandHelp(const command& c);
