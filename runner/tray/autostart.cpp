/*
 * Turns starting with the system on or off through one registry value, which is read afresh on
 * each call and never cached. AutoStartGet and AutoStartSet both compare the stored command with
 * the running executable's path. AutoStartSet then chooses an action and opens the key for writing
 * only if something has to change. Parsing, comparing and deciding work on plain arguments and
 * touch no registry.
 */
#include "runner/tray/autostart.h"

#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "runner/env_util.h"

namespace runner::tray {

namespace {

namespace reg = platform::registry;

constexpr uint32_t kMaxValueBytes = 65536;

// Maps one unit to one unit, so lengths can be compared before the contents. Letters outside ASCII
// must match exactly.
char16_t Folded(char16_t c) {
    if (c == u'/') return u'\\';
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
    return c;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

bool ReadRunValue(std::u16string& text) {
    text.clear();
    reg::Key key;
    if (key.Open(reg::Hive::currentUser, kRunKey, reg::kQueryValue) != 0) return false;
    uint32_t type = 0, size = 0;
    // The first query passes no buffer and only learns the type and size, so an unsuitable value
    // is turned down before memory is set aside for it.
    if (key.Query(kRunValueName, &type, nullptr, &size) != 0 || size == 0 ||
        (type != reg::kTypeString && type != reg::kTypeExpandString) || size > kMaxValueBytes) {
        return false;
    }
    // Rounds up with room to spare: an odd size of 7 bytes gives 3 + 2 = 5 units, or 10 bytes.
    std::vector<char16_t> buffer(size / 2 + 2, u'\0');
    uint32_t capacity = static_cast<uint32_t>(buffer.size() * sizeof(char16_t));
    if (key.Query(kRunValueName, nullptr, reinterpret_cast<uint8_t*>(buffer.data()), &capacity) !=
        0) {
        return false;
    }
    // The registry does not guarantee a terminator, so the length comes from the byte count, and
    // however many NULs end the text are dropped.
    size_t length = capacity / 2;
    while (length > 0 && buffer[length - 1] == u'\0') --length;
    text.assign(buffer.data(), length);
    return true;
}

std::u16string ParseRunCommand(std::u16string_view command) {
    size_t begin = 0, end = command.size();
    while (begin < end && IsBlank(command[begin])) ++begin;
    while (end > begin && IsBlank(command[end - 1])) --end;
    std::u16string_view text = command.substr(begin, end - begin);
    if (text.empty()) return {};
    if (text.front() == u'"') {
        const size_t close = text.find(u'"', 1);
        // With the closing quote at index 9, the path is the 8 units from index 1. If that quote
        // is missing, the rest of the text counts as the path.
        return std::u16string(close == std::u16string_view::npos ? text.substr(1)
                                                                 : text.substr(1, close - 1));
    }
    return std::u16string(text.substr(0, text.find(u' ')));
}

bool IsOurRunCommand(bool read, std::u16string_view stored, std::u16string_view exePath) {
    if (!read || exePath.empty()) return false;
    const std::u16string parsed = ParseRunCommand(stored);
    if (parsed.size() != exePath.size()) return false;
    for (size_t i = 0; i < parsed.size(); ++i) {
        if (Folded(parsed[i]) != Folded(exePath[i])) return false;
    }
    return true;
}

RunValueAction DecideRunValueWrite(bool read, std::u16string_view stored,
                                   std::u16string_view exePath, bool on) {
    // Switching off removes whatever value was read, even one that names another executable.
    if (!on) return read ? RunValueAction::deleteValue : RunValueAction::none;
    if (exePath.empty()) return RunValueAction::none;
    // Stricter than IsOurRunCommand: a value with the right path but without "--tray", or in other
    // letter case, is written again.
    if (read && stored == AutoStartCommand(exePath)) return RunValueAction::none;
    return RunValueAction::write;
}

std::u16string AutoStartCommand(std::u16string_view exePath) {
    if (exePath.empty()) return {};
    return u"\"" + std::u16string(exePath) + u"\" --tray";
}

bool AutoStartGet() {
    const std::u16string exe = ExePath();
    std::u16string stored;
    const bool read = ReadRunValue(stored);
    return IsOurRunCommand(read, stored, exe);
}

bool AutoStartSet(bool on, uint32_t* error) {
    uint32_t ignored = 0;
    uint32_t& code = error ? *error : ignored;
    code = 0;
    const std::u16string exe = ExePath();
    std::u16string stored;
    const bool read = ReadRunValue(stored);
    const RunValueAction action = DecideRunValueWrite(read, stored, exe, on);
    // Nothing to change is not always success: off with no value gives true, but on with an
    // unknown executable path gives false with the code still 0.
    if (action == RunValueAction::none) return IsOurRunCommand(read, stored, exe) == on;
    reg::Key key;
    if ((code = key.Create(reg::Hive::currentUser, kRunKey, reg::kSetValue)) != 0) return false;
    if (action == RunValueAction::write) {
        const std::u16string command = AutoStartCommand(exe);
        // The byte count includes the terminating NUL: a command of 30 units is stored as 62
        // bytes.
        code = key.Set(kRunValueName, reg::kTypeString,
                       reinterpret_cast<const uint8_t*>(command.c_str()),
                       static_cast<uint32_t>((command.size() + 1) * sizeof(char16_t)));
        return code == 0;
    }
    code = key.Delete(kRunValueName);
    // A value that vanished between the read and the delete is already what was asked for.
    if (code == platform::errors::kFileNotFound) code = 0;
    return code == 0;
}

}  // namespace runner::tray
