#include "platform/debug_output.h"

#include <windows.h>

#include <cstdio>

#include "platform/text.h"
#include "platform/win/wide.h"

namespace platform::debug_output {

// Standard error gets UTF-8 bytes: fputws would push the text through the C runtime's locale,
// which drops the Chinese log texts on a default "C" locale.
void WriteLine(std::u16string_view line) {
    OutputDebugStringW(win::Wide(line).c_str());
    std::string bytes = text::Utf16ToUtf8(line);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform::debug_output
