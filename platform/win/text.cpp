/*
 * Converts between UTF-16 and UTF-8 through Win32, sizing each result with a first call and
 * filling it with a second.
 */
#include "platform/text.h"

#include <windows.h>

#include <climits>

namespace platform::text {
namespace {

std::optional<std::string> ToUtf8(std::u16string_view utf16, DWORD flags) {
    // Win32 fails on a zero length, so empty text is answered here and stays distinct from a
    // failure.
    if (utf16.empty()) return std::string();
    if (utf16.size() > INT_MAX) return std::nullopt;
    std::wstring wide(utf16.begin(), utf16.end());
    int length = static_cast<int>(wide.size());
    int size =
        WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, out.data(), size, nullptr,
                            nullptr) <= 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    // Empty input, input longer than an int can count and failed conversions give an empty string.
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    int length = static_cast<int>(utf8.size());
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size) <= 0) return {};
    return std::u16string(out.begin(), out.end());
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    return ToUtf8(utf16, 0).value_or("");
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16) {
    // With this flag a lone surrogate gives nullopt; with flags 0 it becomes U+FFFD.
    return ToUtf8(utf16, WC_ERR_INVALID_CHARS);
}

}  // namespace platform::text
