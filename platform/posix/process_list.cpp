/*
 * Lists processes by walking the numeric folders of /proc and reading each one's parent and name.
 * A process can end halfway through, so a detail that cannot be read becomes 0 or an empty name
 * and the record is still added. The `ok` flag tells only whether /proc itself could be opened.
 */
#include "platform/process_list.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/text.h"

namespace platform::process_list {
namespace {

std::string ReadLink(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    // A result that fills the buffer may have been cut, and is treated as unreadable rather than
    // passed on as a wrong path.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(n));
    // A replaced executable still runs; its link says so.
    const std::string deleted = " (deleted)";
    // "/usr/bin/app (deleted)" becomes "/usr/bin/app". The strict comparison keeps a link made of
    // the suffix alone from turning empty.
    if (buffer.size() > deleted.size() &&
        buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0) {
        buffer.resize(buffer.size() - deleted.size());
    }
    return buffer;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The parent's id from /proc/<id>/stat: the fourth field, after the name in parentheses (which
// may itself hold blanks and parentheses).
uint32_t ParentOf(const std::string& folder) {
    std::ifstream stat(folder + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // Searching from the end copes with a name such as "a) b": in "12 (a) b) S 1" the rest is " S
    // 1", giving state S and parent 1.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    unsigned long parent = 0;
    rest >> state >> parent;
    return static_cast<uint32_t>(parent);
}

std::string NameOf(const std::string& folder) {
    // The link is unreadable for kernel threads and usually for other users' processes; the first
    // command-line argument then serves. Kernel threads have an empty command line, so their name
    // stays empty.
    if (std::string exe = ReadLink(folder + "/exe"); !exe.empty()) return FileName(exe);
    std::ifstream cmdline(folder + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    return FileName(first);
}

}  // namespace

std::vector<ProcessEntry> Snapshot(bool& ok) {
    std::vector<ProcessEntry> entries;
    DIR* proc = opendir("/proc");
    ok = proc != nullptr;
    if (!proc) return entries;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        // Only names that are digits to the end pass: "self" stops the conversion at its first
        // letter.
        if (!end || *end != '\0' || id == 0) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        ProcessEntry record;
        record.id = static_cast<uint32_t>(id);
        record.parentId = ParentOf(folder);
        record.name = text::Utf8ToUtf16(NameOf(folder));
        entries.push_back(std::move(record));
    }
    closedir(proc);
    return entries;
}

// Gives an empty text when the link cannot be read, for example when the process has ended.
std::u16string ImagePath(uint32_t id) {
    return text::Utf8ToUtf16(ReadLink("/proc/" + std::to_string(id) + "/exe"));
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

}  // namespace platform::process_list
