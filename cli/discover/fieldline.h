// One request field as the schema and search commands print it: path,
// required mark, type, allowed values and default on one line, then the
// first sentence of its description wrapped below.
#pragma once

#include <string>

#include "spec.h"

// The field as one line (path, "*" when required, type, values, default)
// followed, when there is a description, by a line feed and its first
// sentence wrapped to width with an indent of four.
std::string oneLine(const field& f, bool color, int width);
