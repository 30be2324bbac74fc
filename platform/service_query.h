#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Read-only questions to the service manager about one service.
//   Windows: OpenSCManagerW(SC_MANAGER_CONNECT), OpenServiceW, QueryServiceStatusEx,
//            QueryServiceConfigW.
//   POSIX:   the status record a service publishes at ServiceRecordPath(name): lines "pid=",
//            "state=" (the Win32 state number) and "account="; a missing record is a service
//            that does not exist (ERROR_SERVICE_DOES_NOT_EXIST, 1060). A record that another user
//            could have written counts as unreadable (access denied): one that is not a regular
//            file of ours or root's closed to others' writes, a link, or one in a folder that is a
//            link or that another user owns or may write to. "LocalSystem" is root.
namespace platform::service_query {

inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kStateStopped = 1;
inline constexpr uint32_t kStateRunning = 4;

struct Status {
    bool managerOpened = false;
    bool serviceOpened = false;
    uint32_t openError = 0;
    bool statusQueried = false;
    uint32_t currentState = 0;
    uint32_t processId = 0;
};

struct Config {
    bool queried = false;
    std::string account;  // UTF-8; empty when absent
};

struct Facts {
    Status status;
    Config config;
};

Status QueryStatus(std::u16string_view serviceName);
Config QueryConfig(std::u16string_view serviceName);
// Both from one look at the service, as a check that needs both asks for them: Windows opens the
// manager and the service once (SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG), POSIX reads the
// record once.
Facts Query(std::u16string_view serviceName);

// POSIX: the per-user runtime folder (single_instance::RuntimeFolder) + "/halvenor-services/" +
// the name; empty when there is no such folder (every query is then access denied).
std::string ServiceRecordPath(std::u16string_view serviceName);

}  // namespace platform::service_query
