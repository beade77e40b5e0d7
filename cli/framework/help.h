// The two help screens: the main help and the help of one command, both
// written to standard output and painted with its colour switch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"

// A label and its text: one row of the main help's CONFIG and OUTPUT
// tables, or one recipe and its comment. The manual pages read the same
// rows.
struct helpRow {
  const char* label;
  const char* text;
};
// The four configuration layers, as the CONFIG rows label them.
const std::vector<helpRow>& configRows();
// The output formats, as the OUTPUT rows label them, and the line below.
const std::vector<helpRow>& outputRows();
inline constexpr const char* outputNote = "status goes to stderr. stdout is always clean data. -q silences stderr.";
// The recipes of the main help: a command line and its comment.
const std::vector<helpRow>& recipes();
// The one-line title of the screens.
inline constexpr const char* tagline = "documents in, structured data out";
inline constexpr const char* inputNote =
    "input: file, directory, URL, zelvora:// upload, jobid:// previous parse, or - for stdin";
// The lines of a document command's ANY OTHER FIELD block.
std::vector<std::string> anyOtherFieldLines(const command& c);
// A flag as the screens label it: "-c, --config <file|json|->".
std::string flagLabel(const flagSpec& f);

// The screens as text, painted with the colour switch of standard output.
std::string mainHelp();
std::string commandHelp(const command& c);

// Write them to standard output; write errors are ignored.
void printMainHelp();
void printCommandHelp(const command& c);
