// Small text helpers shared by the program's units.
#pragma once

#include <string>
#include <string_view>

// ASCII letters lower-cased; every other byte unchanged.
std::string asciiLower(std::string_view s);
