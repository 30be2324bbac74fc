/*
 * Builds a plain-text support report from the registry, the process, the last connect's warnings
 * and the ends of log files. BuildDiagnosticsReport gathers the inputs first and then joins the
 * sections in a fixed order. Each log goes through ReadFileTail, which keeps the error code with
 * the data, and a section function turns that pair into the last lines or an explanation. Failures
 * therefore become text in the report and do not stop it. ValidUtf8 runs last, over the whole
 * report, because log bytes are copied in unconverted.
 */
#include "runner/diagnostics_report.h"

#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "runner/bridge/local_commands.h"
#include "runner/bridge/work_lanes.h"
#include "runner/env_util.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/text_util.h"

namespace runner {

namespace {

namespace reg = platform::registry;

constexpr char16_t kVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr uint32_t kVersionBufferBytes = 512;
constexpr char kReplacement[] = "\xEF\xBF\xBD";

std::string Separator() {
    return std::string(1, static_cast<char>(platform::folders::kSeparator));
}

// As RegGetValueW restricted to REG_SZ into a 512-byte buffer: empty for anything else.
std::string ReadVersionValue(const reg::Key& key, const char16_t* name) {
    // 512 bytes hold 256 UTF-16 units; the extra zeroed unit keeps the buffer terminated even when
    // the value fills it.
    char16_t buffer[kVersionBufferBytes / 2 + 1] = {};
    uint32_t type = 0, size = kVersionBufferBytes;
    if (key.Query(name, &type, reinterpret_cast<uint8_t*>(buffer), &size) != 0 ||
        type != reg::kTypeString) {
        return {};
    }
    std::u16string_view text(buffer, size / 2);
    // The size is in bytes and may or may not count a terminator. For \"22631\" stored with one,
    // 12 bytes give 6 units and the cut at the NUL leaves 5; without a NUL, find returns npos and
    // the whole text stays.
    return WideToUtf8(text.substr(0, text.find(u'\0')));
}

std::string Decimal(uint64_t value) {
    return std::to_string(value);
}

std::string TailText(const FileTail& tail) {
    return tail.data.empty() ? std::string("(文件是空的)") : LastLines(tail.data, kLogTailLines);
}

// The printed command grants inherited read and execute rights to interactive users. It names them
// by SID because group names differ between Windows languages.
std::string AccessDeniedBlock(std::string_view folder) {
    const std::string dir(folder);
    return "读不到(系统拒绝访问)。\n"
           "这台机器上的日志目录只放行了管理员和系统账号,而本程序是普通权限运行的。\n"
           "修法二选一:\n"
           "  1) 用【管理员】身份的 PowerShell 跑一句:\n"
           "     icacls \"" +
           dir +
           "\" /grant \"*S-1-5-4:(OI)(CI)(RX)\"\n"
           "  2) 或者用管理员身份重新运行一次安装程序(它会把权限设对)。\n"
           "在那之前,可以用管理员身份的资源管理器直接打开这个目录查看:\n"
           "  " +
           dir + "\n";
}

bool IsNotFound(uint32_t error) {
    // Win32 codes for a missing file and a missing folder; the report treats both as a log that
    // was never written.
    return error == 2 || error == 3;
}

bool IsContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string BuildDiagnosticsReport(bridge::LaneContext& context) {
    const std::string folder = HelperLogDir(WideToUtf8(ProgramDataDir()));
    const std::u16string wideFolder = Utf8ToWide(folder);
    const std::u16string sep(1, platform::folders::kSeparator);
    const FileTail core = ReadFileTail(wideFolder + sep + u"ulvan-core.log", kLogTailBytes);
    const FileTail helper = ReadFileTail(wideFolder + sep + u"helper.log", kLogTailBytes);
    const std::string warnings = context.LastWarnings();
    const bridge::AppVersion version = bridge::BuildAppVersion();
    const std::string environment = DescribeEnvironment(wideFolder, version);

    std::string report = "==== 装机环境体检(Windows)====\n";
    report += environment;
    if (!environment.empty() && environment.back() != '\n') report += "\n";
    report += "\n";
    if (!warnings.empty()) report += "==== 最近一次连接的配置告警 ====\n" + warnings + "\n\n";
    report += AppendLogFileSection("内核 ulvan-core.log", folder, core);
    report += "\n";
    report += AppendLogFileSection("后台小助手 helper.log", folder, helper);

    const std::u16string corePath = fastmode::CoreLogPath();
    // With no path the tail stays at its defaults, ok false and error 0. FastCoreLogSection tests
    // the path first, so this does not show up as a read failure.
    const FileTail fast = corePath.empty() ? FileTail{} : ReadFileTail(corePath, kLogTailBytes);
    report += FastCoreLogSection(WideToUtf8(corePath), fast);
    // A channel text is UTF-8, and a strict reader refuses the whole text for one bad byte.
    return ValidUtf8(report);
}

FileTail ReadFileTail(std::u16string_view path, uint64_t max) {
    platform::files::TailResult read = platform::files::ReadTail(path, max);
    FileTail tail{read.ok, read.error, std::move(read.data)};
    // A read from offset 0 cannot have split a character, so stray bytes there stay in and
    // ValidUtf8 marks them later.
    if (tail.ok && read.offset > 0) {
        // The read began inside a character: its rest is no text of its own.
        size_t cut = 0;
        while (cut < 3 && cut < tail.data.size() && IsContinuation(tail.data[cut])) ++cut;
        // At most 3 bytes go, since a UTF-8 character has at most 3 after its lead. A tail
        // starting at the second byte of E4 B8 AD loses B8 AD.
        tail.data.erase(0, cut);
    }
    return tail;
}

// Splits into views of the text and copies only the lines it keeps. \"a\\r\\nb\\n\" with n = 1
// gives \"b\".
std::string LastLines(std::string_view text, size_t n) {
    if (n == 0 || text.empty()) return {};
    std::vector<std::string_view> lines;
    auto add = [&lines](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    };
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
        add(text.substr(start, at - start));
        start = at + 1;
    }
    // Adds a last line without LF; a text that ends in LF gets no extra empty line.
    if (start < text.size()) add(text.substr(start));
    // The test keeps the unsigned subtraction from wrapping. With 75 lines and n = 60 the output
    // starts at index 15, which also drops a first line that the tail cut in half.
    const size_t first = lines.size() > n ? lines.size() - n : 0;
    std::string out;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

std::string WindowsVersionText() {
    reg::Key key;
    std::string product, display, build;
    if (key.Open(reg::Hive::localMachine, kVersionKey, reg::kQueryValue) == 0) {
        product = ReadVersionValue(key, u"ProductName");
        display = ReadVersionValue(key, u"DisplayVersion");
        build = ReadVersionValue(key, u"CurrentBuild");
    }
    // If the key cannot be opened all three parts are empty, but the fixed text around them
    // remains.
    return product + " " + display + " (内部版本 " + build + ")";
}

std::string DescribeEnvironment(std::u16string_view helperLogDir,
                                const bridge::AppVersion& version) {
    const std::string folder = WideToUtf8(helperLogDir);
    const std::u16string sep(1, platform::folders::kSeparator);
    std::string text;
    text += "系统        : " + WindowsVersionText() + "\n";
    text += "App 版本    : " + version.name + " (" + std::to_string(version.code) + ")\n";
    text += "程序位置    : " + WideToUtf8(ExePath()) + "\n";
    text += std::string("运行权限    : ") +
            (IsProcessElevated() ? "管理员(已提权)" : "普通用户(没有提权,这是正常的)") + "\n";
    text += "日志目录    : " + folder + "\n";
    text += "规则集目录  : " + WideToUtf8(bridge::RuleSetDir()) + "\n";
    text += "\n[日志文件在不在]\n";
    text += FilePresenceLine(std::u16string(helperLogDir) + sep + u"ulvan-core.log");
    text += FilePresenceLine(std::u16string(helperLogDir) + sep + u"helper.log");
    return text;
}

std::string FilePresenceLine(std::u16string_view path) {
    const platform::files::SizeResult found = platform::files::QuerySize(path);
    if (found.ok) return "  ✓ " + WideToUtf8(path) + "  " + Decimal(found.size) + " 字节\n";
    return "  ✗ " + WideToUtf8(path) + "  取不到(错误码 " + Decimal(found.error) + ")\n";
}

// Error 5 gets instructions for gaining access, a missing file gets a note that the service
// probably never ran, and other errors show their code and the folder.
std::string AppendLogFileSection(std::string_view title, std::string_view folder,
                                 const FileTail& tail) {
    std::string text = "==== " + std::string(title) + " ====\n";
    if (tail.ok) return text + TailText(tail) + "\n";
    if (tail.error == 5) return text + AccessDeniedBlock(folder);
    if (IsNotFound(tail.error)) {
        return text + "还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:" +
               std::string(folder) + "\n";
    }
    return text + "读不到(系统错误码 " + Decimal(tail.error) + ")。\n目录:" + std::string(folder) +
           "\n";
}

std::string FastCoreLogSection(std::string_view path, const FileTail& tail) {
    if (path.empty() || (!tail.ok && IsNotFound(tail.error))) return {};
    std::string text = "\n==== 快速模式的内核 core.log ====\n文件:" + std::string(path) + "\n";
    if (tail.ok) return text + TailText(tail) + "\n";
    return text + "读不到(系统错误码 " + Decimal(tail.error) + ")。\n";
}

std::string HelperLogDir(std::string_view programData) {
    // Both slash kinds are stripped, so a base ending in one or more separators does not give a
    // doubled one.
    while (!programData.empty() && (programData.back() == '\\' || programData.back() == '/')) {
        programData.remove_suffix(1);
    }
    return std::string(programData) + Separator() + "Halvenor" + Separator() + "logs";
}

// Copies well-formed sequences unchanged and puts one U+FFFD in place of each broken one. The
// output can be longer than the input, because one bad byte becomes three.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The bytes that may follow each lead byte (Unicode's table of well-formed sequences).
        size_t need = 0;
        // Bounds for the first following byte only; later ones may be anything from 0x80 to 0xBF.
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 could only start overlong forms, so they fall through with need 0, as do stray
        // continuation bytes and F5 to FF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            // Below A0 the character would fit in two bytes, an overlong form.
            if (lead == 0xE0) low = 0xA0;
            // Above 9F the sequence would encode a UTF-16 surrogate.
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) low = 0x90;
            // Above 8F the value would pass U+10FFFF, the last code point.
            if (lead == 0xF4) high = 0x8F;
        }
        size_t next = i + 1, taken = 0;
        for (; taken < need && next < text.size(); ++taken, ++next) {
            const auto byte = static_cast<unsigned char>(text[next]);
            if (byte < (taken == 0 ? low : 0x80) || byte > (taken == 0 ? high : 0xBF)) break;
        }
        if (need > 0 && taken == need) {
            out.append(text.substr(i, need + 1));
        } else {
            out += kReplacement;
        }
        // The byte that broke the sequence is not consumed and is examined as a new lead. E4 B8 41
        // gives one U+FFFD and then \"A\"; C0 80 gives two U+FFFD.
        i = next;
    }
    return out;
}

}  // namespace runner
