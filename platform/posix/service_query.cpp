#include "platform/service_query.h"
#include "platform/posix/closed_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/errors.h"
#include "platform/single_instance.h"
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

// Read on every query, as the service manager answers: a record replaced meanwhile counts. One
// open, one status and one read of the descriptor, since the round trip to the helper pays for
// two of these.
Record Read(std::u16string_view serviceName) {
    Record record;
    const std::string path = ServiceRecordPath(serviceName);
    // Without a runtime folder of our own there is no place another user cannot write to.
    if (path.empty()) {
        record.found = true;
        return record;
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        record.found = errno != ENOENT;
        return record;
    }
    if (!posix::IsClosedFolder(info)) {
        record.found = true;
        return record;
    }
    // Not through a link, and never blocking on a pipe put in its place.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        record.found = errno != ENOENT;
        return record;
    }
    if (fstat(fd, &info) != 0) {
        close(fd);
        record.found = true;
        return record;
    }
    record.found = true;
    // Only the user itself or root may speak for a service, in a file nobody else may change.
    record.trusted = S_ISREG(info.st_mode) &&
                     (info.st_uid == 0 || info.st_uid == posix::OwnUser()) &&
                     (info.st_mode & 022) == 0;
    std::string content;
    if (record.trusted) {
        char buffer[4096];
        while (true) {
            ssize_t got = read(fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            content.append(buffer, size_t(got));
            if (content.size() >= size_t(info.st_size)) break;  // no read only to meet the end
        }
    }
    close(fd);
    if (!record.trusted) return record;
    size_t begin = 0;
    while (begin < content.size()) {
        size_t end = content.find('\n', begin);
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + begin, end - begin);
        begin = end + 1;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(line.substr(0, equals)), value(line.substr(equals + 1));
        if (key == "pid")
            record.pid = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        if (key == "state")
            record.state = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        if (key == "account") record.account = value == "root" ? "LocalSystem" : value;
    }
    return record;
}

Status StatusOf(const Record& record) {
    Status status;
    status.managerOpened = true;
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

Config ConfigOf(const Record& record) {
    if (!record.found || !record.trusted) return {};
    return {true, record.account};
}

}  // namespace

std::string ServiceRecordPath(std::u16string_view serviceName) {
    const std::string runtime = single_instance::RuntimeFolder();
    if (runtime.empty()) return {};
    return runtime + "/halvenor-services/" + text::Utf16ToUtf8(serviceName);
}

Status QueryStatus(std::u16string_view serviceName) {
    return StatusOf(Read(serviceName));
}

Config QueryConfig(std::u16string_view serviceName) {
    return ConfigOf(Read(serviceName));
}

Facts Query(std::u16string_view serviceName) {
    const Record record = Read(serviceName);
    return {StatusOf(record), ConfigOf(record)};
}

}  // namespace platform::service_query
