/*
 * Builds a small folder tree on disk and checks that a bundle rooted at its data folder reads by
 * exact relative name only.
 */
#include <gmock/gmock.h>

#include <fstream>

#include "engine/asset_bundle.h"
#include "support/temp_dir.h"

namespace {

TEST(DirectoryAssetBundle, ReadsAssetsByNameAndNothingOutsideItsFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data" / "assets");
    std::ofstream(dir.path() / "data" / "assets" / "brand_config.json") << "{\"a\":1}";
    // Really exists, so the two climbing names below, both resolving here, cannot fail merely for
    // want of a file.
    std::ofstream(dir.path() / "secret.txt") << "outside";
    engine::DirectoryAssetBundle bundle(dir.path() / "data");

    auto brand = bundle.Read("assets/brand_config.json");
    ASSERT_TRUE(brand.has_value());
    EXPECT_EQ(std::string(brand->begin(), brand->end()), "{\"a\":1}");

    // The doubled slash and leading "./" would reach the real asset if simply joined to the root.
    for (const char* name :
         {"assets/missing.json", "assets", "../secret.txt", "assets/../../secret.txt",
          "/etc/passwd", "assets//brand_config.json", "./assets/brand_config.json",
          "assets\\brand_config.json", "C:/Windows/win.ini", ""}) {
        EXPECT_FALSE(bundle.Read(name).has_value()) << name;
    }
}

}  // namespace
