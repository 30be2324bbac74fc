/*
 * Loads an asset whole from a folder: the name is checked as text first, and only then joined to
 * the root and opened.
 */
#include "engine/asset_bundle.h"

#include <fstream>
#include <iterator>
#include <string>

namespace engine {

bool DirectoryAssetBundle::IsPlainName(std::string_view name) {
    // A colon could start a drive such as "C:x", which on Windows replaces the root when joined.
    if (name.empty() || name.find('\\') != std::string_view::npos ||
        name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return false;
    }
    size_t start = 0;
    while (true) {
        size_t end = name.find('/', start);
        std::string_view segment =
            name.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty segment also catches "/a", "a//b" and "a/".
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::optional<std::vector<uint8_t>> DirectoryAssetBundle::Read(std::string_view name) const {
    if (!IsPlainName(name)) return std::nullopt;
    // As char8_t the name is read as UTF-8, not in the Windows code page.
    std::u8string utf8(name.begin(), name.end());
    std::filesystem::path path = m_root / std::filesystem::path(utf8);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace engine
