#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

// The app's read-only files, named by their path in the source tree, such as
// "assets/brand_config.json".
class AssetBundle {
  public:
    virtual ~AssetBundle() = default;
    // Nothing when the asset is missing, unreadable or the name is not a plain relative path.
    virtual std::optional<std::vector<uint8_t>> Read(std::string_view name) const = 0;
};

// Assets as files under a folder. Names are "/"-separated relative paths; a name that is
// absolute, empty, or holds "..", "." or empty segments or backslashes cannot leave the folder
// and reads as missing.
class DirectoryAssetBundle : public AssetBundle {
  public:
    explicit DirectoryAssetBundle(std::filesystem::path root) : m_root(std::move(root)) {}
    std::optional<std::vector<uint8_t>> Read(std::string_view name) const override;

    static bool IsPlainName(std::string_view name);

  private:
    std::filesystem::path m_root;
};

}  // namespace engine
