// The tails of the helper's and the core's logs in the support report: bytes as another program
// wrote them, read from the end of the file. A tail is the file's last bytes, less the rest of a
// character it began inside; its last lines keep their order and count; the report's text is
// valid UTF-8 with each broken sequence as one U+FFFD, as the system's own conversion gives it.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "platform/text.h"
#include "runner/diagnostics_report.h"
#include "runner/text_util.h"

namespace {

// The path is worked out on the first call and kept, so each run of the target rewrites the same
// file. The process id in the folder's name keeps fuzz processes running side by side out of each
// other's log.
const std::filesystem::path& logPath() {
    static const std::filesystem::path path = [] {
        std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("halvenor-fuzz-tails-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // The exit handler must be a plain function pointer, so its lambda cannot capture `folder`
        // and needs a static. It is built before the handler is registered, hence destroyed only
        // after the handler has run.
        static std::filesystem::path made = folder;
        std::atexit([] {
            // With an error code, a failed removal does not throw out of the exit handler, which
            // would end the process through std::terminate.
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return folder / "helper.log";
    }();
    return path;
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx, 0x80 to 0xBF. In E2 82 AC,
// the last two match and E2 does not.
bool continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

void readTail(const std::string& content, uint64_t max) {
    {
        // The inner block closes the stream, so the bytes are flushed to the file before
        // ReadFileTail opens it.
        std::ofstream out(logPath(), std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
    }
    const runner::FileTail tail = runner::ReadFileTail(logPath().u16string(), max);
    fuzz::require(tail.ok, "a log that is there is read");
    fuzz::require(
        tail.data.size() <= max && content.size() >= tail.data.size() &&
            content.compare(content.size() - tail.data.size(), std::string::npos, tail.data) == 0,
        "a tail is the file's last bytes");
    if (content.size() <= max) {
        fuzz::require(tail.data == content, "a small log is read whole");
        return;
    }
    // Neither subtraction can wrap: the tail is at most `max` bytes and the content is longer. For
    // "ab", E2 82 AC, "cd" and a `max` of 4, `begun` is 82 AC "cd"; a tail of "cd" gives 2
    // dropped.
    const size_t dropped = size_t(max) - tail.data.size();
    const std::string_view begun(content.data() + content.size() - max, max);
    fuzz::require(dropped <= 3, "at most a character's rest is dropped");
    for (size_t i = 0; i < dropped; ++i) {
        fuzz::require(continuation(begun[i]), "only the rest of a character is dropped");
    }
    // After three dropped bytes, broken text may still go on with a continuation byte, so the
    // first byte is checked only below that limit.
    if (dropped < 3 && !tail.data.empty()) {
        fuzz::require(!continuation(tail.data[0]), "a tail starts at a character");
    }
}

void lastLines(std::string_view text, size_t n) {
    const std::string lines = runner::LastLines(text, n);
    const size_t breaks = size_t(std::count(lines.begin(), lines.end(), '\n'));
    // Lines are counted by the breaks between them: three lines hold two. `n` is at least 1 here,
    // and for 1 the result may hold no break.
    fuzz::require(lines.empty() || breaks < n, "at most the asked number of lines");
    if (n > 1) {
        const std::string fewer = runner::LastLines(text, n - 1);
        // The size is compared first, as the subtraction after it would wrap if the shorter
        // request gave the longer text.
        fuzz::require(lines.size() >= fewer.size() &&
                          lines.compare(lines.size() - fewer.size(), std::string::npos, fewer) == 0,
                      "fewer lines are the end of more");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t shape = input.byte();
    const std::string content(input.rest());

    const std::string valid = runner::ValidUtf8(content);
    fuzz::require(valid == platform::text::Utf16ToUtf8(platform::text::Utf8ToUtf16(content)),
                  "broken sequences become U+FFFD as the system converts them");
    fuzz::require(runner::ValidUtf8(valid) == valid, "valid text stays as it is");

    // One byte picks both limits: a shape of 200 gives a tail of 9 bytes and 1 line. A small `max`
    // makes even short inputs longer than the tail, so the cut is exercised.
    readTail(content, 1 + shape % 64);
    lastLines(content, 1 + shape % 8);

    runner::FileTail tail{true, 0, content};
    const std::string section = runner::AppendLogFileSection("helper.log", "/logs", tail);
    const std::string core = runner::FastCoreLogSection("/logs/core.log", tail);
    const std::string lines = runner::LastLines(content, runner::kLogTailLines);
    fuzz::require(content.empty() || (section.find(lines) != std::string::npos &&
                                      core.find(lines) != std::string::npos),
                  "a section shows the log's last lines");
    return 0;
}
