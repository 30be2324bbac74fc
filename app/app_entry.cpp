#include <QWidget>

#include "app/app_root.h"
#include "app/diag/diag_scrub.h"
#include "engine/app_entry.h"

extern "C" Q_DECL_EXPORT int HalvenorAppMain(engine::Engine* engine, QWidget* contentArea) {
    if (!engine || !contentArea) return 1;
    // The log mask's rules compile on another core while the first screen is built.
    diag_scrub::prepareInBackground();
    new AppRoot(engine, contentArea);  // owned by the content area
    return 0;
}

// The runner resolves the entry by name; this keeps its type in step with what the runner calls.
static_assert(std::is_same_v<decltype(&HalvenorAppMain), engine::AppEntryFunction>);
