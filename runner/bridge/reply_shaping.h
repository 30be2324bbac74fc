#pragma once

#include <string_view>

// Strips space, tab, CR and LF (not vertical tab or form feed) at both ends.
std::string_view TrimBlanks(std::string_view text);
