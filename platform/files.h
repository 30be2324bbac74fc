#pragma once

#include <cstdint>
#include <string_view>

// Files and folders with Win32 error codes (platform/errors.h).
namespace platform::files {

struct Attributes {
    bool exists = false;
    bool directory = false;
};

// What is at the path; when nothing is, the last error says why.
Attributes Query(std::u16string_view path);

// Creates one folder whose parent exists; returns 0 or the Win32 error (kAlreadyExists when
// something is already there). Sets the last error too.
uint32_t CreateFolder(std::u16string_view path);

}  // namespace platform::files
