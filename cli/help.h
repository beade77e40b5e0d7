// The two help screens: the main help and the help of one command, both
// written to standard output and painted with colorOut.
#pragma once

#include <string_view>

#include "command.h"

// The documentation site (scheme and host, no trailing "/").
inline constexpr std::string_view docsSite = "https://docs.zelvora.com";

// Texts of the command table that are written here: the search command's
// paragraph and the edit command's form-filling example.
extern const char* const searchLongText;
extern const char* const editFormExample;

void printMainHelp();
void printCommandHelp(const command& c);
