#pragma once

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/brand_config.h"

namespace engine {
class AssetBundle;
}
class ZumoApp;

// The app's start: error hooks, then a fixed sequence that ends with the root view mounted.
namespace app_main {

inline constexpr int64_t kConfigCapMs = 10000;
inline constexpr char kFlagLicenseAsset[] = "assets/licenses/flag-icons-LICENSE.txt";
// The window furniture shown while the configuration loads; the root view replaces it.
inline constexpr char kStartFrameName[] = "startFrame";

struct StartOptions {
    const engine::AssetBundle* assets = nullptr;
    // Where the root view goes; the start gives up quietly when it is gone before the end.
    QPointer<QWidget> contentArea;
    // The brand configuration's full load and its asset-only fallback; both default to the
    // asset bundle's.
    std::function<QCoro::Task<BrandConfig>()> load;
    std::function<QCoro::Task<BrandConfig>()> loadLocal;
};

// Toolkit messages of warning level and above, and errors that escape the app's coroutines, go
// to the diagnostic log; the previous message handler still runs.
void installErrorHooks();
void removeErrorHooksForTest();

// The runner ends the process without destructors right after the toolkit's loop has ended, so
// what waits to be written goes to disk when the loop ends: the log file's pending lines, then
// the preferences. Installed once per process.
void installQuitFlush();
void flushPending();

void registerAssetLicenses(const engine::AssetBundle& assets);

// Runs the start sequence and mounts the root view; null when the content area went away.
QCoro::Task<ZumoApp*> start(StartOptions options);

}  // namespace app_main
