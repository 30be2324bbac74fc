#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The processes running on the machine.
//   Windows: CreateToolhelp32Snapshot with TH32CS_SNAPPROCESS walked with Process32FirstW and
//            Process32NextW; image paths by OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION) and
//            QueryFullProcessImageNameW into 1024 characters.
//   POSIX:   /proc. A process's name is its executable's file name (from /proc/<id>/exe, else
//            the first argument of /proc/<id>/cmdline), never the 15-character process name;
//            its path is /proc/<id>/exe. Processes without either (kernel threads) have no name.
namespace platform::process_list {

struct ProcessEntry {
    uint32_t id = 0;
    uint32_t parentId = 0;
    std::u16string name;  // the image's file name, extension included; may be empty
};

// Every process, in the system's order; `ok` false (and the list empty) when there is no
// snapshot.
std::vector<ProcessEntry> Snapshot(bool& ok);
// The full image path; empty when the process cannot be opened or asked.
std::u16string ImagePath(uint32_t id);
uint32_t CurrentProcessId();

}  // namespace platform::process_list
