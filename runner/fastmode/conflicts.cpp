#include "runner/fastmode/conflicts.h"

namespace runner::fastmode {

// The detection itself is not wired yet: nothing is found.
std::vector<std::string> DetectNetworkConflicts(const std::vector<int32_t>&) {
    return {"verdict:none"};
}

}  // namespace runner::fastmode
