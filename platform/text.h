#pragma once

#include <optional>
#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 as the system converts them (Windows: MultiByteToWideChar and
// WideCharToMultiByte with CP_UTF8).
namespace platform::text {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16);

}  // namespace platform::text
