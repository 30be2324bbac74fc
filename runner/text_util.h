#pragma once

#include <string>
#include <string_view>

namespace runner {

// Text and path helpers of the runner. Narrow text is UTF-8, wide text UTF-16; lengths are code
// units. None of them throws or reports an error: failure gives the empty text or false.

// Invalid bytes become U+FFFD.
std::u16string Utf8ToWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::u16string_view wide);
// NUL-terminated, may be null.
std::string WideCStrToUtf8(const char16_t* wide);
// NUL-terminated, may be null, at most 32767 units read; empty when the text is not valid UTF-16.
// Used for command-line arguments, so a broken argument arrives empty, not mangled.
std::string StrictWideToUtf8(const char16_t* wide);
// Each byte becomes one unit of the same value; for ASCII texts only.
std::u16string WidenBytes(const char* bytes);

// a + separator + b with every trailing separator ("\" or "/") trimmed from a and every leading
// one from b; exactly one platform separator stands between them. An empty part gives the other.
std::string PathJoin(std::string_view a, std::string_view b);

// The user's local application data folder: the variable that names it when its value is 1 to 519
// units long, else the shell's folder; empty when neither gives one.
std::u16string LocalAppDataDir();
// Empty when it cannot be found.
std::u16string CurrentUserName();
bool IsProcessElevated();

}  // namespace runner
