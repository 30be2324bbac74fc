/*
 * Answers questions about the running process from /proc, the password database and the effective
 * user id, and can lower the calling thread's priority or end the process. The text lookups give
 * an empty result when the system gives no answer.
 */
#include "platform/process_info.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/text.h"

namespace platform::process_info {

std::vector<std::u16string> CommandLineArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return {};
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::u16string> arguments;
    // NUL-terminated pieces; the first is the program.
    size_t start = 0;
    bool program = true;
    // "app\0-a\0\0" gives "-a" and then an empty text: empty arguments are kept. A last piece
    // without its NUL ends at the end of the data.
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        if (!program) arguments.push_back(text::Utf8ToUtf16(all.substr(start, end - start)));
        program = false;
        start = end + 1;
    }
    return arguments;
}

std::u16string ExePath() {
    std::vector<char> buffer(260);
    while (true) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) return {};
        // readlink cuts silently and adds no terminator, so a result that fills the buffer may be
        // incomplete; 260 bytes then become 520.
        if (static_cast<size_t>(length) < buffer.size()) {
            return text::Utf8ToUtf16(std::string_view(buffer.data(), static_cast<size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);  // the path was cut: try again with room to spare
    }
}

std::u16string CurrentUserName() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives return value 0 and a null `found`. The name points into
    // `buffer`, so it is converted before returning.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name) {
        return {};
    }
    return text::Utf8ToUtf16(found->pw_name);
}

bool IsElevated() {
    return geteuid() == 0;
}

bool BrowserEngineNeedsNoSandbox() {
    return IsElevated();
}

void LowerThisThreadPriority() {
    // On Linux a thread id names that thread alone. Failing leaves the thread as it was.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

void TerminateNow(int exitCode) {
    // _exit skips atexit handlers, static destructors and the flushing of stdio buffers.
    _exit(exitCode);
}

}  // namespace platform::process_info
