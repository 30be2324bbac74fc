#pragma once

#include <array>

#include "app/ui/segmented_bar.h"

// Choices shared by the home screen and the server sheet.
namespace pickers {

// The routing modes, by the words the controller keeps: "Rule" and "Global".
extern const std::array<Segment, 2> kModeSegments;

}  // namespace pickers
