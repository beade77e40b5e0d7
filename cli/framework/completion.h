// Shell completion scripts for bash, zsh and fish, written from the command
// table and the built-in API description: the commands, every flag with
// its values (fixed lists, file or directory names), file names where an
// input goes, and for -S/--set the request field paths of the command. The
// scripts carry everything they complete, so completing runs nothing. A
// build step writes them (dist/gen.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"

// What the word after a flag, or an argument, completes to.
enum class valueKind {
  none,      // a switch: no value
  text,      // free text: nothing to offer
  choices,   // one of a fixed list
  files,     // a file name
  dirs,      // a directory name
  atFiles,   // text, or @ and a file name
  setPaths,  // a request field path, or path=value for a field with fixed values
};

valueKind flagValueKind(const flagSpec& f);

struct argCompletion {
  valueKind first = valueKind::text;  // the first argument
  valueKind rest = valueKind::text;   // the arguments after it
  std::vector<std::string> choices;   // for the first argument
};
// Read from the usage line: <input> and <file> take file names; a first
// argument that lists document endpoints ([parse|extract|...]) takes one.
argCompletion argsOf(const command& c);

// The --set words of a document command: every request field path (a step
// into an array written [0], as --set takes it) with its type, then
// path=value for each fixed value of a field (its enum, or true and false).
// Empty for the other commands.
struct setWord {
  std::string word;
  std::string type;  // the field's type; empty for path=value
};
std::vector<setWord> setWords(std::string_view command);

std::string bashCompletion();
std::string zshCompletion();
std::string fishCompletion();
