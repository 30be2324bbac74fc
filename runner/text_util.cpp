/*
 * Wraps the platform layer's text, environment, folder and process calls in helpers that keep no
 * state between calls. The ordinary conversions repair broken text, while the strict one drops it
 * whole.
 */
#include "runner/text_util.h"

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "platform/text.h"

namespace runner {

namespace {

constexpr size_t kMaxStrictUnits = 32767;
constexpr size_t kLocalAppDataBuffer = 520;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
    return platform::text::Utf8ToUtf16(utf8);
}

std::string WideToUtf8(std::u16string_view wide) {
    return platform::text::Utf16ToUtf8(wide);
}

std::string WideCStrToUtf8(const char16_t* wide) {
    if (!wide) return {};
    return WideToUtf8(std::u16string_view(wide));
}

std::string StrictWideToUtf8(const char16_t* wide) {
    if (!wide) return {};
    size_t length = 0;
    while (length < kMaxStrictUnits && wide[length] != 0) ++length;
    // Text beyond the limit is cut, not refused; if the cut splits a surrogate pair, the strict
    // conversion fails and the result is empty.
    return platform::text::Utf16ToUtf8Strict(std::u16string_view(wide, length)).value_or("");
}

std::u16string WidenBytes(const char* bytes) {
    std::u16string out;
    if (!bytes) return out;
    // Without the cast, a byte such as 0xE9 would turn into 0xFFE9 where char is signed.
    for (; *bytes; ++bytes) out.push_back(static_cast<unsigned char>(*bytes));
    return out;
}

std::string PathJoin(std::string_view a, std::string_view b) {
    // Emptiness is tested before trimming, so a root survives: "/" and "x" give the separator
    // followed by "x", while "/" and "" give "/" untouched.
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    while (!a.empty() && IsSeparator(a.back())) a.remove_suffix(1);
    while (!b.empty() && IsSeparator(b.front())) b.remove_prefix(1);
    std::string out(a);
    out.push_back(static_cast<char>(platform::folders::kSeparator));
    out.append(b);
    return out;
}

std::u16string LocalAppDataDir() {
    // A relative value counts as unset: the core, started in its own folder, would look elsewhere.
    std::u16string value = platform::env::GetFolder(platform::env::kLocalAppDataVar);
    if (!value.empty() && value.size() < kLocalAppDataBuffer) return value;
    return platform::folders::ShellLocalAppData();
}

std::u16string CurrentUserName() {
    return platform::process_info::CurrentUserName();
}

bool IsProcessElevated() {
    return platform::process_info::IsElevated();
}

}  // namespace runner
