#include "app/zumo_app.h"
#include "tools/screenshot/shots.h"

namespace {

// The root view with the built-in brand: the title bar over the home route.
shots::Register app{
    {"app", "The root view: title bar over the home route",
     [](const QSize&) -> QWidget* { return new ZumoApp(BrandConfig::fallback()); }}};

}  // namespace
