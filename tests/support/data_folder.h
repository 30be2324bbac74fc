#pragma once

#include <QByteArray>

#include <filesystem>
#include <fstream>

// The build's data folder in `folder`, with this run's brand configuration in place of the built
// one; every other entry is a link to the built one.
inline void makeDataFolder(const std::filesystem::path& folder, const QByteArray& brand) {
    namespace fs = std::filesystem;
    const fs::path real = HALVENOR_TEST_DATA_DIR;
    for (const fs::directory_entry& entry : fs::directory_iterator(real)) {
        if (entry.path().filename() != "assets")
            fs::create_symlink(entry.path(), folder / entry.path().filename());
    }
    fs::create_directories(folder / "assets");
    for (const fs::directory_entry& entry : fs::directory_iterator(real / "assets")) {
        if (entry.path().filename() != "brand_config.json")
            fs::create_symlink(entry.path(), folder / "assets" / entry.path().filename());
    }
    std::ofstream(folder / "assets" / "brand_config.json", std::ios::binary) << brand.toStdString();
}
