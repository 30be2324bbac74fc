/*
 * Answers questions about the running process through Win32: its arguments, executable path, user
 * name and elevation. Two further calls act on it, one lowering the calling thread's priority and
 * one ending the process. No state is shared between calls. A query that fails gives an empty
 * value or false, which a caller can't tell from a genuine empty or negative answer.
 */
#include "platform/process_info.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <vector>

#include "platform/win/wide.h"

namespace platform::process_info {

std::vector<std::u16string> CommandLineArguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) return {};
    std::vector<std::u16string> arguments;
    // Entry 0 is the program itself, so `app a b` has a count of 3 and yields two arguments.
    for (int i = 1; i < count; ++i) arguments.push_back(win::FromWide(list[i], wcslen(list[i])));
    LocalFree(list);
    return arguments;
}

std::u16string ExePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A cut path reports the whole buffer size, so only a smaller length is complete: 260
        // slots hold at most 259 characters, and a result of 260 retries with 520.
        if (length < buffer.size()) return win::FromWide(buffer.data(), length);
        buffer.resize(buffer.size() * 2);  // the path was cut
    }
}

std::u16string CurrentUserName() {
    wchar_t buffer[256] = {};
    DWORD length = 256;
    // The reported length counts the terminating NUL.
    if (!GetUserNameW(buffer, &length) || length == 0) return {};
    return win::FromWide(buffer, length - 1);
}

bool IsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = sizeof(elevation);
    BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

void LowerThisThreadPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void TerminateNow(int exitCode) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    std::_Exit(exitCode);  // not reached
}

bool BrowserEngineNeedsNoSandbox() {
    return false;
}

}  // namespace platform::process_info
