#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

namespace bridge {
struct LaneContext;
struct AppVersion;
}  // namespace bridge

// The runner's half of the support report that "neLog" answers: the installation, the last
// connect's configuration warnings and the tails of the helper service's two logs and fast
// mode's core log. Fixed Chinese texts, LF line ends, valid UTF-8; it never fails.

inline constexpr uint64_t kLogTailBytes = 524288;
inline constexpr size_t kLogTailLines = 60;

// The end of a file as read.
struct FileTail {
    bool ok = false;
    uint32_t error = 0;  // Win32 error of the failed step; 0 when ok
    std::string data;    // the bytes, unconverted
};

std::string BuildDiagnosticsReport(bridge::LaneContext& context);

// The last `max` bytes of the file. A tail that begins inside a character starts after it.
FileTail ReadFileTail(std::u16string_view path, uint64_t max);
// The last `n` lines, CR LF and LF alike, joined by LF without a final one.
std::string LastLines(std::string_view text, size_t n);
// The installation block: system, version, program, rights, folders and the two helper logs'
// presence.
std::string DescribeEnvironment(std::u16string_view helperLogDir,
                                const bridge::AppVersion& version);
// "ProductName DisplayVersion (内部版本 CurrentBuild)" from the machine's registry; a value that
// cannot be read is empty.
std::string WindowsVersionText();
std::string FilePresenceLine(std::u16string_view path);
std::string AppendLogFileSection(std::string_view title, std::string_view folder,
                                 const FileTail& tail);
// Empty when fast mode's log was never written.
std::string FastCoreLogSection(std::string_view path, const FileTail& tail);
// "<base>\Halvenor\logs" with the platform's separator, the base's trailing separators dropped.
std::string HelperLogDir(std::string_view programData);
// The text with each ill-formed UTF-8 sequence (its longest valid start) as one U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace runner
