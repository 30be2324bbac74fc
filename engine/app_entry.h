#pragma once

// The one link between the runner and the app library besides channel calls: the runner loads
// the library from the data folder and calls this entry once, on the platform thread.

class QWidget;

namespace engine {

class Engine;

// Base name of the app library in the data folder ("libhalvenor_app.so", "halvenor_app.dll").
inline constexpr char kAppLibraryName[] = "halvenor_app";
// The exported entry, with C linkage so that it is found by this name.
inline constexpr char kAppEntrySymbol[] = "HalvenorAppMain";

// Mounts the app's root view in `content_area` and starts the app. The app reaches the runner
// only through `engine->app_messenger()` and reads its files through `engine->assets()`.
// Returns 0 on success.
using AppEntryFunction = int (*)(Engine* engine, QWidget* content_area);

}  // namespace engine
