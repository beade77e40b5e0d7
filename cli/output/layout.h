// Text layout for the terminal: padding to a visible width that ignores
// colour codes, removing colour codes, trimming white space, word wrapping,
// the layout width, shortening with an ellipsis, and aligned tables.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "output/ui.h"

// The text without colour escape sequences (ESC up to and including the
// next "m"); invalid UTF-8 bytes become U+FFFD.
std::string stripANSI(std::string_view text);

// The number of characters (code points) of stripANSI(text).
int visibleWidth(std::string_view text);

// s without leading and trailing white space: ASCII white space and the
// Unicode space characters (the ones word wrapping breaks at).
std::string_view trimSpace(std::string_view s);

// text followed by spaces up to a visible width of width; unchanged when
// already that wide or wider.
std::string pad(std::string_view text, int width);

// The words of text in lines shorter than width bytes where possible, each
// line starting with indent spaces; no final line feed. A word longer than
// the width stands alone on its line.
std::string wrapText(std::string_view text, int width, int indent);

// The width to lay text out for: COLUMNS when it reads as a number above 40,
// otherwise 100.
int termWidth();

// The columns a live line (spinner, progress) may use on the terminal fd:
// COLUMNS when it reads as a positive number, else the size the terminal
// reports, else 80.
int liveWidth(int fd);

// text on one terminal row of width columns: cut, with "…", so that it
// takes at most width - 1 columns (the cursor never reaches the margin,
// where terminals wrap). Colour codes are kept and count for nothing; a
// cut inside a painted part ends with a reset. Wide characters (CJK,
// fullwidth forms, emoji) take two columns; line feeds, returns and tabs
// become spaces and other control characters are dropped, so a redraw that
// returns to the line start always covers what it drew.
std::string fitLine(std::string_view text, int width);

// text on one line (line feeds become spaces), at most limit characters,
// ending in "…" when shortened. The const char* overload keeps a call with a
// literal away from the C library's truncate(2).
std::string truncate(std::string_view text, int limit);
inline std::string truncate(const char* text, int limit) { return truncate(std::string_view(text), limit); }

// Writes rows (the first is the header) as columns aligned by visible width,
// two spaces apart, trailing spaces removed; header cells painted dim then
// bold with s.
void table(std::ostream& w, const style& s, const std::vector<std::vector<std::string>>& rows);
