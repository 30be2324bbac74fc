#pragma once

#include <string>
#include <string_view>

// char16_t and wchar_t are both UTF-16 code units on Windows; these are the only casts between
// them. A NUL-terminated copy is made where Win32 needs one.
namespace platform::win {

inline std::wstring Wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

inline std::u16string FromWide(const wchar_t* text, size_t length) {
    return std::u16string(text, text + length);
}

}  // namespace platform::win
