#include "app/home/pickers.h"

namespace pickers {

const std::array<Segment, 2> kModeSegments = {
    Segment{icons::Glyph::shield, &AppLoc::homeModeRuleFull, QStringLiteral("Rule")},
    Segment{icons::Glyph::servers, &AppLoc::homeModeGlobalFull, QStringLiteral("Global")},
};

}  // namespace pickers
