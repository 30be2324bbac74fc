#include "app/ui/app_perf.h"

DeviceTier AppPerf::tier() {
    static const DeviceTier tier = DeviceTier::high;
    return tier;
}

QColor AppPerf::fill() {
    return Qt::white;
}

qreal AppPerf::blur() {
    // Glass on the high tier is opaque white: a backdrop blur behind it would show nothing.
    return 0.0;
}
