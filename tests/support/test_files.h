#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/folders.h"

// Path and file helpers for tests that work on the platform layer's UTF-16 paths.
namespace test_files {

inline std::u16string Join(std::u16string path, std::u16string_view part) {
    path.push_back(platform::folders::kSeparator);
    return path.append(part);
}

// The whole file as bytes; empty when it cannot be read.
inline std::string Read(const std::u16string& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the file whole, as another program would have left it.
inline void Put(const std::u16string& path, std::string_view text) {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
}

}  // namespace test_files
