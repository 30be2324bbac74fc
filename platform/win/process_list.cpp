/*
 * Lists the running processes from one Toolhelp snapshot and looks up a single process's image
 * path by id. The two are separate steps, so a process listed by Snapshot may have ended before
 * ImagePath opens it, which then gives an empty path.
 */
#include <windows.h>

#include <tlhelp32.h>

#include "platform/process_list.h"

namespace platform::process_list {

std::vector<ProcessEntry> Snapshot(bool& ok) {
    std::vector<ProcessEntry> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ok = snapshot != INVALID_HANDLE_VALUE;
    if (!ok) return entries;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        ProcessEntry record;
        record.id = entry.th32ProcessID;
        record.parentId = entry.th32ParentProcessID;
        record.name.assign(reinterpret_cast<const char16_t*>(entry.szExeFile));
        entries.push_back(std::move(record));
    }
    CloseHandle(snapshot);
    return entries;
}

std::u16string ImagePath(uint32_t id) {
    // The limited right is enough for the path and is granted for more processes than full query
    // access.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return {};
    wchar_t buffer[1024];
    DWORD size = 1024;
    std::u16string path;
    if (QueryFullProcessImageNameW(process, 0, buffer, &size)) {
        // The call turned `size` from the buffer's capacity into the path's length without its
        // NUL.
        path.assign(reinterpret_cast<const char16_t*>(buffer), size);
    }
    CloseHandle(process);
    return path;
}

uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

}  // namespace platform::process_list
