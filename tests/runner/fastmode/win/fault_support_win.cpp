/*
 * Runs a child program on Windows, gives the current user a known proxy state, and lists the proxy
 * values the registry holds. RunProgram sends the child's standard output through a pipe and its
 * standard error to a file or NUL, then turns the exit code into a Ran. SetUpStartState and
 * StoredProxyValueNames share no variables: they meet in the current user's registry, so the
 * second shows what the first, or a child, left there.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/process_list.h"
#include "platform/proxy_options.h"
#include "platform/registry.h"
#include "runner/env_util.h"
#include "runner/fastmode/fault_support.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/text_util.h"

std::string FaultChildPath() {
    return (std::filesystem::path(runner::WideToUtf8(runner::ExePath())).parent_path() /
            "sysproxy_fault_child.exe")
        .string();
}

namespace {

// Wine does not say why it refused a start: what else ran then goes with the failure.
std::string RunningProcesses() {
    bool ok = false;
    std::string running;
    for (const auto& process : platform::process_list::Snapshot(ok)) {
        running += " " + runner::WideToUtf8(process.name) + "#" + std::to_string(process.id) + "<" +
                   std::to_string(process.parentId);
    }
    // A failed snapshot adds nothing, so a partial list is not taken for the whole one.
    return ok ? "; running (name#id<parent):" + running : "";
}

}  // namespace

Ran RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& errorFile) {
    // With no application name passed, CreateProcessW takes the program from the first token, so
    // the quotes keep a path with spaces in one piece.
    std::wstring commandLine = L"\"" + std::filesystem::path(program).wstring() + L"\"";
    for (const std::string& a : arguments) {
        const std::u16string wide = runner::Utf8ToWide(a);
        commandLine += L" " + std::wstring(wide.begin(), wide.end());
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    // A crash is expected: its dump from the system's debugger would flood the test output.
    HANDLE errors =
        errorFile.empty()
            ? CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr)
            : CreateFileW(std::filesystem::path(errorFile).wstring().c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0, nullptr);
    startup.hStdError = errors;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // Read at once: the CloseHandle calls below could replace the thread's last error.
    const DWORD startError = started ? 0 : GetLastError();
    // The child holds its own copy now. With this one still open the read loop would never see the
    // end of the pipe and would hang.
    CloseHandle(writeEnd);
    CloseHandle(errors);
    Ran ran;
    if (!started) {
        ran.output = "CreateProcessW failed: " + std::to_string(startError) + RunningProcesses();
        CloseHandle(readEnd);
        return ran;
    }
    char buffer[256];
    DWORD read = 0;
    // Drained before the wait: a child blocked on a full pipe would never exit. The loop ends when
    // the last write end closes, including one passed on to a grandchild.
    while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        ran.output.append(buffer, read);
    }
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A kill ends with 137, a crash with the exception's code.
    ran.exited = code < 256 && code != 137;
    // An access violation, 0xC0000005, is above 255, so exited is false, and the cast stores it as
    // -1073741819.
    ran.exitCode = static_cast<int>(code);
    return ran;
}

// A manual proxy with a bypass list: what Wine's per-connection options keep.
void SetUpStartState(const TempDir&) {
    namespace registry = platform::registry;
    platform::proxy_options::Options lan;
    lan.flags = 3;
    lan.hasServer = true;
    lan.server = u"proxy.corp:3128";
    platform::proxy_options::Set(nullptr, lan);
    registry::Key key;
    key.Create(registry::Hive::currentUser, runner::fastmode::kInternetSettingsKey,
               registry::kSetValue);
    const std::u16string bypass = u"*.corp;<local>";
    // The size is in bytes and counts the terminator: 14 characters give (14 + 1) * 2 = 30.
    key.Set(u"ProxyOverride", registry::kTypeString,
            reinterpret_cast<const uint8_t*>(bypass.c_str()),
            static_cast<uint32_t>((bypass.size() + 1) * 2));
    key.Delete(u"AutoConfigURL");
}

std::set<std::string> StoredProxyValueNames() {
    std::set<std::string> names;
    for (const wchar_t* path : {L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                                L"Settings\\Connections"}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            continue;
        }
        // The prefix keeps equal names in the two keys apart in the one set.
        const std::string prefix = wcsstr(path, L"Connections") ? "connections\\" : "";
        for (DWORD index = 0;; ++index) {
            wchar_t name[16384];
            // Both input and output: the call replaces the buffer's size with the name's length,
            // without the terminator, so it is set afresh for each value.
            DWORD length = 16384;
            if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            names.insert(prefix + runner::WideToUtf8(std::u16string(
                                      reinterpret_cast<const char16_t*>(name), length)));
        }
        RegCloseKey(key);
    }
    return names;
}

void RemoveLeftOverStopEvent(const std::string&) {}
