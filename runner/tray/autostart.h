#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runner::tray {

// Starting with the system: the current user's Run value "halvenor" holding this executable's
// quoted path and "--tray". The registry is the only state.
inline constexpr char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kRunValueName[] = u"halvenor";

// What AutoStartSet does to the stored value ("delete" is spelt out: it is a keyword).
enum class RunValueAction { none, write, deleteValue };

// Whether the Run value is present and names this executable.
bool AutoStartGet();
// Writes or deletes the Run value when it differs from the wish; true when autostart is now as
// asked. On a refusal `error`, when given, gets the registry's error code (0 when none was met).
bool AutoStartSet(bool on, uint32_t* error = nullptr);

// The stored text of a REG_SZ or REG_EXPAND_SZ value (not expanded) of 1 to 65,536 bytes,
// without trailing NULs; false for anything else, a missing key included.
bool ReadRunValue(std::u16string& text);
// The executable part of a command line: between the first two quotes, else before the first
// space.
std::u16string ParseRunCommand(std::u16string_view command);
// The command's executable is this one, with "/" as "\" and ASCII letters in any case.
bool IsOurRunCommand(bool read, std::u16string_view stored, std::u16string_view exePath);
RunValueAction DecideRunValueWrite(bool read, std::u16string_view stored,
                                   std::u16string_view exePath, bool on);
// "\"<path>\" --tray"; empty for an empty path.
std::u16string AutoStartCommand(std::u16string_view exePath);

}  // namespace runner::tray
