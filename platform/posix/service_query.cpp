#include "platform/service_query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/errors.h"
#include "platform/text.h"

namespace platform::service_query {
namespace {

struct Record {
    bool found = false;
    bool trusted = false;
    uint32_t pid = 0;
    uint32_t state = 0;
    std::string account;
};

Record Read(std::u16string_view serviceName) {
    Record record;
    std::string path = ServiceRecordPath(serviceName);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return record;
    record.found = true;
    // Only the user itself or root may speak for a service.
    record.trusted = info.st_uid == geteuid() || info.st_uid == 0;
    if (!record.trusted) return record;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "pid")
            record.pid = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        if (key == "state")
            record.state = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        if (key == "account") record.account = value == "root" ? "LocalSystem" : value;
    }
    return record;
}

}  // namespace

std::string ServiceRecordPath(std::u16string_view serviceName) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && *runtime ? runtime : "/tmp";
    return base + "/halvenor-services/" + text::Utf16ToUtf8(serviceName);
}

Status QueryStatus(std::u16string_view serviceName) {
    Status status;
    status.managerOpened = true;
    Record record = Read(serviceName);
    if (!record.found) {
        status.openError = kErrorServiceDoesNotExist;
        return status;
    }
    if (!record.trusted) {
        status.openError = errors::kAccessDenied;
        return status;
    }
    status.serviceOpened = true;
    status.statusQueried = true;
    status.currentState = record.state;
    status.processId = record.pid;
    return status;
}

Config QueryConfig(std::u16string_view serviceName) {
    Record record = Read(serviceName);
    if (!record.found || !record.trusted) return {};
    return {true, record.account};
}

}  // namespace platform::service_query
