#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/text.h"

namespace platform::debug_output {

// POSIX has no debugger output channel; standard error carries the line, in one write where the
// system allows, so lines from different threads do not interleave mid-line.
void WriteLine(std::u16string_view line) {
    std::string bytes = text::Utf16ToUtf8(line);
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace platform::debug_output
