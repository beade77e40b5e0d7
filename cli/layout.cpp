#include "layout.h"

std::string stripANSI(std::string_view text) { return std::string(text); }
int visibleWidth(std::string_view text) { return static_cast<int>(text.size()); }
std::string pad(std::string_view text, int) { return std::string(text); }
std::string wrapText(std::string_view text, int, int) { return std::string(text); }
int termWidth() { return 100; }
std::string truncate(std::string_view text, int) { return std::string(text); }
void table(std::ostream&, const style&, const std::vector<std::vector<std::string>>&) {}
