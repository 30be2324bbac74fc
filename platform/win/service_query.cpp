/*
 * Asks the service control manager about a service's state and its start account. Each query opens
 * the manager, then the service with just the rights it needs, and fills a result whose flags
 * record how far it got. Query gathers state and configuration over one service handle, while
 * QueryStatus and QueryConfig fetch one half each.
 */
#include "platform/service_query.h"

#include <windows.h>

#include <vector>

#include "platform/text.h"
#include "platform/win/wide.h"

namespace platform::service_query {
namespace {

// Closes its handle on scope exit. Callers declare the manager before the service, so the service
// is closed first.
struct ScHandle {
    SC_HANDLE handle = nullptr;
    ~ScHandle() {
        if (handle) CloseServiceHandle(handle);
    }
};

// On failure `status` is left as it was, with statusQueried not set here.
void QueryStatusOf(SC_HANDLE service, Status& status) {
    SERVICE_STATUS_PROCESS info{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&info),
                             sizeof(info), &needed)) {
        status.statusQueried = true;
        status.currentState = info.dwCurrentState;
        status.processId = info.dwProcessId;
    }
}

Config ConfigOf(SC_HANDLE service) {
    Config config;
    DWORD needed = 0;
    // Called without a buffer, this is meant to fail and only report the bytes needed; zero means
    // it failed for another reason.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0) return config;
    // Sized in bytes beyond the structure itself, because the strings its pointers refer to lie in
    // the same block. The account name must therefore be copied before the buffer goes.
    std::vector<BYTE> buffer(needed, 0);
    auto* info = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, info, needed, &needed)) return config;
    config.queried = true;
    if (info->lpServiceStartName) {
        std::wstring name(info->lpServiceStartName);
        // wchar_t is a UTF-16 unit on Windows, so copying unit by unit loses nothing.
        config.account = text::Utf16ToUtf8(std::u16string(name.begin(), name.end()));
    }
    return config;
}

}  // namespace

Status QueryStatus(std::u16string_view serviceName) {
    Status status;
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.handle) return status;
    status.managerOpened = true;
    ScHandle service{
        OpenServiceW(manager.handle, win::Wide(serviceName).c_str(), SERVICE_QUERY_STATUS)};
    if (!service.handle) {
        // Read before the return, as closing the manager on the way out could overwrite the error.
        status.openError = GetLastError();
        return status;
    }
    status.serviceOpened = true;
    QueryStatusOf(service.handle, status);
    return status;
}

Config QueryConfig(std::u16string_view serviceName) {
    Config config;
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.handle) return config;
    ScHandle service{
        OpenServiceW(manager.handle, win::Wide(serviceName).c_str(), SERVICE_QUERY_CONFIG)};
    if (!service.handle) return config;
    return ConfigOf(service.handle);
}

Facts Query(std::u16string_view serviceName) {
    Facts facts;
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.handle) return facts;
    facts.status.managerOpened = true;
    // Both rights are asked for together, so if either is refused the open fails and neither half
    // is filled.
    ScHandle service{OpenServiceW(manager.handle, win::Wide(serviceName).c_str(),
                                  SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)};
    if (!service.handle) {
        facts.status.openError = GetLastError();
        return facts;
    }
    facts.status.serviceOpened = true;
    QueryStatusOf(service.handle, facts.status);
    facts.config = ConfigOf(service.handle);
    return facts;
}

std::string ServiceRecordPath(std::u16string_view serviceName) {
    return text::Utf16ToUtf8(serviceName);
}

}  // namespace platform::service_query
