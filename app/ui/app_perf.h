#pragma once

#include <QColor>

// How much visual work the device can take. Builds on desktops know only one tier; the other
// decisions below follow from it.
enum class DeviceTier { high };

class AppPerf {
  public:
    // Decided on first use and kept for the rest of the run.
    static DeviceTier tier();
    // The fill of glass surfaces.
    static QColor fill();
    // The backdrop blur sigma of glass surfaces; 0 means none.
    static qreal blur();
};
