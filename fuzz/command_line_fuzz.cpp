// Command lines from outside: the runner's own arguments (as the system hands them over, UTF-16)
// and the Run value another program may have written. An argument is taken whole or, when it is
// not valid UTF-16, as empty; "--tray" only steers the window and never reaches the app. The Run
// value's program is read so that the command we write names our program and no other.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runner/fastmode/sysproxy_restore.h"
#include "runner/startup.h"
#include "runner/text_util.h"
#include "runner/tray/autostart.h"

using namespace runner;

namespace {

// The input as UTF-16 units, split at NUL units as the process's argument block is.
std::vector<std::u16string> argumentsOf(std::string_view bytes) {
    std::vector<std::u16string> out(1);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
        if (unit == 0) {
            out.emplace_back();
        } else {
            out.back().push_back(unit);
        }
    }
    return out;
}

bool validUtf16(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

void ownArguments(const std::vector<std::u16string>& wide) {
    std::vector<std::string> arguments;
    for (const std::u16string& argument : wide) {
        const std::string utf8 = StrictWideToUtf8(argument.c_str());
        if (validUtf16(argument)) {
            fuzz::require(Utf8ToWide(utf8) == argument, "a valid argument is taken whole");
        } else {
            fuzz::require(utf8.empty(), "a broken argument arrives empty");
        }
        arguments.push_back(utf8);
    }
    const auto trays = std::count(arguments.begin(), arguments.end(), "--tray");
    fuzz::require(HasTraySwitch(arguments) == (trays > 0), "the tray switch is seen");
    std::vector<std::string> others = arguments;
    others.erase(std::remove(others.begin(), others.end(), "--tray"), others.end());
    fuzz::require(EngineArguments(arguments) == others,
                  "the app gets every other argument, in order");
    fastmode::HasRestoreSysproxySwitch(arguments);
}

void runValue(const std::u16string& stored, const std::u16string& exe) {
    const std::u16string program = tray::ParseRunCommand(stored);
    const size_t start = stored.find_first_not_of(u" \t");
    if (start != std::u16string::npos && stored[start] == u'"') {
        fuzz::require(program.find(u'"') == std::u16string::npos,
                      "a quoted program path ends at its closing quote");
    }
    if (!program.empty()) {
        fuzz::require(tray::IsOurRunCommand(true, stored, program),
                      "a command names the program it holds");
        std::u16string other = program;
        for (char16_t& c : other) {
            if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
            if (c == u'\\') c = u'/';
        }
        fuzz::require(tray::IsOurRunCommand(true, stored, other),
                      "letter case and slashes do not tell programs apart");
    }
    fuzz::require(!tray::IsOurRunCommand(false, stored, exe), "nothing read is not ours");

    // Our own command, as written, names us and needs no rewrite.
    if (exe.empty() || exe.find(u'"') != std::u16string::npos || exe.front() == u' ' ||
        exe.front() == u'\t' || exe.back() == u' ' || exe.back() == u'\t')
        return;
    const std::u16string command = tray::AutoStartCommand(exe);
    fuzz::require(tray::ParseRunCommand(command) == exe, "our command reads back our program");
    fuzz::require(tray::IsOurRunCommand(true, command, exe), "our command is ours");
    fuzz::require(tray::DecideRunValueWrite(true, command, exe, true) == tray::RunValueAction::none,
                  "our command is left as it is");
    fuzz::require(
        tray::DecideRunValueWrite(false, stored, exe, true) == tray::RunValueAction::write,
        "a missing value is written");
    if (tray::IsOurRunCommand(true, stored, exe) && stored != command) {
        fuzz::require(
            tray::DecideRunValueWrite(true, stored, exe, true) == tray::RunValueAction::write,
            "another form of our command is rewritten");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::u16string> wide =
        argumentsOf(std::string_view(reinterpret_cast<const char*>(data), size));
    ownArguments(wide);
    runValue(wide.front(), wide.size() > 1 ? wide[1] : std::u16string());
    return 0;
}
