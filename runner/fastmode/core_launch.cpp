/*
 * Turns a CoreLaunchInput into everything needed to start the core: checked paths, arguments, a
 * quoted command line and the environment. MakeCoreLaunchSpec checks first and builds afterwards,
 * and it hands the stop name to NormaliseStopEventName so that the argument and the variable carry
 * the same full name. BuildCoreEnvironment later joins that variable to the runner's own filtered
 * entries. No state is kept between calls; failures travel as short codes in the result.
 */
#include "runner/fastmode/core_launch.h"

#include "platform/env.h"
#include "runner/bridge/pipe_names.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";
constexpr size_t kMaxStopNameBytes = 200;

// Only `text` is folded to upper case, so `prefix` must be given in upper case: "xandel_x" matches
// u"XANDEL_", but a lower-case prefix would match nothing.
bool StartsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
        char16_t c = text[k];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != prefix[k]) return false;
    }
    return true;
}

// The core reads these itself; only what the runner sets for this start may reach it.
bool IsCoreVariable(std::u16string_view entry) {
    // "=C:=C:\x" and the like (a drive's current folder) have no name and are kept.
    const size_t equals = entry.find(u'=');
    // An entry without any "=" has no name to judge either, so it is kept too.
    if (equals == 0 || equals == std::u16string_view::npos) return false;
    const std::u16string_view name = entry.substr(0, equals);
    return StartsWithIgnoringAsciiCase(name, u"XANDEL_") ||
           StartsWithIgnoringAsciiCase(name, u"ULVAN_");
}

}  // namespace

CoreLaunchSpec MakeCoreLaunchSpec(const CoreLaunchInput& input) {
    CoreLaunchSpec launch;
    const std::string exeName = input.exeName.empty() ? std::string(kCoreExeName) : input.exeName;
    if (input.exeFolder.empty()) {
        launch.code = "launch_no_exe_dir";
    } else if (exeName.find_first_of("\\/") != std::string::npos) {
        launch.code = "launch_bad_exe_name";
    } else if (input.configPath.empty()) {
        launch.code = "launch_no_config";
    } else if (input.port < 1 || input.port > 65535) {
        launch.code = "launch_bad_port";
    }
    // The checks form one else-if chain, so the first failure alone decides the code, and nothing
    // has been filled in yet.
    if (!launch.code.empty()) return launch;

    launch.exePath = PathJoin(input.exeFolder, exeName);
    launch.workingFolder = input.exeFolder;
    launch.args = {"-c", input.configPath};
    if (!input.stopEventName.empty()) {
        std::string full;
        // A refused name returns with `ok` false and the refusal's code, though the path and the
        // first arguments are already set; callers must look at `ok` first.
        if (!NormaliseStopEventName(input.stopEventName, &full, &launch.code)) return launch;
        launch.args.push_back("-stop-event");
        launch.args.push_back(full);
        launch.extraEnvironment.push_back(std::string(kStopEventVariable) + "=" + full);
    }
    launch.commandLine = QuoteArg(launch.exePath);
    for (const std::string& argument : launch.args) launch.commandLine += " " + QuoteArg(argument);
    launch.ok = true;
    return launch;
}

std::string QuoteArg(std::string_view argument) {
    // An empty argument needs quotes as well, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each must be doubled, and the quote
        // itself escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        // The run of backslashes has been written out, so counting starts afresh for the next one.
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string StopEventName(std::string_view brandId) {
    std::string accepted;
    if (!bridge::ValidateBrandId(brandId, &accepted, nullptr)) return {};
    return accepted + "-fast-core-stop";
}

bool NormaliseStopEventName(std::string_view name, std::string* full, std::string* code) {
    auto refuse = [&](const char* why) {
        if (code) *code = why;
        return false;
    };
    if (name.empty()) return refuse("stop_name_empty");
    // The prefix test is case-sensitive; "local\x" passes here and is refused below for its
    // backslash.
    if (name.substr(0, kLocalPrefix.size()) == kLocalPrefix) return refuse("stop_name_local_ns");
    std::string_view rest = name;
    if (rest.substr(0, kGlobalPrefix.size()) == kGlobalPrefix)
        rest.remove_prefix(kGlobalPrefix.size());
    if (rest.empty()) return refuse("stop_name_only_prefix");
    if (rest.find('\\') != std::string_view::npos) return refuse("stop_name_extra_backslash");
    for (char c : rest) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return refuse("stop_name_control_char");
    }
    // The limit covers the prefix: its 7 bytes leave 193 for the rest.
    if (kGlobalPrefix.size() + rest.size() > kMaxStopNameBytes) return refuse("stop_name_too_long");
    if (full) *full = std::string(kGlobalPrefix) + std::string(rest);
    return true;
}

std::vector<std::u16string> BuildCoreEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::u16string> entries;
    for (std::u16string& entry : platform::env::Entries()) {
        if (!IsCoreVariable(entry)) entries.push_back(std::move(entry));
    }
    // Added after the filter, which would otherwise drop the runner's own stop-event variable.
    for (const std::string& entry : extra) entries.push_back(Utf8ToWide(entry));
    return entries;
}

std::string StepDetail(std::string_view step, std::string_view operation, uint32_t error) {
    return "step=" + std::string(step) + " op=" + std::string(operation) +
           " err=" + std::to_string(error);
}

void AppendDetail(std::string& detail, std::string_view fact) {
    if (fact.empty()) return;
    if (!detail.empty()) detail.push_back(' ');
    detail.append(fact);
}

}  // namespace runner::fastmode
